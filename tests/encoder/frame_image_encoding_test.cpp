// convertToJpeg: what it writes (compared byte for byte with a plain libjpeg encode of the same
// pixels), the frame's structure, the grey weights, and every failure leaving the target as it was.
#include "encoder/frame_image_encoding.h"

#include <gtest/gtest.h>
#include <png.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "format/file_bytes.h"
#include "tests/support/pictures.h"
#include "tests/support/test_data.h"

namespace zaq {
namespace {

using test::BmpLayout;
using test::Pixels;

// Expands grey samples to red = green = blue.
Pixels rgbOf(const Pixels& pixels)
{
    // A picture without three components is taken as one sample per pixel, so the code below is
    // right only for grey.
    if (pixels.components == 3) {
        return pixels;
    }
    Pixels rgb{pixels.width, pixels.height, 3, Bytes(pixels.samples.size() * 3)};
    for (std::size_t i = 0; i < pixels.samples.size(); ++i) {
        // Sets three neighbouring bytes to the same sample: grey sample i fills bytes 3i to 3i +
        // 2.
        std::memset(&rgb.samples[i * 3], pixels.samples[i], 3);
    }
    return rgb;
}

// The values a case does not name. Designated initialisers let a case state only the setting it is
// about, and an empty {} means quality 75, optimized coding and smoothing 30.
struct Settings {
    int grey = 0;
    int quality = 75;
    bool optimize = true;
    int smoothing = 30;
};

// What convertToJpeg must write for a source showing `rgb`: grey exactly when `grey` is 1.
Bytes expectedJpeg(const Pixels& rgb, const Settings& s)
{
    // The pixels are turned grey before they are encoded, so an equal file also proves the grey
    // weights of convertToJpeg. Both files come from libjpeg, which is why the comparison can be
    // exact and needs no tolerance.
    return test::makeJpeg(s.grey == 1 ? test::greyOf(rgb) : rgb,
                          {.quality = s.quality, .optimizeCoding = s.optimize, .smoothing = s.smoothing});
}

class ConvertToJpeg : public ::testing::Test {
protected:
    // Writes a file into the test's own folder and returns its full path. A file of the same name
    // is replaced, which the tests use to reset a target between cases.
    std::string put(const std::string& name, const Bytes& bytes)
    {
        const std::string path = folder_.file(name);
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    // Converts `source` into a fresh file and returns its bytes; expects result 1.
    Bytes convert(const Bytes& source, const Settings& s)
    {
        // Both names are fixed, so a second call in the same test replaces the files of the first.
        // The result is read back into memory before that can happen.
        const std::string in = put("source", source);
        const std::string out = folder_.file("target.jpg");
        EXPECT_EQ(convertToJpeg(in, out, s.grey, s.quality, s.optimize, s.smoothing), 1);
        return readFileBytes(out);
    }

    // GoogleTest makes a new fixture object for every test, so tests do not see one another's
    // files.
    test::TemporaryFolder folder_;
};

// Every BMP layout, with row padding of 0 to 3 bytes, in colour and grey, gives exactly the bytes
// libjpeg makes from the same pixels: orientation, channel order and the settings all show.
TEST_F(ConvertToJpeg, BmpLayoutsGiveTheSameJpegAsThePixels)
{
    struct Case {
        const char* name;
        std::uint32_t width, height;
        BmpLayout layout;
    };
    // Rows of a 24-bit BMP are padded to a multiple of 4 bytes: width 17 takes 51 + 1, width 3
    // takes 9 + 3 and width 64 needs no padding. At width 3001 a row takes 9004 bytes, so about 29
    // rows fill a 256 KiB block and 70 rows need three blocks, the last with about 12.
    const Case cases[] = {
        {"1x1 bottom-up", 1, 1, {}},
        {"3x2 bottom-up", 3, 2, {}},
        {"17x9 bottom-up", 17, 9, {}},
        {"64x48 bottom-up", 64, 48, {}},
        {"17x9 top-down", 17, 9, {.topDown = true}},
        {"17x9 12-byte header", 17, 9, {.headerSize = 12}},
        {"17x9 BA", 17, 9, {.second = 'A'}},
        {"17x9 bit fields", 17, 9, {.compression = 3}},
        // Rows are read in blocks of about 256 KiB: several blocks, the last one partial.
        {"3001x70 bottom-up", 3001, 70, {}},
        {"3001x70 top-down", 3001, 70, {.topDown = true}},
    };
    for (const Case& c : cases) {
        const Pixels pixels = test::texturedPixels(c.width, c.height);
        for (int grey : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", grey " + std::to_string(grey));
            const Settings s{.grey = grey};
            EXPECT_EQ(convert(test::makeBmp(pixels, c.layout), s), expectedJpeg(pixels, s));
        }
    }
}

TEST_F(ConvertToJpeg, SettingsReachTheEncoder)
{
    // The first six cases each move one setting away from its default, so a setting that is
    // dropped or swapped on its way to libjpeg shows by itself. The last one changes all four
    // together.
    const Settings cases[] = {
        {.quality = 1},   {.quality = 50},       {.quality = 100},  {.optimize = false},
        {.smoothing = 0}, {.smoothing = 100},    {.grey = 1, .quality = 100, .optimize = false, .smoothing = 0},
    };
    const Pixels pixels = test::texturedPixels(40, 24, 7);
    const Bytes bmp = test::makeBmp(pixels);
    for (const Settings& s : cases) {
        SCOPED_TRACE("grey " + std::to_string(s.grey) + " quality " + std::to_string(s.quality) + " optimize " +
                     std::to_string(s.optimize) + " smoothing " + std::to_string(s.smoothing));
        EXPECT_EQ(convert(bmp, s), expectedJpeg(pixels, s));
    }
}

// Turns the pixels into PNG samples one by one, in row order, by calling toSamples with a pointer
// to the pixel's first component. Nothing is added at the end of a row, so it suits only formats
// whose pixels fill whole bytes; the 4-bit and 1-bit rows below are packed by hand.
Bytes packSamples(const Pixels& pixels, const std::function<void(const std::uint8_t*, Bytes&)>& toSamples)
{
    Bytes samples;
    for (std::size_t i = 0; i < std::size_t(pixels.width) * pixels.height; ++i) {
        toSamples(&pixels.samples[i * std::size_t(pixels.components)], samples);
    }
    return samples;
}

// Every kind of PNG becomes the 8-bit picture it shows; transparency is blended onto white.
TEST_F(ConvertToJpeg, PngKindsGiveTheSameJpegAsThePixels)
{
    // The odd width leaves the last byte of a packed row partly used: 19 pixels take 10 bytes at 4
    // bits, with half a byte spare, and 3 bytes at 1 bit, with 5 bits spare.
    const std::uint32_t w = 19;
    const std::uint32_t h = 11;
    const Pixels rgb = test::texturedPixels(w, h, 3);
    const Pixels grey = rgbOf(test::greyOf(rgb));
    auto copyRgb = [](const std::uint8_t* p, Bytes& out) { out.insert(out.end(), p, p + 3); };

    // Pixels on an even diagonal are fully transparent, the rest opaque.
    Pixels behindAlpha = rgb;
    Bytes rgba;
    Bytes greyAlpha;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool clear = (x + y) % 2 == 0;
            const std::uint8_t* p = rgb.at(x, y);
            // Transparent pixels keep their colour in the file. A reader that merely dropped the
            // alpha would show that colour and not white, and the comparison would fail.
            rgba.insert(rgba.end(), {p[0], p[1], p[2], std::uint8_t(clear ? 0 : 255)});
            greyAlpha.insert(greyAlpha.end(), {grey.at(x, y)[0], std::uint8_t(clear ? 0 : 255)});
            if (clear) {
                // A fully transparent pixel shows only the white behind it, so the expected
                // picture holds 255 in all three channels.
                std::memset(&behindAlpha.samples[(std::size_t(y) * w + x) * 3], 255, 3);
            }
        }
    }
    // Blending first and turning grey afterwards gives the same as the reverse here, because the
    // alpha is only 0 or 255 and white has the grey value 255.
    const Pixels greyBehindAlpha = rgbOf(test::greyOf(behindAlpha));
    // Half-transparent pure red over white: (255 × 128 + 255 × 127 + 127) / 255 = 255 for red,
    // (255 × 127 + 127) / 255 = 127 for green and blue.
    const Pixels halfRed = test::solidPixels(4, 4, {255, 127, 127});
    Bytes halfRedRgba;
    for (int i = 0; i < 16; ++i) {
        // Alpha 128 is slightly more than half, so this case shows the rounding of the blend,
        // which the pixels with alpha 0 or 255 cannot.
        halfRedRgba.insert(halfRedRgba.end(), {255, 0, 0, 128});
    }

