/*
 * Checks the arithmetic that fits a picture into an area, then the widget that paints with it. The
 * drawing tests set up a fresh canvas, give it the bytes of a picture file, and compare a rendered
 * shot with colours worked out by hand. Taking the shot is what makes the canvas paint, and the
 * paint is what decodes, so the place of each shot among the setter calls matters. The decoding
 * tests count decodes around those shots to pin down when bytes are tried, reused or dropped.
 */
#include "canvas/picture_canvas.h"

#include <climits>
#include <cstdlib>
#include <functional>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/support/qt_pictures.h"

namespace zaq {
namespace {

using test::jpegOf;
using test::shotOf;
using test::solidPicture;
using test::writtenByQt;

// ---- geometry ------------------------------------------------------------------------------

struct FitCase {
    // The area comes first, then the picture. The expected rectangle is relative to the area's own
    // corner, so a border plays no part here.
    int areaWidth, areaHeight, pictureWidth, pictureHeight;
    QRect drawn;
};

// Sizes round down and offsets come from two separate halvings. For 1920x1080 in 336x168 the width
// is 168 * 1920 / 1080 = 298 and x is (336 - 298) / 2 = 19. The sliver tells the two-step sum from
// a single one: (10 - 1) / 2 = 4 for the natural height plus (1 - 0) / 2 = 0 for the shrinkage
// gives y = 4, where halving 10 - 0 at once would give 5.
TEST(FitCentredTest, PlacesAndScalesAsTheStepsSay)
{
    const FitCase cases[] = {
        {512, 512, 200, 100, {156, 206, 200, 100}},    // fits: natural size, centred
        {512, 512, 1024, 768, {0, 64, 512, 384}},      // larger both ways
        {400, 300, 800, 100, {0, 125, 400, 50}},       // wider than the area but shorter
        {400, 300, 100, 600, {175, 0, 50, 300}},       // taller but narrower: both halvings add up
        {336, 168, 1920, 1080, {19, 0, 298, 168}},     // the recorder's preview of a 1080p screen
        {336, 168, 3840, 2160, {19, 0, 298, 168}},
        {1918, 1046, 3840, 2160, {29, 0, 1859, 1046}},
        {100, 100, 100, 100, {0, 0, 100, 100}},        // exactly fits
        {101, 100, 100, 99, {0, 0, 100, 99}},          // halvings truncate: 1 / 2 is 0
        {7, 5, 3, 2, {2, 1, 3, 2}},
        {10, 10, 1000, 1, {0, 4, 10, 0}},              // a sliver scales down to nothing high
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(fitCentred(c.areaWidth, c.areaHeight, c.pictureWidth, c.pictureHeight), c.drawn)
            << c.areaWidth << "x" << c.areaHeight << " with " << c.pictureWidth << "x" << c.pictureHeight;
    }
}

// Zero and negative sizes on either side must give an empty rectangle. A width of -2 is what
// remains of a zero-sized widget once one pixel of border is taken from each side.
TEST(FitCentredTest, EmptyAreaOrPictureGivesNothingToDraw)
{
    const FitCase cases[] = {
        {0, 0, 1920, 1080, {}},  // a minimised window
        {0, 300, 800, 100, {}},
        {400, 0, 800, 100, {}},
        {-2, -2, 1920, 1080, {}},
        {400, 300, 0, 0, {}},
        {400, 300, 10, -1, {}},
    };
    for (const FitCase& c : cases) {
        // Only emptiness is required, so the position of the result is left open and the `drawn`
        // member of these cases is not read.
        EXPECT_TRUE(fitCentred(c.areaWidth, c.areaHeight, c.pictureWidth, c.pictureHeight).isEmpty())
            << c.areaWidth << "x" << c.areaHeight << " with " << c.pictureWidth << "x" << c.pictureHeight;
    }
}

// ---- state ---------------------------------------------------------------------------------

TEST(PictureCanvasTest, PictureModeIsClamped)
{
    // Pairs of the value written and the value read back. Anything above 2 becomes 2 and anything
    // below 0 becomes 0, with the ends of the int range included to catch arithmetic that
    // overflows.
    const std::pair<int, int> cases[] = {{10, 2}, {3, 2}, {2, 2},  {1, 1},         {0, 0},
                                         {-1, 0}, {INT_MAX, 2}, {INT_MIN, 0}};
    PictureCanvas canvas;
    EXPECT_EQ(canvas.pictureMode(), TopLeft);
    // One canvas serves all the cases, so each value is also written over the result of the one
    // before.
    for (const auto& [written, stored] : cases) {
        canvas.setPictureMode(written);
        EXPECT_EQ(canvas.pictureMode(), stored) << written;
    }
}

TEST(PictureCanvasTest, StartsEmptyOnTheButtonFaceWithoutBorder)
{
    PictureCanvas canvas;
    canvas.resize(20, 10);
    EXPECT_TRUE(canvas.picture().empty());
    EXPECT_FALSE(canvas.hasBorder());
    EXPECT_EQ(canvas.backgroundColour(), canvas.palette().color(QPalette::Button));
    // Painted without an erase first, so that changing pictures does not flash.
    EXPECT_TRUE(canvas.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(canvas.autoFillBackground());
    QImage expected(20, 10, QImage::Format_RGB32);
    expected.fill(canvas.palette().color(QPalette::Button));
    // With no erase before painting, the paint itself has to cover every pixel even when there is
    // no picture. The whole image is compared for that reason.
    EXPECT_EQ(shotOf(canvas), expected);
}

TEST(PictureCanvasTest, LeftDoubleClickIsReported)
{
    PictureCanvas canvas;
    canvas.resize(50, 50);
    QSignalSpy doubleClicks(&canvas, &PictureCanvas::doubleClicked);
    QTest::mouseDClick(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // The spy adds up over the whole test, so the count staying at 1 after the second double click
    // shows that the right button emitted nothing.
    EXPECT_EQ(doubleClicks.count(), 1);
    QTest::mouseDClick(&canvas, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(doubleClicks.count(), 1);
}

// ---- drawing -------------------------------------------------------------------------------

const QColor background(10, 20, 30);
const QColor grey128(128, 128, 128);
const QColor pictureColour(200, 50, 60);

// Checks every pixel of the shot: the picture colour inside `drawn`, the frame colour on the
// border, the background everywhere else.
void expectDrawn(PictureCanvas& canvas, const QRect& drawn, QColor colour, int tolerance = 0)
{
    const QImage shot = shotOf(canvas);
    // Without a border nothing falls outside this area and the frame colour is never expected.
    const QRect area = canvas.drawingArea();
    const QRgb frame = canvas.palette().color(QPalette::WindowText).rgb();
    int wrong = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb got = shot.pixel(x, y);
            const char* part = !area.contains(x, y) ? "border" : drawn.contains(x, y) ? "picture" : "background";
            const QRgb want = !area.contains(x, y) ? frame : drawn.contains(x, y) ? colour.rgb() : background.rgb();
            // The tolerance covers the picture alone; frame and background must match exactly even
            // around a lossy JPEG.
            const int allowed = drawn.contains(x, y) ? tolerance : 0;
            const bool right = std::abs(qRed(got) - qRed(want)) <= allowed &&
                               std::abs(qGreen(got) - qGreen(want)) <= allowed &&
                               std::abs(qBlue(got) - qBlue(want)) <= allowed;
            // Only the first five wrong pixels are reported, so a misplaced picture does not flood
            // the log with thousands of lines. The failures are non-fatal and the scan runs to the
            // end.
            if (!right && ++wrong <= 5) {
                ADD_FAILURE() << part << " at " << x << "," << y << ": " << std::hex << got << " instead of " << want;
            }
        }
    }
}

struct DrawCase {
    const char* name;
    QSize canvas;
    bool border;
    QSize picture;
    QRect drawn;  // in widget coordinates
};

// GoogleTest finds this by argument type and prints the case name, where it would otherwise dump
// the raw bytes of the struct.
void PrintTo(const DrawCase& c, std::ostream* out)
{
    *out << c.name;
}

class FitCentredDrawingTest : public testing::TestWithParam<DrawCase> {};

TEST_P(FitCentredDrawingTest, PictureInTheFittedRectangleBackgroundAroundIt)
{
    const DrawCase& c = GetParam();
    PictureCanvas canvas;
    canvas.resize(c.canvas);
    canvas.setBorder(c.border);
    canvas.setBackgroundColour(background);
    // 10 is clamped to 2 and has to draw fitted, so this covers an out-of-range mode through to
    // the pixels.
    canvas.setPictureMode(10);
    // BMP keeps colours exactly and one solid colour survives any scaling unchanged, which is why
    // no tolerance is needed.
    canvas.setPicture(writtenByQt(solidPicture(c.picture.width(), c.picture.height(), pictureColour), "BMP"));
    expectDrawn(canvas, c.drawn, pictureColour);
}

// With a border the fitted rectangle shifts by one pixel. A 402x302 canvas leaves 400x300, where
// 800x100 fits at 0,125 and so appears at 1,126. The names become part of the test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FitCentredDrawingTest,
    testing::Values(DrawCase{"natural_size", {512, 512}, false, {200, 100}, {156, 206, 200, 100}},
                    DrawCase{"scaled_down", {512, 512}, false, {1024, 768}, {0, 64, 512, 384}},
                    DrawCase{"recorder_preview", {336, 168}, false, {1920, 1080}, {19, 0, 298, 168}},
                    // The player's canvas: the drawing area is inside the one-pixel border.
                    DrawCase{"inside_border", {402, 302}, true, {800, 100}, {1, 126, 400, 50}},
                    DrawCase{"inside_border_natural", {12, 12}, true, {4, 6}, {4, 3, 4, 6}}),
    [](const testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

TEST(PictureCanvasDrawingTest, GreyAndColourJpegScaleTheSameWay)
{
    for (const bool grey : {false, true}) {
        PictureCanvas canvas;
        canvas.resize(322, 322);
        canvas.setBorder(true);
        canvas.setBackgroundColour(background);
        canvas.setPictureMode(FitCentred);
        // The border leaves 320x320, so 640x480 halves to 320x240 with (320 - 240) / 2 = 40 rows
        // above it, plus one for the border.
        canvas.setPicture(jpegOf(solidPicture(640, 480, pictureColour), grey));
        // qGray weighs the channels as (11 * 200 + 16 * 50 + 5 * 60) / 32 = 103. The tolerance of
        // 3 allows for JPEG loss.
        const int level = qGray(pictureColour.rgb());
        expectDrawn(canvas, {1, 41, 320, 240}, grey ? QColor(level, level, level) : pictureColour, 3);
    }
}

// A 3 × 2 GIF: red, lime, blue over black, yellow, white.
QRgb gifPixel(int x, int y)
{
    static const QRgb pixels[2][3] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)},
                                      {qRgb(0, 0, 0), qRgb(255, 255, 0), qRgb(255, 255, 255)}};
    return pixels[y][x];
}

TEST(PictureCanvasDrawingTest, TopLeftAndTiledDrawAtNaturalSize)
{
    struct Case {
        int mode;
        bool border;
        // Counting from the drawing area's corner means that with a border the first tile must
        // start inside the frame, not under it.
        std::function<QRgb(int, int)> expected;  // in drawing-area coordinates
    };
    const Case cases[] = {
        {TopLeft, false, [](int x, int y) { return x < 3 && y < 2 ? gifPixel(x, y) : background.rgb(); }},
        {TopLeft, true, [](int x, int y) { return x < 3 && y < 2 ? gifPixel(x, y) : background.rgb(); }},
        {Tiled, false, [](int x, int y) { return gifPixel(x % 3, y % 2); }},
        {Tiled, true, [](int x, int y) { return gifPixel(x % 3, y % 2); }},
    };
    for (const Case& c : cases) {
        PictureCanvas canvas;
        // 8x5 is no multiple of 3x2, so tiles are cut at the right and bottom edges: the last
        // column is 7 % 3 = 1, lime or yellow.
        canvas.resize(8, 5);
        canvas.setBorder(c.border);
        canvas.setBackgroundColour(background);
        canvas.setPictureMode(c.mode);
        canvas.setPicture(test::tinyGif());
        const QImage shot = shotOf(canvas);
        const QRect area = canvas.drawingArea();
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                // Fatal on purpose of brevity: the first mismatch ends the test, including the
                // remaining cases.
                ASSERT_EQ(shot.pixel(area.x() + x, area.y() + y), c.expected(x, y))
                    << "mode " << c.mode << " border " << c.border << " at " << x << "," << y;
            }
        }
    }
}

