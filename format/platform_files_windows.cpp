// The Windows bodies of platform_files.h. Files are opened with CreateFileW (UTF-16 names) and
// sharing for reading, writing and deletion, so that an open file can be renamed or removed as on
// POSIX; the C runtime descriptor that wraps each HANDLE is only its owner, every call below goes
// to the HANDLE itself.
#include "format/platform_files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace zaq::platform {
namespace {

// The POSIX code nearest a Windows error, in errno.
void setErrno(DWORD error)
{
    // Callers see errno alone, as with the POSIX bodies. A Windows error without a case here
    // becomes EIO, so one that callers must tell apart needs its own case.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        errno = ENOENT;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
        errno = EACCES;
        break;
    // LockFileEx reports a lock held by another with one of these when told not to wait; flock
    // gives EWOULDBLOCK for the same.
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
        errno = EWOULDBLOCK;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NO_UNICODE_TRANSLATION:
        errno = EINVAL;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        errno = EMFILE;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    case ERROR_INVALID_HANDLE:
        errno = EBADF;
        break;
    case ERROR_DIR_NOT_EMPTY:
        errno = ENOTEMPTY;
        break;
    default:
        errno = EIO;
        break;
    }
}

// Must come straight after the failed call: another Windows call in between may replace the last
// error.
void setErrno()
{
    setErrno(GetLastError());
}

// The UTF-16 form of a UTF-8 path; empty (errno EINVAL) for an empty or malformed one.
std::wstring wide(const std::string& path)
{
    // MultiByteToWideChar counts in int, so a longer path is refused before the casts below could
    // cut its length. An empty path gets ENOENT, as POSIX open gives it; EINVAL is kept for
    // malformed UTF-8.
    if (path.empty() || path.size() > std::size_t(std::numeric_limits<int>::max())) {
        errno = path.empty() ? ENOENT : ENAMETOOLONG;
        return {};
    }
    // The first call measures, the second converts. The length is passed explicitly, so no
    // terminating zero is counted: the two bytes of "é" give a length of 1.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()),
                                           nullptr, 0);
    if (length <= 0) {
        errno = EINVAL;
        return {};
    }
    std::wstring result(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), result.data(),
                        length);
    return result;
}

// With -1 as the input length the count includes the terminating zero. "ab" measures 3, fills 3
// and is cut back to 2; a count of 1 is empty text and 0 a failure, and both return an empty
// string.
std::string narrow(const wchar_t* text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string result(std::size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    result.pop_back();  // the terminating zero
    return result;
}

// The descriptor keeps ownership of the handle returned here: callers use it but must not close
// it, or closeFile would later close it a second time.
HANDLE handleOf(int fd)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
    }
    return handle;
}

// Splits a 64-bit offset into the two halves Windows takes: 4294967301 (2^32 + 5) gives Offset 5
// and OffsetHigh 1. The event stays null, as nothing here waits on one.
OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = DWORD(offset);
    overlapped.OffsetHigh = DWORD(offset >> 32);
    return overlapped;
}

// One call moves at most this much: DWORD counts, and room for the result's sign.
constexpr std::size_t kMostPerCall = std::size_t(1) << 30;

// The one path behind readSome, writeSome, readAt and writeAt. A non-null readInto makes it a
// read, otherwise writeFrom is written. A null offset means the file's current position. Returns
// the bytes moved, 0 at the end of a read, or -1 with errno set.
std::int64_t transfer(int fd, void* readInto, const void* writeFrom, std::size_t size,
                      const std::uint64_t* offset)
{
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // openFile does not ask for overlapped handles, so the call finishes before it returns and
    // this structure merely carries the offset. It must outlive the call, hence a local here
    // rather than in the branch.
    OVERLAPPED overlapped = at(offset != nullptr ? *offset : 0);
    OVERLAPPED* where = offset != nullptr ? &overlapped : nullptr;
    // A request of 4 GiB cast straight to DWORD would become 0 and look like the end of the file.
    // Cut to 1 GiB it returns a short count, and the caller asks again for the rest.
    const DWORD count = DWORD(std::min(size, kMostPerCall));
    DWORD moved = 0;
    const BOOL done = readInto != nullptr ? ReadFile(handle, readInto, count, &moved, where)
                                          : WriteFile(handle, writeFrom, count, &moved, where);
    if (!done) {
        const DWORD error = GetLastError();
        // Reading at an offset past the end, or from a pipe whose writer has closed, is an error
        // to Windows but a plain end of file to POSIX callers, who expect 0.
        if (readInto != nullptr && (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)) {
            return 0;
        }
        setErrno(error);
        return -1;
    }
    return std::int64_t(moved);
}

