#pragma once
// The few file-system calls whose bodies differ between POSIX and Windows
// (platform_files_posix.cpp, platform_files_windows.cpp; the build takes one). Everything above
// them is one code path.
//
// A file is an int descriptor on both systems (on Windows a C runtime descriptor over the file's
// HANDLE), owned by FileDescriptor (file_bytes.h). Paths are UTF-8; Windows gets them as UTF-16,
// so any name a user can give (a Chinese folder name) works. A failure sets errno to the POSIX code
// nearest the system's own, so callers handle one kind of error. Every call may run on any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace zaq::platform {

// std::filesystem's path of a UTF-8 text, and the UTF-8 text of a path: a plain std::string is
// taken in the system's code page on Windows, so paths pass through these.
inline std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string textOf(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// How openFile opens a file: one of the three access modes, or-ed with any of the rest.
enum OpenFlags : unsigned {
    kRead = 1,
    kWrite = 2,
    kReadWrite = 3,
    kCreate = 4,         // made when missing: mode 0666 (less the umask), 0600 with kPrivate
    kExclusive = 8,      // with kCreate: fails with EEXIST when the name is taken
    kTruncate = 16,      // cut to zero length
    kNoFollow = 32,      // a symbolic link at the path is refused, never followed
    kNonBlocking = 64,   // a named pipe cannot make the open wait for a writer
    kPrivate = 128,      // created readable and writable by its owner alone
    kDeleteOnClose = 256 // gone from the folder when the last descriptor closes (or the process ends)
};

// A new descriptor, or -1 with errno set. Never inherited by child processes. Others may read,
// write, rename and remove the file while it is open, as on POSIX.
int openFile(const std::string& path, unsigned flags);
// False when the close failed (a delayed write error may show only here).
bool closeFile(int fd);

// As read and write: the count moved, 0 at the end of the file, -1 with errno set. An interrupted
// call is retried.
std::int64_t readSome(int fd, void* data, std::size_t size);
std::int64_t writeSome(int fd, const void* data, std::size_t size);
// The same at an offset; any thread at once. Where the position is afterwards is not told (Windows
// moves it), so a descriptor is read or written either at offsets or in sequence, not both.
std::int64_t readAt(int fd, void* data, std::size_t size, std::uint64_t offset);
std::int64_t writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset);
// The current position (where readSome and writeSome go on); -1 on failure.
std::int64_t position(int fd);

bool truncateFile(int fd, std::uint64_t length);
// Makes the file system set aside room for the first `length` bytes of the file, without changing
// its length or a byte of it, so that writing them later cannot fail for lack of space. ENOSPC when
// there is no such room; EOPNOTSUPP where the file system cannot reserve.
bool reserveSpace(int fd, std::uint64_t length);
// Waits until the file's data is on the disk.
bool syncFile(int fd);
// Starts writing a range of the file to the disk without waiting, where the system can.
void startWriteBack(int fd, std::uint64_t offset, std::uint64_t length);
// Makes a rename or a removal in `folder` last, where the system needs it; true where nothing
// needs doing or the file system cannot.
bool syncFolder(const std::string& folder);

// Takes this descriptor's exclusive lock on the file (an advisory lock that does not keep others
// from reading or writing it); with `wait` false, fails with EWOULDBLOCK when another holds it.
// Held until the descriptor is closed.
bool lockFile(int fd, bool wait);

struct FileInfo {
    bool regular = false;
    bool directory = false;
    bool link = false;               // a symbolic link, seen only when links are not followed
    std::uint64_t size = 0;
    std::uint64_t device = 0;        // device and identity together tell one file from another
    std::uint64_t identity = 0;
    unsigned permissions = 0;        // the POSIX permission bits; 0600 or 0400 on Windows
    bool ownedByUser = false;        // this process's user owns it (on Windows, always: a user's
                                     // folders are kept to the user by their access lists)
};
bool fileInfo(int fd, FileInfo& info);
bool pathInfo(const std::string& path, bool followLinks, FileInfo& info);
// Gives the open file these permission bits (a replacement keeps the old file's). Windows keeps
// a file's access list with its folder: nothing to do there.
bool setPermissions(int fd, unsigned permissions);

// Removes a file; an open one leaves its folder at once on POSIX, at its last close on Windows.
bool removeFile(const std::string& path);
// Renames a file over `to`, or with `replaceExisting` false fails with EEXIST when `to` exists (atomically
// on both). A file open elsewhere may be renamed.
bool renameFile(const std::string& from, const std::string& to, bool replaceExisting);
// Makes a folder readable by its owner alone (0700); EEXIST when the name is taken.
bool makeFolder(const std::string& path);

// The folder for this user's cache files (XDG_CACHE_HOME or ~/.cache; %LOCALAPPDATA% on Windows),
// not made here; empty with `error` set when there is none.
std::string userCacheFolder(std::error_code& error);

// physicalMemoryBytes (packed_block.h) has its two bodies beside these.

}  // namespace zaq::platform
