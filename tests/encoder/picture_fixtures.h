#pragma once
// Pictures for the encoder's tests and benchmark: small files built in memory, a plain libjpeg
// encode to compare against, and a libjpeg decode that reports what the JPEG holds.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"

namespace zaq::test {

// Samples top row first, rows unpadded: 3 (red, green, blue) or 1 (grey) per pixel (4, CMYK,
// only to make a JPEG this encoder refuses).
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 3;
    Bytes samples;

    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const
    {
        return &samples[(std::size_t(y) * width + x) * std::size_t(components)];
    }
};

// One colour everywhere.
Pixels solidPixels(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb);
// A picture with edges, gradients and noise, so that every setting changes the JPEG.
Pixels texturedPixels(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);
// Grey by the weights 306, 601, 117 (sum 1024), truncated.
Pixels greyOf(const Pixels& rgb);

struct BmpLayout {
    char second = 'M';        // "BM" or "BA"
    int headerSize = 40;      // 12 (old form) or 40
    bool topDown = false;     // negative height; 40-byte form only
    int bitCount = 24;
    int compression = 0;
};
// A BMP file of `rgb`. For bit counts other than 24 the pixel data is zeros of the right length.
Bytes makeBmp(const Pixels& rgb, const BmpLayout& layout = {});

// A PNG file of libpng's colour type and bit depth from `samples` already in that layout
// (width × channels samples a row, 16-bit samples big-endian), optionally interlaced.
Bytes makePng(std::uint32_t width, std::uint32_t height, int colourType, int bitDepth,
              const Bytes& samples, bool interlaced = false,
              const std::vector<std::array<std::uint8_t, 3>>& palette = {});

// libjpeg straight from `pixels` (3 components RGB, 1 grey, or 4 CMYK) into memory: defaults,
// optimize_coding, smoothing_factor, quality with baseline forced. `libjpegGrey` makes a grey JPEG
// of RGB pixels with libjpeg's own conversion (whose weights differ from the encoder's).
Bytes plainJpeg(const Pixels& pixels, int quality, bool optimizeCoding, int smoothing, bool libjpegGrey = false);

struct JpegComponent {
    int id, h, v, quantTable, dcTable, acTable;
    bool operator==(const JpegComponent&) const = default;
};

struct JpegFacts {
    std::vector<JpegComponent> components;
    std::array<std::array<unsigned, 64>, 2> quantTables{};  // natural order
    bool progressive = false;
    bool arithmetic = false;
    bool jfif = false;
    int jfifMajor = 0, jfifMinor = 0, densityUnit = -1, xDensity = 0, yDensity = 0;
    Pixels pixels;  // decoded with libjpeg's defaults
};
JpegFacts decodeJpeg(ByteView jpeg);

// The second byte of each marker in file order: D8 (start), E0 (JFIF), DB (tables), C0 (baseline
// frame), C4 (Huffman), DA (scan), ... D9 (end). Entropy-coded data is skipped.
std::vector<std::uint8_t> jpegMarkers(ByteView jpeg);

}  // namespace zaq::test
