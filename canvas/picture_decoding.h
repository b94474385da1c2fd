#pragma once
// Decoding of the pictures the canvas shows. Thread-safe (no shared state).
#include <QImage>
#include <atomic>

#include "encoder/picture_kind.h"
#include "format/bytes.h"

namespace zaq {

// The picture held in `bytes` (recognised by its first six bytes, see picture_kind.h), as 32-bit
// pixels: QImage::Format_RGB32, or Format_ARGB32_Premultiplied for pictures with transparency.
// A null image when it is not a picture of a known kind, does not decode, or is larger than the
// limits of picture_kind.h (or, for a JPEG, than limitJpegMemory allows); the size is checked
// before any pixel memory is allocated. A damaged or cut-short JPEG gives what libjpeg decodes of
// it (the rest filled); libjpeg's errors, more scans than maxJpegScans or scan work beyond
// maxJpegScanBlocks, and a progression that contradicts itself give none. A JPEG is given up (a
// null image) soon after `abandon`, when given, becomes true.
QImage decodePicture(ByteView bytes, const std::atomic<bool>* abandon = nullptr);

}  // namespace zaq