TEST(PictureCanvasDrawingTest, TopLeftCropsAPictureLargerThanTheArea)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::green);
    // The temporary painter is destroyed at the end of the statement, which finishes the painting
    // before the image is encoded. Only the 20x10 corner that should be visible has the picture
    // colour, so scaling or centring would bring green into view.
    QPainter(&picture).fillRect(0, 0, 20, 10, pictureColour);
    PictureCanvas canvas;
    canvas.resize(20, 10);
    canvas.setPictureMode(TopLeft);
    canvas.setPicture(writtenByQt(picture, "BMP"));
    expectDrawn(canvas, {0, 0, 20, 10}, pictureColour);
}

TEST(PictureCanvasDrawingTest, TransparentPartsShowTheBackground)
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    // Only the left half is opaque. The 16x16 icon sits at 7,2 in the 30x20 canvas, so columns 15
    // to 22 belong to the icon but must show the background.
    QPainter(&icon).fillRect(0, 0, 8, 16, pictureColour);
    PictureCanvas canvas;
    canvas.resize(30, 20);
    canvas.setBackgroundColour(background);
    canvas.setPictureMode(FitCentred);
    canvas.setPicture(writtenByQt(icon, "ICO"));
    expectDrawn(canvas, {7, 2, 8, 16}, pictureColour);
}

