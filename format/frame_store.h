#pragma once
// FrameStore: where a FrameList keeps the bytes of its frames when they must not live in memory.
// An append-only file in the user's cache folder ($XDG_CACHE_HOME/zaq, else ~/.cache/zaq; never
// /tmp, which is often memory): a 24-byte header ("ZAQJRNL" 03, the start time in seconds since
// the epoch as a little-endian 64-bit number, the journal's identity: 8 random bytes), then
// records: each its length (u32, little-endian), a CRC-32 of those four length bytes followed by
// the record's bytes, and the record's bytes: the journal's identity, the record's sequence number
// (u32, from 1, one more each record), its kind (u8), when the frame was taken (u32, milliseconds
// of recording), then by kind: a frame's bytes; a repeat's sequence number of the record holding
// its picture (u32); a saved mark's sequence number of the last record that a save has written
// (u32); nothing for the mark of a close that left unsaved frames. A file cut at any byte (a crash,
// a kill, a power loss that leaves zeros at the end) therefore still gives every whole frame before
// the cut, and nothing more; damage inside it (zeros or stale bytes that a power loss left between
// good records) costs only the records it touches, and a record of another journal or one out of
// sequence (a stale copy a file system left) is told by its identity and its number.
// Stores made before ("ZAQJRNL" 02: a 16-byte header, records of a time and a frame; 01: records of
// a frame alone) are read back too.
//
// Two kinds, one format:
//  - a journal (the recorder's frames while recording): named "<hex>.journal", mode 0600, locked
//    (flock) by its process for as long as the store lives, removed when the store goes unless it
//    was kept. A journal whose lock can be taken was left by a recorder that no longer runs:
//    openJournal reads it back.
//  - an unlinked store (the player's frames): removed from the folder as soon as it is made (on
//    Windows, deleted when closed), so it goes with the process whatever happens. It holds no
//    repeats or marks: nothing reads it back.
//
// A store is shared between the lists that hold its frames (a snapshot keeps it alive). Appends
// and reads may come from any thread at the same time: appends are serialised inside, reads use
// pread. A write that fails (disk full) is taken back, and a later append tries again.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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

    // Where a record went: the offset of its frame's bytes and its sequence number.
    struct Written {
        std::uint64_t offset = 0;
        std::uint32_t record = 0;
    };
    // Writes `frame`, taken at `timeMs`, at the end (no sync); nullopt, with `error` set and nothing
    // left of the record, when it cannot be written. Any thread.
    std::optional<Written> append(ByteView frame, std::uint32_t timeMs, std::error_code& error);
    // Writes a record of a frame taken at `timeMs` whose picture is that of record `record`; its
    // sequence number, or nullopt as append.
    std::optional<std::uint32_t> appendRepeat(std::uint32_t record, std::uint32_t timeMs, std::error_code& error);
    // Records that a save has written every frame up to record `record`, or (markClosed) that the
    // program closed with frames unsaved; false when it cannot be written.
    bool markSaved(std::uint32_t record, std::error_code& error);
    bool markClosed(std::error_code& error);
    // The journal stays in the folder when the store goes (left for the next start's recovery).
    void keep();
    // The `length` bytes at `offset`; empty when they cannot be read. Any thread.
    Bytes read(std::uint64_t offset, std::size_t length) const;

    // The journal's path (empty for an unlinked store) and when it was started.
    const std::string& path() const { return path_; }
    std::time_t started() const { return started_; }

private:
    FrameStore(int fd, std::string path, std::time_t started, std::uint64_t identity, std::uint64_t end,
               bool removeAtEnd);
    friend std::optional<OpenedJournal> openJournal(const std::string& path, std::string& problem);
    friend std::string retireJournal(const OpenedJournal& journal, std::error_code& error);

    // Writes a record of `kind` (its fixed part and, for the kinds that name a record, `payload`,
    // then `frame`); its sequence number and the offset of `frame`, or nullopt.
    std::optional<Written> appendRecord(std::uint8_t kind, std::uint32_t timeMs, std::uint32_t payload,
                                        ByteView frame, std::error_code& error);

    int fd_;
    std::string path_;
    std::time_t started_;
    std::uint64_t identity_;
    std::mutex appendMutex_;
    bool removeAtEnd_;            // guarded by appendMutex_
    std::uint64_t end_;           // guarded by appendMutex_
    std::uint32_t nextRecord_ = 1;  // guarded by appendMutex_
    bool readOnly_ = false;       // a journal read back: it takes no records
};

