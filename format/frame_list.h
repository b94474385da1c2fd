#pragma once
// FrameList: the ordered frames of a recording, positions 1..count().
//
// Elements are immutable once appended and shared between copies, so copying a list (the
// snapshot a save takes) costs small copies per element, and a later clear() of the original
// cannot free what a copy still holds. Where an element's bytes live is the list's own business:
// a list made with a FrameStoreMaker writes each appended frame to a disk-backed FrameStore (see
// frame_store.h) and keeps only its place, so memory does not grow with the frames' bytes; a list
// made without one, or whose store cannot be made or written, keeps them in memory. An element may
// also be a slice of a larger shared buffer (a recording unpacked in memory keeps all its frames
// in one).
//
// A list is not locked: each copy belongs to one thread at a time. The stores behind it may be
// shared by copies on other threads (they lock themselves).
//
// An element costs 32 bytes and names its store or buffer by index into a short list of them
// (consecutive frames of one store share an entry); a run of empty frames is one element,
// however long, and so is a run of repeats of one frame; a repeated frame elsewhere is an element
// that shares the bytes of the one it repeats.
// Positions are found by binary search over the elements.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "format/bytes.h"

namespace zaq {

class FrameStore;

// Why frames are kept in memory rather than where they are safe: the folder of the stores and the
// error that kept the store from being made or written there.
struct StoreProblem {
    std::string folder;
    std::error_code error;
};

// Makes the store a list writes its frames to: called at the first append after the list was made
// or cleared, and again later while none could be made. Null when no store can be had, with
// `problem` saying why.
using FrameStoreMaker = std::function<std::shared_ptr<FrameStore>(StoreProblem& problem)>;

class FrameList {
public:
    // Frames kept in memory.
    FrameList() = default;
    // Frames written to stores that `makeStore` makes; in memory while it gives none or its writes
    // fail (see storeProblem()).
    explicit FrameList(FrameStoreMaker makeStore);

    using StoreProblem = zaq::StoreProblem;

    std::size_t count() const { return elements_.empty() ? 0 : std::size_t(elements_.back().end); }

    // A copy of the frame at `position`, 1 to count(); empty for any other position (and for a
    // frame whose store can no longer be read).
    Bytes item(std::size_t position) const;
    // The length of that frame, without reading it; 0 for any other position.
    std::uint64_t itemLength(std::size_t position) const;

    // Adds a copy of `frame` at the end. `timeMs`, when the frame was taken, goes beside it into
    // the store (a journal keeps it for recovery); the list itself keeps no times.
    void append(ByteView frame, std::uint32_t timeMs = 0);
    // Adds `frame` at the end (kept without copying when it stays in memory).
    void append(Bytes&& frame, std::uint32_t timeMs = 0);
    // Adds bytes [offset, offset + length) of a shared buffer at the end without copying them.
    // Throws std::out_of_range when the range is not inside the buffer.
    void appendSlice(std::shared_ptr<const Bytes> buffer, std::size_t offset, std::size_t length);
    // Adds the `length` bytes at `offset` of `store` at the end, without copying them.
    void appendStored(std::shared_ptr<const FrameStore> store, std::uint64_t offset,
                      std::uint64_t length);

    // Adds the frames of `other` at the end, sharing their bytes (nothing is copied or written).
    void appendList(const FrameList& other);

    // Adds at the end a frame whose bytes are those of the frame at `position` (1 to count()),
    // taken at `timeMs`, without copying them: the new element shares the earlier one's bytes, and
    // a journal gets a small record naming the record that holds the picture. Throws
    // std::out_of_range for any other position.
    void appendRepeat(std::size_t position, std::uint32_t timeMs = 0);

    // Frames 1 to `count` are now in a file the user has (a save of a snapshot of that many frames
    // succeeded): the journal records it, so that a close and a later recovery know.
    void markSaved(std::size_t count);
    // The program is closing: the journal goes when every frame in it was marked saved; otherwise it
    // stays, marked as left at a close, for the next start's recovery. The list is then empty.
    void endAtClose();

    // Set while frames are kept in memory because no store could be made or written (a read-only,
    // full or missing cache folder); cleared once frames go to a store again. The store is tried
    // again at later appends, at most once a second.
    const std::optional<StoreProblem>& storeProblem() const { return problem_; }

    // Releases every element (and this list's hold on its store); the list is then empty. The next
    // append starts a new store (a journal dropped so is removed: the user chose to drop its frames).
    void clear();

private:
    // Where frames' bytes are: in a store, or in a buffer in memory.
    struct Source {
        std::shared_ptr<const FrameStore> store;
        std::shared_ptr<const Bytes> buffer;
        bool operator==(const Source&) const = default;
    };
    // The frames at positions from the previous element's end + 1 to `end`, each the `length`
    // bytes at `offset` of sources_[source] (one frame and its repeats; with length 0, empty
    // frames). `record`: the sequence number of the journal record that holds the bytes (0 when
    // none does).
    struct Element {
        std::uint64_t end = 0;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::uint32_t source = 0;
        std::uint32_t record = 0;
    };
    // From list position `position` on, frames are in the journal from record `record` on, one
    // record each (record 0: not in the journal). A new run starts where that stops holding, which
    // happens only at a mark or while frames cannot go to the journal: a few runs a recording.
    struct JournalRun {
        std::uint64_t position = 0;
        std::uint32_t record = 0;
    };
    // The element holding `position` (1 to count()).
    const Element& elementAt(std::size_t position) const;
    // The index of `source` in sources_, added when it is not the last one.
    std::uint32_t sourceIndex(const Source& source);
    void appendEmpty();
    void appendBytes(const Source& source, std::uint64_t offset, std::uint64_t length,
                     std::uint32_t record = 0);
    // Adds `frames` frames whose bytes are those of `element` of `source`: the last element grows
    // when it holds the same bytes.
    void appendShared(const Source& source, const Element& element, std::uint64_t frames = 1);
    // The store to write to now; null while frames stay in memory (none could be made, or it failed
    // a write less than a second ago).
    FrameStore* currentStore();
    // Notes a failed make, or a failed write to `store`: frames stay in memory for a while.
    void storeFailed(StoreProblem problem);
    void storeFailed(const FrameStore& store, std::error_code error);
    // Writes `frame` to the store; false when it must stay in memory.
    bool store(ByteView frame, std::uint32_t timeMs);
    // Notes that the frames appended from `position` on are in journal records from `record` on
    // (0: in none).
    void noteRecord(std::uint64_t position, std::uint32_t record);
    // The sequence number of the last record holding one of frames 1 to `position`; 0 for none.
    std::uint32_t lastRecordThrough(std::size_t position) const;

    FrameStoreMaker makeStore_;
    std::shared_ptr<FrameStore> store_;
    std::optional<StoreProblem> problem_;
    std::chrono::steady_clock::time_point retryAt_;
    std::vector<JournalRun> runs_;     // only for a list with a store maker
    std::uint32_t savedRecord_ = 0;    // the last record marked saved
    std::vector<Source> sources_;
    std::vector<Element> elements_;
};

}  // namespace zaq
