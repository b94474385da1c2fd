#include "format/packed_block.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "tests/support/hostile_recordings.h"
#include "tests/support/pictures.h"
#include "tests/support/test_data.h"

namespace zaq {
namespace {

using test::bytesOf;
using test::randomBytes;

using test::FourGiB;

Bytes withLengthField(Bytes block, std::uint32_t length)
{
    for (int i = 0; i < 4; ++i) {
        block[4 + i] = std::uint8_t(length >> (8 * i));
    }
    return block;
}

// A packed block made by zlib itself rather than by packBlock: any correct writer's blocks read.
Bytes zlibBlock(const Bytes& data, int level)
{
    uLongf size = compressBound(uLong(data.size()));
    Bytes block(8 + size);
    EXPECT_EQ(compress2(block.data() + 8, &size, data.data(), uLong(data.size()), level), Z_OK);
    block.resize(8 + size);
    const Bytes header = {0x0D, 0x0F, 0x3E, 0x03};
    std::copy(header.begin(), header.end(), block.begin());
    return withLengthField(block, std::uint32_t(data.size()));
}

Bytes compressible(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = std::uint8_t((i / 97) % 7);
    }
    return bytes;
}

TEST(PackBlock, EmptyDataIsTheBareHeader)
{
    const Bytes block = packBlock({});
    EXPECT_EQ(block, (Bytes{0x0D, 0x0F, 0x3E, 0x03, 0, 0, 0, 0}));
    const std::optional<Bytes> back = tryUnpackBlock(block);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->empty());
}

TEST(PackBlock, WritesHeaderLengthAndAZlibStreamAtLevelSix)
{
    const Bytes block = packBlock(bytesOf("abc"));
    ASSERT_GE(block.size(), 10u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 10),
              (Bytes{0x0D, 0x0F, 0x3E, 0x03, 3, 0, 0, 0, 0x78, 0x9C}));
    EXPECT_EQ(unpackBlock(block), bytesOf("abc"));

    // The stream is a plain RFC 1950 stream that zlib's own one-call decompression reads.
    const Bytes data = randomBytes(5000);
    const Bytes packed = packBlock(data);
    Bytes plain(data.size());
    uLongf size = uLongf(plain.size());
    ASSERT_EQ(uncompress(plain.data(), &size, packed.data() + 8, uLong(packed.size() - 8)), Z_OK);
    EXPECT_EQ(plain, data);
}

TEST(PackBlock, RoundTripsDataOfEveryShape)
{
    const std::vector<Bytes> cases = {
        bytesOf("x"),
        randomBytes(1000),
        randomBytes(300000, 7),     // incompressible, like a JPEG
        compressible(3000000),      // shrinks a lot, so the unpacking room must grow
        Bytes(2000000, 0),          // close to deflate's largest ratio
    };
    for (const Bytes& data : cases) {
        const Bytes block = packBlock(data);
        ASSERT_FALSE(block.empty()) << data.size();
        EXPECT_EQ(unpackBlock(block), data) << data.size();
        EXPECT_EQ(unpackBlock(zlibBlock(data, 9)), data) << data.size();
    }
}