TEST(PictureCanvasDrawingTest, ShrinksByAveragingNotBySampling)
{
    // One-pixel black and white checks shrunk four times: every drawn pixel is the mean grey.
    // Sampling without averaging would give black, white or a moiré.
    QImage checks(400, 400, QImage::Format_RGB32);
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 400; ++x) {
            checks.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    }
    PictureCanvas canvas;
    canvas.resize(100, 100);
    canvas.setPictureMode(FitCentred);
    canvas.setPicture(writtenByQt(checks, "BMP"));
    const QImage shot = shotOf(canvas);
    int worst = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            worst = std::max(worst, std::abs(qGray(shot.pixel(x, y)) - 128));
        }
    }
    // Each drawn pixel stands for a 4x4 block of eight black and eight white pixels, a mean of
    // 127.5. Black or white would be off by at least 127, so a margin of 8 leaves room for the
    // scaler's filter without letting sampling pass.
    EXPECT_LE(worst, 8);
}

// ---- decoding once -------------------------------------------------------------------------

TEST(PictureCanvasDecodingTest, DecodedOnceAtTheFirstPaintThenReused)
{
    const Bytes bmp = writtenByQt(solidPicture(64, 32, pictureColour), "BMP");
    PictureCanvas canvas;
    canvas.resize(40, 40);
    canvas.setBackgroundColour(background);
    canvas.setPictureMode(FitCentred);
    canvas.setPicture(bmp);
    EXPECT_EQ(canvas.decodeCount(), 0);  // nothing decoded when written
    EXPECT_EQ(canvas.picture(), bmp);
    expectDrawn(canvas, {0, 10, 40, 20}, pictureColour);
    EXPECT_EQ(canvas.decodeCount(), 1);
    // Repaints and resizes reuse the decoded picture and only redo the scaling.
    expectDrawn(canvas, {0, 10, 40, 20}, pictureColour);
    canvas.resize(20, 30);
    expectDrawn(canvas, {0, 10, 20, 10}, pictureColour);
    canvas.resize(100, 100);
    // Growing again brings back the natural 64x32 at (100 - 64) / 2 = 18 and (100 - 32) / 2 = 34,
    // without enlarging it to fill the canvas.
    expectDrawn(canvas, {18, 34, 64, 32}, pictureColour);
    EXPECT_EQ(canvas.decodeCount(), 1);
    EXPECT_EQ(canvas.picture(), bmp);
}

