#include "format/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <random>

namespace zaq {
namespace {

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

bool writeAll(int fd, ByteView bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

bool writeAndClose(FileDescriptor& file, ByteView bytes, std::error_code& error)
{
    if (!writeAll(file.get(), bytes)) {
        error = lastError();
        return false;
    }
    if (!file.close()) {
        error = lastError();
        return false;
    }
    return true;
}

// A name for a new file beside `path`, in the same folder, that no other writer picks.
std::string siblingName(const std::string& path)
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(random()));
    return path + suffix;
}

// The file that replacing `path` replaces. What the user set on the old file stays: a link stays a
// link (its target is replaced).
std::string replacementTarget(const std::string& path)
{
    std::error_code unresolved;
    std::string target = std::filesystem::weakly_canonical(path, unresolved).string();
    return unresolved || target.empty() ? path : target;
}

// Creates the new file beside `target` (named in `temporary`), with the old file's permission bits
// so that a private recording stays private; -1 with `error` set when it cannot be made.
int createBeside(const std::string& target, std::string& temporary, std::error_code& error)
{
    if (target.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = siblingName(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = lastError();
        temporary.clear();
        return -1;
    }
    if (replacing && ::fchmod(fd, old.st_mode & 0777) != 0) {
        error = lastError();
        ::close(fd);
        ::unlink(temporary.c_str());
        temporary.clear();
        return -1;
    }
    return fd;
}

bool writeReplacement(FileReplacement& file, ByteView bytes, std::error_code& error)
{
    if (file.valid() && !writeAll(file.fd(), bytes)) {
        error = lastError();
        return false;
    }
    const bool done = file.commit();
    error = file.error();
    return done;
}

// The refusal of replaceOutputFileBytes, worded for messages.
class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "zaq file"; }
    std::string message(int) const override { return "not a regular file"; }
};

std::error_code notRegularFile()
{
    static const FileErrorCategory category;
    return std::error_code(1, category);
}

}  // namespace

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FileDescriptor::close()
{
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool writeFileBytes(const std::string& path, ByteView bytes, std::error_code& error)
{
    error.clear();
    if (path.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) {
        error = lastError();
        return false;
    }
    return writeAndClose(file, bytes, error);
}

bool writeFileBytes(const std::string& path, ByteView bytes)
{
    std::error_code ignored;
    return writeFileBytes(path, bytes, ignored);
}

Bytes readFileBytes(const std::string& path, std::error_code& error)
{
    error.clear();
    if (path.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    // Without waiting for a writer, should the name be a pipe: only regular files are read.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        error = lastError();
        return {};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        error = lastError();
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        // A folder, a pipe or a device such as /dev/zero holds no file to read whole.
        error = std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory
                                                             : std::errc::not_supported);
        return {};
    }
    // The claimed size is only a guess: the file may shrink or grow meanwhile, and special files
    // claim none or anything. So the room starts at most 64 MiB and grows as bytes really arrive
    // (never beyond four times what was read), heading for the claimed size plus one byte (to see
    // the end) while the claim holds, doubling once it is passed.
    std::size_t claimed = 0;
    if (status.st_size > 0) {
        claimed = std::size_t(status.st_size) + 1;
    }
    constexpr std::size_t firstRoom = std::size_t(64) << 20;
    Bytes bytes;
    std::size_t done = 0;
    try {
        bytes.resize(claimed ? std::min(claimed, firstRoom) : 65536);
        for (;;) {
            if (done == bytes.size()) {
                bytes.resize(claimed > done ? std::min(claimed, done * 4) : done * 2);
            }
            const ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = lastError();
                return {};
            }
            if (n == 0) {
                break;
            }
            done += std::size_t(n);
        }
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory);
        return {};
    }
    bytes.resize(done);
    if (bytes.capacity() - done > done / 4 + 65536) {
        bytes.shrink_to_fit();
    }
    return bytes;
}

Bytes readFileBytes(const std::string& path)
{
    std::error_code ignored;
    return readFileBytes(path, ignored);
}

bool rewriteFileBytes(const std::string& path, ByteView bytes)
{
    if (path.empty()) {
        return false;
    }
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return false;
    }
    const bool written = writeAll(file.get(), bytes);
    // After a failed write only the part written stays: old bytes never show behind it.
    const off_t length = written ? off_t(bytes.size()) : ::lseek(file.get(), 0, SEEK_CUR);
    if (length < 0 || ::ftruncate(file.get(), length) != 0) {
        return false;
    }
    return file.close() && written;
}

FileReplacement::FileReplacement(const std::string& path, Link link)
    : target_(link == Link::ReplaceTarget ? replacementTarget(path) : path),
      file_(createBeside(target_, temporary_, error_))
{
}

FileReplacement::~FileReplacement()
{
    if (!committed_ && !temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

bool FileReplacement::commit(bool replaceExisting)
{
    if (!valid()) {
        return false;
    }
    bool done = ::fsync(file_.get()) == 0;
    if (!done) {
        error_ = lastError();
    }
    if (!file_.close() && done) {
        error_ = lastError();
        done = false;
    }
    if (done) {
        if (replaceExisting) {
            done = ::rename(temporary_.c_str(), target_.c_str()) == 0;
        } else {
            // Atomic: a file made at the target meanwhile is never replaced.
            done = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(),
                               RENAME_NOREPLACE) == 0;
        }
        if (!done) {
            error_ = lastError();
        }
    }
    if (!done) {
        ::unlink(temporary_.c_str());
    }
    temporary_.clear();
    committed_ = done;
    return done;
}

bool replaceFileBytes(const std::string& path, ByteView bytes, std::error_code& error)
{
    FileReplacement file(path);
    return writeReplacement(file, bytes, error);
}

bool replaceFileBytes(const std::string& path, ByteView bytes)
{
    std::error_code ignored;
    return replaceFileBytes(path, bytes, ignored);
}

bool replaceOutputFileBytes(const std::string& path, ByteView bytes, std::error_code& error)
{
    error.clear();
    // Whatever comes to stand at `path` after this look is replaced by the rename, never opened.
    struct stat status {};
    if (!path.empty() && ::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = notRegularFile();
        return false;
    }
    FileReplacement file(path, FileReplacement::Link::ReplaceLink);
    return writeReplacement(file, bytes, error);
}

}  // namespace zaq
