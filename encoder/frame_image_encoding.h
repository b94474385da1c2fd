#pragma once
// Frame image encoding: a picture file (JPEG, 24-bit BMP, PNG) to a baseline JFIF JPEG.
// No Qt: the recorder, zaqtool, the tests and the benchmarks link it. Thread-safe: no shared state.
#include <string>

namespace zaq {

// Reads `source` (recognised by content) and writes it to `target` (which may be the same file) as
// a JPEG of `quality` (1..100), grey when `grey` is exactly 1, with optimized Huffman coding when
// `optimizeCoding`, and libjpeg's input smoothing `smoothing` (0..100).
// Returns 1 on success, -1 when the source does not exist, -3 when it is not a picture this reads,
// -4 when the JPEG could not be written, -7 for a missing path or an argument out of range.
// The JPEG is made in memory and the target written once, in place (see rewriteFileBytes): every
// failure before that write leaves the target as it was; a failing write leaves a cut-off JPEG.
int convertToJpeg(const std::string& source, const std::string& target, int grey, int quality,
                  bool optimizeCoding, int smoothing);

}  // namespace zaq
