#include "format/frame_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "format/file_bytes.h"

namespace zaq {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'Z', 'A', 'Q', 'J', 'R', 'N', 'L', 0x01};
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kRecordHeaderSize = 8;
constexpr char kJournalExtension[] = ".journal";

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

void putLittleEndian(std::uint8_t* p, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = std::uint8_t(value >> (8 * i));
    }
}

std::uint32_t recordCheck(const std::uint8_t* lengthBytes, ByteView frame)
{
    // The length is checked with the frame, so that zeros (a power loss) are no empty frame.
    // (libdeflate, as zlib, takes a null buffer as a request for the initial value: an empty
    // frame adds nothing.)
    const std::uint32_t check = libdeflate_crc32(0, lengthBytes, 4);
    return frame.empty() ? check : libdeflate_crc32(check, frame.data(), frame.size());
}

bool writeAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

bool readAllAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

std::string hexName()
{
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(randomNumber()));
    return name;
}

// Creates a new file `<hex><extension>` in `folder`, mode 0600, and writes the store's header.
// The fd is -1 when that fails.
struct NewFile {
    int fd = -1;
    std::string path;
    std::time_t started = 0;
};

NewFile createStoreFile(const std::string& folder, const char* extension, std::error_code& error)
{
    NewFile file;
    if (folder.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return file;
    }
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        file.path = folder + "/" + hexName() + extension;
        file.fd = ::open(file.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (file.fd < 0) {
        error = lastError();
        return file;
    }
    file.started = std::time(nullptr);
    std::array<std::uint8_t, kHeaderSize> header{};
    std::copy(kMagic.begin(), kMagic.end(), header.begin());
    putLittleEndian(header.data() + 8, std::uint64_t(std::int64_t(file.started)), 8);
    if (!writeAllAt(file.fd, header.data(), header.size(), 0)) {
        error = lastError();
        ::unlink(file.path.c_str());
        ::close(file.fd);
        file.fd = -1;
    }
    return file;
}

bool makeFolder(const std::string& path, std::error_code& error)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = lastError();
        return false;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = lastError();
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

}  // namespace

FrameStore::FrameStore(int fd, std::string path, std::time_t started, std::uint64_t end,
                       bool removeAtEnd)
    : fd_(fd), path_(std::move(path)), started_(started), removeAtEnd_(removeAtEnd), end_(end)
{
}

FrameStore::~FrameStore()
{
    // Removed while still locked, so no recovery ever sees a journal that is going away.
    if (removeAtEnd_) {
        ::unlink(path_.c_str());
    }
    ::close(fd_);
}

std::shared_ptr<FrameStore> FrameStore::createJournal(const std::string& folder,
                                                      std::error_code& error)
{
    error.clear();
    // Made under another name and locked before it gets its journal name: a recovery running
    // meanwhile never takes a journal that a living recorder is just making.
    NewFile file = createStoreFile(folder, ".new", error);
    if (file.fd < 0) {
        return nullptr;
    }
    const std::string path =
        file.path.substr(0, file.path.size() - std::strlen(".new")) + kJournalExtension;
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 || ::rename(file.path.c_str(), path.c_str()) != 0) {
        error = lastError();
        ::unlink(file.path.c_str());
        ::close(file.fd);
        return nullptr;
    }
    return std::shared_ptr<FrameStore>(new FrameStore(file.fd, path, file.started, kHeaderSize, true));
}

std::shared_ptr<FrameStore> FrameStore::createUnlinked(const std::string& folder,
                                                       std::error_code& error)
{
    error.clear();
    NewFile file = createStoreFile(folder, ".store", error);
    if (file.fd < 0) {
        return nullptr;
    }
    ::unlink(file.path.c_str());
    return std::shared_ptr<FrameStore>(new FrameStore(file.fd, {}, file.started, kHeaderSize, false));
}

