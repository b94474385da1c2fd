#include "format/file_bytes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>

#include "format/frame_store.h"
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

// Creates a new file in `folder` (named in `temporary`), locked, with the permission bits given
// (a replacement's are the old file's, so that a private recording stays private); -1 with errno
// set when it cannot be made.
int createIn(const std::filesystem::path& folder, const unsigned* permissions, std::string& temporary)
{
    removeAbandonedReplacements(textOf(folder));
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%012llx", kSiblingPrefix,
                      static_cast<unsigned long long>(randomNumber() & 0xFFFFFFFFFFFFull));
        temporary = textOf(folder / name);
        FileDescriptor file(openFile(temporary, kReadWrite | kCreate | kExclusive | kNoFollow |
                                         (permissions != nullptr ? kPrivate : 0u)));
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
        if (permissions != nullptr && !setPermissions(file.get(), *permissions)) {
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

// Where a file rewritten in place is made first: the user's cache folder (on a disk, private),
// else the temporary folder. -1 with errno set when neither takes it.
int createStaging(std::string& temporary)
{
    constexpr unsigned kOwnerOnly = 0600;
    std::error_code unusable;
    const std::string cache = frameStoreFolder(unusable);
    if (!cache.empty()) {
        const int fd = createIn(pathOf(cache), &kOwnerOnly, temporary);
        if (fd >= 0) {
            return fd;
        }
    }
    const std::filesystem::path temporaryFolder = std::filesystem::temp_directory_path(unusable);
    if (unusable) {
        errno = unusable.value();
        return -1;
    }
    return createIn(temporaryFolder, &kOwnerOnly, temporary);
}

// Makes sure that `fd`, `oldLength` bytes long, has room for `length` bytes, leaving its bytes and
// its length as they were. Where the file system cannot reserve, the room past the old end is
// taken by writing zeros there, and given back (the old length restored) when the disk is full.
bool secureRoom(int fd, std::uint64_t oldLength, std::uint64_t length)
{
    if (reserveSpace(fd, length)) {
        return true;
    }
    if (errno != EOPNOTSUPP) {
        return false;
    }
    static const Bytes zeros(std::size_t(1) << 20, 0);
    for (std::uint64_t at = oldLength; at < length; at += zeros.size()) {
        const std::size_t size = std::size_t(std::min<std::uint64_t>(zeros.size(), length - at));
        if (!writeAllAt(fd, ByteView(zeros.data(), size), at)) {
            const int failure = errno;
            truncateFile(fd, oldLength);
            errno = failure;
            return false;
        }
    }
    return true;
}

// Copies the first `length` bytes of `from` over those of `to`, and makes `to` exactly that long.
bool copyOver(int from, int to, std::uint64_t length)
{
    Bytes buffer(std::size_t(1) << 20);
    for (std::uint64_t at = 0; at < length;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(buffer.size(), length - at));
        if (!readAllAt(from, buffer.data(), n, at) || !writeAllAt(to, ByteView(buffer.data(), n), at)) {
            return false;
        }
        at += n;
    }
    return truncateFile(to, length);
}

class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "zaq file"; }
    std::string message(int code) const override
    {
        switch (code) {
        case 1: return "not a regular file";
        case 2: return "no file name";
        default: return "the folder takes no new file";
        }
    }
};

const std::error_category& fileErrors()
{
    static const FileErrorCategory category;
    return category;
}

// The system's errors, for a failure that damaged the file it was rewriting.
class OverwrittenCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "zaq overwritten"; }
    std::string message(int code) const override
    {
        return std::generic_category().message(code) + " (the old file was overwritten in part)";
    }
    std::error_condition default_error_condition(int code) const noexcept override
    {
        return {code, std::generic_category()};
    }
};

