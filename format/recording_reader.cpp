#include "format/recording_reader.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <libdeflate.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "format/packed_block.h"
#include "format/platform_files.h"
#include "format/recording_file.h"

namespace zaq {
namespace {

// Reads of 1 MiB keep system calls few; inflating into 256 KiB keeps the output in the cache
// while it is searched for separators and copied into frames.
constexpr std::size_t inputChunk = std::size_t(1) << 20;
constexpr std::size_t outputChunk = std::size_t(256) << 10;
constexpr std::size_t separatorSize = FrameSeparator.size();
// Deflate's window: how far back a match reaches.
constexpr std::size_t windowSize = 32768;

const char* const notRecordingEmpty = "not a recording: the file is empty";
const char* const notRecordingHeader = "not a recording: it does not begin with a packed block header";
const char* const damagedText = "damaged recording: its packed data cannot be unpacked";
const char* const cutOffText = "damaged recording: the file ends before its packed data does";

std::string cannotRead(std::error_code error)
{
    return "cannot read: " + error.message();
}

// Where the first whole separator in [data, data + size) begins, or size.
std::size_t findSeparator(const std::uint8_t* data, std::size_t size)
{
    std::size_t pos = 0;
#if defined(__SSE2__)
    // Where the separator's first two bytes (A1 FB) stand side by side, sixteen places at a time:
    // in entropy-coded frames such a pair comes by chance once in 64 KiB, a lone A1 once in 256,
    // and stopping at each of those was most of the time a reader takes beyond reading.
    const __m128i first = _mm_set1_epi8(char(FrameSeparator[0]));
    const __m128i second = _mm_set1_epi8(char(FrameSeparator[1]));
    while (size - pos >= separatorSize + 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + 1));
        auto pairs = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second))));
        while (pairs != 0) {
            const std::size_t at = pos + std::size_t(__builtin_ctz(pairs));
            if (std::memcmp(data + at, FrameSeparator.data(), separatorSize) == 0) {
                return at;
            }
            pairs &= pairs - 1;
        }
        pos += 16;
    }
#endif
    while (size - pos >= separatorSize) {
        const void* found = std::memchr(data + pos, FrameSeparator[0], size - pos - (separatorSize - 1));
        if (!found) {
            break;
        }
        const std::size_t at = std::size_t(static_cast<const std::uint8_t*>(found) - data);
        if (std::memcmp(data + at, FrameSeparator.data(), separatorSize) == 0) {
            return at;
        }
        pos = at + 1;
    }
    return size;
}

// Whether two bytes begin a zlib stream as inflate accepts it: deflate with a window of at most
// 32 KiB, the check bits right, no preset dictionary.
bool zlibHeaderValid(std::uint8_t method, std::uint8_t flags)
{
    return (method & 0x0F) == 8 && (method >> 4) <= 7 && (method << 8 | flags) % 31 == 0 && (flags & 0x20) == 0;
}

}  // namespace

void keepFreedFrameMemory()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

struct RecordingReader::Inflater {
    z_stream stream{};
    bool ready = false;
    ~Inflater()
    {
        if (ready) {
            inflateEnd(&stream);
        }
    }
};

RecordingReader::RecordingReader(const std::string& path, std::uint64_t mostFrameBytes,
                                 std::stop_token stop)
    : file_(platform::openFile(path, platform::kRead | platform::kNonBlocking))
    , mostFrameBytes_(mostFrameBytes)
    , stop_(std::move(stop))
{
    // Without waiting for a writer, should the name be a pipe: only regular files are read.
    if (!file_.valid()) {
        openError_ = path.empty() ? noFileName() : std::error_code(errno, std::generic_category());
    }
}

RecordingReader::RecordingReader(ByteView file, std::uint64_t mostFrameBytes, std::stop_token stop)
    : memory_(file)
    , mostFrameBytes_(mostFrameBytes)
    , stop_(std::move(stop))
{
    fileSize_ = file.size();
}

RecordingReader::~RecordingReader() = default;

std::optional<Bytes> RecordingReader::nextFrame()
{
    try {
        if (!started_) {
            started_ = true;
            start();
        }
        while (ready_.empty() && outcome_ == Outcome::Reading) {
            if (stop_.stop_requested()) {
                finish(Outcome::Cancelled, "cancelled");
                break;
            }
            inflateStep();
        }
    } catch (const std::bad_alloc&) {
        finish(Outcome::Unreadable, cannotRead(std::make_error_code(std::errc::not_enough_memory)));
    }
    if (ready_.empty()) {
        return std::nullopt;
    }
    Frame frame = std::move(ready_.front());
    ready_.pop_front();
    frameLength_ = frame.length;
    frameTooLarge_ = frame.length > frame.bytes.size();
    return std::move(frame.bytes);
}

