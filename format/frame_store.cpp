#include "format/frame_store.h"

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
#include "format/platform_files.h"

namespace zaq {
namespace {

using namespace platform;

constexpr std::array<std::uint8_t, 7> kMagic = {'Z', 'A', 'Q', 'J', 'R', 'N', 'L'};
constexpr std::uint8_t kVersion = 0x03;
// The versions before records carried the journal's identity and their number (02), and before
// they held times (01): read back all the same.
constexpr std::uint8_t kTimedVersion = 0x02;
constexpr std::uint8_t kUntimedVersion = 0x01;
constexpr std::size_t kTimeSize = 4;
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kOldHeaderSize = 16;
constexpr std::size_t kRecordHeaderSize = 8;
// A record's fixed part: the journal's identity, the record's number, its kind, a time.
constexpr std::size_t kFixedSize = 17;
constexpr std::size_t kNumberSize = 4;

enum RecordKind : std::uint8_t { kFrameRecord = 0, kRepeatRecord = 1, kSavedMark = 2, kClosedMark = 3 };

// A repeat and a saved mark name a record by its sequence number after the fixed part.
constexpr bool carriesNumber(std::uint8_t kind)
{
    return kind == kRepeatRecord || kind == kSavedMark;
}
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
    std::uint64_t identity = 0;
};

NewFile createStoreFile(const std::string& folder, const char* extension, unsigned flags,
                        std::error_code& error)
{
    NewFile file;
    if (folder.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return file;
    }
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        file.path = folder + "/" + hexName() + extension;
        file.fd = openFile(file.path, kReadWrite | kCreate | kExclusive | kNoFollow | kPrivate | flags);
        if (file.fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (file.fd < 0) {
        error = lastError();
        return file;
    }
    file.started = std::time(nullptr);
    file.identity = randomNumber();
    std::array<std::uint8_t, kHeaderSize> header{};
    std::copy(kMagic.begin(), kMagic.end(), header.begin());
    header[kMagic.size()] = kVersion;
    putLittleEndian(header.data() + 8, std::uint64_t(std::int64_t(file.started)), 8);
    putLittleEndian(header.data() + 16, file.identity, 8);
    if (!writeAllAt(file.fd, ByteView(header.data(), header.size()), 0)) {
        error = lastError();
        removeFile(file.path);
        closeFile(file.fd);
        file.fd = -1;
    }
    return file;
}

// The folder at `path`, made (mode 0700) when missing. `own`: an existing one must be a folder
// itself, not a link to one, and the user's: frames kept in a folder that another user owns, or
// that a link planted there leads to, could be read or replaced by others.
bool makeFolder(const std::string& path, bool own, std::error_code& error)
{
    if (!platform::makeFolder(path) && errno != EEXIST) {
        error = lastError();
        return false;
    }
    FileInfo status;
    if (!pathInfo(path, !own, status)) {
        error = lastError();
        return false;
    }
    if (status.link) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return false;
    }
    if (!status.directory) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    if (own && !status.ownedByUser) {
        error = std::make_error_code(std::errc::operation_not_permitted);
        return false;
    }
    return true;
}

}  // namespace

FrameStore::FrameStore(int fd, std::string path, std::time_t started, std::uint64_t identity,
                       std::uint64_t end, bool removeAtEnd)
    : fd_(fd), path_(std::move(path)), started_(started), identity_(identity), removeAtEnd_(removeAtEnd), end_(end)
{
}

FrameStore::~FrameStore()
{
    // Removed while still locked, so no recovery ever sees a journal that is going away.
    if (removeAtEnd_) {
        removeFile(path_);
    }
    closeFile(fd_);
}

std::shared_ptr<FrameStore> FrameStore::createJournal(const std::string& folder,
                                                      std::error_code& error)
{
    error.clear();
    // Made under another name and locked before it gets its journal name: a recovery running
    // meanwhile never takes a journal that a living recorder is just making.
    NewFile file = createStoreFile(folder, ".new", 0, error);
    if (file.fd < 0) {
        return nullptr;
    }
    const std::string path =
        file.path.substr(0, file.path.size() - std::strlen(".new")) + kJournalExtension;
    if (!lockFile(file.fd, false) || !renameFile(file.path, path, false)) {
        error = lastError();
        removeFile(file.path);
        closeFile(file.fd);
        return nullptr;
    }
    return std::shared_ptr<FrameStore>(new FrameStore(file.fd, path, file.started, file.identity, kHeaderSize, true));
}