    // 4-bit palette of 16 colours, two pixels a byte.
    std::vector<std::array<std::uint8_t, 3>> palette;
    for (int i = 0; i < 16; ++i) {
        // The factors keep each channel inside a byte: the last entry is 255, 60 and 75. All 16
        // colours differ, so a wrong index shows as a wrong colour.
        palette.push_back({std::uint8_t(i * 17), std::uint8_t(255 - i * 13), std::uint8_t(i * 5)});
    }
    Pixels paletted{w, h, 3, {}};
    Bytes indices;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t byte = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t index = std::uint8_t((x * 7 + y * 3) % 16);
            const auto& c = palette[index];
            paletted.samples.insert(paletted.samples.end(), c.begin(), c.end());
            // PNG puts the left pixel in the high half of the byte: index 5 followed by index 12
            // is stored as 5C.
            byte = std::uint8_t(byte | (x % 2 == 0 ? index << 4 : index));
            // The byte is complete after an odd x or at the end of the row. At x = 18, the last
            // pixel, only the high half is filled and the low half stays 0, so the next row starts
            // with a new byte.
            if (x % 2 == 1 || x == w - 1) {
                indices.push_back(byte);
                byte = 0;
            }
        }
    }
    // 1-bit grey: a checkerboard of black and white, rows padded to whole bytes.
    Pixels checker{w, h, 3, {}};
    Bytes bits;
    for (std::uint32_t y = 0; y < h; ++y) {
        Bytes row((w + 7) / 8, 0);
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool white = (x + y) % 2 == 1;
            checker.samples.insert(checker.samples.end(), 3, white ? 255 : 0);
            if (white) {
                // The leftmost pixel is the top bit. Pixel 10 is in byte 10 / 8 = 1 with the mask
                // 0x80 >> 2 = 0x20.
                row[x / 8] = std::uint8_t(row[x / 8] | 0x80 >> (x % 8));
            }
        }
        bits.insert(bits.end(), row.begin(), row.end());
    }
    // 16-bit samples keep their high byte; the low byte differs from it to show which is kept.
    const Bytes rgb16 = packSamples(rgb, [](const std::uint8_t* p, Bytes& out) {
        for (int c = 0; c < 3; ++c) {
            // Samples of 16 bits are big-endian, so the value to keep comes first. With high byte
            // 0x10 the low byte is 0xEF: keeping the high byte gives 0x10, while scaling by 255 /
            // 65535 would round to 0x11.
            out.insert(out.end(), {p[c], std::uint8_t(~p[c])});
        }
    });

    struct Case {
        const char* name;
        Bytes png;
        Pixels shows;
    };
    const Case cases[] = {
        {"rgb 8", test::makePng(w, h, PNG_COLOR_TYPE_RGB, 8, packSamples(rgb, copyRgb)), rgb},
        {"rgb 8 interlaced", test::makePng(w, h, PNG_COLOR_TYPE_RGB, 8, packSamples(rgb, copyRgb), true), rgb},
        {"rgb 16", test::makePng(w, h, PNG_COLOR_TYPE_RGB, 16, rgb16), rgb},
        {"grey 8", test::makePng(w, h, PNG_COLOR_TYPE_GRAY, 8, test::greyOf(rgb).samples), grey},
        {"grey 1", test::makePng(w, h, PNG_COLOR_TYPE_GRAY, 1, bits), checker},
        {"palette 4", test::makePng(w, h, PNG_COLOR_TYPE_PALETTE, 4, indices, false, palette), paletted},
        {"rgba 8", test::makePng(w, h, PNG_COLOR_TYPE_RGBA, 8, rgba), behindAlpha},
        {"rgba 8 half", test::makePng(4, 4, PNG_COLOR_TYPE_RGBA, 8, halfRedRgba), halfRed},
        {"grey alpha 8", test::makePng(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, greyAlpha), greyBehindAlpha},
    };
    for (const Case& c : cases) {
        // Each kind is converted in colour and in grey, because even a grey source must give a
        // colour file when grey is 0.
        for (int greyChoice : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", grey " + std::to_string(greyChoice));
            const Settings s{.grey = greyChoice, .quality = 90};
            EXPECT_EQ(convert(c.png, s), expectedJpeg(c.shows, s));
        }
    }
}