void RecordingReader::finish(Outcome outcome, std::string text)
{
    outcome_ = outcome;
    errorText_ = std::move(text);
    if (outcome != Outcome::Complete) {
        // Frames found in the same step as the failure are not handed out.
        ready_.clear();
    }
    inflater_.reset();
    Bytes().swap(input_);
    Bytes().swap(output_);
    Bytes().swap(frame_);
    pendingInput_ = {};
    windowViews_.clear();
}

void RecordingReader::start()
{
    if (memory_.empty() && !file_.valid() && openError_) {
        finish(Outcome::Unreadable, cannotRead(openError_));
        return;
    }
    if (file_.valid()) {
        platform::FileInfo status;
        if (!platform::fileInfo(file_.get(), status)) {
            finish(Outcome::Unreadable, cannotRead(std::error_code(errno, std::generic_category())));
            return;
        }
        if (!status.regular) {
            finish(Outcome::Unreadable, cannotRead(status.directory ? std::make_error_code(std::errc::is_a_directory)
                                                                    : notRegularFile()));
            return;
        }
        fileSize_ = status.size;
    }

    std::uint8_t header[PackedBlockHeaderSize];
    const std::size_t have = readExactly(header, sizeof header);
    if (outcome_ != Outcome::Reading) {
        return;  // a read error
    }
    if (have == 0) {
        finish(Outcome::NotRecording, notRecordingEmpty);
        return;
    }
    if (!hasPackedBlockHeader(ByteView(header, have))) {
        finish(Outcome::NotRecording, notRecordingHeader);
        return;
    }
    stated_ = littleEndian32(header + 4);
    if (stated_ == 0) {
        // Twice nothing leaves room for nothing: the empty recording, whatever follows.
        finish(Outcome::Complete);
        return;
    }
    // The zlib stream's own header is checked here and its deflate data inflated raw: zlib's
    // Adler-32 is done a byte at a time and took most of the time inflating takes, libdeflate's is
    // vectorised. The checksum is compared at the end all the same.
    std::uint8_t zlibHeader[2];
    if (readExactly(zlibHeader, sizeof zlibHeader) < sizeof zlibHeader) {
        if (outcome_ == Outcome::Reading) {
            finish(Outcome::CutOff, cutOffText);
        }
        return;
    }
    if (!zlibHeaderValid(zlibHeader[0], zlibHeader[1])) {
        finish(Outcome::Damaged, damagedText);
        return;
    }
    inflater_ = std::make_unique<Inflater>();
    if (inflateInit2(&inflater_->stream, -15) != Z_OK) {
        finish(Outcome::Unreadable, cannotRead(std::make_error_code(std::errc::not_enough_memory)));
        return;
    }
    inflater_->ready = true;
    output_.resize(outputChunk);
}

std::size_t RecordingReader::readExactly(std::uint8_t* into, std::size_t count)
{
    std::size_t have = 0;
    while (have < count) {
        if (pendingInput_.empty() && !fillInput()) {
            break;
        }
        const std::size_t n = std::min(count - have, pendingInput_.size());
        std::memcpy(into + have, pendingInput_.data(), n);
        pendingInput_ = pendingInput_.subspan(n);
        have += n;
    }
    return have;
}

void RecordingReader::keepWindowViews()
{
    for (const ByteView view : windowViews_) {
        window_.insert(window_.end(), view.begin(), view.end());
    }
    windowViews_.clear();
    windowViewBytes_ = 0;
    if (window_.size() > windowSize) {
        window_.erase(window_.begin(), window_.end() - std::ptrdiff_t(windowSize));
    }
}

bool RecordingReader::fillInput()
{
    if (endOfFile_) {
        return false;
    }
    if (file_.valid()) {
        keepWindowViews();  // the input they show is about to be read over
    }
    if (!file_.valid()) {
        const std::size_t n = std::min<std::uint64_t>(inputChunk, memory_.size() - bytesRead_);
        pendingInput_ = memory_.subspan(bytesRead_, n);
        bytesRead_ += n;
        endOfFile_ = bytesRead_ == memory_.size();
        return n > 0;
    }
    input_.resize(inputChunk);
    for (;;) {
        const std::int64_t n = platform::readSome(file_.get(), input_.data(), input_.size());
        if (n < 0) {
            finish(Outcome::Unreadable, cannotRead(std::error_code(errno, std::generic_category())));
            return false;
        }
        if (n == 0) {
            endOfFile_ = true;
            return false;
        }
        bytesRead_ += std::uint64_t(n);
        pendingInput_ = ByteView(input_.data(), std::size_t(n));
        return true;
    }
}

