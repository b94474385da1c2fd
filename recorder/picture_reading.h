#pragma once
// Reading picture files (JPEG, 24-bit BMP, PNG) held in memory, for the frame image encoder.
// The input is untrusted: every size is checked in 64-bit arithmetic before memory is allocated.
// Pure functions: safe on any thread at the same time.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/bytes.h"

namespace zaq {

// Pictures larger than this many pixels are refused (384 MiB at three bytes a pixel).
inline constexpr std::uint64_t maxReadPixels = std::uint64_t(128) * 1024 * 1024;

enum class PixelOrder { Grey, Rgb, Bgr };

// Rows of a picture kept elsewhere, top row first. `stride` is negative when the rows are stored
// bottom-up. Each row holds `width` pixels of 1 (Grey) or 3 bytes.
struct PictureRows {
    const std::uint8_t* top = nullptr;
    std::ptrdiff_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelOrder order = PixelOrder::Rgb;

    const std::uint8_t* row(std::uint32_t y) const { return top + std::ptrdiff_t(y) * stride; }
};

// A decoded picture: depth 24 (red, green, blue) or 8 (grey), top row first, rows unpadded.
struct WorkingPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 24;
    Bytes pixels;

    PictureRows rows() const;
};

// Recognises the picture in `file` by its content and reads it. A 24-bit BMP is not copied: the
// rows point into `file`. Other pictures are decoded into `picture`, and the rows point there.
// Empty when the file is not one of these kinds, is damaged or cut short, or is too large.
std::optional<PictureRows> readPicture(ByteView file, WorkingPicture& picture);

}  // namespace zaq
