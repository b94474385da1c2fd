#include "format/packed_block.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

namespace zaq {
namespace {

constexpr int compressionLevel = 6;

void writeHeader(std::uint8_t* p, std::uint64_t length)
{
    std::copy(PackedBlockMagic.begin(), PackedBlockMagic.end(), p);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = std::uint8_t(length >> (8 * i));
    }
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The most a stream of this size plausibly holds at low compression, as JPEG frames are packed.
std::uint64_t plausibleOutput(std::uint64_t streamSize)
{
    return streamSize + streamSize / 4 + 65536;
}

// Cuts the output to what the stream produced, giving back sizeable unused room.
void keepProduced(Bytes& out, std::size_t produced)
{
    out.resize(produced);
    if (out.capacity() - out.size() > out.size() / 4 + 4096) {
        out.shrink_to_fit();
    }
}

// The usual block: a stream that yields at most its stated length, which is plausible for its
// size (frames are JPEGs, which barely compress). libdeflate inflates it in one pass into a buffer
// of exactly that length, about twice as fast as zlib. Anything else (more output than stated, a
// damaged stream) is left to the incremental inflate, which decides.
std::optional<Bytes> unpackInOnePass(std::uint32_t stated, ByteView stream)
{
    if (stated == 0 || stated > plausibleOutput(stream.size())) {
        return std::nullopt;
    }
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) {
        return std::nullopt;
    }
    Bytes out(stated);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    if (libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(), out.data(),
                                      out.size(), &consumed, &produced) != LIBDEFLATE_SUCCESS) {
        return std::nullopt;
    }
    keepProduced(out, produced);
    return out;
}

// The length that `stream` inflates to, learnt through a small window without keeping the bytes
// (but the first `keepCount` into `kept`, when given); nullopt when it is damaged, cut short or
// ends at a length that `stated` does not accept, or goes beyond `mostOutput` (then with
// `tooLarge` set when only that limit stood in the way).
std::optional<std::uint64_t> countUnpacked(std::uint32_t stated, ByteView stream,
                                           std::uint64_t mostOutput, bool& tooLarge,
                                           Bytes* kept = nullptr, std::size_t keepCount = 0)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&zs, inflateEnd);
    std::uint8_t window[65536];
    std::uint64_t produced = 0;
    std::size_t consumed = 0;
    for (;;) {
        // It must still be able to end at an acceptable length within the limit.
        const std::uint64_t possible = produced + mostUnpackedFrom(stream.size() - consumed);
        const std::uint64_t most = std::min(possible, mostOutput);
        if (!unpackedLengthAcceptable(stated, produced, most)) {
            tooLarge = most < possible && unpackedLengthAcceptable(stated, std::max(produced, most + 1), possible);
            return std::nullopt;
        }
        const uInt inOffer = uInt(std::min<std::size_t>(stream.size() - consumed, UINT_MAX));
        zs.next_in = const_cast<Bytef*>(stream.data() + consumed);
        zs.avail_in = inOffer;
        zs.next_out = window;
        zs.avail_out = sizeof window;
        const int result = inflate(&zs, Z_NO_FLUSH);
        consumed += inOffer - zs.avail_in;
        const std::size_t out = sizeof window - zs.avail_out;
        if (kept && kept->size() < keepCount) {
            kept->insert(kept->end(), window, window + std::min(out, keepCount - kept->size()));
        }
        produced += out;
        if (result == Z_STREAM_END) {
            break;
        }
        if (result != Z_OK) {
            // Z_BUF_ERROR here means the input ended before the stream did.
            return std::nullopt;
        }
    }
    if (produced > mostOutput) {
        tooLarge = unpackedLengthAcceptable(stated, produced, produced);
        return std::nullopt;
    }
    if (!unpackedLengthAcceptable(stated, produced, produced)) {
        return std::nullopt;
    }
    return produced;
}

}  // namespace

std::uint64_t mostUnpackedFrom(std::uint64_t remainingInput)
{
    // Deflate expands at most 1032 times; the margin covers bits and a match copy still held
    // inside inflate.
    constexpr std::uint64_t ratio = 1032;
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / ratio - 64;
    return (std::min(remainingInput, limit) + 64) * ratio + 65536;
}

bool hasPackedBlockHeader(ByteView bytes)
{
    return bytes.size() >= PackedBlockHeaderSize &&
           std::equal(PackedBlockMagic.begin(), PackedBlockMagic.end(), bytes.begin());
}

