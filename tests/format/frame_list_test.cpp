#include "format/frame_list.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/test_data.h"

namespace zaq {
namespace {

using test::bytesOf;

TEST(FrameList, PositionsRunFromOne)
{
    FrameList list;
    EXPECT_EQ(list.count(), 0u);
    list.append(ByteView(bytesOf("one")));
    list.append(Bytes());
    list.append(bytesOf("three"));
    ASSERT_EQ(list.count(), 3u);
    EXPECT_EQ(Bytes(list.item(1).begin(), list.item(1).end()), bytesOf("one"));
    EXPECT_TRUE(list.item(2).empty());
    EXPECT_EQ(Bytes(list.item(3).begin(), list.item(3).end()), bytesOf("three"));
    for (const std::size_t outside : {std::size_t(0), std::size_t(4), std::size_t(-1)}) {
        EXPECT_TRUE(list.item(outside).empty()) << outside;
    }
}

TEST(FrameList, AppendCopiesTheFrame)
{
    Bytes frame = bytesOf("frame");
    FrameList list;
    list.append(ByteView(frame));
    frame[0] = 'X';
    EXPECT_EQ(Bytes(list.item(1).begin(), list.item(1).end()), bytesOf("frame"));
}

TEST(FrameList, CopyIsASnapshotThatSharesFrames)
{
    FrameList list;
    list.append(bytesOf("a"));
    list.append(bytesOf("b"));
    const FrameList snapshot = list;
    EXPECT_EQ(snapshot.item(1).data(), list.item(1).data());  // shared, not copied

    list.append(bytesOf("c"));
    list.clear();
    EXPECT_EQ(list.count(), 0u);
    ASSERT_EQ(snapshot.count(), 2u);
    EXPECT_EQ(Bytes(snapshot.item(2).begin(), snapshot.item(2).end()), bytesOf("b"));
}

TEST(FrameList, SlicesKeepTheirBufferAlive)
{
    auto buffer = std::make_shared<const Bytes>(bytesOf("0123456789"));
    std::weak_ptr<const Bytes> watch = buffer;
    FrameList list;
    list.appendSlice(buffer, 2, 3);
    list.appendSlice(buffer, 10, 0);
    EXPECT_THROW(list.appendSlice(buffer, 8, 3), std::out_of_range);
    EXPECT_THROW(list.appendSlice(buffer, 11, 0), std::out_of_range);
    EXPECT_THROW(list.appendSlice(nullptr, 0, 1), std::out_of_range);
    buffer.reset();
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(Bytes(list.item(1).begin(), list.item(1).end()), bytesOf("234"));
    EXPECT_TRUE(list.item(2).empty());
    list.clear();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace zaq
