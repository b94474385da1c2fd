#pragma once
// Which kind of picture a byte string holds, judged by its first six bytes.
#include <cstdint>
#include <string_view>

#include "format/bytes.h"
#include "format/packed_block.h"

namespace zaq {

// The largest picture any of our readers takes. A frame holds one screen, and the largest real
// screens are 8K (7680 × 4320; turned upright 4320 × 7680): so each side at most 7680 pixels and
// at most 7680 × 4320 in all (127 MiB at four bytes a pixel), which leaves a decoded picture, its
// file and the program room within 300 MB...
inline constexpr std::int64_t maxPictureSide = 7680;
inline constexpr std::int64_t maxPicturePixels = std::int64_t(7680) * 4320;
// ...so at most this many bytes in its file: a 32-bit BMP stores the most per pixel of the kinds
// shown, four bytes, and headers and palettes fit in the rest. A frame that unpacks to more is no
// picture to show and need not be unpacked further...
inline constexpr std::int64_t maxPictureFileBytes = maxPicturePixels * 4 + 65536;
// ...and a stored frame longer than this cannot hold one.
inline constexpr std::uint64_t maxPackedFrameBytes = packedBlockBound(maxPictureFileBytes);

// Whether a width × height picture is within those limits (both sides positive).
constexpr bool pictureSizeAllowed(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= maxPictureSide && height <= maxPictureSide &&
           width * height <= maxPicturePixels;
}

enum class PictureKind { Unknown, Jpeg, Bmp, Icon, Cursor, Gif, Pcx };

// Unknown for fewer than six bytes or any start that is not one of the kinds.
PictureKind recognisePicture(ByteView bytes);

// "jpeg", "bmp", "icon", "cursor", "gif", "pcx" or "unknown".
std::string_view pictureKindName(PictureKind kind);

}  // namespace zaq
