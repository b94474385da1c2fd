/*
 * Feeds encoded pictures to decodePicture and checks what comes back: exact pixels for BMP, GIF,
 * icon, cursor and PCX, nearly equal pixels for JPEG, and a null picture for files that must be
 * refused. Small source pictures are encoded by Qt or by the JPEG helpers, while PCX files are put
 * together byte by byte; further helpers patch single fields so that a file lies about its size or
 * breaks its own coding. The table-driven tests hold functions that build the file only when the
 * case runs. The remaining tests cut and damage data, bound the stated sizes and scans, and set
 * the flag that abandons a decode.
 */
#include "canvas/picture_decoding.h"

#include <atomic>
#include <functional>
#include <optional>

#include <QPainter>
#include <gtest/gtest.h>

#include "tests/support/qt_pictures.h"

namespace zaq {
namespace {

using test::jpegOf;
using test::tinyGif;
using test::withJpegSize;
using test::writtenByQt;

// 32 × 32, four 16 × 16 squares: the JPEG blocks never straddle two colours.
QImage quadrants()
{
    // QImage leaves new pixels uninitialised; the four fills together cover all 32 × 32, so none
    // stays undefined.
    QImage picture(32, 32, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 16, 16, QColor(200, 30, 40));
    painter.fillRect(16, 0, 16, 16, QColor(30, 180, 60));
    painter.fillRect(0, 16, 16, 16, QColor(40, 50, 220));
    painter.fillRect(16, 16, 16, 16, QColor(240, 240, 240));
    return picture;
}

// 16 × 16: the left half opaque red, the right half fully transparent.
QImage halfTransparent()
{
    QImage picture(16, 16, QImage::Format_ARGB32);
    // Needed because a new QImage holds undefined pixels and the painter below touches only the
    // left half.
    picture.fill(Qt::transparent);
    // The painter is a temporary that ends with this statement, so nothing is still painting on
    // the picture when it is returned.
    QPainter(&picture).fillRect(0, 0, 8, 16, QColor(255, 0, 0));
    return picture;
}

// Lays the list out row by row and derives the height from its length, which must therefore be a
// multiple of the width. With width 3, six pixels give two rows, and index 4 lands at x = 4 % 3 =
// 1, y = 4 / 3 = 1.
QImage pixelsOf(int width, const std::vector<QRgb>& pixels)
{
    QImage picture(width, int(pixels.size()) / width, QImage::Format_RGB32);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        picture.setPixel(int(i) % width, int(i) / width, pixels[i]);
    }
    return picture;
}

// A PCX file: the 128-byte header, the coded scan lines, and the 256-colour palette when given.
Bytes pcx(int version, int bitsPerPixel, int planes, int width, int height, int bytesPerLine,
          const Bytes& coded, std::optional<std::vector<QRgb>> palette = std::nullopt)
{
    Bytes file(128 + coded.size(), 0);
    std::copy(coded.begin(), coded.end(), file.begin() + 128);
    file[0] = 0x0A;
    file[1] = std::uint8_t(version);
    // Encoding 1 means run-length coded lines. A byte with its two top bits set is a count in the
    // low six bits and the next byte is the value, so C4 03 stands for four bytes of 3; a smaller
    // byte stands for itself.
    file[2] = 1;
    file[3] = std::uint8_t(bitsPerPixel);
    // PCX words are little-endian and 16 bits wide: 39999 (0x9C3F) is stored as 3F 9C.
    const auto word = [&](std::size_t at, int value) {
        file[at] = std::uint8_t(value);
        file[at + 1] = std::uint8_t(value >> 8);
    };
    // The header holds the last column and the last row, not the size, counted from an origin that
    // stays zero here. A width of 3 is stored as 2.
    word(8, width - 1);
    word(10, height - 1);
    file[65] = std::uint8_t(planes);
    word(66, bytesPerLine);
    // The palette is the last 769 bytes of the file, the mark 0x0C and then 256 × 3 colour bytes.
    // Without it the file ends with the coded lines, as true-colour and black-and-white files do.
    if (palette) {
        file.push_back(0x0C);
        for (int i = 0; i < 256; ++i) {
            // The block must hold 256 entries, so a shorter list is filled up with black.
            const QRgb c = i < int(palette->size()) ? (*palette)[std::size_t(i)] : qRgb(0, 0, 0);
            file.insert(file.end(), {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
        }
    }
    return file;
}

const QRgb red = qRgb(255, 0, 0);
const QRgb green = qRgb(0, 255, 0);
const QRgb blue = qRgb(0, 0, 255);
const QRgb white = qRgb(255, 255, 255);
const QRgb black = qRgb(0, 0, 0);
// The position in this list is the pixel value coded in the PCX cases: 1 gives red, 2 green and 4
// blue. Reordering it changes what those files show.
const std::vector<QRgb> palette = {black, red, green, white, blue};

// The colours of tinyGif(), row by row.
const std::vector<QRgb> gifColours = {red, green, blue, black, qRgb(255, 255, 0), white};

Bytes iconAsCursor()
{
    Bytes bytes = writtenByQt(halfTransparent(), "ICO");
    // Byte 2 is the low byte of the type field, 1 for an icon and 2 for a cursor. The pixel data
    // has the same layout in both.
    bytes[2] = 2;
    return bytes;
}

// Pictures whose pixels come back exactly.
struct ExactCase {
    // Becomes part of the test's name in GoogleTest, so it must be unique within the suite and use
    // only letters, digits and underscores.
    const char* name;
    // A function and not ready bytes: writtenByQt throws when Qt cannot write a format, and called
    // from the test body that fails one case instead of the registration of all.
    std::function<Bytes()> file;
    QImage expected;
    // The format decodePicture has to return; the expected picture is converted to it before the
    // comparison.
    QImage::Format format;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the raw bytes of the structure.
void PrintTo(const ExactCase& c, std::ostream* out)
{
    *out << c.name;
}

class ExactDecodingTest : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactDecodingTest, GivesThePixels)
{
    const ExactCase& c = GetParam();
    const QImage decoded = decodePicture(c.file());
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.format(), c.format);
    // Pictures of different formats compare unequal, hence the conversion. For the icon, opaque
    // red stays the same when premultiplied and the clear pixels stay 0.
    EXPECT_EQ(decoded, c.expected.convertToFormat(c.format));
}

// In the true-colour PCX case the line holds its planes one after the other: C1 FF 10 is red 255
// and 16, 20 C1 F0 is green 32 and 240, 30 40 is blue 48 and 64. Read down the planes, the two
// pixels are (255, 32, 48) and (16, 240, 64). The function at the end names the tests, as in
// Kinds/ExactDecodingTest.GivesThePixels/gif.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExactDecodingTest,
    testing::Values(
        ExactCase{"bmp_24bit", [] { return writtenByQt(quadrants(), "BMP"); }, quadrants(),
                  QImage::Format_RGB32},
        // 3 pixels a row: each 9-byte row is padded to 12, rows bottom-up as the screen grab writes.
        ExactCase{"bmp_24bit_padded_rows", [] { return writtenByQt(pixelsOf(3, gifColours), "BMP"); },
                  pixelsOf(3, gifColours), QImage::Format_RGB32},
        ExactCase{"gif", tinyGif, pixelsOf(3, gifColours),
                  QImage::Format_RGB32},
        ExactCase{"icon_keeps_transparency", [] { return writtenByQt(halfTransparent(), "ICO"); },
                  halfTransparent(), QImage::Format_ARGB32_Premultiplied},
        ExactCase{"cursor", iconAsCursor, halfTransparent(), QImage::Format_ARGB32_Premultiplied},
        // Indices 1, 2, C5 (coded as a run of one) and a padding byte; then one run of four 3s.
        ExactCase{"pcx_256_colours",
                  [] {
                      std::vector<QRgb> colours(256, black);
                      colours[1] = red;
                      colours[2] = green;
                      colours[3] = white;
                      // A value from 0xC0 up would read as a count, so this index has to be coded
                      // C1 C5. Blue appears nowhere else in the palette, which shows that C5 was
                      // taken as a value and not as a run of five.
                      colours[0xC5] = blue;
                      return pcx(5, 8, 1, 3, 2, 4, {0x01, 0x02, 0xC1, 0xC5, 0x00, 0xC4, 0x03}, colours);
                  },
                  pixelsOf(3, {red, green, blue, white, white, white}), QImage::Format_RGB32},
        ExactCase{"pcx_run_across_lines", [] { return pcx(5, 8, 1, 2, 2, 2, {0xC4, 0x04}, palette); },
                  pixelsOf(2, {blue, blue, blue, blue}), QImage::Format_RGB32},
        ExactCase{"pcx_empty_run_skipped",
                  [] { return pcx(5, 8, 1, 2, 1, 2, {0xC0, 0x07, 0x01, 0x02}, palette); },
                  pixelsOf(2, {red, green}), QImage::Format_RGB32},
        // Red, green and blue planes of two pixels.
        ExactCase{"pcx_true_colour",
                  [] { return pcx(5, 8, 3, 2, 1, 2, {0xC1, 0xFF, 0x10, 0x20, 0xC1, 0xF0, 0x30, 0x40}); },
                  pixelsOf(2, {qRgb(255, 32, 48), qRgb(16, 240, 64)}), QImage::Format_RGB32},
        // 10 pixels a line: A5 C0 is 1010 0101 11, then a black line.
        ExactCase{"pcx_black_and_white",
                  [] { return pcx(3, 1, 1, 10, 2, 2, {0xA5, 0xC1, 0xC0, 0xC2, 0x00}); },
                  pixelsOf(10, {white, black, white, black, black, white, black, white, white, white,
                                black, black, black, black, black, black, black, black, black, black}),
                  QImage::Format_RGB32}),
    [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// JPEG is lossy: the middle of each square is compared, with a tolerance.
struct JpegCase {
    const char* name;
    bool grey;
    bool progressive;
};

void PrintTo(const JpegCase& c, std::ostream* out)
{
    *out << c.name;
}

class JpegDecodingTest : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegDecodingTest, GivesOpaque32BitPixelsGreyAsGrey)
{
    const JpegCase& c = GetParam();
    const QImage source = quadrants();
    const QImage decoded = decodePicture(jpegOf(source, c.grey, c.progressive));
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.format(), QImage::Format_RGB32);
    // Stops the test on a wrong size, since the loops and the sample points below rely on both
    // pictures having the same one.
    ASSERT_EQ(decoded.size(), source.size());
    for (int y = 0; y < decoded.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(decoded.constScanLine(y));
        for (int x = 0; x < decoded.width(); ++x) {
            // ASSERT ends the test at the first wrong pixel; EXPECT could print a message for more
            // than a thousand.
            ASSERT_EQ(qAlpha(row[x]), 255) << x << "," << y;
            if (c.grey) {
                ASSERT_EQ(qRed(row[x]), qGreen(row[x])) << x << "," << y;
                ASSERT_EQ(qRed(row[x]), qBlue(row[x])) << x << "," << y;
            }
        }
    }
    // The centres of the four squares, away from the edges where subsampled chroma mixes
    // neighbouring colours.
    for (const QPoint at : {QPoint(8, 8), QPoint(24, 8), QPoint(8, 24), QPoint(24, 24)}) {
        const QRgb want = source.pixel(at);
        const QRgb got = decoded.pixel(at);
        if (c.grey) {
            // qGray is (11 r + 16 g + 5 b) / 32, so the first square (200, 30, 40) is expected
            // near 2880 / 32 = 90.
            EXPECT_NEAR(qRed(got), qGray(want), 4) << at.x() << "," << at.y();
        } else {
            // Colour also goes to YCbCr and back, which rounds on top of the quantization, so the
            // tolerance is wider than for grey.
            EXPECT_NEAR(qRed(got), qRed(want), 6) << at.x() << "," << at.y();
            EXPECT_NEAR(qGreen(got), qGreen(want), 6) << at.x() << "," << at.y();
            EXPECT_NEAR(qBlue(got), qBlue(want), 6) << at.x() << "," << at.y();
        }
    }
}

// The four cases are all combinations of the two flags.
INSTANTIATE_TEST_SUITE_P(Forms, JpegDecodingTest,
                         testing::Values(JpegCase{"colour", false, false}, JpegCase{"grey", true, false},
                                         JpegCase{"progressive_colour", false, true},
                                         JpegCase{"progressive_grey", true, true}),
                         [](const testing::TestParamInfo<JpegCase>& info) {
                             return std::string(info.param.name);
                         });

// Works on its own copy, so the caller's file stays whole. The at() call throws when the offset
// lies past the end, so a wrong offset in a test cannot go unnoticed.
Bytes withByteAt(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

// Gives the offset of the FF byte of the first match: the segment's length stands at + 2 and its
// contents start at + 4. The bytes are searched without walking the segments, and an absent marker
// throws.
std::size_t markerAt(const Bytes& jpeg, std::uint8_t marker)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) {
            return i;
        }
    }
    throw std::runtime_error("marker missing");
}

