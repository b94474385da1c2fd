// zaqtool with file names a user gives in Chinese, in a folder with a space in its name: every
// command takes them, writes to them and names them in its messages as given (on Windows they
// come from the wide command line, so the system's code page cannot spoil them). And a build
// without videos: export not offered, a video name refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "format/file_bytes.h"
#include "format/frame_list.h"
#include "format/frame_store.h"
#include "format/packed_block.h"
#include "format/platform_files.h"
#include "format/recording_file.h"
#include "tests/support/pictures.h"
#include "tests/support/test_data.h"
#include "tests/tools/tool_run.h"

namespace zaq {
namespace {

namespace fs = std::filesystem;
using test::runZaqtool;

// A folder named in Chinese inside a fresh temporary one; names of files in it, in UTF-8.
class ChineseFolder {
public:
    ChineseFolder() : path_(temporary_.path() / platform::pathOf("录像 文件夹")) { fs::create_directory(path_); }
    std::string file(const std::string& name) const { return platform::textOf(path_ / platform::pathOf(name)); }

private:
    test::TemporaryFolder temporary_;
    fs::path path_;
};

// A journal as the recorder leaves it, with `count` frames; the recorder that wrote it has ended.
Bytes leftJournal(std::size_t count)
{
    std::error_code error;
    const std::string folder = platform::userCacheFolder(error) + "/zaq";
    {
        FrameList recorded(journalStores());
        for (std::size_t i = 0; i < count; ++i) {
            recorded.append(packBlock(test::makeJpeg(test::texturedPixels(32, 24, std::uint32_t(i)))),
                            std::uint32_t(50 * i));
        }
        const std::vector<std::string> journals = journalsIn(folder);
        if (journals.size() == 1) {
            return readFileBytes(journals.front());
        }
    }
    ADD_FAILURE() << "no single journal in " << folder;
    return {};
}

TEST(ZaqtoolFileNames, EveryCommandTakesAndNamesChineseFileNames)
{
    const ChineseFolder folder;
    const std::string first = folder.file("第一张.bmp");
    const std::string second = folder.file("第二张.bmp");
    ASSERT_TRUE(writeFileBytes(first, test::makeBmp(test::texturedPixels(40, 30, 1))));
    ASSERT_TRUE(writeFileBytes(second, test::makeBmp(test::texturedPixels(40, 30, 2))));

    const std::string recording = folder.file("录像.zaq");
    auto result = runZaqtool({"pack", recording, first, second});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "2 frames packed into " + recording + "\n");
    const FrameList packed = decodeRecording(readFileBytes(recording));
    ASSERT_EQ(packed.count(), 2u);

    result = runZaqtool({"info", recording});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("jpeg           40     30"), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with("\n2 frames\n")) << result.out;

    const std::string frames = folder.file("帧");
    result = runZaqtool({"extract", recording, frames});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "2 pictures written to " + frames + "\n");
    EXPECT_EQ(readFileBytes(frames + "/frame-00001.jpg"), unpackBlock(packed.item(1)));
    EXPECT_EQ(readFileBytes(frames + "/frame-00002.jpg"), unpackBlock(packed.item(2)));

    const std::string jpeg = folder.file("第一张.jpg");
    result = runZaqtool({"convert", first, jpeg});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFileBytes(jpeg), unpackBlock(packed.item(1)));

    const std::string journal = folder.file("日志.journal");
    ASSERT_TRUE(writeFileBytes(journal, leftJournal(3)));
    const std::string recovered = folder.file("恢复的录像.zaq");
    result = runZaqtool({"recover", journal, recovered});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "3 frames recovered into " + recovered + "\n");
    EXPECT_EQ(decodeRecording(readFileBytes(recovered)).count(), 3u);
    EXPECT_FALSE(fs::exists(platform::pathOf(journal))) << "a journal recovered whole is removed";

    // Failures name the file as it was given.
    const std::string missing = folder.file("不存在.zaq");
    result = runZaqtool({"info", missing});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("zaqtool: info: " + missing + ": ")) << result.err;

    // Nothing read or already there is written over unasked (on Windows the file's identity is its
    // volume and index), and usage errors read as everywhere.
    const Bytes picture = readFileBytes(first);
    result = runZaqtool({"convert", first, first});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zaqtool: convert: " + first + ": is the picture itself; name another file\n");
    result = runZaqtool({"pack", first, second});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zaqtool: pack: " + first + ": already exists; --force replaces it\n");
    EXPECT_EQ(readFileBytes(first), picture);
    result = runZaqtool({"pack", recording, first, "--quality", "0"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "zaqtool: pack: --quality is 1 to 100, not 0; see zaqtool pack --help\n");
}

// The first four bytes of the file at `path`, as text.
std::string firstBytes(const std::string& path)
{
    const Bytes bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min<std::size_t>(bytes.size(), 4)));
}

TEST(ZaqtoolFileNames, VideosTakeAndNameChineseFileNames)
{
    if (!ZAQ_VIDEO) {
        GTEST_SKIP() << "this build writes no videos";
    }
    const ChineseFolder folder;
    const std::string recording = folder.file("录像.zaq");
    FrameList frames;
    frames.append(packBlock(test::makeJpeg(test::texturedPixels(40, 30, 1))));
    frames.append(packBlock(test::makeJpeg(test::texturedPixels(40, 30, 2))));
    ASSERT_TRUE(writeFileBytes(recording, encodeRecording(frames)));

    // What each video starts with: GIF's signature, Matroska's EBML header.
    const std::string gif = folder.file("动画.gif");
    auto result = runZaqtool({"export", recording, gif});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "2 frames exported to " + gif + " (gif)\n");
    EXPECT_EQ(firstBytes(gif), "GIF8");

    const std::string journal = folder.file("日志.journal");
    ASSERT_TRUE(writeFileBytes(journal, leftJournal(3)));
    const std::string video = folder.file("恢复的视频.mkv");
    result = runZaqtool({"recover", journal, video});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "3 frames recovered into " + video + "\n");
    EXPECT_EQ(firstBytes(video), "\x1a\x45\xdf\xa3");
}

TEST(ZaqtoolFileNames, WithoutVideosExportIsNotOfferedAndVideoNamesAreRefused)
{
    if (ZAQ_VIDEO) {
        GTEST_SKIP() << "this build writes videos";
    }
    auto result = runZaqtool({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.find("\n  export "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Exporting videos is not available in this build."), std::string::npos) << result.out;

    const ChineseFolder folder;
    const std::string recording = folder.file("录像.zaq");
    ASSERT_TRUE(writeFileBytes(recording, encodeRecording(FrameList())));
    result = runZaqtool({"export", recording, folder.file("视频.mp4")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zaqtool: export: exporting videos is not available in this build\n");
    EXPECT_FALSE(fs::exists(platform::pathOf(folder.file("视频.mp4"))));

    // recover writes no video, and keeps the journal for a name that a recording can take.
    const std::string journal = folder.file("日志.journal");
    const Bytes left = leftJournal(2);
    ASSERT_TRUE(writeFileBytes(journal, left));
    const std::string video = folder.file("恢复的视频.mp4");
    result = runZaqtool({"recover", journal, video});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zaqtool: recover: " + video +
                              ": writing videos is not available in this build; name it .zaq for a recording\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(platform::pathOf(video)));
    EXPECT_EQ(readFileBytes(journal), left);
}

}  // namespace
}  // namespace zaq