std::shared_ptr<FrameStore> FrameStore::createUnlinked(const std::string& folder,
                                                       std::error_code& error)
{
    error.clear();
    NewFile file = createStoreFile(folder, ".store", kDeleteOnClose, error);
    if (file.fd < 0) {
        return nullptr;
    }
    return std::shared_ptr<FrameStore>(new FrameStore(file.fd, {}, file.started, file.identity, kHeaderSize, false));
}

std::optional<FrameStore::Written> FrameStore::appendRecord(std::uint8_t kind, std::uint32_t timeMs,
                                                            std::uint32_t payload, ByteView frame,
                                                            std::error_code& error)
{
    const std::size_t fixed = kFixedSize + (carriesNumber(kind) ? kNumberSize : 0);
    if (frame.size() > std::numeric_limits<std::uint32_t>::max() - fixed) {
        error = std::make_error_code(std::errc::file_too_large);
        return std::nullopt;
    }
    std::array<std::uint8_t, kRecordHeaderSize + kFixedSize + kNumberSize> header{};
    std::uint8_t* const body = header.data() + kRecordHeaderSize;
    putLittleEndian(header.data(), fixed + frame.size(), 4);
    putLittleEndian(body, identity_, 8);
    body[12] = kind;
    putLittleEndian(body + 13, timeMs, 4);
    putLittleEndian(body + kFixedSize, payload, 4);

    const std::lock_guard lock(appendMutex_);
    if (readOnly_) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return std::nullopt;
    }
    putLittleEndian(body + 8, nextRecord_, 4);
    // The length is checked with the record, so that zeros (a power loss) are no empty frame.
    // (libdeflate, as zlib, takes a null buffer as a request for the initial value: an empty
    // frame adds nothing.)
    std::uint32_t check = libdeflate_crc32(libdeflate_crc32(0, header.data(), 4), body, fixed);
    if (!frame.empty()) {
        check = libdeflate_crc32(check, frame.data(), frame.size());
    }
    putLittleEndian(header.data() + 4, check, 4);
    // The header and then the frame, each positioned, so that readers of earlier frames never wait.
    const std::size_t headerSize = kRecordHeaderSize + fixed;
    if (!writeAllAt(fd_, ByteView(header.data(), headerSize), end_) ||
        !writeAllAt(fd_, frame, end_ + headerSize)) {
        // Disk full or gone: a half record is taken back so that the journal still ends with a
        // whole one, and the next record goes where this one was.
        error = lastError();
        if (!truncateFile(fd_, end_)) {
            // Recovery stops at the half record all the same, and the next record overwrites it.
        }
        return std::nullopt;
    }
    const Written written{end_ + headerSize, nextRecord_++};
    end_ += headerSize + frame.size();
    return written;
}

std::optional<FrameStore::Written> FrameStore::append(ByteView frame, std::uint32_t timeMs, std::error_code& error)
{
    return appendRecord(kFrameRecord, timeMs, 0, frame, error);
}

std::optional<std::uint32_t> FrameStore::appendRepeat(std::uint32_t record, std::uint32_t timeMs,
                                                      std::error_code& error)
{
    const std::optional<Written> written = appendRecord(kRepeatRecord, timeMs, record, {}, error);
    return written ? std::optional(written->record) : std::nullopt;
}

bool FrameStore::markSaved(std::uint32_t record, std::error_code& error)
{
    return appendRecord(kSavedMark, 0, record, {}, error).has_value();
}

bool FrameStore::markClosed(std::error_code& error)
{
    return appendRecord(kClosedMark, 0, 0, {}, error).has_value();
}

void FrameStore::keep()
{
    const std::lock_guard lock(appendMutex_);
    removeAtEnd_ = false;
}

