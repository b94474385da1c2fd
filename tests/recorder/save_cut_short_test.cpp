// A save cut short by the end of the program (see cutSavesShort): it stops at its next frame, the
// file it was writing beside the target goes, and the target stays as it was. A program of its
// own: once cut short, no save of the process runs again.
#include <QString>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <vector>

#include "format/file_bytes.h"
#include "format/frame_list.h"
#include "format/packed_block.h"
#include "recorder/recorder_window.h"
#include "tests/support/pictures.h"
#include "tests/support/test_data.h"

namespace zaq::test {
namespace {

TEST(SaveCutShort, StopsAtTheNextFrameAndLeavesNothingBesideTheTarget)
{
    // Frames of real pictures, so that a video job encodes them.
    FrameList frames;
    std::vector<std::uint32_t> times;
    for (std::uint32_t i = 0; i < 20; ++i) {
        frames.append(packBlock(makeJpeg(texturedPixels(64, 48, i))));
        times.push_back(i * 50);
    }
    const TemporaryFolder folder;
    const Bytes old = {1, 2, 3};
    for (const char* extension : {"zaq", "mp4"}) {
        SCOPED_TRACE(extension);
        const std::string target = folder.file(std::string("old.") + extension);
        ASSERT_TRUE(writeFileBytes(target, old));
        const SaveJob job = saveJobFor(QString::fromLatin1(extension), frames, times, std::nullopt, target);
        // The end comes while the first frames are written.
        int reports = 0;
        std::error_code error;
        const bool written = job(
            [&reports](std::uint64_t, std::uint64_t) {
                if (++reports == 1) cutSavesShort();
            },
            error);
        EXPECT_FALSE(written);
        EXPECT_EQ(error, std::make_error_code(std::errc::operation_canceled)) << error.message();
        EXPECT_LE(reports, 1);
        EXPECT_EQ(readFileBytes(target), old);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{"old." + std::string(extension)});
        std::filesystem::remove(target);
    }
}

}  // namespace
}  // namespace zaq::test