// The tick's packing of its picture: stored where deflate would not shrink it, still a zlib
// stream that plain zlib reads, and never more than 0.5 % larger than level 6 makes it.
TEST(PackBlock, APictureIsPackedAsAnyReaderUnpacksIt)
{
    const std::vector<Bytes> cases = {
        {},
        bytesOf("x"),
        randomBytes(300000, 7),  // incompressible, stored
        randomBytes(65535 * 3, 8),  // ends on a stored block's end
        compressible(3000000),
        test::makeJpeg(test::texturedPixels(1024, 768, 5), {.quality = 75, .optimizeCoding = true, .smoothing = 30}),
    };
    for (const Bytes& data : cases) {
        SCOPED_TRACE(data.size());
        const Bytes block = packPictureBlock(data);
        const Bytes levelSix = packBlock(data);
        ASSERT_GE(block.size(), 8u);
        EXPECT_EQ(Bytes(block.begin(), block.begin() + 8), Bytes(levelSix.begin(), levelSix.begin() + 8));
        EXPECT_LE(block.size(), levelSix.size() + levelSix.size() / 200);
        if (data.empty()) {
            EXPECT_EQ(block.size(), 8u);
            continue;
        }
        EXPECT_EQ(block[8], 0x78);
        EXPECT_EQ(block[9], 0x9C);
        Bytes plain(data.size() + 1);
        uLongf size = uLongf(plain.size());
        ASSERT_EQ(uncompress(plain.data(), &size, block.data() + 8, uLong(block.size() - 8)), Z_OK);
        plain.resize(size);
        EXPECT_EQ(plain, data);
        EXPECT_EQ(unpackBlock(block), data);
    }
}

TEST(UnpackBlock, UnreadableBlocksGiveNothing)
{
    const Bytes good = packBlock(randomBytes(1000));
    ASSERT_GT(good.size(), 30u);
    Bytes badAdler = good;
    badAdler.back() ^= 0x01;
    Bytes badMagic = good;
    badMagic[0] = 0x0E;
    Bytes corrupt = good;
    corrupt[20] ^= 0xFF;
    corrupt[21] ^= 0xFF;
    // A stream that asks for a preset dictionary (FDICT set; header check still valid).
    const Bytes dictionary = {0x0D, 0x0F, 0x3E, 0x03, 3, 0, 0, 0, 0x78, 0xBB, 0, 0, 0, 1, 0x4B, 0x04, 0};

    const struct {
        const char* name;
        Bytes block;
    } cases[] = {
        {"empty", {}},
        {"seven bytes", {0x0D, 0x0F, 0x3E, 0x03, 0, 0, 0}},
        {"wrong magic", badMagic},
        {"eight other bytes", bytesOf("ABCDEFGH")},
        {"length but no stream", {0x0D, 0x0F, 0x3E, 0x03, 3, 0, 0, 0}},
        {"stream cut short", Bytes(good.begin(), good.end() - 5)},
        {"stream cut to its header", Bytes(good.begin(), good.begin() + 10)},
        {"altered Adler-32", badAdler},
        {"corrupt deflate data", corrupt},
        {"preset dictionary", dictionary},
        {"garbage after the header", withLengthField(randomBytes(64), 10)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tryUnpackBlock(c.block), std::nullopt) << c.name;
        EXPECT_TRUE(unpackBlock(c.block).empty()) << c.name;
    }
}

TEST(UnpackBlock, StatedLengthOnlyBoundsTheOutput)
{
    const Bytes data = randomBytes(1000, 3);
    const Bytes block = packBlock(data);
    const struct {
        std::uint32_t field;
        bool readable;
    } cases[] = {
        {0, false},           // only an empty output fits 2 x 0
        {399, false}, {400, false}, {499, false},
        {500, true},          // exactly twice
        {600, true}, {1000, true}, {5000, true},
        {0x3FFFFFFF, true}, {0x40000000, true}, {0x7FFFFFFF, true},
        {0x80000001, true}, {0xFFFFFFF0, true}, {0xFFFFFFFF, true},
    };
    for (const auto& c : cases) {
        const std::optional<Bytes> out = tryUnpackBlock(withLengthField(block, c.field));
        EXPECT_EQ(out.has_value(), c.readable) << c.field;
        if (c.readable && out) {
            EXPECT_EQ(*out, data) << c.field;
        }
        EXPECT_EQ(unpackBlock(withLengthField(block, c.field)), c.readable ? data : Bytes()) << c.field;
    }
}