Bytes FrameStore::read(std::uint64_t offset, std::size_t length) const
{
    Bytes bytes(length);
    if (!readAllAt(fd_, bytes.data(), length, offset)) {
        return {};
    }
    return bytes;
}

std::string frameStoreFolderPath()
{
    std::error_code none;
    const std::string cache = userCacheFolder(none);
    return cache.empty() ? std::string() : cache + "/zaq";
}

std::string frameStoreFolder(std::error_code& error)
{
    error.clear();
    const std::string folder = frameStoreFolderPath();
    if (folder.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    // The cache folder itself may be a link (to another disk, say): the user's own choice.
    const std::string cache = folder.substr(0, folder.size() - std::strlen("/zaq"));
    if (!makeFolder(cache, false, error) || !makeFolder(folder, true, error)) {
        return {};
    }
    return folder;
}

namespace {

// A maker of stores that `create` makes in frameStoreFolder().
FrameStoreMaker storesIn(std::shared_ptr<FrameStore> (*create)(const std::string&, std::error_code&))
{
    return [create](StoreProblem& problem) -> std::shared_ptr<FrameStore> {
        const std::string folder = frameStoreFolder(problem.error);
        problem.folder = folder.empty() ? frameStoreFolderPath() : folder;
        return folder.empty() ? nullptr : create(folder, problem.error);
    };
}

}  // namespace

FrameStoreMaker journalStores()
{
    return storesIn(&FrameStore::createJournal);
}

FrameStoreMaker unlinkedStores()
{
    return storesIn(&FrameStore::createUnlinked);
}

namespace {

// CRC-32 of two pieces joined, from the CRC-32 of each and the second's length, as zlib's
// crc32_combine, but with the shift by the length read from three small tables of powers of x
// instead of made anew: three multiplications whatever the length, so that the search past damage
// can check a candidate record at every byte.
class CrcJoin {
public:
    CrcJoin()
    {
        low_[0] = mid_[0] = high_[0] = kOne;
        for (std::size_t i = 1; i < kTable; ++i) {
            low_[i] = timesX8(low_[i - 1]);
        }
        const std::uint32_t lowStep = timesX8(low_[kTable - 1]);
        for (std::size_t i = 1; i < kTable; ++i) {
            mid_[i] = multiply(mid_[i - 1], lowStep);
        }
        const std::uint32_t midStep = multiply(mid_[kTable - 1], lowStep);
        for (std::size_t i = 1; i < kTable; ++i) {
            high_[i] = multiply(high_[i - 1], midStep);
        }
    }

    std::uint32_t operator()(std::uint32_t first, std::uint32_t second, std::uint32_t secondLength) const
    {
        const std::uint32_t shift = multiply(multiply(low_[secondLength % kTable], mid_[secondLength / kTable % kTable]),
                                             high_[secondLength / kTable / kTable]);
        return multiply(shift, first) ^ second;
    }

private:
    // Polynomials of degree < 32 with the coefficient of x^0 in the top bit, as CRC-32 keeps them.
    static constexpr std::uint32_t kPolynomial = 0xEDB88320;
    static constexpr std::uint32_t kOne = 0x80000000;
    static constexpr std::size_t kTable = 2048;  // 2048^3 covers every 32-bit length

    static std::uint32_t timesX8(std::uint32_t b)
    {
        for (int i = 0; i < 8; ++i) {
            b = (b & 1) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
        }
        return b;
    }
    // a·b modulo the polynomial.
    static std::uint32_t multiply(std::uint32_t a, std::uint32_t b)
    {
        std::uint32_t product = 0;
        for (std::uint32_t m = kOne; m != 0 && (a & (m | (m - 1))) != 0; m >>= 1) {
            if ((a & m) != 0) {
                product ^= b;
            }
            b = (b & 1) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
        }
        return product;
    }

    std::array<std::uint32_t, kTable> low_{}, mid_{}, high_{};  // x^(8n), x^(8n·2048), x^(8n·2048²)
};

// The records of a journal from a place on, in order: each whole record, and the byte ranges
// between them where none holds. A record holds where its length fits the file and its CRC-32
// matches. Past damage the scan tries every following byte as the start of a record. A candidate
// is checked without reading its frame: the CRC-32 of any range comes from the CRC-32s of the
// bytes from the damage on up to its two ends (joined as CrcJoin does), and those are kept at every
// 4 KiB, made once as far as the candidates reach. So a candidate costs a few KiB of reading whatever the length it
// claims, and a run of garbage costs time in proportion to its length, never to its square.
class RecordScanner {
public:
    struct Record {
        std::uint64_t offset;  // of the frame's bytes
        std::uint64_t length;
    };

    RecordScanner(int fd, std::uint64_t size, std::uint64_t start) : fd_(fd), size_(size), pos_(start) {}

    // The next whole record, nullopt at the end. `skipped` is the range passed over before it (or
    // before the end), of length 0 when none was.
    std::optional<Record> next(DroppedRange& skipped)
    {
        skipped = {pos_, 0, 0};
        while (pos_ < size_) {
            if (const std::optional<std::uint64_t> length = recordAt(pos_)) {
                const Record record{pos_ + kRecordHeaderSize, *length};
                pos_ += kRecordHeaderSize + *length;
                return record;
            }
            const std::uint64_t from = pos_;
            pos_ = findRecord(pos_);
            if (pos_ == size_) {
                // Nothing holds after it: the last record, whose length may be all that is damaged.
                if (const std::optional<std::uint64_t> length = recordToEnd(from)) {
                    skipped.length = from - skipped.offset;
                    pos_ = from + kRecordHeaderSize + *length;
                    return Record{from + kRecordHeaderSize, *length};
                }
            }
            skipped.length = pos_ - skipped.offset;
        }
        return std::nullopt;
    }

private:
    static constexpr std::uint64_t kCheckpointSpacing = 4096;
    static constexpr std::size_t kWindowSize = std::size_t(1) << 20;

    // The frame length of the record at `pos` when it holds, read whole (in chunks, so memory
    // stays small whatever the frame).
    std::optional<std::uint64_t> recordAt(std::uint64_t pos)
    {
        std::array<std::uint8_t, kRecordHeaderSize> header{};
        if (size_ - pos < kRecordHeaderSize || !readAllAt(fd_, header.data(), header.size(), pos)) {
            return std::nullopt;
        }
        const std::uint64_t length = littleEndian32(header.data());
        if (length > size_ - pos - kRecordHeaderSize) {
            return std::nullopt;
        }
        std::uint32_t check = libdeflate_crc32(0, header.data(), 4);
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(length - done, kWindowSize));
            window_.resize(n);
            windowStart_ = size_;  // the window no longer holds what it held
            if (!readAllAt(fd_, window_.data(), n, pos + kRecordHeaderSize + done)) {
                return std::nullopt;
            }
            check = libdeflate_crc32(check, window_.data(), n);
            done += n;
        }
        if (check != littleEndian32(header.data() + 4)) {
            return std::nullopt;
        }
        return length;
    }

    // The frame length of a record at `pos` whose length field is damaged but whose bytes are all
    // there: running to the end of the file, or to a place in the zeros a power loss left there.
    std::optional<std::uint64_t> recordToEnd(std::uint64_t pos)
    {
        std::array<std::uint8_t, kRecordHeaderSize> header{};
        if (size_ - pos < kRecordHeaderSize || !readAllAt(fd_, header.data(), header.size(), pos)) {
            return std::nullopt;
        }
        const std::uint64_t begin = pos + kRecordHeaderSize;
        // Where the zeros at the end start.
        std::uint64_t end = size_;
        while (end > begin) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(end - begin, kWindowSize));
            chunk_.resize(n);
            if (!readAllAt(fd_, chunk_.data(), n, end - n)) {
                return std::nullopt;
            }
            const auto last = std::find_if(chunk_.rbegin(), chunk_.rend(), [](std::uint8_t b) { return b != 0; });
            end -= std::uint64_t(last - chunk_.rbegin());
            if (last != chunk_.rend()) {
                break;
            }
        }
        // A record fills what it is given, so a few blocks of zeros after it are all it may end in.
        constexpr std::uint64_t kZerosTried = 16384;
        if (size_ - end > kZerosTried || end - begin > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        std::uint32_t check = 0;
        for (std::uint64_t done = begin; done < end;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(end - done, kWindowSize));
            chunk_.resize(n);
            if (!readAllAt(fd_, chunk_.data(), n, done)) {
                return std::nullopt;
            }
            check = libdeflate_crc32(check, chunk_.data(), n);
            done += n;
        }
        if (!join_) {
            join_ = std::make_unique<CrcJoin>();
        }
        const std::uint8_t zero = 0;
        for (;; ++end) {
            const std::uint64_t length = end - begin;
            std::array<std::uint8_t, 4> field{};
            putLittleEndian(field.data(), length, 4);
            if ((*join_)(libdeflate_crc32(0, field.data(), 4), check, std::uint32_t(length)) ==
                littleEndian32(header.data() + 4)) {
                return length;
            }
            if (end == size_ || length == std::numeric_limits<std::uint32_t>::max()) {
                return std::nullopt;
            }
            check = libdeflate_crc32(check, &zero, 1);
        }
    }

    // The first place after `from` where a record holds; the end of the file when there is none.
    std::uint64_t findRecord(std::uint64_t from)
    {
        if (checkpoints_.empty() || from > checkpointed()) {
            base_ = from;  // the bytes before `from` are never asked for again
            checkpoints_.assign(1, 0);
        }
        for (std::uint64_t p = from + 1; size_ - p >= kRecordHeaderSize; ++p) {
            if (!inWindow(p, kRecordHeaderSize) && !fillWindow(p)) {
                return size_;
            }
            const std::uint8_t* header = window_.data() + (p - windowStart_);
            const std::uint8_t* const windowEnd = window_.data() + window_.size();
            if (std::all_of(header, header + kRecordHeaderSize, [](std::uint8_t b) { return b == 0; })) {
                // Zeros (what a power loss leaves most) hold no record: an empty frame's check is
                // never 0. The search goes on where the next header would hold a byte that is not.
                const std::uint8_t* other =
                    std::find_if(header + kRecordHeaderSize, windowEnd, [](std::uint8_t b) { return b != 0; });
                p += std::uint64_t(other - header) - kRecordHeaderSize;
                continue;
            }
            const std::uint64_t length = littleEndian32(header);
            if (length > size_ - p - kRecordHeaderSize) {
                continue;
            }
            const std::uint64_t begin = p + kRecordHeaderSize;
            const std::uint32_t lengthCheck = libdeflate_crc32(0, header, 4);
            std::optional<std::uint32_t> check;
            if (length <= kCheckpointSpacing && (inWindow(begin, length) || fillWindow(p))) {
                check = libdeflate_crc32(lengthCheck, window_.data() + (begin - windowStart_), length);
            } else {
                // The frame's CRC-32 from those of the bytes before its two ends.
                const std::optional<std::uint32_t> before = checkBefore(begin);
                const std::optional<std::uint32_t> through = checkBefore(begin + length);
                if (before && through) {
                    if (!join_) {
                        join_ = std::make_unique<CrcJoin>();
                    }
                    check = (*join_)(lengthCheck ^ *before, *through, std::uint32_t(length));
                }
            }
            if (!check) {
                return size_;  // the file cannot be read on
            }
            if (!inWindow(p, kRecordHeaderSize) && !fillWindow(p)) {
                return size_;
            }
            if (*check == littleEndian32(window_.data() + (p - windowStart_) + 4)) {
                return p;
            }
        }
        return size_;
    }

    bool inWindow(std::uint64_t pos, std::uint64_t length) const
    {
        return pos >= windowStart_ && pos - windowStart_ <= window_.size() &&
               length <= window_.size() - (pos - windowStart_);
    }

    // The window from `pos` on (as much of it as the file has).
    bool fillWindow(std::uint64_t pos)
    {
        window_.resize(std::size_t(std::min<std::uint64_t>(kWindowSize, size_ - pos)));
        windowStart_ = pos;
        if (!readAllAt(fd_, window_.data(), window_.size(), pos)) {
            windowStart_ = size_;
            return false;
        }
        return true;
    }

    // Where the last checkpoint kept is.
    std::uint64_t checkpointed() const { return base_ + (checkpoints_.size() - 1) * kCheckpointSpacing; }

    // The CRC-32 of the bytes [base_, pos): from the checkpoint before `pos` (made when missing)
    // and the few bytes after it.
    std::optional<std::uint32_t> checkBefore(std::uint64_t pos)
    {
        while (checkpointed() + kCheckpointSpacing <= pos) {
            const std::uint64_t from = checkpointed();
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kWindowSize, pos - from) /
                                              kCheckpointSpacing * kCheckpointSpacing);
            chunk_.resize(n);
            if (!readAllAt(fd_, chunk_.data(), n, from)) {
                return std::nullopt;
            }
            std::uint32_t check = checkpoints_.back();
            for (std::size_t done = 0; done < n; done += kCheckpointSpacing) {
                check = libdeflate_crc32(check, chunk_.data() + done, kCheckpointSpacing);
                checkpoints_.push_back(check);
            }
        }
        const std::size_t index = std::size_t((pos - base_) / kCheckpointSpacing);
        const std::uint64_t from = base_ + index * kCheckpointSpacing;
        const std::size_t n = std::size_t(pos - from);
        if (inWindow(from, n)) {
            return libdeflate_crc32(checkpoints_[index], window_.data() + (from - windowStart_), n);
        }
        chunk_.resize(n);
        if (!readAllAt(fd_, chunk_.data(), n, from)) {
            return std::nullopt;
        }
        return libdeflate_crc32(checkpoints_[index], chunk_.data(), n);
    }

    int fd_;
    std::uint64_t size_;
    std::uint64_t pos_;
    Bytes window_;  // the bytes at windowStart_, read ahead for the search
    std::uint64_t windowStart_ = std::numeric_limits<std::uint64_t>::max();
    Bytes chunk_;
    std::uint64_t base_ = 0;
    std::vector<std::uint32_t> checkpoints_;  // CRC-32 of [base_, base_ + i * kCheckpointSpacing)
    std::unique_ptr<CrcJoin> join_;           // made at the first long candidate
};

