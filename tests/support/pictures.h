#pragma once
// Picture files made in memory for the tests and benchmarks, and what libjpeg reads back from a
// JPEG. No Qt: the core tests use them too (qt_pictures.h adds QImage ones).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "format/bytes.h"

namespace zaq::test {

// Samples top row first, rows unpadded: 3 (red, green, blue) or 1 (grey) per pixel (4, CMYK,
// only to make a JPEG the encoder refuses).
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

// ---- BMP -----------------------------------------------------------------------------------

struct BmpLayout {
    char second = 'M';        // "BM" or "BA"
    int headerSize = 40;      // 12 (old form) or 40
    bool topDown = false;     // negative height; 40-byte form only
    int bitCount = 24;
    int compression = 0;
};
// A BMP file of `rgb`. For bit counts other than 24 the pixel data is zeros of the right length.
Bytes makeBmp(const Pixels& rgb, const BmpLayout& layout = {});

// The RGB pixels of a 24-bit uncompressed BMP with the 40-byte header (bottom-up or top-down),
// such as the screen grab makes; empty Pixels (width 0) for anything else or a file cut short.
Pixels pixelsOfBmp(ByteView bmp);

// Little-endian header fields, for checking BMP headers.
inline std::uint32_t u16At(ByteView bytes, std::size_t at)
{
    return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8);
}
inline std::uint32_t u32At(ByteView bytes, std::size_t at)
{
    return u16At(bytes, at) | (u16At(bytes, at + 2) << 16);
}

// ---- PNG -----------------------------------------------------------------------------------

// A PNG file of libpng's colour type and bit depth from `samples` already in that layout
// (width × channels samples a row, 16-bit samples big-endian), optionally interlaced.
Bytes makePng(std::uint32_t width, std::uint32_t height, int colourType, int bitDepth,
              const Bytes& samples, bool interlaced = false,
              const std::vector<std::array<std::uint8_t, 3>>& palette = {});

// ---- JPEG ----------------------------------------------------------------------------------

struct JpegOptions {
    int quality = 75;             // jpeg_set_quality with baseline forced
    bool optimizeCoding = false;
    int smoothing = 0;
    bool progressive = false;     // libjpeg's simple progression
    bool libjpegGrey = false;     // a grey JPEG of RGB pixels with libjpeg's own conversion
                                  // (whose weights differ from the encoder's)
    bool fullColour = false;      // colour samples at full resolution (4:4:4), not halved
};
// libjpeg straight from `pixels` (3 components RGB, 1 grey, or 4 CMYK) into memory: its defaults
// but for the options.
Bytes makeJpeg(const Pixels& pixels, const JpegOptions& options = {});

// A grey 16 × 16 progressive JPEG whose scans send each AC coefficient on its own, first with
// `refinements` low bits left out, then one bit per scan: 1 + 63 × (refinements + 1) scans. A
// larger `side` adds flat grey around it: a small file whose every scan passes over the whole.
Bytes manyScanJpeg(int refinements, int side = 16);

// The JPEG with its first scan (the SOS segment and its coded data) sent `copies` times in all:
// in a progressive JPEG a repeated scan contradicts the progression, as libjpeg warns.
Bytes withFirstScanRepeated(ByteView jpeg, int copies);

// The width and height in the frame header (baseline or progressive) of a JPEG, replaced.
Bytes withJpegSize(Bytes jpeg, int width, int height);

struct JpegComponent {
    int id, h, v, quantTable, dcTable, acTable;
    bool operator==(const JpegComponent&) const = default;
};

struct JpegFacts {
    int width = 0;
    int height = 0;
    std::vector<JpegComponent> components;
    std::array<std::array<unsigned, 64>, 2> quantTables{};  // natural order
    bool progressive = false;
    bool arithmetic = false;
    bool jfif = false;
    int jfifMajor = 0, jfifMinor = 0, densityUnit = -1, xDensity = 0, yDensity = 0;
    Pixels pixels;  // decoded with libjpeg's defaults
};
// What a JPEG says about itself, and its pixels; nullopt when libjpeg cannot decode it.
std::optional<JpegFacts> jpegFacts(ByteView jpeg);

// The second byte of each marker in file order: D8 (start), E0 (JFIF), DB (tables), C0 (baseline
// frame), C4 (Huffman), DA (scan), ... D9 (end). Entropy-coded data is skipped.
std::vector<std::uint8_t> jpegMarkers(ByteView jpeg);

// ---- GIF -----------------------------------------------------------------------------------

// A 3 × 2 GIF: red, lime, blue over black, yellow, white.
Bytes tinyGif();

}  // namespace zaq::test