// 32 × 64, a band of colour every 16 rows (one row of 16 × 16 blocks each).
QImage bands()
{
    QImage picture(32, 64, QImage::Format_RGB32);
    QPainter painter(&picture);
    const QColor colours[] = {QColor(200, 30, 40), QColor(30, 180, 60), QColor(40, 50, 220), QColor(240, 240, 240)};
    for (int i = 0; i < 4; ++i) {
        painter.fillRect(0, 16 * i, 32, 16, colours[i]);
    }
    return picture;
}

// Compares only the top rows, so damage further down does not count. The widths and formats still
// have to agree.
bool sameRows(const QImage& a, const QImage& b, int rows)
{
    return a.copy(0, 0, a.width(), rows) == b.copy(0, 0, b.width(), rows);
}

// Damage in the coded data is what libjpeg warns of and works around: the part before it is shown
// as the whole picture would show it, the rest filled by libjpeg. A cut-off JPEG is what the
// recorder stores when a conversion fails half way.
TEST(JpegDecoding, DamagedDataShowsWhatDecoded)
{
    const Bytes whole = jpegOf(bands(), false);
    const QImage wholePicture = decodePicture(whole);
    ASSERT_EQ(wholePicture.size(), QSize(32, 64));
    const std::size_t scan = markerAt(whole, 0xDA);
    // The two length bytes are big-endian and count themselves, so the coded data starts at the
    // marker's 2 bytes plus that length. For a scan of three components the length is 6 + 2 × 3 =
    // 12 and the data starts at scan + 14.
    const std::size_t data = scan + 2 + (std::size_t(whole[scan + 2]) << 8 | whole[scan + 3]);
    const std::size_t middle = (data + whole.size()) / 2;

    const Bytes half(whole.begin(), whole.begin() + std::ptrdiff_t(middle));
    Bytes flipped = whole;
    for (std::size_t at = middle; at < middle + 4; ++at) {
        // XOR with a mask that is not zero changes every byte it is applied to, whatever the
        // encoder wrote there.
        flipped[at] = std::uint8_t(flipped[at] ^ 0x5A);
    }
    Bytes restartMarker = whole;  // where none is expected
    restartMarker[middle] = 0xFF;
    restartMarker[middle + 1] = 0xD3;
    // Ends right after the scan header, so there is not one byte of coded data to decode.
    const Bytes headerOnly(whole.begin(), whole.begin() + std::ptrdiff_t(data));
    for (const auto& [name, damaged] : {std::pair{"cut in half", half}, std::pair{"bytes flipped", flipped},
                                        std::pair{"stray restart marker", restartMarker},
                                        std::pair{"headers alone", headerOnly}}) {
        SCOPED_TRACE(name);
        const QImage shown = decodePicture(damaged);
        ASSERT_EQ(shown.size(), QSize(32, 64));
        EXPECT_EQ(shown.format(), QImage::Format_RGB32);
        EXPECT_NE(shown, wholePicture);
        // The headers alone carry no coded band, so there is no decoded part to compare.
        if (damaged != headerOnly) {
            // The first band, but for the rows whose colour upsampling reads the next band.
            EXPECT_TRUE(sameRows(shown, wholePicture, 8));
        }
    }
    // Cut anywhere in the coded data: the whole size. Cut before the scan: no picture. No crash.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const QImage shown = decodePicture(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(size)));
        // A cut from scan up to data falls inside the scan header itself. Either result is
        // accepted there, and the call only has to return.
        if (size < scan) {
            EXPECT_TRUE(shown.isNull()) << size << " of " << whole.size() << " bytes";
        } else if (size >= data) {
            EXPECT_EQ(shown.size(), QSize(32, 64)) << size << " of " << whole.size() << " bytes";
        }
    }
}

