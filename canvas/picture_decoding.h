#pragma once
// Decoding of the pictures the canvas shows. Thread-safe (no shared state).
#include <QImage>

#include "format/bytes.h"

namespace zaq {

// The picture held in `bytes` (recognised by its first six bytes), as 32-bit pixels
// (QImage::Format_RGB32 or ARGB32 for pictures with transparency); a null image when it is not a
// picture of a known kind, does not decode, or would need absurd memory.
QImage decodePicture(ByteView bytes);

}  // namespace zaq