TEST(UnpackBlock, OutputThatFillsExactlyTwiceTheStatedLengthIsKept)
{
    // Large enough that the room grows in steps and the last step lands on 2 x the field.
    for (const Bytes& data : {randomBytes(200000, 5), compressible(4000000)}) {
        const Bytes block = packBlock(data);
        const auto half = std::uint32_t(data.size() / 2);
        EXPECT_EQ(unpackBlock(withLengthField(block, half)), data) << data.size();
        EXPECT_TRUE(unpackBlock(withLengthField(block, half - 1)).empty()) << data.size();
    }
}

TEST(UnpackBlock, BytesAfterTheStreamAreIgnored)
{
    const Bytes data = randomBytes(777);
    Bytes block = packBlock(data);
    const Bytes tail = randomBytes(100, 9);
    block.insert(block.end(), tail.begin(), tail.end());
    EXPECT_EQ(unpackBlock(block), data);
}

TEST(UnpackBlock, StatedLengthOfZeroOverAStreamGivesNothing)
{
    const Bytes block = withLengthField(packBlock(bytesOf("not empty")), 0);
    EXPECT_TRUE(unpackBlock(block).empty());
    // A stream of no bytes behind a zero length is an empty block, not a damaged one.
    EXPECT_EQ(tryUnpackBlock(zlibBlock({}, 6)), std::optional<Bytes>(Bytes()));
}