std::optional<std::uint64_t> FrameStore::append(ByteView frame)
{
    if (frame.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kRecordHeaderSize> header{};
    putLittleEndian(header.data(), frame.size(), 4);
    putLittleEndian(header.data() + 4, recordCheck(header.data(), frame), 4);

    const std::lock_guard lock(appendMutex_);
    if (broken_) {
        return std::nullopt;
    }
    // One write for the record: the usual case is a single system call into the page cache.
    iovec parts[2] = {{header.data(), header.size()},
                      {const_cast<std::uint8_t*>(frame.data()), frame.size()}};
    const std::size_t total = header.size() + frame.size();
    ssize_t written;
    do {
        written = ::pwritev(fd_, parts, frame.empty() ? 1 : 2, off_t(end_));
    } while (written < 0 && errno == EINTR);
    bool whole = written == ssize_t(total);
    if (!whole && written >= 0) {
        // A short write: finish the record byte-wise from where it stopped.
        Bytes record(header.begin(), header.end());
        record.insert(record.end(), frame.begin(), frame.end());
        whole = writeAllAt(fd_, record.data() + written, total - std::size_t(written),
                           end_ + std::uint64_t(written));
    }
    if (!whole) {
        // Disk full or gone: the store takes no more frames, and a half record is taken back so
        // that the journal still ends with a whole frame.
        broken_ = true;
        if (::ftruncate(fd_, off_t(end_)) != 0) {
            // Recovery stops at the half record all the same.
        }
        return std::nullopt;
    }
    const std::uint64_t offset = end_ + kRecordHeaderSize;
    end_ += total;
    return offset;
}

Bytes FrameStore::read(std::uint64_t offset, std::size_t length) const
{
    Bytes bytes(length);
    if (!readAllAt(fd_, bytes.data(), length, offset)) {
        return {};
    }
    return bytes;
}

std::string frameStoreFolder(std::error_code& error)
{
    error.clear();
    std::string cache;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        cache = xdg;
    } else if (home != nullptr && home[0] == '/') {
        cache = std::string(home) + "/.cache";
    } else {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    const std::string folder = cache + "/zaq";
    if (!makeFolder(cache, error) || !makeFolder(folder, error)) {
        return {};
    }
    return folder;
}

FrameStoreMaker journalStores()
{
    return [] {
        std::error_code error;
        const std::string folder = frameStoreFolder(error);
        return folder.empty() ? nullptr : FrameStore::createJournal(folder, error);
    };
}

FrameStoreMaker unlinkedStores()
{
    return [] {
        std::error_code error;
        const std::string folder = frameStoreFolder(error);
        return folder.empty() ? nullptr : FrameStore::createUnlinked(folder, error);
    };
}

std::optional<OpenedJournal> openJournal(const std::string& path, std::string& problem)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return std::nullopt;
    }
    FileDescriptor owner(fd);
    struct stat status {};
    std::array<std::uint8_t, kHeaderSize> header{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        std::uint64_t(status.st_size) < kHeaderSize || !readAllAt(fd, header.data(), kHeaderSize, 0) ||
        !std::equal(kMagic.begin(), kMagic.end(), header.begin())) {
        problem = "not a zaq journal";
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        problem = errno == EWOULDBLOCK ? "in use by a running recorder" : std::strerror(errno);
        return std::nullopt;
    }
    std::int64_t started = 0;
    for (int i = 7; i >= 0; --i) {
        started = std::int64_t(std::uint64_t(started) << 8 | header[8 + std::size_t(i)]);
    }
    const std::uint64_t size = std::uint64_t(status.st_size);
    auto store = std::shared_ptr<FrameStore>(
        new FrameStore(owner.release(), path, std::time_t(started), size, false));
    store->broken_ = true;  // read back only: it takes no frames

    OpenedJournal journal;
    journal.started = std::time_t(started);
    journal.frames = FrameList();
    std::uint64_t pos = kHeaderSize;
    Bytes chunk;
    while (size - pos >= kRecordHeaderSize) {
        std::array<std::uint8_t, kRecordHeaderSize> record{};
        if (!readAllAt(store->fd_, record.data(), record.size(), pos)) {
            break;
        }
        const std::uint64_t length = littleEndian32(record.data());
        if (length > size - pos - kRecordHeaderSize) {
            break;
        }
        // The check is read in chunks, so memory stays small whatever the frame.
        std::uint32_t check = libdeflate_crc32(0, record.data(), 4);
        std::uint64_t done = 0;
        bool readable = true;
        while (readable && done < length) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(length - done, 1 << 20));
            chunk.resize(n);
            readable = readAllAt(store->fd_, chunk.data(), n, pos + kRecordHeaderSize + done);
            check = libdeflate_crc32(check, chunk.data(), n);
            done += n;
        }
        if (!readable || check != littleEndian32(record.data() + 4)) {
            break;
        }
        journal.frames.appendStored(store, pos + kRecordHeaderSize, length);
        pos += kRecordHeaderSize + length;
    }
    journal.droppedBytes = size - pos;
    return journal;
}

std::vector<std::string> journalsIn(const std::string& folder)
{
    std::vector<std::string> journals;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > std::strlen(kJournalExtension) &&
            name.ends_with(kJournalExtension) && it->is_regular_file(error)) {
            journals.push_back(it->path().string());
        }
    }
    std::sort(journals.begin(), journals.end());
    return journals;
}

}  // namespace zaq
