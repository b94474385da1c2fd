#pragma once
// What a JPEG says about itself in its headers, for tests that check the frames the recorder makes.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/bytes.h"

namespace zaq::test {

// What the frame's JPEG says about itself.
struct JpegFacts {
    int width = 0;
    int height = 0;
    int components = 0;
    int firstLuminanceQuant = 0;  // first entry of quantisation table 0
};

// Reads the markers up to the first frame header; nullopt when `jpeg` is not a JPEG with one.
inline std::optional<JpegFacts> jpegFacts(ByteView jpeg)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    JpegFacts facts;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return std::nullopt;
        const int marker = jpeg[at + 1];
        const std::size_t length = (std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
        const std::uint8_t* body = jpeg.data() + at + 4;
        if (marker == 0xDB) {
            // Tables in this segment: precision/id byte, then 64 entries of 1 or 2 bytes.
            std::size_t t = 0;
            while (t + 65 <= length - 2) {
                const int precision = body[t] >> 4;
                const int id = body[t] & 0xF;
                if (id == 0) facts.firstLuminanceQuant = precision ? (body[t + 1] << 8) | body[t + 2] : body[t + 1];
                t += 1 + 64 * (precision ? 2 : 1);
            }
        } else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            if (length < 8) return std::nullopt;
            facts.height = (body[1] << 8) | body[2];
            facts.width = (body[3] << 8) | body[4];
            facts.components = body[5];
            return facts;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace zaq::test