bool packedBlockIsEntropyCoded(ByteView block)
{
    // Tiny blocks are left to deflate too.
    constexpr std::size_t shortest = PackedBlockHeaderSize + 64;
    if (block.size() < shortest || !hasPackedBlockHeader(block)) {
        return false;
    }
    const std::uint64_t stream = block.size() - PackedBlockHeaderSize;
    return stream >= littleEndian32(block.data() + 4) / 8;
}

bool unpackedLengthAcceptable(std::uint32_t stated, std::uint64_t low, std::uint64_t high)
{
    if (low > high) {
        return false;
    }
    if (low <= 2 * std::uint64_t(stated)) {
        return true;
    }
    // The smallest n >= max(low, 2^32) with n mod 2^32 == stated.
    constexpr std::uint64_t wrap = std::uint64_t(1) << 32;
    const std::uint64_t base = std::max(low, wrap);
    const std::uint64_t delta = (std::uint64_t(stated) - (base % wrap)) % wrap;
    if (base > std::numeric_limits<std::uint64_t>::max() - delta) {
        return false;
    }
    return base + delta <= high;
}

Bytes packBlock(ByteView data)
{
    const std::size_t length = data.size();
    if (length == 0) {
        Bytes block(PackedBlockHeaderSize);
        writeHeader(block.data(), 0);
        return block;
    }
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(compressionLevel));
    if (!compressor) {
        return {};
    }
    const std::size_t room = std::max(length + length / 1000 + 1024,
                                      libdeflate_zlib_compress_bound(compressor.get(), length));
    Bytes block;
    try {
        block.resize(PackedBlockHeaderSize + room);
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
    const std::size_t streamSize = libdeflate_zlib_compress(
        compressor.get(), data.data(), length, block.data() + PackedBlockHeaderSize, room);
    if (streamSize == 0) {
        return {};
    }
    writeHeader(block.data(), length);
    block.resize(PackedBlockHeaderSize + streamSize);
    // Frames stay in memory for the whole recording: give back room that compression did not use
    // when it is a sizeable share (a JPEG barely shrinks, so its block is kept as it is).
    if (block.capacity() - block.size() > block.size() / 4) {
        block.shrink_to_fit();
    }
    return block;
}

namespace {

// Whether deflate shrinks `data` by a share worth its time: judged on slices spread over it at
// libdeflate's fastest level, which finds what level 6 finds in a JPEG (runs of flat blocks
// repeat their codes) at a fraction of the cost.
bool deflateShrinks(ByteView data)
{
    constexpr std::size_t slices = 8;
    constexpr std::size_t slice = 4096;
    if (data.size() < 4 * slices * slice) {
        return true;  // small: level 6 costs little
    }
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(1));
    if (!compressor) {
        return true;
    }
    std::uint8_t out[slice];
    std::size_t sampled = 0;
    std::size_t packed = 0;
    for (std::size_t i = 0; i < slices; ++i) {
        const std::size_t at = (data.size() - slice) / (slices - 1) * i;
        const std::size_t size = libdeflate_deflate_compress(compressor.get(), data.data() + at, slice, out, sizeof out);
        sampled += slice;
        packed += size == 0 ? slice : size;
    }
    // A gain of 1 % in the sample: level 6 gains more on the whole.
    return packed < sampled - sampled / 100;
}

}  // namespace

