/*
 * Checks how a picture's leading bytes are classified, against a table of starts and expected
 * kinds. Each row runs as a test of its own through the same body: the start alone, then, if it is
 * six bytes long, with more bytes behind it. Many rows differ from a neighbour in one field, so a
 * failing name points at the rule that broke.
 */
#include "encoder/picture_kind.h"

#include <gtest/gtest.h>

namespace zaq {
namespace {

struct KindCase {
    // Also becomes part of the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    Bytes start;
    PictureKind kind;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const KindCase& c, std::ostream* out)
{
    *out << c.name;
}

class PictureKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(PictureKindTest, RecognisedByTheFirstSixBytes)
{
    const KindCase& c = GetParam();
    EXPECT_EQ(recognisePicture(c.start), c.kind);
    // Shorter starts stay out: after five bytes, the first one appended would complete the six and
    // could change the answer.
    if (c.start.size() == 6) {
        // What follows the first six bytes never matters.
        Bytes longer = c.start;
        longer.insert(longer.end(), {0xFF, 0xD8, 'B', 'M', 0});
        EXPECT_EQ(recognisePicture(longer), c.kind);
    }
}

// Icon and cursor counts are little-endian in the last two bytes: 0, 1 means 256 images, 0, 0
// none.
INSTANTIATE_TEST_SUITE_P(
    Starts, PictureKindTest,
    testing::Values(
        KindCase{"empty", {}, PictureKind::Unknown},
        KindCase{"five_jpeg_bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, PictureKind::Unknown},
        KindCase{"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, PictureKind::Jpeg},
        KindCase{"jpeg_start_only", {0xFF, 0xD8, 0x00, 0x00, 0x00, 0x00}, PictureKind::Jpeg},
        KindCase{"bmp", {'B', 'M', 0x36, 0x00, 0x00, 0x00}, PictureKind::Bmp},
        KindCase{"icon", {0, 0, 1, 0, 1, 0}, PictureKind::Icon},
        KindCase{"icon_count_in_high_byte", {0, 0, 1, 0, 0, 1}, PictureKind::Icon},
        KindCase{"icon_without_images", {0, 0, 1, 0, 0, 0}, PictureKind::Unknown},
        KindCase{"cursor", {0, 0, 2, 0, 3, 0}, PictureKind::Cursor},
        KindCase{"cursor_without_images", {0, 0, 2, 0, 0, 0}, PictureKind::Unknown},
        KindCase{"resource_type_3", {0, 0, 3, 0, 1, 0}, PictureKind::Unknown},
        KindCase{"reserved_not_zero", {0, 1, 1, 0, 1, 0}, PictureKind::Unknown},
        KindCase{"gif87a", {'G', 'I', 'F', '8', '7', 'a'}, PictureKind::Gif},
        KindCase{"gif89a", {'G', 'I', 'F', '8', '9', 'a'}, PictureKind::Gif},
        KindCase{"gif88a", {'G', 'I', 'F', '8', '8', 'a'}, PictureKind::Unknown},
        KindCase{"pcx_8bit_v5", {0x0A, 5, 1, 8, 0, 0}, PictureKind::Pcx},
        KindCase{"pcx_8bit_v0", {0x0A, 0, 1, 8, 0, 0}, PictureKind::Pcx},
        KindCase{"pcx_8bit_v6", {0x0A, 6, 1, 8, 0, 0}, PictureKind::Unknown},
        KindCase{"pcx_8bit_not_coded", {0x0A, 5, 0, 8, 0, 0}, PictureKind::Unknown},
        KindCase{"pcx_1bit_v3", {0x0A, 3, 1, 1, 0, 0}, PictureKind::Pcx},
        KindCase{"pcx_1bit_v5", {0x0A, 5, 1, 1, 0, 0}, PictureKind::Unknown},
        KindCase{"pcx_4bit", {0x0A, 5, 1, 4, 0, 0}, PictureKind::Unknown},
        KindCase{"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A}, PictureKind::Unknown}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zaq
