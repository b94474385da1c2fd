#pragma once
// FrameStore: where a FrameList keeps the bytes of its frames when they must not live in memory.
// An append-only file in the user's cache folder ($XDG_CACHE_HOME/zaq, else ~/.cache/zaq; never
// /tmp, which is often memory): a 16-byte header ("ZAQJRNL" 01, the start time in seconds since
// the epoch as a little-endian 64-bit number), then per frame its length (u32, little-endian), a
// CRC-32 of those four length bytes followed by the frame, and the frame's bytes. A file cut at any
// byte (a crash, a kill, a power loss that leaves zeros at the end) therefore still gives every
// whole frame before the cut, and nothing more.
//
// Two kinds, one format:
//  - a journal (the recorder's frames while recording): named "<hex>.journal", mode 0600, locked
//    (flock) by its process for as long as the store lives, removed when the store goes. A journal
//    whose lock can be taken was left by a recorder that no longer runs: openJournal reads it back.
//  - an unlinked store (the player's frames): removed from the folder as soon as it is made, so it
//    goes with the process whatever happens.
//
// A store is shared between the lists that hold its frames (a snapshot keeps it alive). Appends
// and reads may come from any thread at the same time: appends are serialised inside, reads use
// pread. A store that fails a write (disk full) takes no more frames.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "format/bytes.h"
#include "format/frame_list.h"

namespace zaq {

struct OpenedJournal;

class FrameStore {
public:
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;
    // Closes the file; a journal this process made is removed first.
    ~FrameStore();

    // A new journal in `folder`, or null when it cannot be made (`error` says why).
    static std::shared_ptr<FrameStore> createJournal(const std::string& folder, std::error_code& error);
    // A new unlinked store in `folder`, or null when it cannot be made.
    static std::shared_ptr<FrameStore> createUnlinked(const std::string& folder, std::error_code& error);

    // Writes `frame` at the end in one write (no sync) and returns the offset of its bytes; nullopt
    // when it cannot be written, after which the store takes no more frames. Any thread.
    std::optional<std::uint64_t> append(ByteView frame);
    // The `length` bytes at `offset`; empty when they cannot be read. Any thread.
    Bytes read(std::uint64_t offset, std::size_t length) const;

    // The journal's path (empty for an unlinked store) and when it was started.
    const std::string& path() const { return path_; }
    std::time_t started() const { return started_; }

private:
    FrameStore(int fd, std::string path, std::time_t started, std::uint64_t end, bool removeAtEnd);
    friend std::optional<OpenedJournal> openJournal(const std::string& path, std::string& problem);

    int fd_;
    std::string path_;
    std::time_t started_;
    bool removeAtEnd_;
    std::mutex appendMutex_;
    std::uint64_t end_;  // guarded by appendMutex_
    bool broken_ = false;  // guarded by appendMutex_
};

// The folder of the stores, $XDG_CACHE_HOME/zaq (an absolute XDG_CACHE_HOME), else ~/.cache/zaq,
// made (mode 0700) when missing; empty with `error` set when there is none.
std::string frameStoreFolder(std::error_code& error);

// Makers for FrameList: a new journal, or a new unlinked store, in frameStoreFolder(); null when
// none can be made (the list then keeps its frames in memory).
FrameStoreMaker journalStores();
FrameStoreMaker unlinkedStores();

// A journal read back: its whole frames (read from the file, which the list keeps open and
// locked), when it was started, and what followed the last whole frame.
struct OpenedJournal {
    FrameList frames;
    std::time_t started = 0;
    // Bytes after the last whole frame: a frame cut off (or damaged) by the end of the recording.
    std::uint64_t droppedBytes = 0;
};

// Opens the journal at `path` for recovery, taking its lock. nullopt, with `problem` in plain
// words, when it cannot be opened, is not a journal, or is still in use by a running recorder.
std::optional<OpenedJournal> openJournal(const std::string& path, std::string& problem);

// The journals in `folder` ("*.journal"), in name order. Any of them may be in use.
std::vector<std::string> journalsIn(const std::string& folder);

}  // namespace zaq