// A JPEG source (the capture's own file after a failed write) is decoded and encoded again with
// the new quality and grey choice.
TEST_F(ConvertToJpeg, JpegSourceIsEncodedAgain)
{
    const Pixels rgb = test::texturedPixels(33, 17, 5);
    const Bytes colourSource = test::makeJpeg(rgb, {.quality = 90, .optimizeCoding = true});
    const Bytes greySource = test::makeJpeg(test::greyOf(rgb), {.quality = 90, .optimizeCoding = true});
    for (const Bytes* source : {&colourSource, &greySource}) {
        // The source has already lost detail, so the expected frame starts from what the source
        // decodes to and not from the original pixels. A grey source is widened to three channels,
        // since grey 0 has to write three components for it too.
        const Pixels shows = rgbOf(test::jpegFacts(*source).value().pixels);
        for (const Settings& s : {Settings{.grey = 1, .quality = 50}, Settings{.grey = 0, .quality = 100}}) {
            SCOPED_TRACE((source == &colourSource ? "colour source, grey " : "grey source, grey ") +
                         std::to_string(s.grey));
            const Bytes jpeg = convert(*source, s);
            EXPECT_EQ(jpeg, expectedJpeg(shows, s));
            EXPECT_EQ(test::jpegFacts(jpeg).value().components.size(), s.grey == 1 ? 1u : 3u);
        }
    }
}

// The example tables of the JPEG standard (natural order).
constexpr std::array<unsigned, 64> luminanceTable = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40, 57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<unsigned, 64> chrominanceTable = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::array<unsigned, 64> filled(unsigned value)
{
    std::array<unsigned, 64> table;
    table.fill(value);
    return table;
}

std::array<unsigned, 64> scaled(const std::array<unsigned, 64>& table, unsigned percent)
{
    std::array<unsigned, 64> out;
    for (int i = 0; i < 64; ++i) {
        // The rule libjpeg uses, in whole numbers. At 50 percent 16 becomes (800 + 50) / 100 = 8
        // and 11 becomes 600 / 100 = 6. An entry of 0 is not a valid step, and a baseline table
        // stores one byte per entry, hence the range 1 to 255.
        out[i] = std::clamp((table[i] * percent + 50) / 100, 1u, 255u);
    }
    return out;
}

