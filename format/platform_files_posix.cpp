// The POSIX bodies of platform_files.h (Linux).
#include "format/platform_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace zaq::platform {
namespace {

// Repeats a call that a signal broke off. Any other result goes back at once, short counts
// included, so callers must loop to move a whole buffer.
template <typename Call>
std::int64_t retried(Call call)
{
    for (;;) {
        const ssize_t n = call();
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

void fill(const struct stat& status, FileInfo& info)
{
    info.regular = S_ISREG(status.st_mode);
    info.directory = S_ISDIR(status.st_mode);
    info.link = S_ISLNK(status.st_mode);
    // A negative size becomes 0; cast as it stands, -1 would read as 2^64 - 1.
    info.size = std::uint64_t(std::max<off_t>(status.st_size, 0));
    info.device = std::uint64_t(status.st_dev);
    info.identity = std::uint64_t(status.st_ino);
    // Drops the file type and keeps the set-ID and sticky bits: 0100644 gives 0644.
    info.permissions = status.st_mode & 07777;
    info.ownedByUser = status.st_uid == ::geteuid();
}

}  // namespace

int openFile(const std::string& path, unsigned flags)
{
    int how = O_CLOEXEC;
    // Under this mask, whatever is neither kRead alone nor kWrite alone opens for both.
    switch (flags & kReadWrite) {
    case kRead: how |= O_RDONLY; break;
    case kWrite: how |= O_WRONLY; break;
    default: how |= O_RDWR; break;
    }
    how |= (flags & kCreate ? O_CREAT : 0) | (flags & kExclusive ? O_EXCL : 0) |
           (flags & kTruncate ? O_TRUNC : 0) | (flags & kNoFollow ? O_NOFOLLOW : 0) |
           (flags & kNonBlocking ? O_NONBLOCK : 0);
    // The mode matters only when the call creates the file, and the umask still cuts it: 0666
    // under 022 becomes 0644.
    const int fd = ::open(path.c_str(), how, flags & kPrivate ? 0600 : 0666);
    // The name goes at once; the file itself lives until its last descriptor is closed.
    if (fd >= 0 && (flags & kDeleteOnClose) != 0) {
        ::unlink(path.c_str());
    }
    return fd;
}

bool closeFile(int fd)
{
    return ::close(fd) == 0;
}

std::int64_t readSome(int fd, void* data, std::size_t size)
{
    return retried([&] { return ::read(fd, data, size); });
}

std::int64_t writeSome(int fd, const void* data, std::size_t size)
{
    return retried([&] { return ::write(fd, data, size); });
}

// Leaves the descriptor's own position where it was, unlike readSome.
std::int64_t readAt(int fd, void* data, std::size_t size, std::uint64_t offset)
{
    return retried([&] { return ::pread(fd, data, size, off_t(offset)); });
}

std::int64_t writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset)
{
    return retried([&] { return ::pwrite(fd, data, size, off_t(offset)); });
}

std::int64_t position(int fd)
{
    return ::lseek(fd, 0, SEEK_CUR);
}

bool truncateFile(int fd, std::uint64_t length)
{
    return ::ftruncate(fd, off_t(length)) == 0;
}

bool reserveSpace(int fd, std::uint64_t length)
{
    // fallocate refuses a length of zero with EINVAL.
    if (length == 0) {
        return true;
    }
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(length)) == 0) {
            return true;
        }
        if (errno != EINTR) {
            // A kernel without the call and a file system without support both come out as
            // EOPNOTSUPP, so callers can tell "cannot reserve" from a full disk by one code.
            if (errno == ENOSYS) {
                errno = EOPNOTSUPP;
            }
            return false;
        }
    }
}

bool syncFile(int fd)
{
    return ::fsync(fd) == 0;
}

// Starts writing the range's dirty pages without making them durable; syncFile is still needed for
// that.
void startWriteBack(int fd, std::uint64_t offset, std::uint64_t length)
{
    ::sync_file_range(fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
}

bool syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    // A file system that cannot flush a folder says EINVAL; only a real failure to write counts.
    const bool synced = ::fsync(fd) == 0 || errno != EIO;
    // close may change errno, and the caller needs the one from fsync.
    const int failure = errno;
    ::close(fd);
    errno = failure;
    return synced;
}

// The lock belongs to the open file, not the process: a second open of the same file conflicts
// even within one process. Without wait, a held lock gives EWOULDBLOCK.
bool lockFile(int fd, bool wait)
{
    return ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0;
}

bool fileInfo(int fd, FileInfo& info)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    fill(status, info);
    return true;
}

bool pathInfo(const std::string& path, bool followLinks, FileInfo& info)
{
    struct stat status {};
    if ((followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
        return false;
    }
    fill(status, info);
    return true;
}

bool setPermissions(int fd, unsigned permissions)
{
    // fill reports up to 07777, but the set-ID and sticky bits are dropped here: 04755 sets 0755.
    return ::fchmod(fd, permissions & 0777) == 0;
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool renameFile(const std::string& from, const std::string& to, bool replaceExisting)
{
    if (replaceExisting) {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }
    // The kernel checks for the target and renames in one step, so a file that appears meanwhile
    // gives EEXIST instead of being overwritten.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool makeFolder(const std::string& path)
{
    return ::mkdir(path.c_str(), 0700) == 0;
}

std::string userCacheFolder(std::error_code& error)
{
    error.clear();
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // A relative or empty value is passed over, since it would depend on the working directory.
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache";
    }
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
}

}  // namespace zaq::platform

namespace zaq {

std::uint64_t physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        // An unknown size reads as the largest number, so a limit compared with it does not bind.
        return std::numeric_limits<std::uint64_t>::max();
    }
    // Widened before multiplying: 1048576 pages of 4096 bytes are 2^32, too much for a 32-bit
    // long.
    return std::uint64_t(pages) * std::uint64_t(pageSize);
}

}  // namespace zaq