TEST(UnpackBlock, AHugeStatedLengthReservesNothingForIt)
{
    const Bytes data = randomBytes(2000);
    for (const std::uint32_t field : {0x40000000u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
        const Bytes block = withLengthField(packBlock(data), field);
        std::size_t largest = 0;
        Bytes out;
        {
            test::AllocationProbe probe;
            out = unpackBlock(block);
            largest = probe.largest();
        }
        EXPECT_EQ(out, data) << field;
        EXPECT_GE(largest, data.size()) << field;  // the probe saw the output's allocation
        EXPECT_LT(largest, std::size_t(1) << 20) << field;
    }
    // A bomb of zeros behind a small field is refused once it passes twice the field, long before
    // its full size is ever held.
    const Bytes bomb = withLengthField(packBlock(Bytes(64u << 20, 0)), 1000);
    test::AllocationProbe probe;
    EXPECT_TRUE(unpackBlock(bomb).empty());
    EXPECT_LT(probe.largest(), std::size_t(1) << 20);
}

TEST(UnpackBlock, NoBlockUnpacksBeyondTheMostOutputAllowed)
{
    // The default limit is the machine's memory; a bomb whose field claims its true size is held
    // back by the limit alone, on either way of inflating (one pass, or step by step).
    const Bytes zeros(1u << 20, 0);
    const Bytes noise = randomBytes(4000);
    for (const Bytes* data : {&zeros, &noise}) {
        const Bytes block = packBlock(*data);
        EXPECT_EQ(tryUnpackBlock(block, data->size()), *data);
        EXPECT_EQ(tryUnpackBlock(block, data->size() / 2), std::nullopt);
    }
    const Bytes bomb = packBlock(zeros);
    test::AllocationProbe probe;
    EXPECT_EQ(tryUnpackBlock(bomb, 64 << 10), std::nullopt);
    EXPECT_LE(probe.largest(), std::size_t(64) << 10);
    EXPECT_GT(physicalMemoryBytes(), std::uint64_t(1) << 26);
}

TEST(UnpackBlock, SaysWhenOnlyTheLimitStoodInTheWay)
{
    // A gigabyte of zeros, stated or hidden behind a field of 0 (4 GiB modulo 2^32): beyond a
    // limit of 1 MiB, found without ever holding more than a small window.
    const Bytes gigabyte = test::blockWithStream(1u << 30, test::repeatedStream({}, Bytes(1 << 20, 0), 1024));
    const Bytes fourGiB = test::blockWithStream(0, test::repeatedStream({}, Bytes(1 << 20, 0), 4096));
    for (const Bytes* bomb : {&gigabyte, &fourGiB}) {
        bool tooLarge = false;
        test::AllocationProbe probe;
        EXPECT_EQ(tryUnpackBlock(*bomb, 1 << 20, tooLarge), std::nullopt);
        EXPECT_TRUE(tooLarge);
        EXPECT_LE(probe.largest(), std::size_t(64) << 10);
    }
    const Bytes data = randomBytes(5000, 4);
    Bytes damaged = packBlock(data);
    damaged[damaged.size() / 2] ^= 0x40;
    const struct {
        const char* name;
        Bytes block;
        std::uint64_t most;
        bool readable, tooLarge;
    } cases[] = {
        {"within the limit", packBlock(data), 5000, true, false},
        {"one byte over", packBlock(data), 4999, false, true},
        {"over a stated length that allows it", withLengthField(packBlock(data), 0x7FFFFFFF), 4999, false, true},
        {"more than twice the field", withLengthField(packBlock(data), 100), 100, false, false},
        {"damaged", damaged, 1 << 20, false, false},
    };
    for (const auto& c : cases) {
        bool tooLarge = !c.tooLarge;
        EXPECT_EQ(tryUnpackBlock(c.block, c.most, tooLarge).has_value(), c.readable) << c.name;
        EXPECT_EQ(tooLarge, c.tooLarge) << c.name;
    }
}

// The start and length of a block judge it as unpacking it whole would, on either way (blocks
// to 16 MiB whole, larger ones counted through a window), and hold no more than the start.
TEST(UnpackBlockStart, JudgesAsTheWholeBlockWithoutHoldingIt)
{
    const Bytes small = randomBytes(5000, 8);
    const Bytes large(24u << 20, 7);
    Bytes damagedSmall = packBlock(small);
    damagedSmall[damagedSmall.size() / 2] ^= 0x40;
    Bytes damagedLarge = packBlock(large);
    damagedLarge[damagedLarge.size() - 2] ^= 0x01;  // its checksum
    const Bytes cutLarge(damagedLarge.begin(), damagedLarge.end() - 20);
    const Bytes hidden = test::blockWithStream(0, test::repeatedStream({}, Bytes(1 << 20, 0), 32));
    const struct {
        const char* name;
        Bytes block;
        std::uint64_t most;
    } cases[] = {
        {"small", packBlock(small), 1 << 20},
        {"empty", packBlock({}), 1 << 20},
        {"large", packBlock(large), 32u << 20},
        {"large, beyond the limit", packBlock(large), 20u << 20},
        {"small, more than stated", withLengthField(packBlock(small), 3000), 1 << 20},
        {"large, more than stated", withLengthField(packBlock(large), 15u << 20), 32u << 20},
        {"small, more than twice the field", withLengthField(packBlock(small), 100), 1 << 20},
        {"field of 0 over 32 MiB", hidden, 64u << 20},
        {"small, damaged", damagedSmall, 1 << 20},
        {"large, damaged checksum", damagedLarge, 32u << 20},
        {"large, cut off", cutLarge, 32u << 20},
        {"not a block", bytesOf("not a packed block"), 1 << 20},
    };
    for (const auto& c : cases) {
        bool wholeTooLarge = false;
        const std::optional<Bytes> whole = tryUnpackBlock(c.block, c.most, wholeTooLarge);
        bool tooLarge = !wholeTooLarge;
        std::optional<UnpackedStart> start;
        std::size_t largest = 0;
        {
            test::AllocationProbe probe;
            start = tryUnpackBlockStart(c.block, 1000, c.most, tooLarge);
            largest = probe.largest();
        }
        EXPECT_EQ(start.has_value(), whole.has_value()) << c.name;
        EXPECT_EQ(tooLarge, wholeTooLarge) << c.name;
        if (start && whole) {
            EXPECT_EQ(start->length, whole->size()) << c.name;
            EXPECT_EQ(start->start, Bytes(whole->begin(), whole->begin() + std::min<std::size_t>(whole->size(), 1000)))
                << c.name;
        }
        // A large block's start is all that is held of it.
        EXPECT_LE(largest, whole && whole->size() > (16u << 20) ? 1000 : std::size_t(16) << 20) << c.name;
    }
}

TEST(UnpackBlockStart, InflatesOnlyTheFirstBytes)
{
    const Bytes data = randomBytes(100000, 6);
    const Bytes block = packBlock(data);
    EXPECT_EQ(unpackBlockStart(block, 6), Bytes(data.begin(), data.begin() + 6));
    EXPECT_EQ(unpackBlockStart(packBlock(bytesOf("abc")), 6), bytesOf("abc"));
    EXPECT_EQ(unpackBlockStart(packBlock({}), 6), Bytes());
    EXPECT_EQ(unpackBlockStart(bytesOf("not a block"), 6), std::nullopt);
    EXPECT_EQ(unpackBlockStart(Bytes(block.begin(), block.begin() + 8), 6), std::nullopt);
    Bytes badStart = block;
    badStart[8] ^= 0xFF;  // the zlib header
    EXPECT_EQ(unpackBlockStart(badStart, 6), std::nullopt);
    // A bomb is not unpacked beyond what is asked for.
    const Bytes bomb = test::blockWithStream(0, test::repeatedStream({}, Bytes(1 << 20, 0), 4096));
    test::AllocationProbe probe;
    EXPECT_EQ(unpackBlockStart(bomb, 6), Bytes(6, 0));
    EXPECT_LE(probe.largest(), std::size_t(64) << 10);
}

TEST(UnpackedLength, AcceptanceRule)
{
    const struct {
        std::uint32_t stated;
        std::uint64_t low, high;
        bool acceptable;
    } cases[] = {
        // One length: up to twice the field.
        {0, 0, 0, true},
        {0, 1, 1, false},
        {600, 1000, 1000, true},
        {500, 1000, 1000, true},
        {400, 1000, 1000, false},
        {0x40000000, 0x80000000, 0x80000000, true},     // 1 GiB: twice it needs 64 bits
        {0x80000000, FourGiB, FourGiB, true},
        {0xFFFFFFFF, 2 * FourGiB - 2, 2 * FourGiB - 2, true},
        // 4 GiB or more: the field holds the length modulo 2^32.
        {0, FourGiB, FourGiB, true},
        {5, FourGiB + 5, FourGiB + 5, true},
        {5, FourGiB + 6, FourGiB + 6, false},
        {5, FourGiB - 1, FourGiB - 1, false},
        {7, 3 * FourGiB + 7, 3 * FourGiB + 7, true},
        {0, 2 * FourGiB, 2 * FourGiB, true},
        {0xFFFFFFFF, 2 * FourGiB - 1, 2 * FourGiB - 1, true},
        {0x10, 2 * FourGiB + 0x11, 2 * FourGiB + 0x11, false},
        // Ranges: is some acceptable length still reachable?
        {5, 11, FourGiB + 4, false},
        {5, 11, FourGiB + 5, true},
        {5, 0, 3, true},
        {5, FourGiB + 6, 2 * FourGiB + 4, false},
        {5, FourGiB + 6, 2 * FourGiB + 5, true},
        {100, 300, 200, false},                         // empty range
        {0, ~std::uint64_t(0) - 5, ~std::uint64_t(0), false},   // no such length below 2^64
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unpackedLengthAcceptable(c.stated, c.low, c.high), c.acceptable)
            << c.stated << " [" << c.low << ", " << c.high << "]";
    }
}

TEST(PackedBlockHeader, RecognisesMagicWithLength)
{
    EXPECT_TRUE(hasPackedBlockHeader(packBlock({})));
    EXPECT_FALSE(hasPackedBlockHeader(Bytes{0x0D, 0x0F, 0x3E, 0x03, 0, 0, 0}));
    EXPECT_FALSE(hasPackedBlockHeader(bytesOf("\xFF\xD8\xFF\xE0 JFIF")));
}

}  // namespace
}  // namespace zaq