TEST(PictureCanvasDecodingTest, PictureReplacedBeforeAnyPaintIsNeverDecoded)
{
    PictureCanvas canvas;
    canvas.resize(30, 30);
    canvas.setBackgroundColour(background);
    canvas.setPictureMode(FitCentred);
    canvas.setPicture(writtenByQt(solidPicture(10, 10, Qt::green), "BMP"));
    // No shot is taken between the two writes. Had the green picture been decoded as well, the
    // count below would be 2.
    canvas.setPicture(writtenByQt(solidPicture(10, 10, pictureColour), "BMP"));
    expectDrawn(canvas, {10, 10, 10, 10}, pictureColour);
    EXPECT_EQ(canvas.decodeCount(), 1);
}

TEST(PictureCanvasDecodingTest, EmptyPictureShowsTheBackgroundWithoutDecoding)
{
    PictureCanvas canvas;
    canvas.resize(30, 30);
    canvas.setBackgroundColour(background);
    canvas.setPictureMode(FitCentred);
    canvas.setPicture(writtenByQt(solidPicture(10, 10, pictureColour), "BMP"));
    expectDrawn(canvas, {10, 10, 10, 10}, pictureColour);
    canvas.setPicture({});
    expectDrawn(canvas, {}, pictureColour);
    // The one decode belongs to the first picture; painting with no bytes adds none.
    EXPECT_EQ(canvas.decodeCount(), 1);
    EXPECT_TRUE(canvas.picture().empty());
}