void RecordingReader::inflateStep()
{
    if (pendingInput_.empty()) {
        fillInput();
        if (outcome_ != Outcome::Reading) {
            return;
        }
    }
    if (storedLeft_ > 0 && pendingInput_.empty()) {
        finish(Outcome::CutOff, cutOffText);  // the file ends inside a stored block
        return;
    }
    if (storedLeft_ > 0 || (atBlockStart_ && onByte_ && beginStoredBlock())) {
        copyStored();
        return;
    }
    if (outcome_ != Outcome::Reading) {
        return;
    }
    z_stream& zs = inflater_->stream;
    keepWindowViews();
    if (!window_.empty()) {
        // What was copied is part of the window that this block's matches reach into.
        if (inflateSetDictionary(&zs, window_.data(), uInt(window_.size())) != Z_OK) {
            finish(Outcome::Damaged, damagedText);
            return;
        }
        window_.clear();
    }
    // Inflate stops at every block's end (Z_BLOCK), so that a stored block after it can be copied
    // here; at a block's start it would stop at once, so one byte takes it into the block first.
    const bool entering = atBlockStart_;
    const uInt inOffer = uInt(std::min<std::size_t>(entering ? 1 : UINT_MAX, pendingInput_.size()));
    zs.next_in = const_cast<Bytef*>(pendingInput_.data());
    zs.avail_in = inOffer;
    zs.next_out = output_.data();
    zs.avail_out = uInt(output_.size());
    const int result = inflate(&zs, entering ? Z_NO_FLUSH : Z_BLOCK);
    pendingInput_ = pendingInput_.subspan(inOffer - zs.avail_in);
    const std::size_t produced = output_.size() - zs.avail_out;
    produced_ += produced;
    adler_ = libdeflate_adler32(adler_, output_.data(), produced);
    atBlockStart_ = (zs.data_type & 128) != 0;
    onByte_ = (zs.data_type & 7) == 0;

    if (result == Z_STREAM_END) {
        takeOutput(output_.data(), produced);
        endStream();
        return;
    }
    if (result == Z_BUF_ERROR && pendingInput_.empty() && endOfFile_) {
        finish(Outcome::CutOff, cutOffText);
        return;
    }
    if ((result != Z_OK && result != Z_BUF_ERROR) || !lengthStillAcceptable()) {
        finish(Outcome::Damaged, damagedText);
        return;
    }
    takeOutput(output_.data(), produced);
}

// While the output is past twice the stated length, only the modulo rule can still accept it:
// false once the rest of the file cannot inflate far enough.
bool RecordingReader::lengthStillAcceptable() const
{
    const std::uint64_t fileBytes = std::max(fileSize_, bytesRead_);
    const std::uint64_t remaining = fileBytes - std::min(fileBytes, bytesRead_) + pendingInput_.size();
    return unpackedLengthAcceptable(stated_, produced_, produced_ + mostUnpackedFrom(remaining));
}

// At a block's start on a byte: takes a stored block's header when its five bytes are at hand.
// False, taking nothing, for any other block (or a header split between two reads: inflate takes
// that one).
bool RecordingReader::beginStoredBlock()
{
    if (pendingInput_.size() < 5 || (pendingInput_[0] & 0x06) != 0) {
        return false;
    }
    const std::uint32_t length = littleEndian16(&pendingInput_[1]);
    if ((length ^ littleEndian16(&pendingInput_[3])) != 0xFFFF) {
        finish(Outcome::Damaged, damagedText);
        return false;
    }
    storedLast_ = (pendingInput_[0] & 1) != 0;
    storedLeft_ = length;
    pendingInput_ = pendingInput_.subspan(5);
    atBlockStart_ = false;
    return true;
}

void RecordingReader::copyStored()
{
    const std::size_t n = std::min(storedLeft_, pendingInput_.size());
    const std::uint8_t* data = pendingInput_.data();
    pendingInput_ = pendingInput_.subspan(n);
    storedLeft_ -= n;
    produced_ += n;
    adler_ = libdeflate_adler32(adler_, data, n);
    // Only a block's last 32 KiB can be in the window of a compressed block after it.
    if (storedLeft_ < windowSize) {
        const std::size_t keep = std::min(n, windowSize - storedLeft_);
        windowViews_.emplace_back(data + n - keep, keep);
        windowViewBytes_ += keep;
        while (windowViewBytes_ - windowViews_.front().size() >= windowSize) {
            windowViewBytes_ -= windowViews_.front().size();
            windowViews_.pop_front();
        }
    }
    takeOutput(data, n);
    if (storedLeft_ > 0) {
        if (!lengthStillAcceptable()) {
            finish(Outcome::Damaged, damagedText);
        }
        return;
    }
    atBlockStart_ = true;
    onByte_ = true;
    if (storedLast_) {
        endStream();
    } else if (!lengthStillAcceptable()) {
        finish(Outcome::Damaged, damagedText);
    }
}

