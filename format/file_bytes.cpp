#include "format/file_bytes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>

#include "format/platform_files.h"

namespace zaq {
namespace {

using namespace platform;

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

bool writeAll(int fd, ByteView bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t n = writeSome(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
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

// New files beside a target are ".zaq-" and 12 hexadecimal digits: short, whatever the target's
// name.
constexpr char kSiblingPrefix[] = ".zaq-";
constexpr std::size_t kSiblingDigits = 12;

bool isSiblingName(const std::string& name)
{
    const std::size_t prefix = std::strlen(kSiblingPrefix);
    return name.size() == prefix + kSiblingDigits && name.compare(0, prefix, kSiblingPrefix) == 0 &&
           std::all_of(name.begin() + std::ptrdiff_t(prefix), name.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Whether `path` still names the file open as `fd`.
bool namesOpenFile(const std::string& path, int fd)
{
    FileInfo named, open;
    return pathInfo(path, false, named) && fileInfo(fd, open) && named.device == open.device &&
           named.identity == open.identity;
}

// Removes the new files in `folder` that no writer holds any more (their writer was killed): a
// living writer keeps its file locked.
void removeAbandonedSiblings(const std::filesystem::path& folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!isSiblingName(it->path().filename().string())) {
            continue;
        }
        const std::string path = textOf(it->path());
        const FileDescriptor sibling(openFile(path, kRead | kNoFollow | kNonBlocking));
        if (sibling.valid() && lockFile(sibling.get(), false) && namesOpenFile(path, sibling.get())) {
            removeFile(path);
        }
    }
}

std::filesystem::path folderOf(const std::string& target)
{
    const std::filesystem::path parent = pathOf(target).parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// The file that replacing `path` replaces. What the user set on the old file stays: a link stays a
// link (its target is replaced).
std::string replacementTarget(const std::string& path)
{
    std::error_code unresolved;
    std::string target = textOf(std::filesystem::weakly_canonical(pathOf(path), unresolved));
    return unresolved || target.empty() ? path : target;
}

// Creates the new file beside `target` (named in `temporary`), locked, with the old file's
// permission bits so that a private recording stays private; -1 with errno set when it cannot be
// made.
int createBeside(const std::string& target, const FileInfo* old, std::string& temporary)
{
    const std::filesystem::path folder = folderOf(target);
    removeAbandonedSiblings(folder);
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%012llx", kSiblingPrefix,
                      static_cast<unsigned long long>(randomNumber() & 0xFFFFFFFFFFFFull));
        temporary = textOf(folder / name);
        FileDescriptor file(openFile(temporary, kWrite | kCreate | kExclusive | kNoFollow));
        if (!file.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            break;
        }
        // Another writer's clean-up may have taken it before the lock: then make another.
        if (!lockFile(file.get(), true) || !namesOpenFile(temporary, file.get())) {
            continue;
        }
        if (old != nullptr && !setPermissions(file.get(), old->permissions)) {
            const int failure = errno;
            removeFile(temporary);
            errno = failure;
            break;
        }
        return file.release();
    }
    if (errno == EEXIST) {
        errno = EAGAIN;
    }
    temporary.clear();
    return -1;
}

class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "zaq file"; }
    std::string message(int code) const override { return code == 1 ? "not a regular file" : "no file name"; }
};

const std::error_category& fileErrors()
{
    static const FileErrorCategory category;
    return category;
}

}  // namespace

std::error_code notRegularFile()
{
    return std::error_code(1, fileErrors());
}

std::error_code noFileName()
{
    return std::error_code(2, fileErrors());
}

std::uint64_t randomNumber()
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    return random();
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0) {
        closeFile(fd_);
    }
}

int FileDescriptor::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset(int fd)
{
    if (fd_ >= 0) {
        closeFile(fd_);
    }
    fd_ = fd;
}

bool FileDescriptor::close()
{
    const int fd = fd_;
    fd_ = -1;
    return closeFile(fd);
}

