/*
 * Checks the in-memory screen picture, its conversion to a 24-bit BMP and the replaceable source
 * of grabs. Pictures are built from 0xRRGGBB numbers by makeScreenImage and turned into file bytes
 * by bmp24Of, while blankBmp24 supplies files whose header fields are read back. The installed
 * backend outlasts the calls that use it, so the test that installs one puts null back before it
 * ends.
 */
#include "runtime/screen_grab.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/pictures.h"

namespace zaq {
namespace {

using test::u16At;
using test::u32At;

TEST(ScreenImage, HoldsBlueGreenRedUnusedRowsTopFirst)
{
    const ScreenImage image = makeScreenImage(2, 2, {0x112233, 0x445566, 0x778899, 0xAABBCC});
    ASSERT_FALSE(image.empty());
    // Two pixels of four bytes each, with no padding: 2 × 4 = 8.
    EXPECT_EQ(image.stride, 8u);
    EXPECT_EQ(Bytes(image.row(0), image.row(0) + 8), (Bytes{0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44, 0}));
    EXPECT_EQ(Bytes(image.row(1), image.row(1) + 8), (Bytes{0x99, 0x88, 0x77, 0, 0xCC, 0xBB, 0xAA, 0}));
}

TEST(Bmp24Of, WritesTheHeaderAndBottomUpPaddedRows)
{
    // 3 × 2: rows of 9 pixel bytes padded to 12.
    const Bytes bmp = bmp24Of(makeScreenImage(3, 2, {0x112233, 0x445566, 0x778899,    // top row
                                                     0xAABBCC, 0xDDEEFF, 0x010203}));  // bottom row
    // The numbers in the header: 54 is the 14-byte file header plus the 40-byte picture header, 24
    // is two rows of 12, and 78 is their sum. The positive height of 2 means that the bottom row
    // comes first.
    const Bytes expected = {
        'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 24, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // resolutions and colour counts
        0xCC, 0xBB, 0xAA, 0xFF, 0xEE, 0xDD, 0x03, 0x02, 0x01, 0, 0, 0,  // bottom row first, BGR
        0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77, 0, 0, 0,
    };
    EXPECT_EQ(bmp, expected);
}

// Rows of a backend's own buffer may be longer than their pixels; every width around the four
// pixels that the row copy takes at a time.
TEST(Bmp24Of, ReadsRowsByTheirStride)
{
    // 1 and 3 leave only a remainder after groups of four, 4 and 8 leave none, and 5 and 13 have
    // both.
    for (int width : {1, 3, 4, 5, 8, 13}) {
        SCOPED_TRACE(width);
        std::vector<std::uint32_t> pixels;
        // The largest factor is 13 × 3 = 39 and 3 × 39 = 117 fits in a byte, so no channel carries
        // into the next and every pixel differs.
        for (int i = 0; i < width * 3; ++i) pixels.push_back(0x010203u * std::uint32_t(i + 1));
        const ScreenImage tight = makeScreenImage(width, 3, pixels);
        const std::size_t stride = tight.stride + 12;
        const std::shared_ptr<std::uint8_t[]> padded(new std::uint8_t[stride * 3]);
        // The extra 12 bytes of each row hold 0xEE, so a reader that ignored the stride would pick
        // them up and the two files would differ.
        std::memset(padded.get(), 0xEE, stride * 3);
        for (int y = 0; y < 3; ++y) std::memcpy(padded.get() + y * stride, tight.row(y), tight.stride);
        // The aliasing constructor shares ownership with `padded`, so the array is still freed as
        // an array.
        const ScreenImage loose{width, 3, stride, std::shared_ptr<const std::uint8_t>(padded, padded.get())};
        EXPECT_EQ(bmp24Of(loose), bmp24Of(tight));
    }
}

TEST(Bmp24Of, SizesFollowTheRowRule)
{
    // `row` is width × 3 rounded up to a multiple of four: 1366 × 3 = 4098 becomes 4100, while
    // 1920 × 3 = 5760 stays.
    const struct {
        int width, height;
        std::uint32_t row;
    } cases[] = {{1, 1, 4}, {4, 3, 12}, {1366, 768, 4100}, {1920, 1080, 5760}};
    for (const auto& c : cases) {
        const Bytes bmp = blankBmp24(c.width, c.height);
        ASSERT_EQ(bmp.size(), 54 + std::size_t{c.row} * c.height);
        EXPECT_EQ(bmp24RowLength(c.width), c.row);
        EXPECT_EQ(u32At(bmp, 2), bmp.size());
        EXPECT_EQ(u32At(bmp, 34), c.row * c.height);
        EXPECT_EQ(u32At(bmp, 18), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(u32At(bmp, 22), static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(u16At(bmp, 28), 24);
    }
    // 4100 × 768 + 54 = 3148854.
    EXPECT_EQ(u32At(blankBmp24(1366, 768), 2), 3148854u);
}

TEST(Bmp24Of, RefusesImpossibleSizes)
{
    EXPECT_TRUE(makeScreenImage(0, 1, {}).empty());
    EXPECT_TRUE(makeScreenImage(-1, -1, {1}).empty());
    EXPECT_TRUE(makeScreenImage(2, 2, {1, 2, 3}).empty());  // pixel count does not match
    EXPECT_TRUE(bmp24Of(ScreenImage{}).empty());
    EXPECT_TRUE(blankBmp24(40000, 40000).empty());     // over 4 GiB: the size fields cannot hold it
}

TEST(ScreenGrab, GoesThroughTheInstalledBackend)
{
    setScreenGrabBackend(nullptr);
    EXPECT_TRUE(grabScreen().empty());

    const ScreenImage first = makeScreenImage(1, 1, {0xFF0000});
    const ScreenImage second = makeScreenImage(2, 1, {0x00FF00, 0x0000FF});
    auto fake = std::make_unique<FakeScreenGrab>(std::vector<ScreenImage>{first, {}, second});
    // Ownership moves into the setter, so this pointer may be used only until the backend is
    // replaced below.
    FakeScreenGrab* fakeView = fake.get();
    setScreenGrabBackend(std::move(fake));
    EXPECT_EQ(screenGrabBackend(), fakeView);
    EXPECT_EQ(grabScreen().pixels, first.pixels);
    EXPECT_TRUE(grabScreen().empty());  // a failed grab
    EXPECT_EQ(grabScreen().pixels, second.pixels);
    EXPECT_EQ(grabScreen().pixels, second.pixels);  // the last one again
    // The failed grab counts too; the grab made before the fake was installed does not.
    EXPECT_EQ(fakeView->grabCount(), 4);
    setScreenGrabBackend(nullptr);

    // With no pictures at all there is no last one to repeat, so the grab is empty.
    FakeScreenGrab none({});
    EXPECT_TRUE(none.grab().empty());
}

}  // namespace
}  // namespace zaq