// Whether the dropped range at the very end of the journal is only what a crash leaves: a record
// cut off by the end of the file (its length runs past it), or zeros.
bool onlyCutOffOrZeros(int fd, std::uint64_t size, const DroppedRange& range)
{
    std::array<std::uint8_t, kRecordHeaderSize> header{};
    if (range.length < kRecordHeaderSize ||
        (readAllAt(fd, header.data(), header.size(), range.offset) &&
         littleEndian32(header.data()) > size - range.offset - kRecordHeaderSize)) {
        return true;
    }
    Bytes chunk;
    for (std::uint64_t done = 0; done < range.length;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(range.length - done, 1 << 20));
        chunk.resize(n);
        if (!readAllAt(fd, chunk.data(), n, range.offset + done) ||
            std::any_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b != 0; })) {
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

namespace {

// The layouts a journal may have, by its header.
enum class Layout { untimed, timed, numbered };

// Reads back the records of a numbered journal into `journal`, keeping this journal's records in
// sequence. `record` is a whole record's bytes at `offset` of the file: those after its length and check.
class NumberedReader {
public:
    NumberedReader(OpenedJournal& journal, std::shared_ptr<const FrameStore> store, std::uint64_t identity)
        : journal_(journal), store_(std::move(store)), identity_(identity)
    {
    }

    void take(int fd, const RecordScanner::Record& record)
    {
        std::array<std::uint8_t, kFixedSize + kNumberSize> fixed{};
        const std::size_t known = std::size_t(std::min<std::uint64_t>(record.length, fixed.size()));
        if (record.length < kFixedSize || !readAllAt(fd, fixed.data(), known, record.offset)) {
            return drop(record, DropReason::damaged);
        }
        const std::uint64_t identity = littleEndian64(fixed.data());
        const std::uint32_t number = littleEndian32(fixed.data() + 8);
        const std::uint8_t kind = fixed[12];
        const std::uint32_t time = littleEndian32(fixed.data() + 13);
        const std::uint32_t named = littleEndian32(fixed.data() + kFixedSize);
        const bool withNumber = record.length == kFixedSize + kNumberSize;
        // A record whose check holds but whose shape no recorder writes: damage all the same.
        if (carriesNumber(kind) ? !withNumber
                                : kind == kClosedMark ? record.length != kFixedSize : kind != kFrameRecord) {
            return drop(record, DropReason::damaged);
        }
        if (identity != identity_) {
            return drop(record, DropReason::otherJournal);
        }
        if (number <= last_) {
            const bool seen = std::binary_search(numbers_.begin(), numbers_.end(), number) ||
                              std::find(marks_.begin(), marks_.end(), number) != marks_.end();
            return drop(record, seen ? DropReason::repeated : DropReason::outOfOrder);
        }
        last_ = number;
        switch (kind) {
        case kFrameRecord:
            journal_.frames.appendStored(store_, record.offset + kFixedSize, record.length - kFixedSize);
            break;
        case kRepeatRecord: {
            const auto picture = std::lower_bound(numbers_.begin(), numbers_.end(), named);
            if (picture == numbers_.end() || *picture != named) {
                return drop(record, DropReason::pictureLost);
            }
            journal_.frames.appendRepeat(std::size_t(picture - numbers_.begin()) + 1, time);
            break;
        }
        case kSavedMark:
            saved_ = std::max(saved_, named);
            marks_.push_back(number);
            return;
        default:
            journal_.leftAtClose = true;
            marks_.push_back(number);
            return;
        }
        numbers_.push_back(number);
        journal_.times.push_back(time);
    }

    // Once every record is read.
    void finish()
    {
        journal_.savedCount =
            std::size_t(std::upper_bound(numbers_.begin(), numbers_.end(), saved_) - numbers_.begin());
    }

private:
    // A run of records dropped for one reason is one range, however long.
    void drop(const RecordScanner::Record& record, DropReason reason)
    {
        const std::uint64_t offset = record.offset - kRecordHeaderSize;
        const std::uint64_t length = kRecordHeaderSize + record.length;
        std::vector<DroppedRange>& dropped = journal_.dropped;
        if (!dropped.empty() && dropped.back().reason == reason &&
            dropped.back().offset + dropped.back().length == offset) {
            dropped.back().length += length;
        } else {
            dropped.push_back({offset, length, journal_.frames.count(), reason});
        }
    }

    OpenedJournal& journal_;
    std::shared_ptr<const FrameStore> store_;
    std::uint64_t identity_;
    std::uint32_t last_ = 0;             // the number of the last record taken
    std::uint32_t saved_ = 0;            // the last record a save has written
    std::vector<std::uint32_t> numbers_; // of each frame's record, rising (as frames.count())
    std::vector<std::uint32_t> marks_;   // of the marks taken: a few
};

}  // namespace

std::optional<OpenedJournal> openJournal(const std::string& path, std::string& problem)
{
    const int fd = openFile(path, kRead | kNoFollow | kNonBlocking);
    if (fd < 0) {
        problem = errno == ELOOP ? "a symbolic link, which is not followed" : std::strerror(errno);
        return std::nullopt;
    }
    FileDescriptor owner(fd);
    FileInfo status;
    if (!fileInfo(fd, status)) {
        problem = std::strerror(errno);
        return std::nullopt;
    }
    if (!status.regular) {
        problem = (status.directory ? std::make_error_code(std::errc::is_a_directory) : notRegularFile()).message();
        return std::nullopt;
    }
    const std::uint64_t size = status.size;
    std::array<std::uint8_t, kHeaderSize> header{};
    const bool known = size >= kOldHeaderSize && readAllAt(fd, header.data(), kOldHeaderSize, 0) &&
                       std::equal(kMagic.begin(), kMagic.end(), header.begin());
    const std::uint8_t version = header[kMagic.size()];
    // A journal a power loss emptied before its header reached the disk: read back as one without frames.
    const bool emptied = size == 0;
    if (!emptied &&
        (!known || (version != kUntimedVersion && version != kTimedVersion && version != kVersion) ||
         (version == kVersion &&
          (size < kHeaderSize || !readAllAt(fd, header.data() + kOldHeaderSize, kHeaderSize - kOldHeaderSize,
                                            kOldHeaderSize))))) {
        problem = "not a zaq journal";
        return std::nullopt;
    }
    if (!lockFile(fd, false)) {
        problem = errno == EWOULDBLOCK ? "in use by a running recorder" : std::strerror(errno);
        return std::nullopt;
    }
    const Layout layout = version == kUntimedVersion ? Layout::untimed
                          : version == kTimedVersion ? Layout::timed
                                                     : Layout::numbered;
    const std::int64_t started = std::int64_t(littleEndian64(header.data() + 8));
    const std::uint64_t identity = littleEndian64(header.data() + 16);
    auto store = std::shared_ptr<FrameStore>(
        new FrameStore(owner.release(), path, std::time_t(started), identity, size, false));
    store->readOnly_ = true;  // read back only: it takes no records

    OpenedJournal journal;
    journal.started = std::time_t(started);
    journal.frames = FrameList();
    journal.store = store;
    if (emptied) {
        return journal;
    }
    NumberedReader numbered(journal, store, identity);
    RecordScanner scanner(store->fd_, size, layout == Layout::numbered ? kHeaderSize : kOldHeaderSize);
    DroppedRange skipped;
    for (;;) {
        const std::optional<RecordScanner::Record> record = scanner.next(skipped);
        if (skipped.length > 0) {
            skipped.framesBefore = journal.frames.count();
            journal.dropped.push_back(skipped);
        }
        if (!record) {
            break;
        }
        if (layout == Layout::numbered) {
            numbered.take(store->fd_, *record);
            continue;
        }
        if (layout == Layout::untimed) {
            journal.frames.appendStored(store, record->offset, record->length);
            continue;
        }
        // A record too short for its time was not written by a recorder: not a frame.
        std::array<std::uint8_t, kTimeSize> time{};
        if (record->length < kTimeSize || !readAllAt(store->fd_, time.data(), time.size(), record->offset)) {
            continue;
        }
        journal.frames.appendStored(store, record->offset + kTimeSize, record->length - kTimeSize);
        journal.times.push_back(littleEndian32(time.data()));
    }
    numbered.finish();
    journal.onlyCutOffEnd =
        journal.dropped.empty() ||
        (journal.dropped.size() == 1 && journal.dropped[0].reason == DropReason::damaged &&
         onlyCutOffOrZeros(store->fd_, size, journal.dropped[0]) &&
         journal.dropped[0].offset + journal.dropped[0].length == size);
    return journal;
}

std::string retireJournal(const OpenedJournal& journal, std::error_code& error)
{
    error.clear();
    const std::string& path = journal.store->path();
    if (journal.onlyCutOffEnd) {
        if (!removeFile(path)) {
            error = lastError();
        }
        return {};
    }
    // Private as a journal is, whatever it was given as; never put over another file.
    if (!setPermissions(journal.store->fd_, 0600)) {
        error = lastError();
        return {};
    }
    if (!path.ends_with(kJournalExtension)) {
        return path;  // a name start-up recovery never takes already
    }
    std::string kept = path + ".damaged";
    for (int n = 2; !renameFile(path, kept, false); ++n) {
        if (errno != EEXIST || n > 1000) {
            error = lastError();
            return {};
        }
        kept = path + ".damaged-" + std::to_string(n);
    }
    return kept;
}

std::vector<std::string> journalsIn(const std::string& folder)
{
    std::vector<std::string> journals;
    std::error_code error;
    for (std::filesystem::directory_iterator it(pathOf(folder), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > std::strlen(kJournalExtension) &&
            name.ends_with(kJournalExtension) && it->is_regular_file(error)) {
            journals.push_back(textOf(it->path()));
        }
    }
    std::sort(journals.begin(), journals.end());
    return journals;
}

}  // namespace zaq