struct BadPicture {
    const char* name;
    // A function instead of ready bytes, so the file is built inside the test that uses it.
    std::function<Bytes()> file;
};

void PrintTo(const BadPicture& c, std::ostream* out)
{
    *out << c.name;
}

class UndecodablePictureTest : public testing::TestWithParam<BadPicture> {};

TEST_P(UndecodablePictureTest, ShowsOnlyTheBackgroundAndIsDiscardedAtThePaint)
{
    const Bytes bytes = GetParam().file();
    PictureCanvas canvas;
    canvas.resize(52, 42);
    canvas.setBorder(true);
    canvas.setBackgroundColour(grey128);
    canvas.setPictureMode(FitCentred);
    canvas.setPicture(writtenByQt(solidPicture(10, 10, pictureColour), "BMP"));
    // Painting a good picture first brings the count to 1 and gives the canvas something decoded
    // that must not reappear once the bad bytes are written.
    shotOf(canvas);
    canvas.setPicture(bytes);
    EXPECT_EQ(canvas.picture(), bytes);  // kept until a paint tries it

    const QImage shot = shotOf(canvas);
    QImage expected(52, 42, QImage::Format_RGB32);
    expected.fill(canvas.palette().color(QPalette::WindowText));
    QPainter(&expected).fillRect(1, 1, 50, 40, grey128);
    EXPECT_EQ(shot, expected);
    EXPECT_TRUE(canvas.picture().empty());
    // The failed attempt counts as a decode too. Because the bytes are then dropped, the next
    // paint has nothing to try and the count stays at 2.
    EXPECT_EQ(canvas.decodeCount(), 2);
    shotOf(canvas);
    EXPECT_EQ(canvas.decodeCount(), 2);

    // The canvas goes on showing the next good picture.
    canvas.setPicture(writtenByQt(solidPicture(10, 10, pictureColour), "BMP"));
    // The 10x10 picture lies at 21,16 in widget coordinates, so this pixel is well inside it.
    EXPECT_EQ(shotOf(canvas).pixel(26, 21), pictureColour.rgb());
}

Bytes cutShortJpeg()
{
    Bytes jpeg = jpegOf(solidPicture(64, 64, pictureColour), false);
    // The start of the file stays intact and only the end is lost, so a decoder can get under way
    // before the data runs out. Such a partial picture must not be shown.
    jpeg.resize(jpeg.size() * 2 / 3);
    return jpeg;
}

Bytes hugeJpeg()
{
    // 60000 x 60000 is 3.6 billion pixels, or 14.4 GB at four bytes each, claimed by a file
    // holding data for only 16x16.
    return test::withJpegSize(jpegOf(solidPicture(16, 16, pictureColour), false), 60000, 60000);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, UndecodablePictureTest,
    testing::Values(BadPicture{"five_bytes", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x10}; }},
                    BadPicture{"jpeg_start_only", [] { return Bytes{0xFF, 0xD8, 0, 0, 0, 0}; }},
                    BadPicture{"not_a_picture", [] { return Bytes(100, 0x55); }},
                    BadPicture{"jpeg_cut_short", cutShortJpeg},
                    BadPicture{"jpeg_60000_square", hugeJpeg}),
    [](const testing::TestParamInfo<BadPicture>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zaq