TEST_F(ConvertToJpeg, QuantizationTablesFollowTheQuality)
{
    struct Case {
        int quality;
        std::array<unsigned, 64> luminance, chrominance;
    };
    // libjpeg turns a quality of 50 or more into 200 - 2 × quality percent, and a lower one into
    // 5000 / quality. Quality 50 gives 100 percent, the tables as they stand; 75 gives 50 percent;
    // 100 gives 0 percent, which the lower bound lifts to 1 everywhere. At quality 1 even the
    // smallest entry, 10, becomes 500 and is held at 255.
    const Case cases[] = {
        {50, luminanceTable, chrominanceTable},
        {100, filled(1), filled(1)},
        {75, scaled(luminanceTable, 50), scaled(chrominanceTable, 50)},
        // 5000 percent: baseline keeps every entry at 255 at most.
        {1, filled(255), filled(255)},
    };
    const Bytes bmp = test::makeBmp(test::texturedPixels(16, 16));
    for (const Case& c : cases) {
        SCOPED_TRACE("quality " + std::to_string(c.quality));
        const test::JpegFacts colour = test::jpegFacts(convert(bmp, {.quality = c.quality})).value();
        EXPECT_EQ(colour.quantTables[0], c.luminance);
        EXPECT_EQ(colour.quantTables[1], c.chrominance);
        const test::JpegFacts grey = test::jpegFacts(convert(bmp, {.grey = 1, .quality = c.quality})).value();
        // A grey frame has one component and uses the first table only, so there is no second one
        // to compare.
        EXPECT_EQ(grey.quantTables[0], c.luminance);
    }
}

