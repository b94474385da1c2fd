/*
 * Recognises a picture in memory by its leading bytes and describes its pixels as rows. JPEG and
 * PNG go to their decoders, which fill the caller's WorkingPicture, and its rows() then describes
 * that buffer. A BMP is only parsed: its rows point into the file bytes. So the caller must keep
 * both the file and the WorkingPicture alive and unchanged while it uses the rows.
 */
#include "recorder/picture_reading.h"

#include <png.h>

#include <algorithm>
#include <initializer_list>

#include "recorder/picture_readers.h"

namespace zaq {
namespace {

std::uint32_t u16At(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t u32At(const std::uint8_t* p)
{
    return u16At(p) | u16At(p + 2) << 16;
}

std::int64_t i32At(const std::uint8_t* p)
{
    // The 32-bit cast brings back the sign; the 64-bit result lets readBmp negate even the lowest
    // height without overflow.
    return std::int32_t(u32At(p));
}

bool startsWith(ByteView file, std::initializer_list<std::uint8_t> signature)
{
    return file.size() >= signature.size() && std::equal(signature.begin(), signature.end(), file.begin());
}

// A 24-bit BMP, with the 12-byte (old) or the 40-byte (or longer) information header, rows stored
// bottom-up or top-down. The rows are taken where they lie in `file`.
std::optional<PictureRows> readBmp(ByteView file)
{
    constexpr std::uint64_t fileHeaderLength = 14;
    if (file.size() < fileHeaderLength || file[0] != 'B' || (file[1] != 'M' && file[1] != 'A')) {
        return std::nullopt;
    }
    const std::uint64_t pixelOffset = u32At(&file[10]);
    // The upper bound also keeps the subtraction in the row check below from wrapping.
    if (pixelOffset <= fileHeaderLength || pixelOffset > file.size()) {
        return std::nullopt;
    }
    const std::uint8_t* header = &file[fileHeaderLength];
    // Measured as the gap before the pixels, not taken from the header's own size field, so header
    // reads checked against it stay inside the file.
    const std::uint64_t headerLength = pixelOffset - fileHeaderLength;
    if (headerLength < 4) {
        return std::nullopt;
    }

    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    bool bottomUp = true;
    if (u32At(header) == 12) {
        if (headerLength < 12) {
            return std::nullopt;
        }
        width = u16At(header + 4);
        height = u16At(header + 6);
        bitsPerPixel = u16At(header + 10);
    } else {
        // The fields read below end with the compression at bytes 16 to 19.
        if (headerLength < 20) {
            return std::nullopt;
        }
        const std::int64_t signedWidth = i32At(header + 4);
        const std::int64_t signedHeight = i32At(header + 8);
        if (signedWidth < 1 || signedHeight == 0) {
            return std::nullopt;
        }
        width = std::uint64_t(signedWidth);
        bottomUp = signedHeight > 0;
        height = std::uint64_t(bottomUp ? signedHeight : -signedHeight);
        bitsPerPixel = u16At(header + 14);
        const std::uint32_t compression = u32At(header + 16);
        if (compression > 3) {
            return std::nullopt;
        }
        // Run-length encoded bitmaps are 8 (RLE8) or 4 (RLE4) bits deep whatever the bit count says.
        if (compression == 1) {
            bitsPerPixel = 8;
        } else if (compression == 2) {
            bitsPerPixel = 4;
        }
    }
    if (bitsPerPixel != 24 || width == 0 || height == 0 || width * height > maxReadPixels) {
        return std::nullopt;
    }
    // Every stored row is padded to a multiple of four bytes and must be there whole.
    const std::uint64_t stride = (width * 24 + 31) / 32 * 4;
    // A row 5 pixels wide has 15 bytes and a stride of (120 + 31) / 32 * 4 = 16.
    if (stride * height > file.size() - pixelOffset) {
        return std::nullopt;
    }

    PictureRows rows;
    rows.width = std::uint32_t(width);
    rows.height = std::uint32_t(height);
    rows.order = PixelOrder::Bgr;
    // Bottom-up, the top row is stored last: with 3 rows of stride 16 it starts 32 bytes in, and
    // row(2) steps back to pixelOffset.
    rows.top = file.data() + pixelOffset + (bottomUp ? (height - 1) * stride : 0);
    rows.stride = bottomUp ? -std::ptrdiff_t(stride) : std::ptrdiff_t(stride);
    return rows;
}

}  // namespace

PictureRows WorkingPicture::rows() const
{
    PictureRows rows;
    rows.top = pixels.data();
    rows.width = width;
    rows.height = height;
    rows.order = depth == 8 ? PixelOrder::Grey : PixelOrder::Rgb;
    rows.stride = std::ptrdiff_t(width) * (depth / 8);
    return rows;
}

std::optional<PictureRows> readPicture(ByteView file, WorkingPicture& picture)
{
    if (startsWith(file, {0xFF, 0xD8})) {
        return detail::readJpeg(file, picture) ? std::optional(picture.rows()) : std::nullopt;
    }
    if (startsWith(file, {'B', 'M'}) || startsWith(file, {'B', 'A'})) {
        return readBmp(file);
    }
    // The length is checked first because png_sig_cmp reads 8 bytes here.
    if (file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0) {
        return detail::readPng(file, picture) ? std::optional(picture.rows()) : std::nullopt;
    }
    return std::nullopt;
}

namespace detail {

// Sets the size but not the depth, which must match `channels` because rows() derives the stride
// from it. On failure the old width and height stay.
bool allocatePicture(WorkingPicture& picture, std::uint32_t width, std::uint32_t height,
                     int channels) noexcept
{
    // Widened before multiplying: 65536 by 65536 would give 0 in 32 bits.
    const std::uint64_t pixelCount = std::uint64_t(width) * height;
    if (pixelCount == 0 || pixelCount > maxReadPixels) {
        return false;
    }
    // Nothing may leave a noexcept function, so a failed allocation becomes false instead of
    // ending the program.
    try {
        picture.pixels.resize(pixelCount * std::uint64_t(channels));
    } catch (...) {
        return false;
    }
    picture.width = width;
    picture.height = height;
    return true;
}

}  // namespace detail
}  // namespace zaq