// A tiny JPEG may state any size: within the limits it shows (what libjpeg makes of the missing
// data), beyond them, or when its coefficient buffers or its scans' work would be too large, it
// gives no picture and nothing is allocated for it.
TEST(JpegDecoding, StatedSizesAndScansBoundedByTheLargestScreen)
{
    const test::Pixels small = test::solidPixels(64, 48, {90, 140, 200});
    const Bytes baseline = test::makeJpeg(small);
    const Bytes progressive = test::makeJpeg(small, {.progressive = true});
    // A progressive decode keeps the coefficients of the whole picture, at two bytes each. At 7680
    // x 4320 that is 7680 × 4320 × 3 × 2, about 199 million bytes, for 4:4:4, and about 100
    // million with chroma halved in both directions. 4:4:4 at 5120 x 2880 needs about 88 million,
    // so the cases below lie on both sides of the bound.
    const Bytes progressiveFull = test::makeJpeg(small, {.progressive = true, .fullColour = true});
    struct Case {
        const char* name;
        Bytes jpeg;
        QSize shown;  // 0 x 0: no picture
    };
    // 7680 x 4328 has an accepted width but 33,239,040 pixels, more than the 33,177,600 of 7680 x
    // 4320. For the scans the work counts: 127 scans over 2880 x 2880 touch about 1.05 thousand
    // million pixels, and over 4320 x 4320 about 2.4 thousand million, although both sizes alone
    // are within the limits.
    const Case cases[] = {
        {"baseline 7680 x 4320", test::withJpegSize(baseline, 7680, 4320), {7680, 4320}},
        {"baseline 4320 x 7680", test::withJpegSize(baseline, 4320, 7680), {4320, 7680}},
        {"baseline 4096 x 32767", test::withJpegSize(baseline, 4096, 32767), QSize(0, 0)},
        {"baseline 7680 x 4328", test::withJpegSize(baseline, 7680, 4328), QSize(0, 0)},
        {"progressive 7680 x 4320", test::withJpegSize(progressive, 7680, 4320), {7680, 4320}},
        {"progressive 4096 x 32767", test::withJpegSize(progressive, 4096, 32767), QSize(0, 0)},
        {"progressive 4:4:4 7680 x 4320", test::withJpegSize(progressiveFull, 7680, 4320), QSize(0, 0)},
        {"progressive 4:4:4 5120 x 2880", test::withJpegSize(progressiveFull, 5120, 2880), {5120, 2880}},
        {"127 scans over 2880 x 2880", test::manyScanJpeg(1, 2880), {2880, 2880}},
        {"127 scans over 4320 x 4320", test::manyScanJpeg(1, 4320), QSize(0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodePicture(c.jpeg).size(), c.shown) << c.name;
    }
}

TEST(JpegDecoding, AbsurdNumberOfScansRefused)
{
    // 64 or 568 scans, below and above the limit: real progressive pictures have about ten.
    EXPECT_EQ(decodePicture(test::manyScanJpeg(0)).size(), QSize(16, 16));
    // The picture is just 16 x 16, so the refusal comes from the number of scans and not from the
    // work they make.
    EXPECT_TRUE(decodePicture(test::manyScanJpeg(8)).isNull());
    // A scan sent again contradicts the progression: how a small file would take minutes.
    const Bytes progressive = jpegOf(quadrants(), false, true);
    // The argument is how often the first scan is sent in all. Once must still decode, which shows
    // that the refusal on the next line comes from the repetition.
    ASSERT_EQ(decodePicture(test::withFirstScanRepeated(progressive, 1)).size(), QSize(32, 32));
    EXPECT_TRUE(decodePicture(test::withFirstScanRepeated(progressive, 2)).isNull());
}

TEST(JpegDecoding, AnAbandonedDecodeGivesNothing)
{
    // The flag is read by the same progress monitor that counts scans, for a progressive picture
    // of many scans (what a hostile frame is) as for a plain one.
    const Bytes jpegs[] = {test::manyScanJpeg(0, 256), jpegOf(quadrants(), false, true),
                           jpegOf(quadrants(), false, false)};
    for (const Bytes& jpeg : jpegs) {
        std::atomic<bool> abandon = false;
        // The same file decodes while the flag is false, so the null picture below can only come
        // from the flag.
        EXPECT_FALSE(decodePicture(jpeg, &abandon).isNull());
        abandon = true;
        EXPECT_TRUE(decodePicture(jpeg, &abandon).isNull());
    }
}

// Takes a complete 4 x 4 file and overwrites only its size, so the pixel data stays far too short
// for a large claim. Width stands at 18 and height at 22, each 32 bits little-endian: 60000
// (0xEA60) becomes 60 EA 00 00.
Bytes bmpHeader(int width, int height)
{
    Bytes bmp = writtenByQt(test::solidPicture(4, 4, Qt::red), "BMP");
    for (int i = 0; i < 4; ++i) {
        bmp[std::size_t(18 + i)] = std::uint8_t(width >> (8 * i));
        bmp[std::size_t(22 + i)] = std::uint8_t(height >> (8 * i));
    }
    return bmp;
}

// Writes the same size for the screen and for the image, so the claim is met whichever of the two
// a decoder reads first. Both fields are 16 bits, little-endian.
Bytes gifOfScreen(int width, int height)
{
    Bytes gif = tinyGif();
    // Logical screen size at 6, image size at 13 + 24 (colour table) + 8 (extension) + 5.
    for (const std::size_t at : {std::size_t(6), std::size_t(50)}) {
        gif[at] = std::uint8_t(width);
        gif[at + 1] = std::uint8_t(width >> 8);
        gif[at + 2] = std::uint8_t(height);
        gif[at + 3] = std::uint8_t(height >> 8);
    }
    return gif;
}

struct FailureCase {
    const char* name;
    std::function<Bytes()> file;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedDecodingTest : public testing::TestWithParam<FailureCase> {};

// A damaged file has to end in a null picture: an exception that escapes decodePicture fails the
// case as well.
TEST_P(FailedDecodingTest, GivesNoPicture)
{
    EXPECT_TRUE(decodePicture(GetParam().file()).isNull());
}

// Each PCX case has one thing wrong. The cut one supplies 8 bytes (C8 01) where four lines of 4
// need 16. The run without a value ends its data on the count C1, so a reader running on would
// take the palette's 0x0C as the value. The short line has 2 bytes for 4 pixels. The four-plane
// file has enough data, C4 01 filling one byte per plane, and is refused for its layout.
INSTANTIATE_TEST_SUITE_P(
    Files, FailedDecodingTest,
    testing::Values(
        FailureCase{"empty", [] { return Bytes{}; }},
        FailureCase{"five_bytes", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00}; }},
        FailureCase{"jpeg_start_only", [] { return Bytes{0xFF, 0xD8, 0, 0, 0, 0}; }},
        FailureCase{"unknown_kind", [] { return Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }},
        // Huffman table class 5 does not exist: a libjpeg error, caught.
        FailureCase{"jpeg_bad_huffman_table",
                    [] {
                        const Bytes jpeg = jpegOf(quadrants(), false);
                        // Offset + 4 skips the marker and the length to the byte whose high half
                        // is the table class and whose low half is the table number.
                        return withByteAt(jpeg, markerAt(jpeg, 0xC4) + 4, 0x50);
                    }},
        FailureCase{"jpeg_cmyk_unsupported",
                    [] {
                        // Four components claimed where the frame holds three: an error either way.
                        const Bytes jpeg = jpegOf(quadrants(), false);
                        // Offset + 9 is the component count, after the marker, length, precision,
                        // height and width. The segment length stays 8 + 3 × 3 = 17, where four
                        // components would need 20.
                        return withByteAt(jpeg, markerAt(jpeg, 0xC0) + 9, 4);
                    }},
        FailureCase{"jpeg_60000_square", [] { return withJpegSize(jpegOf(quadrants(), false), 60000, 60000); }},
        FailureCase{"jpeg_too_many_pixels", [] { return withJpegSize(jpegOf(quadrants(), false), 20000, 20000); }},
        FailureCase{"bmp_60000_square", [] { return bmpHeader(60000, 60000); }},
        // Row size times height would overflow 64 bits if computed before the limits are checked.
        FailureCase{"bmp_largest_sizes_and_depth",
                    [] {
                        Bytes bmp = bmpHeader(0x7FFFFFFF, 0x7FFFFFFF);
                        // Bytes 28 and 29 are the bits per pixel, here 65535. A row would take
                        // about 1.8 × 10^13 bytes and the whole picture about 3.8 × 10^22, past
                        // the 9.2 × 10^18 a signed 64-bit number holds.
                        bmp[28] = 0xFF;
                        bmp[29] = 0xFF;
                        return bmp;
                    }},
        FailureCase{"bmp_cut_short",
                    [] {
                        Bytes bmp = writtenByQt(quadrants(), "BMP");
                        // The headers survive and still promise 32 rows: of 54 + 32 × 96 = 3126
                        // bytes 1563 are left, not quite 16 rows.
                        bmp.resize(bmp.size() / 2);
                        return bmp;
                    }},
        FailureCase{"gif_60000_square", [] { return gifOfScreen(60000, 60000); }},
        FailureCase{"pcx_cut_short", [] { return pcx(5, 8, 1, 4, 4, 4, {0xC8, 0x01}, palette); }},
        FailureCase{"pcx_header_only", [] { return pcx(3, 1, 1, 8, 1, 2, {}); }},
        FailureCase{"pcx_without_palette", [] { return pcx(5, 8, 1, 2, 1, 2, {0x01, 0x02}); }},
        FailureCase{"pcx_run_without_value",
                    [] { return pcx(5, 8, 1, 2, 1, 2, {0x01, 0xC1}, palette); }},
        FailureCase{"pcx_line_shorter_than_width", [] { return pcx(5, 8, 1, 4, 1, 2, {0xC4, 0x01}, palette); }},
        FailureCase{"pcx_sixteen_colour_planes", [] { return pcx(3, 1, 4, 8, 1, 1, {0xC4, 0x01}); }},
        FailureCase{"pcx_40000_square", [] { return pcx(5, 8, 1, 40000, 40000, 40000, {0xC1, 0x01}, palette); }}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(DamagedPictures, NoSingleDamagedByteCrashesTheDecoders)
{
    const Bytes files[] = {
        jpegOf(quadrants(), false),
        jpegOf(quadrants(), true, true),
        writtenByQt(quadrants(), "BMP"),
        tinyGif(),
        writtenByQt(halfTransparent(), "ICO"),
        pcx(5, 8, 1, 3, 2, 4, {0x01, 0x02, 0xC1, 0xC5, 0x00, 0xC4, 0x03}, palette),
        pcx(5, 8, 3, 2, 1, 2, {0xC1, 0xFF, 0x10, 0x20, 0xC1, 0xF0, 0x30, 0x40}),
        pcx(3, 1, 1, 10, 2, 2, {0xA5, 0xC1, 0xC0, 0xC2, 0x00}),
    };
    for (const Bytes& file : files) {
        for (std::size_t at = 0; at < file.size(); ++at) {
            // Each byte is replaced in a fresh copy of the file, so exactly one position differs
            // at a time.
            for (const std::uint8_t value : {0x00, 0x7F, 0xC3, 0xFF}) {
                const QImage decoded = decodePicture(withByteAt(file, at, value));
                if (!decoded.isNull()) {
                    // Both outcomes are allowed, but damage to a size field must not get a picture
                    // past the limits, and callers may count on one of the two formats.
                    ASSERT_TRUE(pictureSizeAllowed(decoded.width(), decoded.height()));
                    ASSERT_TRUE(decoded.format() == QImage::Format_RGB32 ||
                                decoded.format() == QImage::Format_ARGB32_Premultiplied);
                }
            }
        }
    }
}

TEST(PictureSizeLimits, SidesAndPixelCountBounded)
{
    struct Case {
        qint64 width, height;
        bool allowed;
    };
    // 7680 x 4321 is one row over the pixel count, with both sides in range. The cases with
    // maxPictureSide + 1 have few pixels, so they are refused for the side alone.
    for (const Case c : {Case{1, 1, true}, Case{3840, 2160, true}, Case{7680, 4320, true},
                         Case{4320, 7680, true}, Case{7680, 4321, false}, Case{maxPictureSide + 1, 1, false},
                         Case{1, maxPictureSide + 1, false}, Case{0, 10, false}, Case{10, -1, false},
                         Case{60000, 60000, false}}) {
        EXPECT_EQ(pictureSizeAllowed(c.width, c.height), c.allowed) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace zaq
