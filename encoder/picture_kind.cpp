/*
 * Compares the leading bytes with fixed signatures, one kind after another, and gives the names
 * for the results. Nothing past the sixth byte is looked at, so a match does not mean that the
 * picture can be decoded.
 */
#include "encoder/picture_kind.h"

#include <algorithm>
#include <array>

namespace zaq {

PictureKind recognisePicture(ByteView b)
{
    // Every test below may read b[0] to b[5] because of this check.
    if (b.size() < 6) {
        return PictureKind::Unknown;
    }
    if (b[0] == 0xFF && b[1] == 0xD8) {
        return PictureKind::Jpeg;
    }
    if (b[0] == 'B' && b[1] == 'M') {
        return PictureKind::Bmp;
    }
    // The image count is a 16-bit number; requiring it to be nonzero narrows a signature that is
    // otherwise mostly zeros.
    const bool imageCount = b[4] != 0 || b[5] != 0;
    if (b[0] == 0 && b[1] == 0 && b[3] == 0 && imageCount) {
        if (b[2] == 1) {
            return PictureKind::Icon;
        }
        if (b[2] == 2) {
            return PictureKind::Cursor;
        }
    }
    constexpr std::array<std::uint8_t, 4> gif = {'G', 'I', 'F', '8'};
    if (std::equal(gif.begin(), gif.end(), b.begin()) && (b[4] == '7' || b[4] == '9') && b[5] == 'a') {
        return PictureKind::Gif;
    }
    // One byte is a weak signature, so the next three must fit as well.
    if (b[0] == 0x0A) {
        // Byte 1 is the version, 2 the encoding, 3 the bits per pixel.
        const bool eightBit = b[1] <= 5 && b[2] == 1 && b[3] == 8;
        const bool oneBit = b[1] == 3 && b[2] == 1 && b[3] == 1;
        if (eightBit || oneBit) {
            return PictureKind::Pcx;
        }
    }
    return PictureKind::Unknown;
}

std::string_view pictureKindName(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Jpeg: return "jpeg";
    case PictureKind::Bmp: return "bmp";
    case PictureKind::Icon: return "icon";
    case PictureKind::Cursor: return "cursor";
    case PictureKind::Gif: return "gif";
    case PictureKind::Pcx: return "pcx";
    case PictureKind::Unknown: break;
    }
    return "unknown";
}

}  // namespace zaq
