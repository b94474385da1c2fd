/*
 * Builds packed blocks and whole recordings that can unpack to far more than their own size, by
 * putting zlib streams together by hand. repeatedStream makes the stream, blockWithStream sets the
 * magic and a length before it, and picture frames packed this way are joined with FrameSeparator
 * and packed again as a recording. The length is the caller's and is not compared with the stream,
 * so a block can state any value. Failures of zlib and of file writing are thrown as
 * std::runtime_error.
 */
#include "tests/support/hostile_recordings.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "format/packed_block.h"
#include "format/recording_file.h"
#include "tests/support/pictures.h"
#include "tests/support/test_data.h"

namespace zaq::test {
namespace {

// Raw deflate of `data` ending in a full flush: byte-aligned, no reference to what came before.
Bytes flushedPiece(ByteView data)
{
    z_stream zs{};
    // Window bits of -15 ask for raw deflate, without zlib's header and checksum: repeatedStream
    // writes those once for the whole stream.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // The spare 64 bytes leave room for the flush marker beyond the bound for the data itself.
    Bytes out(deflateBound(&zs, uLong(data.size())) + 64);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    // A flush, unlike Z_FINISH, marks no block as the last, so further pieces can follow. Success
    // is therefore Z_OK and not Z_STREAM_END.
    const int result = deflate(&zs, Z_FULL_FLUSH);
    // Called before the check so that the throw leaves no zlib state allocated. Its own result is
    // ignored, since it reports an error for a stream that was not finished.
    deflateEnd(&zs);
    if (result != Z_OK || zs.avail_in != 0) {
        throw std::runtime_error("deflate");
    }
    out.resize(out.size() - zs.avail_out);
    return out;
}

void append(Bytes& to, ByteView bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// The separator goes in front, so that repeating this piece after a first frame puts separators
// only between frames and none at the end.
Bytes separatorThen(ByteView frame)
{
    Bytes piece(FrameSeparator.size() + frame.size());
    std::copy(FrameSeparator.begin(), FrameSeparator.end(), piece.begin());
    std::copy(frame.begin(), frame.end(), piece.begin() + std::ptrdiff_t(FrameSeparator.size()));
    return piece;
}

}  // namespace

void repeatedStream(ByteView head, ByteView piece, std::uint64_t times, const StreamWriter& write)
{
    const Bytes deflatedHead = flushedPiece(head);
    const Bytes deflatedPiece = flushedPiece(piece);
    // The zlib header: deflate with a 32 KiB window, and check bits that make 0x78DA = 30938 a
    // multiple of 31, as the format demands.
    write(Bytes{0x78, 0xDA});
    write(deflatedHead);
    uLong adler = adler32(1, head.data(), uInt(head.size()));
    // The piece is summed once. adler32_combine needs only the two sums and the second length, so
    // no repeat walks over the content again.
    const uLong pieceAdler = adler32(1, piece.data(), uInt(piece.size()));
    for (std::uint64_t i = 0; i < times; ++i) {
        write(deflatedPiece);
        adler = adler32_combine(adler, pieceAdler, z_off_t(piece.size()));
    }
    // A last, empty fixed-code block, then the checksum, most significant byte first.
    Bytes end = {0x03, 0x00};
    for (int shift = 24; shift >= 0; shift -= 8) {
        end.push_back(std::uint8_t(adler >> shift));
    }
    write(end);
}

// Gathers the parts from the overload above, so memory grows with the compressed size and not with
// the content.
Bytes repeatedStream(ByteView head, ByteView piece, std::uint64_t times)
{
    Bytes stream;
    repeatedStream(head, piece, times, [&](ByteView part) { append(stream, part); });
    return stream;
}

Bytes blockWithStream(std::uint32_t stated, ByteView stream)
{
    Bytes block(PackedBlockMagic.begin(), PackedBlockMagic.end());
    // Least significant byte first: 0x100 is written as 00 01 00 00.
    for (int i = 0; i < 4; ++i) {
        block.push_back(std::uint8_t(stated >> (8 * i)));
    }
    append(block, stream);
    return block;
}

Bytes smallBlock(ByteView data)
{
    // `size` goes into compress2 as the room available and comes back as the length used, to which
    // the stream is then cut.
    uLongf size = compressBound(uLong(data.size()));
    Bytes stream(size);
    if (compress2(stream.data(), &size, data.data(), uLong(data.size()), 9) != Z_OK) {
        throw std::runtime_error("compress2");
    }
    stream.resize(size);
    return blockWithStream(std::uint32_t(data.size()), stream);
}

Bytes packedZeroBmp(std::uint32_t width, std::uint32_t height, std::uint32_t reserved)
{
    // Rows of 32-bit pixels are multiples of four bytes already, so no padding is counted. The
    // product is taken in 64 bits, but the header and the block keep only its low 32.
    const std::uint64_t pixelBytes = std::uint64_t(width) * height * 4;
    const std::uint64_t fileBytes = 54 + pixelBytes;
    Bytes head = {'B', 'M'};
    const auto put = [&](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            head.push_back(std::uint8_t(value >> (8 * i)));
        }
    };
    put(fileBytes, 4);
    put(reserved, 4);
    put(54, 4);
    put(40, 4);
    put(width, 4);
    put(height, 4);
    put(1, 2);
    put(32, 2);
    put(0, 4);
    put(pixelBytes, 4);
    put(0, 16);
    const std::size_t mebibyte = std::size_t(1) << 20;
    // The part of the pixels that is not a whole mebibyte goes into the head, and the rest is
    // repeated. For 7680 × 4320 that is 132,710,400 bytes: 589,824 here and 126 pieces.
    head.resize(head.size() + pixelBytes % mebibyte, 0);
    return blockWithStream(std::uint32_t(fileBytes),
                           repeatedStream(head, Bytes(mebibyte, 0), pixelBytes / mebibyte));
}

Bytes recordingOfPacked(const std::vector<Bytes>& frames)
{
    Bytes joined;
    for (const Bytes& frame : frames) {
        // The first frame is recognised by `joined` being empty, so it must hold at least one
        // byte; a packed block does, as it starts with the magic.
        if (!joined.empty()) {
            append(joined, FrameSeparator);
        }
        append(joined, frame);
    }
    return smallBlock(joined);
}

std::vector<HostileRecording> hostileRecordings()
{
    const Bytes mebibyte(std::size_t(1) << 20, 0);
    std::vector<HostileRecording> files;

    // 4096 MiB is exactly 2^32, so the stated 0 is the true length modulo 2^32.
    files.push_back({"zero-length-4gib", blockWithStream(0, repeatedStream({}, mebibyte, 4096))});

    const Bytes frame4GiB = blockWithStream(0, repeatedStream({}, mebibyte, 4096));
    // The frame is itself a run of identical deflated pieces, so packing it a second time shrinks
    // it again.
    files.push_back({"frame-4gib", smallBlock(frame4GiB)});

    const Bytes binFrame = blockWithStream(256u << 20, repeatedStream({}, mebibyte, 256));
    // The content is 8 frames and 7 separators. With separators of 8 bytes that is 8 × (frame + 8)
    // - 8, the length stated here.
    files.push_back({"bin-frames", blockWithStream(std::uint32_t(8 * (binFrame.size() + 8) - 8),
                                                   repeatedStream(binFrame, separatorThen(binFrame), 7))});

    const Bytes bigFrame = blockWithStream(1u << 30, repeatedStream({}, mebibyte, 1024));
    Bytes twoBig = bigFrame;
    append(twoBig, separatorThen(bigFrame));
    files.push_back({"big-frames", smallBlock(twoBig)});

    const Bytes separators = [] {
        Bytes s;
        for (int i = 0; i < 65536; ++i) {
            append(s, FrameSeparator);
        }
        return s;
    }();
    constexpr std::uint64_t separatorPieces = 77;  // 5,046,272 separators
    files.push_back({"separators", blockWithStream(std::uint32_t(separators.size() * separatorPieces),
                                                   repeatedStream({}, separators, separatorPieces))});

    return files;
}

std::vector<HostileRecording> hugePictureRecordings()
{
    std::vector<HostileRecording> files;
    const Pixels small = solidPixels(64, 48, {90, 140, 200});
    for (const bool progressive : {false, true}) {
        const Bytes jpeg = makeJpeg(small, {.progressive = progressive});
        const std::string kind = progressive ? "progressive-" : "jpeg-";
        // Only the size in the frame header changes; the coded data stays that of the 64 × 48
        // picture, which keeps the file small.
        files.push_back({kind + "4096x32767", recordingOfPacked({smallBlock(withJpegSize(jpeg, 4096, 32767))})});
        files.push_back({kind + "7680x4320", recordingOfPacked({smallBlock(withJpegSize(jpeg, 7680, 4320))})});
    }
    // 11585 is the largest side whose square at four bytes a pixel stays below 512 MiB:
    // 536,848,900 against 536,870,912 bytes.
    const Bytes bmp11585 = packedZeroBmp(11585, 11585);
    files.push_back({"bmp-11585-32bit", recordingOfPacked({bmp11585, bmp11585})});
    const Bytes bmp8k = packedZeroBmp(7680, 4320);
    files.push_back({"bmp-7680x4320-32bit", recordingOfPacked({bmp8k, bmp8k})});
    for (const int side : {8192, 4320}) {
        const Bytes scans = smallBlock(manyScanJpeg(1, side));
        files.push_back({"scans-" + std::to_string(side), recordingOfPacked({scans, scans, scans})});
    }
    return files;
}

Bytes recordingOver4GiB()
{
    const std::size_t mebibyte = std::size_t(1) << 20;
    // 4097 frames of 1 MiB: more than 4 GiB joined, so the field holds the length modulo 2^32.
    // Their bytes repeat every 300, not every byte: zlib inflates runs of one byte six times
    // slower than that.
    Bytes frame(mebibyte);
    const Bytes pattern = randomBytes(300);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Bytes equal to the separator's first byte become 0, so no separator can begin inside a
        // frame and split it. This relies on that first byte not being 0.
        frame[i] = pattern[i % pattern.size()] == FrameSeparator[0] ? 0 : pattern[i % pattern.size()];
    }
    // One separator fewer than frames. With 8-byte separators this is 4,296,048,640, and the field
    // holds 1,081,344.
    const std::uint64_t joined = 4097 * (frame.size() + FrameSeparator.size()) - FrameSeparator.size();
    return blockWithStream(std::uint32_t(joined % FourGiB), repeatedStream(frame, separatorThen(frame), 4096));
}

void writeRecordingOfCopies(const std::string& path, ByteView first, ByteView frame, std::uint64_t copies)
{
    // The deleter closes the file on every way out, including the throws below.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
    const auto write = [&](ByteView part) {
        if (std::fwrite(part.data(), 1, part.size(), file.get()) != part.size()) {
            throw std::runtime_error("cannot write " + path);
        }
    };
    const std::uint64_t joined = first.size() + copies * (FrameSeparator.size() + frame.size());
    // An empty stream gives just the magic and the length; the stream written next follows
    // directly, as it would in a block built whole.
    write(blockWithStream(std::uint32_t(joined % FourGiB), {}));
    repeatedStream(first, separatorThen(frame), copies, write);
    // The deleter drops the result of fclose, so buffered bytes are forced out here, where a full
    // disk can still be reported.
    if (std::fflush(file.get()) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace zaq::test