Bytes packPictureBlock(ByteView picture)
{
    if (deflateShrinks(picture)) {
        return packBlock(picture);
    }
    constexpr std::size_t most = 65535;  // a stored block's length has 16 bits
    const std::size_t length = picture.size();
    const std::size_t blocks = (length + most - 1) / most;
    Bytes block;
    try {
        block.resize(PackedBlockHeaderSize + 2 + length + 5 * blocks + 4);
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
    std::uint8_t* p = block.data();
    writeHeader(p, length);
    p += PackedBlockHeaderSize;
    *p++ = 0x78;  // deflate, 32 KiB window, default level: the header of every packed block
    *p++ = 0x9C;
    for (std::size_t done = 0; done < length;) {
        const std::size_t n = std::min(most, length - done);
        const bool last = done + n == length;
        const std::uint8_t header[5] = {std::uint8_t(last ? 1 : 0), std::uint8_t(n), std::uint8_t(n >> 8),
                                        std::uint8_t(~n), std::uint8_t(~n >> 8)};
        p = std::copy(std::begin(header), std::end(header), p);
        p = std::copy(picture.begin() + std::ptrdiff_t(done), picture.begin() + std::ptrdiff_t(done + n), p);
        done += n;
    }
    const std::uint32_t adler = libdeflate_adler32(1, picture.data(), picture.size());
    for (int i = 3; i >= 0; --i) {
        *p++ = std::uint8_t(adler >> (8 * i));
    }
    return block;
}

std::optional<Bytes> tryUnpackBlock(ByteView block, std::uint64_t mostOutput)
{
    bool tooLarge = false;
    return tryUnpackBlock(block, mostOutput, tooLarge);
}

std::optional<Bytes> tryUnpackBlock(ByteView block, std::uint64_t mostOutput, bool& tooLarge)
{
    tooLarge = false;
    if (!hasPackedBlockHeader(block)) {
        return std::nullopt;
    }
    const std::uint32_t stated = littleEndian32(block.data() + 4);
    const ByteView stream = block.subspan(PackedBlockHeaderSize);
    if (stream.empty()) {
        // Only a block of no bytes may lack its stream.
        return stated == 0 ? std::optional<Bytes>(Bytes()) : std::nullopt;
    }

    try {
        if (stated <= mostOutput) {
            if (std::optional<Bytes> out = unpackInOnePass(stated, stream)) {
                return out;
            }
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }

    // A field of 0 leaves room for nothing: as for a whole recording, the modulo rule is not
    // followed up to 4 GiB of output for it.
    if (stated == 0) {
        mostOutput = 0;
    }
    // Anything else is first inflated through a small window to learn its length, then into a
    // buffer of exactly that length: memory never holds more than the block really unpacks to,
    // and a block that goes beyond what is allowed costs time, never memory.
    const std::optional<std::uint64_t> length = countUnpacked(stated, stream, mostOutput, tooLarge);
    if (!length) {
        return std::nullopt;
    }
    try {
        Bytes out(*length);
        if (out.empty()) {
            return out;
        }
        const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
            libdeflate_alloc_decompressor());
        std::size_t produced = 0;
        if (!decompressor ||
            libdeflate_zlib_decompress(decompressor.get(), stream.data(), stream.size(), out.data(),
                                       out.size(), &produced) != LIBDEFLATE_SUCCESS ||
            produced != out.size()) {
            return std::nullopt;
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

std::optional<UnpackedStart> tryUnpackBlockStart(ByteView block, std::size_t count, std::uint64_t mostOutput,
                                                 bool& tooLarge)
{
    // Blocks up to this size are unpacked whole, in libdeflate's one pass, and cut: quicker than
    // zlib through a window, and little memory.
    constexpr std::uint64_t wholeUpTo = std::uint64_t(16) << 20;
    tooLarge = false;
    if (!hasPackedBlockHeader(block)) {
        return std::nullopt;
    }
    const std::uint32_t stated = littleEndian32(block.data() + 4);
    const ByteView stream = block.subspan(PackedBlockHeaderSize);
    if (stream.empty() || (stated <= wholeUpTo && stated <= mostOutput)) {
        std::optional<Bytes> whole = tryUnpackBlock(block, std::min(mostOutput, wholeUpTo), tooLarge);
        if (whole) {
            UnpackedStart result{std::move(*whole), 0};
            result.length = result.start.size();
            result.start.resize(std::min<std::size_t>(result.start.size(), count));
            result.start.shrink_to_fit();
            return result;
        }
        // One that unpacks to more than it states may still be within mostOutput: counted below.
        if (!tooLarge || mostOutput <= wholeUpTo) {
            return std::nullopt;
        }
        tooLarge = false;
    }
    const std::uint64_t most = stated == 0 ? 0 : mostOutput;  // as tryUnpackBlock: 0 allows nothing
    UnpackedStart result;
    try {
        result.start.reserve(std::min<std::uint64_t>(count, stated));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> length =
        countUnpacked(stated, stream, most, tooLarge, &result.start, count);
    if (!length) {
        return std::nullopt;
    }
    result.length = *length;
    return result;
}

std::optional<Bytes> unpackBlockStart(ByteView block, std::size_t count)
{
    if (!hasPackedBlockHeader(block)) {
        return std::nullopt;
    }
    const ByteView stream = block.subspan(PackedBlockHeaderSize);
    if (stream.empty()) {
        return littleEndian32(block.data() + 4) == 0 ? std::optional<Bytes>(Bytes()) : std::nullopt;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&zs, inflateEnd);
    Bytes out(std::min<std::size_t>(count, UINT_MAX));
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = uInt(std::min<std::size_t>(stream.size(), UINT_MAX));
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    int result = Z_OK;
    while (zs.avail_out > 0 && result == Z_OK) {
        result = inflate(&zs, Z_NO_FLUSH);
    }
    if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && zs.avail_out == 0)) {
        return std::nullopt;
    }
    out.resize(out.size() - zs.avail_out);
    return out;
}

Bytes unpackBlock(ByteView block)
{
    std::optional<Bytes> bytes = tryUnpackBlock(block);
    return bytes ? std::move(*bytes) : Bytes();
}

}  // namespace zaq
