/*
 * Unpacks a stored frame, recognises its picture and reads the size from the picture's header,
 * collecting it all in one report. examineFrame settles the state first; only a frame that
 * unpacked to at least one byte goes on to the JPEG or BMP header reader. Those readers check the
 * length before they read and give an empty geometry for a header they cannot follow. No state is
 * kept between calls.
 */
#include "video/frame_examination.h"

#include <algorithm>
#include <cstdlib>

#include "format/packed_block.h"

namespace zaq {
namespace {

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }

// A stated 0 becomes unset. A JPEG may do this for its height, giving the number of lines only
// after the first scan.
std::optional<std::uint32_t> nonZero(std::uint32_t value)
{
    return value ? std::optional<std::uint32_t>(value) : std::nullopt;
}

// Walks the marker segments up to the first frame header. Each step consumes at least the marker
// byte, and every length is checked against the end, so any input ends the walk safely.
PictureGeometry jpegGeometry(ByteView b)
{
    const std::size_t size = b.size();
    std::size_t pos = 2;  // after SOI
    for (;;) {
        if (pos >= size || b[pos] != 0xFF) {
            return {};
        }
        while (pos < size && b[pos] == 0xFF) {
            ++pos;  // fill bytes
        }
        if (pos >= size) {
            return {};
        }
        const std::uint8_t marker = b[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // markers without a segment
        }
        if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
            return {};  // no frame header before the scan or the end
        }
        if (size - pos < 2) {
            return {};
        }
        // The length counts its own two bytes, and pos still stands on them, so adding it lands on
        // the next marker: 20 + 16 = 36. Comparing with size - pos rather than adding first cannot
        // overflow.
        const std::size_t length = be16(&b[pos]);
        if (length < 2 || length > size - pos) {
            return {};
        }
        // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) lie among the frame
        // header markers but are none.
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                 marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            // Lf(2) P(1) Y(2) X(2) Nf(1)
            if (length < 8) {
                return {};
            }
            // Height comes before width in the file: 04 38 07 80 is 1080 lines of 1920 samples.
            return {nonZero(be16(&b[pos + 5])), nonZero(be16(&b[pos + 3])), nonZero(b[pos + 7])};
        }
        pos += length;
    }
}

PictureGeometry bmpGeometry(ByteView b)
{
    constexpr std::size_t infoAt = 14;  // after the file header
    if (b.size() < infoAt + 4) {
        return {};
    }
    const std::uint32_t infoSize = littleEndian32(&b[infoAt]);
    std::uint32_t width = 0, height = 0, bits = 0;
    // The 12-byte header has unsigned 16-bit sizes, those from 40 bytes up signed 32-bit ones.
    // Other header lengths give no geometry.
    if (infoSize == 12) {
        if (b.size() < infoAt + 12) {
            return {};
        }
        width = littleEndian16(&b[18]);
        height = littleEndian16(&b[20]);
        bits = littleEndian16(&b[24]);
    } else if (infoSize >= 40) {
        // Asks only for the 30 bytes up to the bit count, not for the whole header.
        if (b.size() < infoAt + 16) {
            return {};
        }
        const auto signedWidth = std::int32_t(littleEndian32(&b[18]));
        // Widened to 64 bits before the sign is dropped, because -2147483648 has no positive
        // counterpart in 32 bits.
        const auto signedHeight = std::int64_t(std::int32_t(littleEndian32(&b[22])));  // < 0: top-down rows
        if (signedWidth <= 0) {
            return {};
        }
        width = std::uint32_t(signedWidth);
        height = std::uint32_t(std::llabs(signedHeight));
        bits = littleEndian16(&b[28]);
    } else {
        return {};
    }
    PictureGeometry geometry{nonZero(width), nonZero(height), std::nullopt};
    if (geometry.width && geometry.height && bits == 24) {
        geometry.components = 3;
    }
    return geometry;
}

}  // namespace

PictureGeometry pictureGeometry(PictureKind kind, ByteView picture)
{
    switch (kind) {
    case PictureKind::Jpeg: return jpegGeometry(picture);
    case PictureKind::Bmp: return bmpGeometry(picture);
    default: return {};
    }
}

FrameReport examineFrame(ByteView packed, std::uint64_t storedLength, PictureKept kept)
{
    FrameReport report;
    report.packedBytes = std::max<std::uint64_t>(packed.size(), storedLength);
    // The caller can pass fewer bytes than are stored, and such a frame is reported without an
    // attempt to unpack it. The default of 0 never exceeds the size given, so it turns this test
    // off.
    if (storedLength > packed.size()) {
        report.state = FrameReport::State::TooLarge;
        return report;
    }
    bool tooLarge = false;
    std::optional<Bytes> picture;
    if (kept == PictureKept::Whole) {
        picture = tryUnpackBlock(packed, maxPictureFileBytes, tooLarge);
        // With PictureKept::Header, pictureBytes below is the full length while picture holds just
        // the start, so the two can differ.
        report.pictureBytes = picture ? picture->size() : 0;
    } else if (std::optional<UnpackedStart> start =
                   tryUnpackBlockStart(packed, pictureHeaderBytes, maxPictureFileBytes, tooLarge)) {
        picture = std::move(start->start);
        report.pictureBytes = start->length;
    }
    if (!picture) {
        report.state = tooLarge ? FrameReport::State::TooLarge : FrameReport::State::Unreadable;
        return report;
    }
    if (report.pictureBytes == 0) {
        report.state = FrameReport::State::Empty;
        return report;
    }
    report.state = FrameReport::State::Picture;
    // Moved first: the kind and the geometry are read from the report's own copy, as the local one
    // is no longer usable.
    report.picture = std::move(*picture);
    report.kind = recognisePicture(report.picture);
    report.geometry = pictureGeometry(report.kind, report.picture);
    return report;
}

std::string_view frameKindName(const FrameReport& report)
{
    switch (report.state) {
    case FrameReport::State::Empty: return "empty";
    case FrameReport::State::Unreadable: return "unreadable";
    case FrameReport::State::TooLarge: return "too-large";
    case FrameReport::State::Picture: break;
    }
    return pictureKindName(report.kind);
}

}  // namespace zaq