bool writeFileBytes(const std::string& path, ByteView bytes, std::error_code& error)
{
    error.clear();
    if (path.empty()) {
        error = noFileName();
        return false;
    }
    FileDescriptor file(openFile(path, kWrite | kCreate | kTruncate));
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
        error = noFileName();
        return {};
    }
    // Without waiting for a writer, should the name be a pipe: only regular files are read.
    FileDescriptor file(openFile(path, kRead | kNonBlocking));
    if (!file.valid()) {
        error = lastError();
        return {};
    }
    FileInfo status;
    if (!fileInfo(file.get(), status)) {
        error = lastError();
        return {};
    }
    if (!status.regular) {
        // A folder, a pipe or a device such as /dev/zero holds no file to read whole.
        error = status.directory ? std::make_error_code(std::errc::is_a_directory) : notRegularFile();
        return {};
    }
    // The claimed size is only a guess: the file may shrink or grow meanwhile, and special files
    // claim none or anything. So the room starts at most 64 MiB and grows as bytes really arrive
    // (never beyond four times what was read), heading for the claimed size plus one byte (to see
    // the end) while the claim holds, doubling once it is passed.
    std::size_t claimed = 0;
    if (status.size > 0) {
        claimed = std::size_t(status.size) + 1;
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
            const std::int64_t n = readSome(file.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0) {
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
    FileDescriptor file(openFile(path, kWrite | kCreate | kNoFollow | kPrivate));
    if (!file.valid()) {
        return false;
    }
    const bool written = writeAll(file.get(), bytes);
    // After a failed write only the part written stays: old bytes never show behind it.
    const std::int64_t length = written ? std::int64_t(bytes.size()) : position(file.get());
    if (length < 0 || !truncateFile(file.get(), std::uint64_t(length))) {
        return false;
    }
    return file.close() && written;
}

FileReplacement::FileReplacement(const std::string& path, Link link, InPlace inPlace)
    : target_(link == Link::ReplaceTarget ? replacementTarget(path) : path)
{
    if (target_.empty()) {
        error_ = noFileName();
        return;
    }
    FileInfo old;
    if (link == Link::RegularFileOnly && pathInfo(target_, false, old) && !old.regular) {
        error_ = notRegularFile();
        return;
    }
    const bool replacing = pathInfo(target_, true, old) && old.regular;
    file_.reset(createBeside(target_, replacing ? &old : nullptr, temporary_));
    if (file_.valid()) {
        return;
    }
    error_ = lastError();
    if (inPlace == InPlace::WhenFolderIsLocked && replacing && (errno == EACCES || errno == EPERM)) {
        // The folder takes no new file: the file itself is all there is to write, so long as it
        // is still a regular file (opened without waiting, should a pipe stand there by now).
        file_.reset(openFile(target_, kWrite | kNoFollow | kNonBlocking));
        FileInfo opened;
        if (file_.valid() && (!fileInfo(file_.get(), opened) || !opened.regular ||
                              !truncateFile(file_.get(), 0))) {
            file_.reset(-1);
        }
        if (file_.valid()) {
            error_.clear();
            temporary_ = target_;
            inPlace_ = true;
        }
    }
}

FileReplacement::~FileReplacement()
{
    if (!committed_ && !inPlace_ && !temporary_.empty()) {
        removeFile(temporary_);
    }
}

bool FileReplacement::write(ByteView bytes)
{
    if (!valid() || !writeAll(file_.get(), bytes)) {
        error_ = valid() ? lastError() : error_;
        return false;
    }
    written_ += bytes.size();
    // Starts the write-back of each further 8 MiB without waiting for it: the disk works while
    // the writer goes on, instead of all at once in commit()'s fsync.
    constexpr std::uint64_t kHandOver = std::uint64_t(8) << 20;
    if (written_ - handedToDisk_ >= kHandOver) {
        startWriteBack(file_.get(), handedToDisk_, written_ - handedToDisk_);
        handedToDisk_ = written_;
    }
    return true;
}

bool FileReplacement::commit(bool replaceExisting)
{
    if (!valid()) {
        return false;
    }
    bool done = syncFile(file_.get());
    if (!done) {
        error_ = lastError();
    }
    if (!file_.close() && done) {
        error_ = lastError();
        done = false;
    }
    if (inPlace_) {
        committed_ = done;
        return done;
    }
    if (done) {
        // Atomic: without replaceExisting, a file made at the target meanwhile is never replaced.
        done = renameFile(temporary_, target_, replaceExisting);
        if (!done) {
            error_ = lastError();
        }
    }
    if (!done) {
        removeFile(temporary_);
    }
    temporary_.clear();
    committed_ = done;
    // The rename lasts once the folder is on disk too.
    if (done && !syncFolder(textOf(folderOf(target_)))) {
        error_ = lastError();
        return false;
    }
    return done;
}

namespace {

bool writeReplacement(FileReplacement& file, ByteView bytes, std::error_code& error)
{
    const bool done = file.write(bytes) && file.commit();
    error = file.error();
    return done;
}

}  // namespace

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
    FileReplacement file(path, FileReplacement::Link::RegularFileOnly);
    return writeReplacement(file, bytes, error);
}

}  // namespace zaq