const std::error_category& overwrittenErrors()
{
    static const OverwrittenCategory category;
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

std::error_code folderTakesNoNewFile()
{
    return std::error_code(3, fileErrors());
}

std::error_code overwrittenInPart(int cause)
{
    return std::error_code(cause, overwrittenErrors());
}

bool fileOverwrittenInPart(const std::error_code& error)
{
    return error.category() == overwrittenErrors();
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

bool writeAllAt(int fd, ByteView bytes, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t n = writeAt(fd, bytes.data() + done, bytes.size() - done, offset + done);
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

bool readAllAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t n = readAt(fd, data + done, size - done, offset + done);
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;  // the file ends before them
            }
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

void removeAbandonedReplacements(const std::string& folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(pathOf(folder), error), end; !error && it != end;
         it.increment(error)) {
        if (!isSiblingName(it->path().filename().string())) {
            continue;
        }
        // A living writer keeps its file locked.
        const std::string path = textOf(it->path());
        const FileDescriptor sibling(openFile(path, kRead | kNoFollow | kNonBlocking));
        if (sibling.valid() && lockFile(sibling.get(), false) && namesOpenFile(path, sibling.get())) {
            removeFile(path);
        }
    }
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
    file_.reset(createIn(folderOf(target_), replacing ? &old.permissions : nullptr, temporary_));
    if (file_.valid()) {
        return;
    }
    const int failure = errno;
    error_ = lastError();
    FileInfo folder;
    if (failure == ENOENT && pathInfo(textOf(folderOf(target_)), true, folder) && folder.directory) {
        // The folder is there: it refuses the name (as /proc does), it is not missing.
        error_ = folderTakesNoNewFile();
        return;
    }
    if (inPlace == InPlace::WhenFolderIsLocked && replacing && (failure == EACCES || failure == EPERM)) {
        // The folder takes no new file: the file itself is all there is to write, so long as it
        // is still a regular file (opened without waiting, should a pipe stand there by now). The
        // new file is made elsewhere first; commit() copies it over.
        FileDescriptor target(openFile(target_, kWrite | kNoFollow | kNonBlocking));
        FileInfo opened;
        if (!target.valid() || !fileInfo(target.get(), opened) || !opened.regular) {
            return;
        }
        file_.reset(createStaging(temporary_));
        if (!file_.valid()) {
            error_ = lastError();
            return;
        }
        error_.clear();
        inPlaceTarget_.reset(target.release());
    }
}

FileReplacement::~FileReplacement()
{
    if (!committed_ && !temporary_.empty()) {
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
    if (!inPlaceTarget_.valid() && written_ - handedToDisk_ >= kHandOver) {
        startWriteBack(file_.get(), handedToDisk_, written_ - handedToDisk_);
        handedToDisk_ = written_;
    }
    return true;
}

bool FileReplacement::commitInPlace(bool replaceExisting)
{
    FileInfo made, old;
    bool done = fileInfo(file_.get(), made) && fileInfo(inPlaceTarget_.get(), old);
    if (!done) {
        error_ = lastError();
    } else if (!replaceExisting) {
        error_ = std::make_error_code(std::errc::file_exists);
        done = false;
    } else if (!secureRoom(inPlaceTarget_.get(), old.size, made.size)) {
        // Nothing of the old file was touched yet.
        error_ = lastError();
        done = false;
    } else if (!copyOver(file_.get(), inPlaceTarget_.get(), made.size) || !syncFile(inPlaceTarget_.get()) ||
               !inPlaceTarget_.close()) {
        error_ = overwrittenInPart(errno);
        done = false;
    }
    inPlaceTarget_.reset(-1);
    file_.reset(-1);
    removeFile(temporary_);
    temporary_.clear();
    committed_ = done;
    return done;
}

bool FileReplacement::commit(bool replaceExisting)
{
    if (!valid()) {
        return false;
    }
    if (inPlaceTarget_.valid()) {
        return commitInPlace(replaceExisting);
    }
    bool done = syncFile(file_.get());
    if (!done) {
        error_ = lastError();
    }
    if (!file_.close() && done) {
        error_ = lastError();
        done = false;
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