// The deflate data has ended: the checksum after it (most significant byte first) and the length
// decide.
void RecordingReader::endStream()
{
    std::uint8_t trailer[4];
    if (readExactly(trailer, sizeof trailer) < sizeof trailer) {
        if (outcome_ == Outcome::Reading) {
            finish(Outcome::CutOff, cutOffText);
        }
        return;
    }
    const std::uint32_t stored = std::uint32_t(trailer[0]) << 24 | std::uint32_t(trailer[1]) << 16 |
                                 std::uint32_t(trailer[2]) << 8 | trailer[3];
    if (stored != adler_ || !unpackedLengthAcceptable(stated_, produced_, produced_)) {
        finish(Outcome::Damaged, damagedText);
        return;
    }
    if (gathered_ > 0) {
        endFrame();
    }
    finish(Outcome::Complete);
}

void RecordingReader::takeOutput(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        if (tailSize_ > 0) {
            // A separator that began at the end of the previous output and ends in this one.
            std::uint8_t window[2 * separatorSize - 2];
            const std::size_t more = std::min(size, separatorSize - 1);
            std::memcpy(window, tail_, tailSize_);
            std::memcpy(window + tailSize_, data, more);
            std::size_t k = 0;
            while (k < tailSize_ && !(tailSize_ - k + more >= separatorSize &&
                                      std::memcmp(window + k, FrameSeparator.data(), separatorSize) == 0)) {
                ++k;
            }
            if (k < tailSize_) {
                const std::size_t inTail = tailSize_ - k;
                gathered_ -= inTail;
                if (frame_.size() >= inTail) {
                    frame_.resize(frame_.size() - inTail);
                }
                endFrame();
                data += separatorSize - inTail;
                size -= separatorSize - inTail;
                continue;
            }
        }
        const std::size_t at = findSeparator(data, size);
        if (at == size) {
            appendToFrame(data, size);
            return;
        }
        if (gathered_ == 0) {
            // The whole frame is in this output: straight into its own bytes.
            ready_.push_back({at <= mostFrameBytes_ ? Bytes(data, data + at) : Bytes(), at});
        } else {
            appendToFrame(data, at);
            endFrame();
        }
        data += at + separatorSize;
        size -= at + separatorSize;
    }
}

void RecordingReader::appendToFrame(const std::uint8_t* data, std::size_t size)
{
    gathered_ += size;
    // Up to a separator's length beyond the limit is kept: a separator that began in those bytes
    // makes the frame shorter again.
    if (gathered_ <= mostFrameBytes_ || gathered_ - mostFrameBytes_ < separatorSize) {
        frame_.insert(frame_.end(), data, data + size);
    } else if (!frame_.empty()) {
        Bytes().swap(frame_);
    }
    // Keep the last bytes of the frame, where a separator may begin.
    const std::size_t keep = std::size_t(std::min<std::uint64_t>(gathered_, separatorSize - 1));
    if (size >= keep) {
        std::memcpy(tail_, data + size - keep, keep);
    } else {
        const std::size_t old = keep - size;
        std::memmove(tail_, tail_ + tailSize_ - old, old);
        std::memcpy(tail_ + old, data, size);
    }
    tailSize_ = keep;
}

void RecordingReader::endFrame()
{
    Frame frame;
    frame.length = gathered_;
    if (gathered_ <= mostFrameBytes_) {
        // Handed out as gathered when little room is left unused (callers may keep frames), else
        // copied to its size. The next frame is gathered in room for a little more than this one:
        // frames of a recording are much alike in size, so most are handed out without a copy.
        const std::size_t size = frame_.size();
        if (frame_.capacity() - size <= size / 16) {
            frame.bytes = std::move(frame_);
        } else {
            frame.bytes.assign(frame_.begin(), frame_.end());
        }
        frame_ = Bytes();
        frame_.reserve(size + size / 32);
    }
    ready_.push_back(std::move(frame));
    frame_.clear();
    gathered_ = 0;
    tailSize_ = 0;
}

}  // namespace zaq