TEST_F(ConvertToJpeg, FramesAreBaselineJfifWithTheComponentsAsked)
{
    using test::JpegComponent;
    // The first component is sampled 2 by 2 and the other two 1 by 1, so chroma is stored at half
    // the width and half the height. The two chroma components share the second set of tables,
    // while a grey frame has just the first set.
    const std::vector<JpegComponent> colourComponents = {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    const std::vector<JpegComponent> greyComponents = {{1, 1, 1, 0, 0, 0}};
    const Bytes bmp = test::makeBmp(test::texturedPixels(40, 30));
    // Only 1 asks for grey; 2 and -1 must give the same structure as 0.
    for (int grey : {0, 1, 2, -1}) {
        SCOPED_TRACE("grey " + std::to_string(grey));
        const Bytes jpeg = convert(bmp, {.grey = grey});
        const test::JpegFacts facts = test::jpegFacts(jpeg).value();
        EXPECT_EQ(facts.components, grey == 1 ? greyComponents : colourComponents);
        EXPECT_FALSE(facts.progressive);
        EXPECT_FALSE(facts.arithmetic);
        EXPECT_TRUE(facts.jfif);
        EXPECT_EQ(facts.jfifMajor, 1);
        EXPECT_EQ(facts.jfifMinor, 1);
        EXPECT_EQ(facts.densityUnit, 0);
        EXPECT_EQ(facts.xDensity, 1);
        EXPECT_EQ(facts.yDensity, 1);
        EXPECT_EQ(facts.pixels.width, 40u);
        EXPECT_EQ(facts.pixels.height, 30u);

        // Start, JFIF, tables, baseline frame, Huffman tables, one scan, end; no restarts.
        const std::vector<std::uint8_t> markers = test::jpegMarkers(jpeg);
        // Each set of tables is one quantization table and two Huffman tables, one for DC and one
        // for AC, each in a segment of its own. Grey therefore has one DB and two C4 markers, and
        // colour has two and four.
        const std::size_t quant = grey == 1 ? 1 : 2;
        std::vector<std::uint8_t> expected = {0xD8, 0xE0};
        expected.insert(expected.end(), quant, 0xDB);
        expected.push_back(0xC0);
        expected.insert(expected.end(), quant * 2, 0xC4);
        expected.insert(expected.end(), {0xDA, 0xD9});
        EXPECT_EQ(markers, expected);
    }
}

TEST_F(ConvertToJpeg, GreyUsesTheWeightsOfEachColour)
{
    struct Case {
        const char* name;
        std::array<std::uint8_t, 3> rgb;
        std::uint8_t grey;
    };
    // With the usual weights green is 255 × 0.587 = 149.7 and is expected as 149, so fractions are
    // cut off and not rounded. The three single colours add up to 76 + 149 + 29 = 254 while white
    // must give 255, so the cut has to come after the weighted values are summed.
    const Case cases[] = {
        {"red", {255, 0, 0}, 76},      {"green", {0, 255, 0}, 149}, {"blue", {0, 0, 255}, 29},
        {"white", {255, 255, 255}, 255}, {"black", {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A flat picture at quality 100 decodes to exactly its value: only the DC term is coded,
        // with a quantization step of 1.
        const test::JpegFacts facts =
            test::jpegFacts(convert(test::makeBmp(test::solidPixels(16, 16, c.rgb)), {.grey = 1, .quality = 100})).value();
        // A colour file would hold three samples per pixel, and the comparison below would then
        // fail for a misleading reason.
        ASSERT_EQ(facts.pixels.components, 1);
        EXPECT_EQ(facts.pixels.samples, Bytes(16 * 16, c.grey));
    }
}

// The plain reading of the orientation: a bottom-up BMP whose top row is red decodes with its top
// row red (blurred by chroma subsampling) and the others dark.
TEST_F(ConvertToJpeg, BottomUpBmpKeepsItsTopRowOnTop)
{
    Pixels pixels = test::solidPixels(16, 16, {0, 0, 0});
    for (std::uint32_t x = 0; x < 16; ++x) {
        // The first 16 pixels of the list are the top row, so this sets the red channel of row 0
        // alone.
        pixels.samples[x * 3] = 255;
    }
    const test::JpegFacts facts = test::jpegFacts(convert(test::makeBmp(pixels), {.quality = 100})).value();
    for (std::uint32_t x = 0; x < 16; ++x) {
        const std::uint8_t* top = facts.pixels.at(x, 0);
        // Chroma is averaged over 2 × 2 pixels, which mixes the red of row 0 with the black of row
        // 1, and smoothing weakens it further. The top row therefore cannot come back as 255, and
        // the bounds ask only for a clear red.
        EXPECT_GT(top[0], 120) << "x " << x;
        EXPECT_GT(top[0], top[1] + 60) << "x " << x;
        // A reader that left the rows in file order would put the red here, in the last row.
        const std::uint8_t* bottom = facts.pixels.at(x, 15);
        EXPECT_LT(std::max({bottom[0], bottom[1], bottom[2]}), 40) << "x " << x;
    }
}

TEST_F(ConvertToJpeg, InPlaceReplacesTheBmpByItsJpeg)
{
    const Pixels pixels = test::texturedPixels(30, 20);
    const std::string path = put("frame.tmp", test::makeBmp(pixels));
    // Source and target are the same path, so the source has to be read completely before the
    // result takes its place.
    ASSERT_EQ(convertToJpeg(path, path, 0, 75, true, 30), 1);
    const Bytes jpeg = readFileBytes(path);
    // The checks below index up to byte 10, so a shorter file ends the test here.
    ASSERT_GE(jpeg.size(), 11u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(Bytes(jpeg.begin() + 2, jpeg.begin() + 11), Bytes({0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}));
    // The empty settings are the defaults 0, 75, true and 30, the same values as passed in the
    // call above.
    EXPECT_EQ(jpeg, expectedJpeg(pixels, {}));

    // The next tick after a failed grab write finds its own JPEG and encodes it again.
    ASSERT_EQ(convertToJpeg(path, path, 1, 50, true, 30), 1);
    // The expected frame is made from the bytes read before this second conversion, because the
    // file itself has now been replaced.
    EXPECT_EQ(readFileBytes(path), expectedJpeg(rgbOf(test::jpegFacts(jpeg).value().pixels), {.grey = 1, .quality = 50}));
}

// PNG stores its numbers with the highest byte first: 60000 is written as 00 00 EA 60. The caller
// must leave four bytes at the offset.
void setBigEndian32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (24 - 8 * i));
    }
}

// A PNG whose header claims another size (its checksum made right again).
Bytes pngClaiming(std::uint32_t width, std::uint32_t height)
{
    // A real 2 x 2 picture of 2 × 2 × 3 = 12 samples, so only the claimed size is wrong and the
    // image data is far too short for it.
    Bytes png = test::makePng(2, 2, PNG_COLOR_TYPE_RGB, 8, Bytes(12, 90));
    setBigEndian32(png, 16, width);
    setBigEndian32(png, 20, height);
    // The header chunk's checksum covers its type and data, 4 + 13 = 17 bytes from offset 12, and
    // stands right after them at 29. Left stale, it would get the file refused for the checksum
    // and the size would never be put to the test.
    setBigEndian32(png, 29, std::uint32_t(crc32(0, &png[12], 17)));
    return png;
}

// A JPEG whose frame header claims another size.
Bytes jpegClaiming(std::uint16_t width, std::uint16_t height)
{
    // The coded data still describes 16 x 16 pixels; only the frame header changes. The parameters
    // have 16 bits because the header fields do.
    return test::withJpegSize(test::makeJpeg(test::texturedPixels(16, 16), {.optimizeCoding = true}), width, height);
}

Bytes cut(Bytes bytes, std::size_t keep)
{
    // The number of bytes to keep must not exceed the length, since resize would then append zeros
    // and not cut.
    bytes.resize(keep);
    return bytes;
}

// A 24-bit BMP header with width and height fields set as given, and `data` pixel bytes after it.
Bytes bmpClaiming(std::int32_t width, std::int32_t height, std::size_t data)
{
    Bytes bmp = test::makeBmp(test::solidPixels(1, 1, {1, 2, 3}));
    for (int i = 0; i < 4; ++i) {
        // The cast to unsigned gives the two's complement bytes of a negative size, lowest byte
        // first: -1 is written as FF FF FF FF.
        bmp[18 + std::size_t(i)] = std::uint8_t(std::uint32_t(width) >> (8 * i));
        bmp[22 + std::size_t(i)] = std::uint8_t(std::uint32_t(height) >> (8 * i));
    }
    // The headers take 54 bytes. Resizing drops or adds pixel bytes so that exactly the requested
    // number follows them, whatever size the header claims.
    bmp.resize(54 + data, 0x40);
    return bmp;
}

// The offset is not checked, so it must lie inside the file.
Bytes withByte(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// Each failure gives its code and leaves the target byte for byte as it was.
TEST_F(ConvertToJpeg, FailuresLeaveTheTargetAsItWas)
{
    const Pixels pixels = test::texturedPixels(8, 8);
    const Bytes bmp = test::makeBmp(pixels);
    const Bytes png = test::makePng(4, 4, PNG_COLOR_TYPE_GRAY, 8, Bytes(16, 7));
    const Bytes jpeg = test::makeJpeg(test::texturedPixels(64, 64), {.optimizeCoding = true});
    // Four components per pixel make a CMYK file, which is valid in itself and has to be refused
    // for its colour space.
    const Bytes cmyk = test::makeJpeg(Pixels{8, 8, 4, Bytes(8 * 8 * 4, 60)}, {.optimizeCoding = true});
    const std::string textPath = put("notes.txt", test::bytesOf("a line of text\n"));
    const std::string bmpPath = put("picture.bmp", bmp);
    std::filesystem::create_directory(folder_.file("folder"));

    struct Case {
        const char* name;
        // Called just before the conversion and not while the table is built: several cases use
        // the same file name, such as short.bmp or huge.bmp, and would otherwise all find the
        // bytes of the last one.
        std::function<std::string()> source;  // path of the source, made by the case
        int code;
        Settings settings = {};
    };
    // The bytes are captured by value, so they live as long as the case does. Calling the result
    // writes the file, while the path helper below only names one and creates nothing.
    auto file = [this](const char* name, Bytes bytes) { return [this, name, bytes] { return put(name, bytes); }; };
    auto path = [this](const char* name) { return [this, name] { return folder_.file(name); }; };
    auto bmpWith = [&](BmpLayout layout) { return file("layout.bmp", test::makeBmp(pixels, layout)); };
    // The codes tell three kinds of failure apart: -7 for a setting out of range or an empty path,
    // -1 for a source that does not exist, and -3 for one that exists but cannot be used as a
    // picture. The -7 cases for the settings name a good BMP, so nothing but the setting can be
    // the cause. Byte 13 is the top byte of the BMP's pixel offset, so 0x10 there points more than
    // 268 million bytes into the file; an offset of 14 points into the headers.
    const Case cases[] = {
        {"quality 0", path("picture.bmp"), -7, {.quality = 0}},
        {"quality 101", path("picture.bmp"), -7, {.quality = 101}},
        {"smoothing -1", path("picture.bmp"), -7, {.smoothing = -1}},
        {"smoothing 101", path("picture.bmp"), -7, {.smoothing = 101}},
        {"empty source path", [] { return std::string(); }, -7},
        {"missing source", path("missing.bmp"), -1},
        {"source in a missing folder", path("nowhere/picture.bmp"), -1},
        {"source below a file", path("picture.bmp/picture.bmp"), -1},
        {"text file", path("notes.txt"), -3},
        {"empty file", file("empty", {}), -3},
        {"folder", path("folder"), -3},
#ifndef _WIN32
        {"named pipe with no writer", [this] {
             // Opening a pipe for reading normally waits until there is a writer. A converter that
             // simply opened its source would hang in this case and not return a code.
             const std::string fifo = folder_.file("pipe");
             ::mkfifo(fifo.c_str(), 0600);
             return fifo;
         }, -3},
#endif
        {"8-bit BMP", bmpWith({.bitCount = 8}), -3},
        {"32-bit BMP", bmpWith({.bitCount = 32}), -3},
        {"16-bit BMP", bmpWith({.bitCount = 16}), -3},
        {"12-byte header, 8-bit", bmpWith({.headerSize = 12, .bitCount = 8}), -3},
        {"run-length 8 claiming 24 bits", bmpWith({.compression = 1}), -3},
        {"run-length 4 claiming 24 bits", bmpWith({.compression = 2}), -3},
        {"compression 4", bmpWith({.compression = 4}), -3},
        {"BMP one byte short", file("short.bmp", cut(bmp, bmp.size() - 1)), -3},
        {"BMP headers only", file("short.bmp", cut(bmp, 54)), -3},
        {"BMP file header only", file("short.bmp", cut(bmp, 14)), -3},
        {"BMP pixel offset past the end", file("odd.bmp", withByte(bmp, 13, 0x10)), -3},
        {"BMP pixel offset 14", file("odd.bmp", withByte(bmp, 10, 14)), -3},
        {"BMP claiming 50000 x 50000", file("huge.bmp", bmpClaiming(50000, 50000, 4096)), -3},
        {"BMP claiming 2^31-1 x -2^31", file("huge.bmp", bmpClaiming(0x7FFFFFFF, INT32_MIN, 4096)), -3},
        {"BMP claiming a million rows", file("huge.bmp", bmpClaiming(2, 1000000, 4096)), -3},
        {"BMP width 0", file("zero.bmp", bmpClaiming(0, 1, 4)), -3},
        {"BMP height 0", file("zero.bmp", bmpClaiming(1, 0, 4)), -3},
        {"BMP width -1", file("zero.bmp", bmpClaiming(-1, 1, 4)), -3},
        {"JPEG cut short", file("short.jpg", cut(jpeg, jpeg.size() / 2)), -3},
        {"JPEG start marker only", file("short.jpg", cut(jpeg, 2)), -3},
        {"JPEG claiming 65000 x 65000", file("huge.jpg", jpegClaiming(65000, 65000)), -3},
        {"JPEG claiming 4000 x 4000", file("huge.jpg", jpegClaiming(4000, 4000)), -3},
        {"CMYK JPEG", file("cmyk.jpg", cmyk), -3},
        {"PNG cut short", file("short.png", cut(png, png.size() - 20)), -3},
        {"PNG claiming 60000 x 60000", file("huge.png", pngClaiming(60000, 60000)), -3},
        {"PNG claiming 4000 x 4000", file("huge.png", pngClaiming(4000, 4000)), -3},
        {"PNG header damaged", file("bad.png", withByte(png, 20, 0x55)), -3},
    };
    // Not a picture, so even a partly written result would differ from it.
    const Bytes before = test::bytesOf("the previous frame");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, so one that spoils the target cannot affect the next.
        const std::string target = put("target.jpg", before);
        const std::string source = c.source();
        const Settings& s = c.settings;
        EXPECT_EQ(convertToJpeg(source, target, s.grey, s.quality, s.optimize, s.smoothing), c.code);
        EXPECT_EQ(readFileBytes(target), before);
        // In place, the source stays as it was.
        if (!source.empty() && std::filesystem::is_regular_file(source)) {
            const Bytes sourceBefore = readFileBytes(source);
            EXPECT_EQ(convertToJpeg(source, source, s.grey, s.quality, s.optimize, s.smoothing), c.code);
            EXPECT_EQ(readFileBytes(source), sourceBefore);
        }
    }
    // An empty target is refused like an empty source, with a source that would otherwise convert.
    EXPECT_EQ(convertToJpeg(bmpPath, "", 0, 75, true, 30), -7);
    // None of the cases writes these two files again, so after all the conversions they must still
    // hold the bytes put there at the start.
    EXPECT_EQ(readFileBytes(bmpPath), bmp);
    EXPECT_EQ(readFileBytes(textPath), test::bytesOf("a line of text\n"));
}

// The player's limits: a hostile progressive JPEG of a few hundred kilobytes could otherwise keep
// libjpeg busy for minutes.
TEST_F(ConvertToJpeg, ScansLimitedAsInThePlayer)
{
    // Also used unchanged as a case below: it has to convert, so that the refusals of its altered
    // copies can only come from the repeated scan.
    const Bytes progressive = test::makeJpeg(test::texturedPixels(32, 32), {.progressive = true});
    struct Case {
        const char* name;
        Bytes source;
        int code;
    };
    // Two sendings of the first scan are already too many although the number of scans stays
    // small, so that refusal does not depend on the count. The 600 sendings break both rules.
    const Case cases[] = {
        {"64 scans", test::manyScanJpeg(0), 1},
        {"568 scans", test::manyScanJpeg(8), -3},
        {"progressive", progressive, 1},
        {"progressive with its first scan sent twice", test::withFirstScanRepeated(progressive, 2), -3},
        {"progressive with its first scan sent 600 times", test::withFirstScanRepeated(progressive, 600), -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convertToJpeg(put("source.jpg", c.source), folder_.file("target.jpg"), 0, 75, true, 30), c.code);
    }
}

// Each reader takes pictures up to the largest screen's side, and refuses one pixel more.
TEST_F(ConvertToJpeg, PicturesAsWideAsTheLargestScreen)
{
    for (const std::uint32_t side : {7680u, 7681u}) {
        // Two rows keep the pixel count near 15,000, so the side is the only thing that can be
        // refused.
        const test::Pixels row = test::solidPixels(side, 2, {200, 100, 50});
        const int code = side == 7680 ? 1 : -3;
        const std::pair<const char*, Bytes> sources[] = {
            {"picture.bmp", test::makeBmp(row)},
            {"picture.jpg", test::makeJpeg(row)},
            {"picture.png", test::makePng(side, 2, PNG_COLOR_TYPE_RGB, 8, row.samples)},
        };
        for (const auto& [name, bytes] : sources) {
            EXPECT_EQ(convertToJpeg(put(name, bytes), folder_.file("target.jpg"), 0, 75, true, 30), code)
                << name << ' ' << side;
        }
    }
}

TEST_F(ConvertToJpeg, UnwritableTargetGivesMinusFour)
{
    const std::string source = put("picture.bmp", test::makeBmp(test::texturedPixels(8, 8)));
    const std::string missingFolderTarget = folder_.file("nowhere/frame.jpg");
    // A missing folder is reported and not created, as the next line checks.
    EXPECT_EQ(convertToJpeg(source, missingFolderTarget, 0, 75, true, 30), -4);
    EXPECT_FALSE(std::filesystem::exists(folder_.file("nowhere")));

    const std::string folderTarget = folder_.file("folder");
    std::filesystem::create_directory(folderTarget);
    EXPECT_EQ(convertToJpeg(source, folderTarget, 0, 75, true, 30), -4);
    EXPECT_TRUE(std::filesystem::is_directory(folderTarget));
    // The folder has to stay empty as well: a temporary file left behind in it would show here.
    EXPECT_TRUE(std::filesystem::is_empty(folderTarget));
}


// The screen grab's rows (B, G, R, unused; rows maybe padded), as encodeFrameImage takes them.
struct BgrxPicture {
    Bytes bytes;
    // Points into bytes above. Returning or moving the structure keeps the vector's buffer and so
    // the pointer, but a copy would still point into the original and must not outlive it.
    BgrxPixels pixels;
};

BgrxPicture bgrxOf(const Pixels& rgb, std::size_t rowPadding)
{
    BgrxPicture picture;
    // The distance in bytes from one row to the next: 17 pixels with 12 bytes of padding make 68 +
    // 12 = 80.
    const std::size_t stride = std::size_t(rgb.width) * 4 + rowPadding;
    // The unused bytes and the padding hold noise: the encoder must not read them.
    picture.bytes.assign(stride * rgb.height, 0xA5);
    for (std::uint32_t y = 0; y < rgb.height; ++y) {
        for (std::uint32_t x = 0; x < rgb.width; ++x) {
            std::uint8_t* out = &picture.bytes[y * stride + x * 4];
            // Blue goes first, so the channels are taken in reverse order; the fourth byte keeps
            // its noise.
            out[0] = rgb.at(x, y)[2];
            out[1] = rgb.at(x, y)[1];
            out[2] = rgb.at(x, y)[0];
        }
    }
    picture.pixels = {picture.bytes.data(), rgb.width, rgb.height, stride};
    return picture;
}

// From memory the frame is the JPEG convertToJpeg writes for the BMP of the same pixels, byte for
// byte: every row width around the eight-pixel steps of the grey conversion, padded rows, and the
// settings of a frame.
TEST_F(ConvertToJpeg, FrameFromMemoryEqualsTheFrameFromTheBmp)
{
    const struct {
        std::uint32_t width, height;
        std::size_t padding;
    } sizes[] = {{1, 1, 0}, {7, 3, 0}, {8, 2, 4}, {9, 5, 0}, {17, 9, 12}, {64, 48, 0}, {333, 20, 64}};
    // Grey 2 is included because it must be treated as colour here too, as it is when converting
    // from a file.
    const Settings settings[] = {{.grey = 0}, {.grey = 1}, {.grey = 2, .quality = 100}, {.grey = 1, .quality = 50},
                                 {.grey = 0, .quality = 50, .optimize = false, .smoothing = 0}};
    for (const auto& size : sizes) {
        const Pixels pixels = test::texturedPixels(size.width, size.height, size.width);
        const BgrxPicture picture = bgrxOf(pixels, size.padding);
        const Bytes bmp = test::makeBmp(pixels);
        for (const Settings& s : settings) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", grey " +
                         std::to_string(s.grey) + ", quality " + std::to_string(s.quality));
            const Bytes fromMemory = encodeFrameImage(picture.pixels, s.grey, s.quality, s.optimize, s.smoothing);
            // An empty result means refusal. It is ruled out first, because two empty results
            // would compare equal below.
            ASSERT_FALSE(fromMemory.empty());
            // The file route is compared with a plain libjpeg encode in the tests above, so
            // equality here ties the memory route to the same reference.
            EXPECT_EQ(fromMemory, convert(bmp, s));
        }
    }
}

