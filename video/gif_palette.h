#pragma once
// The palette of an exported GIF, made for the recording: the colours of all its pictures counted
// (5 bits a channel), then split by median cut into the most telling colours. One thread.
#include <cstdint>
#include <vector>

#include <QImage>

#include "video/video_writing.h"

namespace zaq {

class PaletteBuilder {
public:
    PaletteBuilder();
    // Counts the colours of a picture (QImage RGB32 or ARGB32_Premultiplied, shown over black).
    void add(const QImage& picture);
    // Entry 0 is black (for bars), entries 1 to 254 the recording's colours (unused ones black),
    // entry 255 transparent, which the GIF encoder takes for pixels unchanged since the last frame.
    Palette build() const;

private:
    std::vector<std::uint64_t> counts_;  // by 15-bit colour
    std::vector<std::uint64_t> sums_;    // of red, green and blue, three a 15-bit colour, so that
                                         // the palette holds the pictures' own colours
};

}  // namespace zaq
