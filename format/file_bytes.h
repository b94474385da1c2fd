#pragma once
// Whole-file helpers. Each call is independent and may run on any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "format/bytes.h"

namespace zaq {

// Owns an open file descriptor (or -1): closes it when it goes, unless close() already did.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; false when the close failed (a delayed write error may show only here).
    bool close();
    // Gives up ownership: the caller closes the descriptor.
    int release();
    // Closes the one held (if any) and holds `fd`.
    void reset(int fd);

private:
    int fd_;
};

// All of `bytes` written at `offset`, or all `size` bytes read from `offset`, however many calls
// it takes; false with errno set when it fails (ENOSPC for a write that takes nothing, EIO for a
// file that ends first).
bool writeAllAt(int fd, ByteView bytes, std::uint64_t offset);
bool readAllAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Failures of our own, worded for messages: a pipe, a device or a link where only a regular file
// will do is "not a regular file"; an empty path is "no file name"; a folder that exists but makes
// no file (/proc says "no such file" for any new name) "takes no new file".
std::error_code notRegularFile();
std::error_code noFileName();
std::error_code folderTakesNoNewFile();

// A failure after the old file's bytes began to be overwritten in place: the old file is damaged.
// It compares equal to the std::errc of the system's `cause` (`errno`), so the cause is worded as
// any other; fileOverwrittenInPart tells it apart from failures that left the old file as it was.
std::error_code overwrittenInPart(int cause);
bool fileOverwrittenInPart(const std::error_code& error);

// A random number for the names of new files, so that no other writer picks the same. Any thread.
std::uint64_t randomNumber();

// Creates the file or cuts it to zero length, writes the bytes, closes it. False for an empty path,
// a file that cannot be opened or a failed write (a file opened before the failure stays, possibly
// empty or cut short). `error` tells why, for messages.
bool writeFileBytes(const std::string& path, ByteView bytes);
bool writeFileBytes(const std::string& path, ByteView bytes, std::error_code& error);

// The whole content of the file; empty for an empty path, a file that cannot be opened, an empty
// file or a read error. Reads until the end of the file, whatever size the file claims, so memory
// follows what is really read. `error` tells why a read gave nothing (clear for an empty file).
Bytes readFileBytes(const std::string& path);
Bytes readFileBytes(const std::string& path, std::error_code& error);

// Rewrites the file in place: never follows a symbolic link, creates a missing file with mode
// 0600, writes over the old content and then trims the length (after a failed write, to the part
// written). Rewriting a file this way (rather than truncating first) keeps ext4 from flushing the
// new data to disk at close.
bool rewriteFileBytes(const std::string& path, ByteView bytes);

// The bytes as one complete replacement of the file (see FileReplacement).
bool replaceFileBytes(const std::string& path, ByteView bytes);
bool replaceFileBytes(const std::string& path, ByteView bytes, std::error_code& error);

// The streaming form of replaceFileBytes, for writers that produce a file piece by piece: a new
// file beside `path` (a short hidden name, so that any name the file system allows can be
// replaced; created exclusively with the old file's permission bits, and locked while written),
// written through write(), fd() or temporaryPath(), then flushed to disk, renamed over the target
// (a link is kept and its target replaced) and made lasting by flushing the folder, all by
// commit(). Removed when it goes uncommitted, so the old file is never left half-written. A new
// file left by a writer that was killed is removed by the next writer in that folder.
//
// With `inPlace` WhenFolderIsLocked, a folder that takes no new file while the target exists and
// is writable leaves rewriting the target itself as the only way to replace it. The new file is
// then made in the user's cache folder (else the temporary folder) under the same interface, and
// commit() copies it over the target only once the target's room for the whole new length is
// secured: until then not a byte of the old file is touched, and a failure (a full disk, a writer
// that gives up) leaves it byte for byte as it was. Only a failure while copying (the disk failing
// under a write it had room for) leaves it damaged: error() then says so (fileOverwrittenInPart).
// On a copy-on-write file system (btrfs) overwriting needs new room that cannot be reserved ahead.
// Belongs to one thread.
class FileReplacement {
public:
    // What a symbolic link at `path` means: the file it points to is replaced (a saved-over
    // recording stays where the user's link leads), or, for outputs named on a command line or in
    // folders others may write, where nothing planted may redirect the bytes or make the writer
    // wait, it is refused, as is anything else but a regular file at `path` (a pipe, a device, a
    // socket, a folder): valid() is then false, error() says "not a regular file", and the thing
    // is left alone. Whatever comes to stand at `path` after that look is replaced by commit()'s
    // rename, never written through.
    enum class Link { ReplaceTarget, RegularFileOnly };
    enum class InPlace { Never, WhenFolderIsLocked };

    // Creates the new file; on failure valid() is false and error() says why.
    explicit FileReplacement(const std::string& path, Link link = Link::ReplaceTarget,
                             InPlace inPlace = InPlace::Never);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool valid() const { return file_.valid(); }
    int fd() const { return file_.get(); }
    const std::string& temporaryPath() const { return temporary_; }
    // The file replaced: `path`, or with Link::ReplaceTarget the file a symbolic link there points to.
    const std::string& target() const { return target_; }
    std::error_code error() const { return error_; }

    // Writes the bytes at the end; false when they cannot be written (error() says why). Long
    // files are handed to the disk as they grow, so that commit() has little left to flush.
    bool write(ByteView bytes);
    // Flushes and closes the new file and renames it over the target. With `replaceExisting`
    // false, a target that exists by then is kept and the commit fails with file_exists. On
    // failure the new file is removed and error() says why.
    bool commit(bool replaceExisting = true);

private:
    bool commitInPlace(bool replaceExisting);

    std::error_code error_;
    std::string target_;
    std::string temporary_;  // in place: the new file in the cache folder
    FileDescriptor file_{-1};
    FileDescriptor inPlaceTarget_{-1};  // the target, open for writing, when rewritten in place
    bool committed_ = false;
    std::uint64_t written_ = 0;  // through write()
    std::uint64_t handedToDisk_ = 0;
};

// For outputs named on a command line or inside a folder others may write: replaces the file as
// replaceFileBytes does, with Link::RegularFileOnly.
bool replaceOutputFileBytes(const std::string& path, ByteView bytes, std::error_code& error);

// Removes the new files of FileReplacements in `folder` that no writer holds any more (their writer
// was killed); each replacement does this in its own folder before it writes.
void removeAbandonedReplacements(const std::string& folder);

}  // namespace zaq