TEST_F(ConvertToJpeg, FrameFromMemoryRefusesWhatItCannotEncode)
{
    const BgrxPicture picture = bgrxOf(test::texturedPixels(4, 4), 0);
    // Real memory for the whole row, so that the case tests the width and not a pointer to too
    // little data. JPEG stores a side in 16 bits, 65535 at most.
    const Bytes wideRow(std::size_t(70000) * 4, 0);
    // Each case has one fault. Four pixels need 4 × 4 = 16 bytes, so a row distance of 15 would
    // make the rows overlap. The cases for quality and smoothing use the good picture, which
    // leaves only the setting to refuse.
    const struct {
        const char* name;
        BgrxPixels pixels;
        int quality, smoothing;
    } cases[] = {
        {"no pixels", {nullptr, 4, 4, 16}, 75, 30},
        {"no width", {picture.bytes.data(), 0, 4, 16}, 75, 30},
        {"rows overlap", {picture.bytes.data(), 4, 4, 15}, 75, 30},
        {"quality 0", picture.pixels, 0, 30},
        {"quality 101", picture.pixels, 101, 30},
        {"smoothing -1", picture.pixels, 75, -1},
        {"smoothing 101", picture.pixels, 75, 101},
        {"wider than JPEG allows", {wideRow.data(), 70000, 1, 70000 * 4}, 75, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no error code as with convertToJpeg: an empty result is the only sign of
        // refusal.
        EXPECT_TRUE(encodeFrameImage(c.pixels, 0, c.quality, true, c.smoothing).empty());
    }
}

}  // namespace
}  // namespace zaq
