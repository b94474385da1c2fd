#pragma once
// Frame image encoding: a picture file (JPEG, 24-bit BMP, PNG) to a baseline JFIF JPEG.
// No Qt: the recorder, zaqtool, the tests and the benchmarks link it. Thread-safe: no shared state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/bytes.h"

namespace zaq {

// Reads `source` (recognised by content) and writes it to `target` (which may be the same file) as
// a JPEG of `quality` (1..100), grey when `grey` is exactly 1, with optimized Huffman coding when
// `optimizeCoding`, and libjpeg's input smoothing `smoothing` (0..100).
// Returns 1 on success, -1 when the source does not exist, -3 when it is not a picture this reads,
// -4 when the JPEG could not be made or written, -7 for a missing path or an argument out of
// range; `why`, when given, says why in plain words for messages ("cut off: the file ends before
// its picture does", "cannot read: not a regular file").
// The JPEG is made in memory and the target written once, in place (see rewriteFileBytes): every
// failure before that write leaves the target as it was; a failing write leaves a cut-off JPEG.
int convertToJpeg(const std::string& source, const std::string& target, int grey, int quality,
                  bool optimizeCoding, int smoothing, std::string* why = nullptr);

// The JPEG that convertToJpeg would write, made into `jpeg` for the caller to write its own way;
// the same result codes and reasons, -4 meaning that it could not be encoded.
int encodeToJpeg(const std::string& source, int grey, int quality, bool optimizeCoding, int smoothing,
                 Bytes& jpeg, std::string* why = nullptr);

// A picture in memory, top row first, rows `stride` bytes apart, 4 bytes a pixel: blue, green,
// red and one unused (the screen grab's form).
struct BgrxPixels {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

// The JPEG that convertToJpeg writes for the same picture with the same settings, byte for byte,
// made straight from memory: no file, no copy of the picture. Empty when an argument is out of
// range, the picture has no pixels, or libjpeg fails (a side over 65500 pixels, no memory).
Bytes encodeFrameImage(const BgrxPixels& pixels, int grey, int quality, bool optimizeCoding, int smoothing);

}  // namespace zaq
