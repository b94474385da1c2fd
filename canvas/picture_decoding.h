#pragma once
// Decoding of the pictures the canvas shows. Thread-safe (no shared state).
#include <QImage>
#include <atomic>

#include "encoder/picture_kind.h"
#include "format/bytes.h"

namespace zaq {

// Largest picture decoded: each side at most this many pixels, and at most maxPicturePixels in
// all (picture_kind.h).
inline constexpr int maxPictureSide = 32767;

// Whether a width × height picture is within those limits (both sides positive).
bool pictureSizeAllowed(qint64 width, qint64 height);

// The picture held in `bytes` (recognised by its first six bytes, see picture_kind.h), as 32-bit
// pixels: QImage::Format_RGB32, or Format_ARGB32_Premultiplied for pictures with transparency.
// A null image when it is not a picture of a known kind, does not decode, or is larger than the
// limits above; the size is checked before any pixel memory is allocated. A damaged or cut-short
// JPEG gives what libjpeg decodes of it (the rest filled); libjpeg's errors, more scans than
// maxJpegScans and a progression that contradicts itself give none. A JPEG is given up (a null
// image) soon after `abandon`, when given, becomes true.
QImage decodePicture(ByteView bytes, const std::atomic<bool>* abandon = nullptr);

}  // namespace zaq
