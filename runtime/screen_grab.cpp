/*
 * Keeps one replaceable backend that grabs the screen, and turns grabs into 24-bit BMP bytes.
 * grabScreen asks whichever backend setScreenGrabBackend last stored and gives an empty image when
 * there is none. The images pass by value and share their pixels. bmp24Of first has blankBmp24 lay
 * out header and size, then fills in the rows from the bottom up. Failure is reported throughout
 * by an empty image or empty bytes, so callers test for that.
 */
#include "runtime/screen_grab.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace zaq {
namespace {

// Returned by reference, so that the setter can replace the pointer held here. It is created on
// first use and starts null.
std::unique_ptr<ScreenGrabBackend>& installedBackend()
{
    static std::unique_ptr<ScreenGrabBackend> backend;
    return backend;
}

// Low byte first whatever the host's byte order, as BMP stores its numbers. The caller must have
// sized `out` already.
void put16(Bytes& out, std::size_t at, std::uint32_t value)
{
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(Bytes& out, std::size_t at, std::uint32_t value)
{
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

// One row of B, G, R, X pixels as B, G, R: four pixels at a time through 64-bit words on
// little-endian hosts, twice as fast as byte by byte.
void copyBgrxRow(const std::uint8_t* source, std::uint8_t* target, int width)
{
    int x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= width; x += 4, source += 16, target += 12) {
            std::uint64_t first = 0, second = 0;  // pixels 0 and 1, pixels 2 and 3
            std::memcpy(&first, source, 8);
            std::memcpy(&second, source + 8, 8);
            // Bits 0-23 take pixel 0, bits 24-47 pixel 1 moved down over pixel 0's unused byte,
            // and bits 48-63 the blue and green of pixel 2.
            const std::uint64_t low = (first & 0xFFFFFF) | ((first >> 8) & 0xFFFFFF000000) | (second << 48);
            // Pixel 2's red, then pixel 3; the cast drops pixel 3's unused byte. The two writes
            // make exactly 12 bytes, so nothing lands past the row's end.
            const auto high = static_cast<std::uint32_t>(((second >> 16) & 0xFF) | ((second >> 32) << 8));
            std::memcpy(target, &low, 8);
            std::memcpy(target + 8, &high, 4);
        }
    }
    // The rest of the row: with width 6, pixels 4 and 5; on big-endian hosts, the whole row.
    for (; x < width; ++x, source += 4, target += 3) {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
    }
}

}  // namespace

FakeScreenGrab::FakeScreenGrab(std::vector<ScreenImage> pictures) : pictures_(std::move(pictures)) {}

ScreenImage FakeScreenGrab::grab()
{
    // Counted even when there are no pictures. With two pictures the calls give 0, 1, 1 and so on.
    const int index = grabs_++;
    if (pictures_.empty()) {
        return {};
    }
    return pictures_[std::min<std::size_t>(static_cast<std::size_t>(index), pictures_.size() - 1)];
}

ScreenImage makeScreenImage(int width, int height, const std::vector<std::uint32_t>& topDownPixels)
{
    if (width <= 0 || height <= 0
        || topDownPixels.size() != static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)) {
        return {};
    }
    const std::size_t stride = std::size_t(width) * 4;
    const std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[stride * height]);
    for (std::size_t i = 0; i < topDownPixels.size(); ++i) {
        std::uint8_t* pixel = pixels.get() + 4 * i;
        pixel[0] = static_cast<std::uint8_t>(topDownPixels[i]);
        pixel[1] = static_cast<std::uint8_t>(topDownPixels[i] >> 8);
        pixel[2] = static_cast<std::uint8_t>(topDownPixels[i] >> 16);
        pixel[3] = 0;
    }
    // Shares ownership with the array pointer, so the last copy of the image frees the array.
    return {width, height, stride, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
}

bool samePixels(const ScreenImage& a, const ScreenImage& b)
{
    // Two empty grabs do not count as the same.
    if (a.empty() || b.empty() || a.width != b.width || a.height != b.height) {
        return false;
    }
    if (a.pixels == b.pixels && a.stride == b.stride) {
        return true;
    }
    // Bytes between the row's end and the stride are left out, so grabs with different strides can
    // still match.
    const std::size_t rowBytes = std::size_t(a.width) * 4;
    for (int y = 0; y < a.height; ++y) {
        if (std::memcmp(a.row(y), b.row(y), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

std::uint64_t bmp24RowLength(int width)
{
    // Rounds up to whole 32-bit words: width 3 gives (72 + 31) / 32 = 3 words, 12 bytes for 9 of
    // pixels.
    return (static_cast<std::uint64_t>(width) * 24 + 31) / 32 * 4;
}

Bytes blankBmp24(int width, int height)
{
    if (width <= 0 || height <= 0) {
        return {};
    }
    const std::uint64_t pixelBytes = bmp24RowLength(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t fileSize = kBmpHeaderSize + pixelBytes;
    if (fileSize > std::numeric_limits<std::uint32_t>::max()) {
        return {};  // the size fields are 32 bits wide
    }
    Bytes out(static_cast<std::size_t>(fileSize), 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<std::uint32_t>(fileSize));
    put32(out, 10, kBmpHeaderSize);  // no colour table
    put32(out, 14, 40);
    put32(out, 18, static_cast<std::uint32_t>(width));
    put32(out, 22, static_cast<std::uint32_t>(height));  // positive: bottom row first
    put16(out, 26, 1);
    put16(out, 28, 24);
    put32(out, 34, static_cast<std::uint32_t>(pixelBytes));
    // Compression, resolutions and colour counts stay 0.
    return out;
}

Bytes bmp24Of(const ScreenImage& image)
{
    if (image.empty()) {
        return {};
    }
    Bytes out = blankBmp24(image.width, image.height);
    if (out.empty()) {
        return out;
    }
    // The copy writes only 3 × width bytes a row, so the padding keeps blankBmp24's zeros.
    const std::size_t rowLength = bmp24RowLength(image.width);
    for (int y = 0; y < image.height; ++y) {
        copyBgrxRow(image.row(y), out.data() + kBmpHeaderSize + static_cast<std::size_t>(image.height - 1 - y) * rowLength,
                    image.width);
    }
    return out;
}

void setScreenGrabBackend(std::unique_ptr<ScreenGrabBackend> backend)
{
    // Destroys the backend held before, so pointers got earlier from screenGrabBackend become
    // invalid. Null leaves none installed.
    installedBackend() = std::move(backend);
}

ScreenGrabBackend* screenGrabBackend()
{
    return installedBackend().get();
}

ScreenImage grabScreen()
{
    ScreenGrabBackend* backend = screenGrabBackend();
    return backend ? backend->grab() : ScreenImage();
}

}  // namespace zaq
