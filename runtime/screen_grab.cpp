#include "runtime/screen_grab.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace zaq {
namespace {

std::unique_ptr<ScreenGrabBackend>& installedBackend()
{
    static std::unique_ptr<ScreenGrabBackend> backend;
    return backend;
}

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

}  // namespace

FakeScreenGrab::FakeScreenGrab(std::vector<Bytes> pictures) : pictures_(std::move(pictures)) {}

Bytes FakeScreenGrab::grab()
{
    const int index = grabs_++;
    if (pictures_.empty()) {
        return {};
    }
    return pictures_[std::min<std::size_t>(static_cast<std::size_t>(index), pictures_.size() - 1)];
}

std::uint64_t bmp24RowLength(int width)
{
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

Bytes makeBmp24(int width, int height, const std::vector<std::uint32_t>& topDownPixels)
{
    if (width <= 0 || height <= 0
        || topDownPixels.size() != static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)) {
        return {};
    }
    Bytes out = blankBmp24(width, height);
    if (out.empty()) {
        return out;
    }
    const std::size_t rowLength = bmp24RowLength(width);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = out.data() + kBmpHeaderSize + static_cast<std::size_t>(height - 1 - y) * rowLength;
        const std::uint32_t* source = topDownPixels.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(source[x]);
            row[3 * x + 1] = static_cast<std::uint8_t>(source[x] >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(source[x] >> 16);
        }
    }
    return out;
}

void setScreenGrabBackend(std::unique_ptr<ScreenGrabBackend> backend)
{
    installedBackend() = std::move(backend);
}

ScreenGrabBackend* screenGrabBackend()
{
    return installedBackend().get();
}

Bytes grabScreen()
{
    ScreenGrabBackend* backend = screenGrabBackend();
    return backend ? backend->grab() : Bytes();
}

}  // namespace zaq