bool fill(HANDLE handle, FileInfo& info)
{
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(handle, &data)) {
        setErrno();
        return false;
    }
    info.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // Uses the two flags just set, so it must follow them. The type check rules out consoles and
    // pipes, which are neither folders nor links.
    info.regular = !info.directory && !info.link && GetFileType(handle) == FILE_TYPE_DISK;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 make 4294967301.
    info.size = std::uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    info.device = data.dwVolumeSerialNumber;
    info.identity = std::uint64_t(data.nFileIndexHigh) << 32 | data.nFileIndexLow;
    // The bits a POSIX system would show for a file (or folder) of the user's own.
    info.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : 0600;
    // A folder also shows the search bit: 0700, or 0500 when it is marked read-only.
    if (info.directory) {
        info.permissions |= 0100;
    }
    // No owner is looked up, so code that tests this field passes on Windows whoever owns the
    // file.
    info.ownedByUser = true;
    return true;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// Translates the flags into the access, disposition and attributes of CreateFileW, then wraps the
// handle in a descriptor. kPrivate and kNonBlocking have no effect here: the null security
// descriptor leaves access to what the folder hands down.
int openFile(const std::string& path, unsigned flags)
{
    const std::wstring name = wide(path);
    if (name.empty()) {
        return -1;
    }
    DWORD access = 0;
    if ((flags & kRead) != 0) {
        access |= GENERIC_READ;
    }
    if ((flags & kWrite) != 0) {
        access |= GENERIC_WRITE;
    }
    // The dispositions exclude each other, so the order of the tests decides: kExclusive wins over
    // kTruncate and counts only along with kCreate. kTruncate without kCreate needs an existing
    // file, and TRUNCATE_EXISTING needs write access as well.
    DWORD disposition = OPEN_EXISTING;
    if ((flags & kCreate) != 0) {
        disposition = (flags & kExclusive) != 0 ? CREATE_NEW
                      : (flags & kTruncate) != 0 ? CREATE_ALWAYS
                                                 : OPEN_ALWAYS;
    } else if ((flags & kTruncate) != 0) {
        disposition = TRUNCATE_EXISTING;
    }
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // Opens the link itself instead of its target, so that the check after the open can recognise
    // it.
    if ((flags & kNoFollow) != 0) {
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    // The name stays until the handles are closed, whereas the POSIX body removes it at once.
    // Until then the file can be opened again only by callers that share deletion, as kShareAll
    // does.
    if ((flags & kDeleteOnClose) != 0) {
        attributes |= FILE_FLAG_DELETE_ON_CLOSE;
        access |= DELETE;
    }
    const HANDLE handle = CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Taken before GetFileAttributesW, which may replace the last error.
        const DWORD error = GetLastError();
        const DWORD found = GetFileAttributesW(name.c_str());
        if (error == ERROR_ACCESS_DENIED && found != INVALID_FILE_ATTRIBUTES &&
            (found & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;  // a folder opens only for its attributes
        } else {
            setErrno(error);
        }
        return -1;
    }
    // Refuses a link with ELOOP, as O_NOFOLLOW does. Other reparse points, such as junctions, are
    // refused too.
    if ((flags & kNoFollow) != 0) {
        BY_HANDLE_FILE_INFORMATION data{};
        if (GetFileInformationByHandle(handle, &data) &&
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(handle);
            errno = ELOOP;
            return -1;
        }
    }
    // On success the descriptor owns the handle and closeFile closes both. On failure the handle
    // is still ours and would leak without the CloseHandle below. Binary mode keeps the runtime
    // from translating line ends.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

bool closeFile(int fd)
{
    return _close(fd) == 0;
}

std::int64_t readSome(int fd, void* data, std::size_t size)
{
    return transfer(fd, data, nullptr, size, nullptr);
}

std::int64_t writeSome(int fd, const void* data, std::size_t size)
{
    return transfer(fd, nullptr, data, size, nullptr);
}

std::int64_t readAt(int fd, void* data, std::size_t size, std::uint64_t offset)
{
    return transfer(fd, data, nullptr, size, &offset);
}

std::int64_t writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset)
{
    return transfer(fd, nullptr, data, size, &offset);
}

std::int64_t position(int fd)
{
    const HANDLE handle = handleOf(fd);
    LARGE_INTEGER now{};
    if (handle == INVALID_HANDLE_VALUE || !SetFilePointerEx(handle, LARGE_INTEGER{}, &now, FILE_CURRENT)) {
        return -1;
    }
    return now.QuadPart;
}

// Sets the end of the file by number. SetEndOfFile would cut at the current position, which would
// have to be moved there and back.
bool truncateFile(int fd, std::uint64_t length)
{
    const HANDLE handle = handleOf(fd);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = LONGLONG(length);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
        setErrno();
        return false;
    }
    return true;
}

