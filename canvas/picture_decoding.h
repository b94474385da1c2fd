#pragma once
// Decoding of the pictures the canvas shows. Thread-safe (no shared state).
#include <QImage>

#include "format/bytes.h"

namespace zaq {

// Largest picture decoded: each side at most this many pixels...
inline constexpr int maxPictureSide = 32767;
// ...and at most this many pixels in all (512 MiB at four bytes a pixel).
inline constexpr qint64 maxPicturePixels = qint64(128) * 1024 * 1024;

// Largest picture file decoded: no picture within the limits above needs more (an uncompressed
// 32-bit BMP of the most pixels is 512 MiB), so larger bytes need not even be unpacked.
inline constexpr qint64 maxPictureFileBytes = qint64(1) << 30;

// Whether a width × height picture is within those limits (both sides positive).
bool pictureSizeAllowed(qint64 width, qint64 height);

// The picture held in `bytes` (recognised by its first six bytes, see picture_kind.h), as 32-bit
// pixels: QImage::Format_RGB32, or Format_ARGB32_Premultiplied for pictures with transparency.
// A null image when it is not a picture of a known kind, does not decode, or is larger than the
// limits above; the size is checked before any pixel memory is allocated. A damaged or cut-short
// JPEG gives what libjpeg decodes of it (the rest filled); libjpeg's errors, more scans than
// maxJpegScans and a progression that contradicts itself give none.
QImage decodePicture(ByteView bytes);

}  // namespace zaq
