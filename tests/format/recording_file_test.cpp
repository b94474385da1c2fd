#include "format/recording_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/packed_block.h"
#include "tests/format/allocation_probe.h"
#include "tests/support/test_data.h"

namespace zaq {
namespace {

using test::bytesOf;
using test::randomBytes;

const Bytes S(FrameSeparator.begin(), FrameSeparator.end());

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

FrameList listOf(const std::vector<Bytes>& frames)
{
    FrameList list;
    for (const Bytes& f : frames) {
        list.append(ByteView(f));
    }
    return list;
}

std::vector<Bytes> elementsOf(const FrameList& list)
{
    std::vector<Bytes> out;
    for (std::size_t i = 1; i <= list.count(); ++i) {
        out.emplace_back(list.item(i).begin(), list.item(i).end());
    }
    return out;
}

// A packed frame that holds no separator bytes, like most real ones.
Bytes packedFrame(std::uint32_t seed)
{
    for (;;) {
        Bytes frame = packBlock(randomBytes(3000 + seed * 17, seed));
        if (std::search(frame.begin(), frame.end(), S.begin(), S.end()) == frame.end()) {
            return frame;
        }
        ++seed;
    }
}

TEST(SplitFrames, CutsAtEverySeparatorLeftToRight)
{
    const Bytes a = bytesOf("first"), b = bytesOf("second");
    const Bytes A1 = {0xA1};
    const struct {
        const char* name;
        Bytes joined;
        std::vector<Bytes> elements;
    } cases[] = {
        {"a", a, {a}},
        {"a S b", cat({a, S, b}), {a, b}},
        {"S a", cat({S, a}), {{}, a}},
        {"a S S b", cat({a, S, S, b}), {a, {}, b}},
        {"a S", cat({a, S}), {a}},
        {"S", S, {{}}},
        {"a S S", cat({a, S, S}), {a, {}}},
        {"empty", {}, {}},
        {"separator cut short at the end", cat({a, Bytes(S.begin(), S.end() - 1)}),
         {cat({a, Bytes(S.begin(), S.end() - 1)})}},
        {"lead byte before a separator", cat({a, A1, S, b}), {cat({a, A1}), b}},
        {"lead bytes only", Bytes(20, 0xA1), {Bytes(20, 0xA1)}},
        {"shorter than a separator", A1, {A1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(elementsOf(splitFrames(ByteView(c.joined))), c.elements) << c.name;
    }
}

TEST(JoinFrames, PutsASeparatorBetweenFrames)
{
    const Bytes a = bytesOf("A"), b = bytesOf("BB");
    const struct {
        const char* name;
        std::vector<Bytes> frames;
        Bytes joined;
    } cases[] = {
        {"none", {}, {}},
        {"one", {a}, a},
        {"one empty", {{}}, {}},
        {"three", {a, b, a}, cat({a, S, b, S, a})},
        {"empty in the middle", {a, {}, b}, cat({a, S, S, b})},
        {"empty at the end", {a, {}}, cat({a, S})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinFrames(listOf(c.frames)), c.joined) << c.name;
    }
}

TEST(Recording, EmptyListIsTheEightByteFile)
{
    const Bytes file = encodeRecording(FrameList());
    EXPECT_EQ(file, (Bytes{0x0D, 0x0F, 0x3E, 0x03, 0, 0, 0, 0}));
    EXPECT_EQ(decodeRecording(file).count(), 0u);
}

TEST(Recording, FramesComeBackInOrder)
{
    const std::vector<Bytes> one = {packedFrame(1)};
    EXPECT_EQ(unpackBlock(encodeRecording(listOf(one))), one[0]);

    const std::vector<Bytes> three = {packedFrame(2), packedFrame(3), packedFrame(4)};
    const Bytes file = encodeRecording(listOf(three));
    EXPECT_EQ(unpackBlock(file), cat({three[0], S, three[1], S, three[2]}));
    EXPECT_EQ(elementsOf(decodeRecording(file)), three);

    std::vector<Bytes> many;
    for (std::uint32_t i = 0; i < 200; ++i) {
        many.push_back(packedFrame(10 + i));
    }
    const FrameList decoded = decodeRecording(encodeRecording(listOf(many)));
    EXPECT_EQ(elementsOf(decoded), many);
    for (std::size_t i = 1; i <= decoded.count(); ++i) {
        EXPECT_EQ(unpackBlock(decoded.item(i)), randomBytes(3000 + (9 + i) * 17, std::uint32_t(9 + i)))
            << i;
    }
}

TEST(Recording, EmptyFramesSurviveExceptAtTheEnd)
{
    const Bytes a = packedFrame(20), b = packedFrame(21);
    EXPECT_EQ(elementsOf(decodeRecording(encodeRecording(listOf({a, {}, b})))),
              (std::vector<Bytes>{a, {}, b}));
    EXPECT_EQ(elementsOf(decodeRecording(encodeRecording(listOf({a, b, {}})))),
              (std::vector<Bytes>{a, b}));
}

TEST(Recording, FrameHoldingTheSeparatorComesBackInTwoPieces)
{
    const Bytes a = packedFrame(30), c = packedFrame(31);
    Bytes b = packedFrame(32);
    b.insert(b.begin() + long(b.size() / 2), S.begin(), S.end());
    const FrameList decoded = decodeRecording(encodeRecording(listOf({a, b, c})));
    ASSERT_EQ(decoded.count(), 4u);
    EXPECT_EQ(Bytes(decoded.item(1).begin(), decoded.item(1).end()), a);
    EXPECT_TRUE(unpackBlock(decoded.item(2)).empty());
    EXPECT_TRUE(unpackBlock(decoded.item(3)).empty());
    EXPECT_EQ(Bytes(decoded.item(4).begin(), decoded.item(4).end()), c);
}

TEST(Recording, UnreadableFilesGiveNoFrames)
{
    Bytes damaged = encodeRecording(listOf({packedFrame(40), packedFrame(41)}));
    damaged[damaged.size() / 2] ^= 0x5A;
    Bytes cut = encodeRecording(listOf({packedFrame(42)}));
    cut.resize(cut.size() - 10);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"no magic", bytesOf("\xFF\xD8\xFF\xE0 not a recording")},
        {"damaged", damaged},
        {"cut short", cut},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeRecording(c.file).count(), 0u) << c.name;
    }
}

TEST(Recording, EncodingWithoutTheMemoryToJoinGivesNothing)
{
    const FrameList list = listOf({packedFrame(60), packedFrame(61)});
    const test::AllocationProbe probe(joinFrames(list).size() - 1);
    EXPECT_TRUE(encodeRecording(list).empty());
}

TEST(SplitFrames, ABorrowedViewIsCopied)
{
    // The list does not depend on the caller's bytes.
    const Bytes a = packedFrame(50), b = packedFrame(51);
    Bytes joined = cat({a, S, b});
    const FrameList split = splitFrames(ByteView(joined));
    std::fill(joined.begin(), joined.end(), 0);
    EXPECT_EQ(elementsOf(split), (std::vector<Bytes>{a, b}));
}

}  // namespace
}  // namespace zaq