// Sets space aside without changing the file's length, like fallocate with FALLOC_FL_KEEP_SIZE.
// The current length must be known first, because the same call can also shrink a file.
bool reserveSpace(int fd, std::uint64_t length)
{
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        setErrno();
        return false;
    }
    // An allocation below the file's length would cut it; the bytes it holds have their room.
    if (length <= std::uint64_t(size.QuadPart)) {
        return true;
    }
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = LONGLONG(length);
    if (!SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
        const DWORD error = GetLastError();
        // These say that the file system cannot reserve, which is no reason to give up writing.
        // setErrno would turn them into EINVAL or EIO; EOPNOTSUPP matches the POSIX body.
        if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED) {
            errno = EOPNOTSUPP;
        } else {
            setErrno(error);
        }
        return false;
    }
    return true;
}

bool syncFile(int fd)
{
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Needs a handle opened for writing; on a read-only one it fails with access denied, seen by
    // callers as EACCES.
    if (!FlushFileBuffers(handle)) {
        setErrno();
        return false;
    }
    return true;
}

void startWriteBack(int, std::uint64_t, std::uint64_t)
{
    // Windows writes back on its own; syncFile waits for the rest.
}

bool syncFolder(const std::string&)
{
    // renameFile's MOVEFILE_WRITE_THROUGH has made the rename last already.
    return true;
}

bool lockFile(int fd, bool wait)
{
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Windows locks keep others from reading the range locked, so the lock is on one byte far past
    // any file's end: it tells writers apart and blocks nobody's reading.
    OVERLAPPED overlapped = at(0x7FFFFFFFFFFFFFFEull);
    const DWORD how = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    // The range is one byte long (low half 1, high half 0). As with flock, a second open of the
    // same file conflicts even within one process, and closing the file gives the lock up.
    if (!LockFileEx(handle, how, 0, 1, 0, &overlapped)) {
        setErrno();
        return false;
    }
    return true;
}

bool fileInfo(int fd, FileInfo& info)
{
    const HANDLE handle = handleOf(fd);
    return handle != INVALID_HANDLE_VALUE && fill(handle, info);
}

bool pathInfo(const std::string& path, bool followLinks, FileInfo& info)
{
    const std::wstring name = wide(path);
    if (name.empty()) {
        return false;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW does not open folders, and this must describe
    // them too.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrno();
        return false;
    }
    const bool filled = fill(handle, info);
    CloseHandle(handle);
    return filled;
}

// Changes nothing and reports success, so shared callers go on; fileInfo will not show the bits
// passed here.
bool setPermissions(int, unsigned)
{
    return true;
}

bool removeFile(const std::string& path)
{
    const std::wstring name = wide(path);
    if (name.empty()) {
        return false;
    }
    // A read-only file is refused with access denied, so EACCES.
    if (!DeleteFileW(name.c_str())) {
        setErrno();
        return false;
    }
    return true;
}

bool renameFile(const std::string& from, const std::string& to, bool replaceExisting)
{
    const std::wstring source = wide(from);
    const std::wstring target = wide(to);
    if (source.empty() || target.empty()) {
        return false;
    }
    // Without the replace flag an existing target gives EEXIST, as on POSIX. Copying is not
    // allowed for, so a move to another volume fails instead of turning into a slow copy that
    // could stop halfway.
    const DWORD how = MOVEFILE_WRITE_THROUGH | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(source.c_str(), target.c_str(), how)) {
        setErrno();
        return false;
    }
    return true;
}

bool makeFolder(const std::string& path)
{
    const std::wstring name = wide(path);
    if (name.empty()) {
        return false;
    }
    // The new folder takes its access list from its parent: in the user's profile, the user's own.
    if (!CreateDirectoryW(name.c_str(), nullptr)) {
        setErrno();
        return false;
    }
    return true;
}

std::string userCacheFolder(std::error_code& error)
{
    error.clear();
    // Read in UTF-16, since the narrow environment would lose characters outside the system's code
    // page. A variable that is missing, empty or impossible to convert ends in the same error.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    const std::string folder = local != nullptr ? narrow(local) : std::string();
    if (folder.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return folder;
}

}  // namespace zaq::platform

namespace zaq {

std::uint64_t physicalMemoryBytes()
{
    MEMORYSTATUSEX status{};
    // Windows checks this size and fails the call if it is not set beforehand.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return status.ullTotalPhys;
}

}  // namespace zaq
