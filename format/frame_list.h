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
// however long. Positions are found by binary search over the elements.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "format/bytes.h"

namespace zaq {

class FrameStore;

// Makes the store a list writes its frames to: called at the first append after the list was made
// or cleared. Null when no store can be had.
using FrameStoreMaker = std::function<std::shared_ptr<FrameStore>()>;

class FrameList {
public:
    // Frames kept in memory.
    FrameList() = default;
    // Frames written to stores that `makeStore` makes; in memory when it gives none or a write
    // fails, from that frame on until the next clear().
    explicit FrameList(FrameStoreMaker makeStore);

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

    // Releases every element (and this list's hold on its store); the list is then empty. The next
    // append starts a new store.
    void clear();

private:
    // Where frames' bytes are: in a store, or in a buffer in memory.
    struct Source {
        std::shared_ptr<const FrameStore> store;
        std::shared_ptr<const Bytes> buffer;
        bool operator==(const Source&) const = default;
    };
    // One frame of `length` bytes at `offset` of sources_[source], or, with length 0, a run of
    // empty frames: positions from the previous element's end + 1 to `end`.
    struct Element {
        std::uint64_t end = 0;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::uint32_t source = 0;
    };
    // The element holding `position` (1 to count()).
    const Element& elementAt(std::size_t position) const;
    // The index of `source` in sources_, added when it is not the last one.
    std::uint32_t sourceIndex(const Source& source);
    void appendEmpty();
    void appendBytes(const Source& source, std::uint64_t offset, std::uint64_t length);
    // Writes `frame` to the store; false when it must stay in memory.
    bool store(ByteView frame, std::uint32_t timeMs);

    FrameStoreMaker makeStore_;
    std::shared_ptr<FrameStore> store_;
    bool storeFailed_ = false;  // no store could be made or written since the last clear()
    std::vector<Source> sources_;
    std::vector<Element> elements_;
};

}  // namespace zaq