// Where the folder of the stores is: $XDG_CACHE_HOME/zaq (an absolute XDG_CACHE_HOME), else
// ~/.cache/zaq (on Windows %LOCALAPPDATA%\zaq); empty when neither is known.
std::string frameStoreFolderPath();

// That folder, made (mode 0700) when missing; empty with `error` set when there is none or it is
// not the user's own: a symbolic link (too_many_symbolic_link_levels), not a folder
// (not_a_directory), or owned by another user (operation_not_permitted). Looked at with lstat: a
// link planted there is never followed. Without it the frames stay in memory.
std::string frameStoreFolder(std::error_code& error);

// Makers for FrameList: a new journal, or a new unlinked store, in frameStoreFolder(); null, with
// the problem set, when none can be made (the list then keeps its frames in memory).
FrameStoreMaker journalStores();
FrameStoreMaker unlinkedStores();

// Why a stretch of a journal was passed over when it was read back.
enum class DropReason {
    damaged,        // no whole record holds there (damage, zeros, a cut-off end)
    otherJournal,   // a whole record of another journal (stale bytes a file system left)
    outOfOrder,     // a record of this journal whose number comes before one already read
    repeated,       // a record of this journal read already (a copy of it)
    pictureLost,    // a repeat of a picture whose record was not read back
};

// A stretch of a journal passed over when it is read back: a range where no whole record holds, or
// whole records that were not taken, one after another, for one reason (the reason says which).
struct DroppedRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::size_t framesBefore = 0;  // whole frames read back before it
    DropReason reason = DropReason::damaged;
};

// A journal read back: its whole frames in order (read from the file, which `store` keeps open
// and locked for as long as it or the list lives), when it was started, and what was passed over.
struct OpenedJournal {
    FrameList frames;
    // When each frame was taken, in milliseconds of recording; empty for a journal left by a
    // recorder that kept no times.
    std::vector<std::uint32_t> times;
    std::time_t started = 0;
    std::shared_ptr<const FrameStore> store;
    // What was passed over (ranges where no record holds, records not taken), in file order.
    std::vector<DroppedRange> dropped;
    // Whether nothing but a record cut off by the end of the file, or zeros at its end, was
    // passed over: all that a crash or a power loss leaves, so the journal holds nothing more.
    bool onlyCutOffEnd = true;
    // Whether the recorder closed with frames unsaved and left the journal for recovery.
    bool leftAtClose = false;
    // How many of the frames, from the first, a save had written (frames 1 to savedCount are in a
    // file the user has).
    std::size_t savedCount = 0;
};

// Opens the journal at `path` for recovery, taking its lock, and reads back every whole frame of
// it, in sequence: a record that fails its check does not end the reading, which goes on at the
// next place where a record holds; a last record whose bytes are all there is read back even when
// its length was damaged. A 0-byte file (a journal a power loss emptied) gives no frame. nullopt, with `problem` in plain words, when it cannot be opened, is not a
// journal, or is still in use by a running recorder.
std::optional<OpenedJournal> openJournal(const std::string& path, std::string& problem);

// Once the journal's frames are safe elsewhere (or it has none): removes it when onlyCutOffEnd,
// else keeps it, mode 0600, where start-up recovery no longer takes it: a "*.journal" renamed
// "<path>.damaged" (numbered when taken), any other name as it is; returns where it is kept. Empty when removed; `error` says why when
// neither could be done.
std::string retireJournal(const OpenedJournal& journal, std::error_code& error);

// The journals in `folder` ("*.journal"), in name order. Any of them may be in use.
std::vector<std::string> journalsIn(const std::string& folder);

}  // namespace zaq
