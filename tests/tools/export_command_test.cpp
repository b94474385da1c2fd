// zaqtool export, run as a program on small recordings made here; what it writes is checked with
// ffprobe and ffmpeg, readers independent of ours.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "format/file_bytes.h"
#include "format/frame_list.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "tests/support/hostile_recordings.h"
#include "tests/support/pictures.h"
#include "tests/support/test_data.h"
#include "tests/tools/tool_run.h"
#include "tests/tools/video_probe.h"

extern char** environ;

namespace zaq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Pixels;
using test::Probe;
using test::probe;
using test::runProgram;
using test::runZaqtool;
using test::TemporaryFolder;

Bytes jpegOf(const Pixels& pixels) { return test::makeJpeg(pixels, {.quality = 90}); }

// A recording of the given frames, each packed unless it is meant to be unreadable.
std::string writeRecording(const TemporaryFolder& folder, const std::string& name,
                           const std::vector<Bytes>& pictures, const std::vector<std::size_t>& unreadable = {})
{
    FrameList frames;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const bool broken = std::find(unreadable.begin(), unreadable.end(), i + 1) != unreadable.end();
        frames.append(broken ? test::bytesOf("not a packed block") : packBlock(pictures[i]));
    }
    const std::string path = folder.file(name);
    EXPECT_TRUE(writeFileBytes(path, encodeRecording(frames)));
    return path;
}

// The Adler-32 of each packet as stored in the file.
std::vector<std::string> packetHashes(const std::string& video)
{
    const auto result = runProgram("ffprobe", {"-v", "error", "-show_data_hash", "adler32",
                                               "-show_entries", "packet=data_hash", "-of", "json", video});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> hashes;
    const json listing = json::parse(result.out);
    for (const json& packet : listing.at("packets")) {
        hashes.push_back(packet.at("data_hash"));
    }
    return hashes;
}

std::string adlerOf(const Bytes& bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "adler32:%08lx",
                  adler32(adler32(0, nullptr, 0), bytes.data(), uInt(bytes.size())));
    return text;
}

// Frame `index` of a video as ffmpeg decodes it, in RGB.
Bytes decodedFrame(const TemporaryFolder& folder, const std::string& video, int index)
{
    const std::string raw = folder.file("frame.rgb");
    const auto result = runProgram("ffmpeg", {"-v", "error", "-y", "-i", video, "-vf",
                                              "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1",
                                              "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    EXPECT_EQ(result.status, 0) << result.err;
    return readFileBytes(raw);
}

double psnr(const Bytes& a, const Bytes& b)
{
    EXPECT_EQ(a.size(), b.size());
    double sum = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

TEST(ZaqtoolExport, EveryFormatHasEveryFrameAtTheRightSizeAndRate)
{
    TemporaryFolder folder;
    std::vector<Bytes> pictures;
    for (std::uint32_t i = 0; i < 5; ++i) {
        pictures.push_back(jpegOf(test::texturedPixels(64, 48, i + 1)));
    }
    const std::string recording = writeRecording(folder, "five.zaq", pictures);
    // An odd size: H.264's 4:2:0 needs even sides, the others keep it.
    const std::string odd = writeRecording(folder, "odd.zaq", {jpegOf(test::texturedPixels(33, 21)),
                                                               jpegOf(test::texturedPixels(33, 21, 2))});
    struct Case {
        std::string source, out;
        std::vector<std::string> options;
        std::string codec, stdoutCodec;
        int width, height, frames;
        double duration;
    };
    const Case cases[] = {
        {recording, "a.mkv", {"--fps", "10"}, "mjpeg", "copy", 64, 48, 5, 0.5},
        {recording, "a.avi", {"--fps", "10"}, "mjpeg", "copy", 64, 48, 5, 0.5},
        {recording, "a.mp4", {"--fps", "10"}, "h264", "h264", 64, 48, 5, 0.5},
        {recording, "a.webm", {"--fps", "10"}, "vp9", "vp9", 64, 48, 5, 0.5},
        {recording, "a.gif", {"--fps", "10"}, "gif", "gif", 64, 48, 5, 0.5},
        {recording, "default.mkv", {}, "mjpeg", "copy", 64, 48, 5, 0.25},   // 20 frames a second
        {recording, "h264.mkv", {"--codec", "h264", "--crf", "30"}, "h264", "h264", 64, 48, 5, 0.25},
        {recording, "vp9.mkv", {"--codec", "vp9", "--fps", "25"}, "vp9", "vp9", 64, 48, 5, 0.2},
        {odd, "odd.mp4", {}, "h264", "h264", 34, 22, 2, 0.1},
        {odd, "odd.webm", {}, "vp9", "vp9", 33, 21, 2, 0.1},
        {odd, "odd.gif", {}, "gif", "gif", 33, 21, 2, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> arguments = {"export", c.source, folder.file(c.out)};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto result = runZaqtool(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, std::to_string(c.frames) + " frames exported to " + folder.file(c.out) +
                                  " (" + c.stdoutCodec + ")\n");
        const Probe p = probe(folder.file(c.out));
        EXPECT_EQ(p.codec, c.codec);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.frames, c.frames);
        EXPECT_NEAR(p.duration, c.duration, 0.011);
    }
}

// Copying keeps each JPEG as it is; a frame without a picture repeats the previous JPEG, and
// frames before the first picture show the first one.
TEST(ZaqtoolExport, CopyStoresTheJpegFramesByteForByte)
{
    TemporaryFolder folder;
    std::vector<Bytes> pictures;
    for (std::uint32_t i = 0; i < 4; ++i) {
        pictures.push_back(jpegOf(test::texturedPixels(40, 30, i + 1)));
    }
    pictures.insert(pictures.begin(), Bytes());  // frame 1 empty
    pictures.push_back(Bytes());                 // frame 6 empty
    const std::string recording = writeRecording(folder, "gaps.zaq", pictures, {4});  // frame 4 unreadable
    for (const std::string name : {"copy.mkv", "copy.avi"}) {
        SCOPED_TRACE(name);
        const auto result = runZaqtool({"export", recording, folder.file(name)});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "zaqtool: export: " + recording + ": frame 1 is empty: the first picture shows for it\n"
                              "zaqtool: export: " + recording + ": frame 4 is not a readable packed block: "
                              "the previous picture shows again\n"
                              "zaqtool: export: " + recording + ": frame 6 is empty: the previous picture shows again\n"
                              "zaqtool: export: " + recording + ": 3 frames have no picture of their own\n");
        const std::vector<std::string> expected = {adlerOf(pictures[1]), adlerOf(pictures[1]), adlerOf(pictures[2]),
                                                   adlerOf(pictures[2]), adlerOf(pictures[4]), adlerOf(pictures[4])};
        EXPECT_EQ(packetHashes(folder.file(name)), expected);
    }
}

// Soft gradients, each frame its own, as screens mostly are (noise would measure the codec's
// quality setting rather than the export).
Pixels gradientPixels(std::uint32_t width, std::uint32_t height, int shift)
{
    Pixels pixels{width, height, 3, Bytes(std::size_t(width) * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels.samples[(std::size_t(y) * width + x) * 3];
            p[0] = std::uint8_t(x * 2 + std::uint32_t(shift));
            p[1] = std::uint8_t(y * 3);
            p[2] = std::uint8_t(255 - x - y - std::uint32_t(shift));
        }
    }
    return pixels;
}

// Decode times that only increase, the rate asked for, and nothing for ffmpeg to warn about, in
// every kind of video: a recording long enough for the encoders to reorder frames, with still
// stretches among the changes. (Matroska keeps no decode times: ffprobe gives none for H.264 in
// it, so only its own codec, the copy, is looked at here.)
TEST(ZaqtoolExport, EveryVideoKeepsCleanTimeStamps)
{
    TemporaryFolder folder;
    std::vector<Bytes> pictures;
    for (std::uint32_t i = 0; i < 60; ++i) {
        pictures.push_back(jpegOf(gradientPixels(64, 48, int(i % 20 < 10 ? i : 10) * 7)));
    }
    const std::string recording = writeRecording(folder, "sixty.zaq", pictures);
    struct Case {
        std::string out;
        std::vector<std::string> options;
        std::string rate;
    };
    const Case cases[] = {
        {"a.mp4", {}, "20/1"}, {"a.webm", {}, "20/1"}, {"a.mkv", {}, "20/1"},
        {"a.avi", {}, "20/1"}, {"a.gif", {}, "20/1"},  {"b.mp4", {"--fps", "25"}, "25/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> arguments = {"export", recording, folder.file(c.out)};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(runZaqtool(arguments).status, 0);
        const test::Timing t = test::timing(folder.file(c.out));
        EXPECT_EQ(t.frameRate, c.rate);
        EXPECT_EQ(t.decodeTimes.size(), 60u);
        EXPECT_TRUE(std::adjacent_find(t.decodeTimes.begin(), t.decodeTimes.end(), std::greater_equal<>()) ==
                    t.decodeTimes.end());
        EXPECT_EQ(t.warnings, "");
    }
}

// A packed frame of `picture` whose zlib stream is made at `level`: at two levels, two frames of
// other bytes and the same picture.
Bytes packedAnew(const Bytes& picture, int level)
{
    uLongf size = compressBound(uLong(picture.size()));
    Bytes stream(size);
    EXPECT_EQ(compress2(stream.data(), &size, picture.data(), uLong(picture.size()), level), Z_OK);
    stream.resize(size);
    Bytes block(PackedBlockMagic.begin(), PackedBlockMagic.end());
    for (int i = 0; i < 4; ++i) {
        block.push_back(std::uint8_t(picture.size() >> (8 * i)));
    }
    block.insert(block.end(), stream.begin(), stream.end());
    return block;
}

// Runs of a still screen store the same packed bytes again; a video of them holds what it holds
// when every frame's bytes are its own (and so each is decoded): the same packets in the same order.
TEST(ZaqtoolExport, RepeatedFramesGiveTheVideoOfTheirPictures)
{
    TemporaryFolder folder;
    const Bytes a = jpegOf(gradientPixels(48, 32, 0)), b = jpegOf(gradientPixels(48, 32, 90));
    const std::vector<const Bytes*> pictures = {&a, &a, &a, &b, &b, &a, &a, &a, &a, &b};
    FrameList repeated, apart;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        repeated.append(packBlock(*pictures[i]));
        apart.append(packedAnew(*pictures[i], i % 2 == 0 ? 0 : 9));
    }
    for (std::size_t i = 2; i <= pictures.size(); ++i) {
        ASSERT_NE(apart.item(i), apart.item(i - 1));
    }
    ASSERT_EQ(repeated.item(2), repeated.item(1));
    const std::string repeatedPath = folder.file("repeated.zaq"), apartPath = folder.file("apart.zaq");
    ASSERT_TRUE(writeFileBytes(repeatedPath, encodeRecording(repeated)));
    ASSERT_TRUE(writeFileBytes(apartPath, encodeRecording(apart)));
    for (const std::string kind : {"mp4", "webm", "mkv", "gif"}) {
        SCOPED_TRACE(kind);
        const std::string one = folder.file("repeated." + kind), other = folder.file("apart." + kind);
        ASSERT_EQ(runZaqtool({"export", repeatedPath, one}).status, 0);
        ASSERT_EQ(runZaqtool({"export", apartPath, other}).status, 0);
        const std::vector<std::string> packets = packetHashes(one);
        EXPECT_EQ(packets.size(), pictures.size());
        EXPECT_EQ(packets, packetHashes(other));
        EXPECT_EQ(test::timing(one).decodeTimes, test::timing(other).decodeTimes);
    }
}

TEST(ZaqtoolExport, H264FramesAreCloseToThePicturesThePlayerShows)
{
    TemporaryFolder folder;
    std::vector<Bytes> pictures;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(jpegOf(gradientPixels(96, 64, 40 * i)));
    }
    const std::string recording = writeRecording(folder, "three.zaq", pictures);
    const std::string video = folder.file("three.mp4");
    ASSERT_EQ(runZaqtool({"export", recording, video}).status, 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto source = test::jpegFacts(pictures[std::size_t(i)]);
        ASSERT_TRUE(source);
        EXPECT_GT(psnr(decodedFrame(folder, video, i), source->pixels.samples), 30.0);
    }
}

// The GIF's palette is made for the recording: its few colours come out as they went in, black
// included, though none of them is in a fixed palette.
TEST(ZaqtoolExport, GifPaletteHoldsTheRecordingsColours)
{
    TemporaryFolder folder;
    const std::array<std::uint8_t, 3> colours[] = {{201, 37, 90}, {13, 140, 222}, {0, 0, 0}, {250, 250, 245}};
    std::vector<Bytes> pictures;
    for (const auto& colour : colours) {
        pictures.push_back(test::makeBmp(test::solidPixels(24, 16, colour)));  // exact colours
    }
    const std::string recording = writeRecording(folder, "colours.zaq", pictures);
    const std::string gif = folder.file("colours.gif");
    ASSERT_EQ(runZaqtool({"export", recording, gif}).status, 0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Bytes frame = decodedFrame(folder, gif, i);
        ASSERT_EQ(frame.size(), 24u * 16 * 3);
        for (std::size_t at = 0; at < frame.size(); at += 3 * 37) {
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(frame[at + k], colours[i][k], 4) << "at " << at / 3;
            }
        }
    }
}

// A frame of another size (a resolution change) is fitted into the first frame's size, centred,
// with black bars; kinds that cannot be copied make the copy re-encode, saying why.
TEST(ZaqtoolExport, FramesOfOtherSizesAndKindsGiveOneVideo)
{
    TemporaryFolder folder;
    const Bytes red = jpegOf(test::solidPixels(64, 48, {220, 20, 20}));
    const Bytes blueSquare = jpegOf(test::solidPixels(32, 32, {20, 20, 220}));
    const Bytes grey = test::makeJpeg(test::greyOf(test::solidPixels(64, 48, {200, 200, 200})));
    const Bytes bmp = test::makeBmp(test::solidPixels(64, 48, {20, 220, 20}));
    struct Case {
        std::vector<Bytes> pictures;
        std::string why;
    };
    const Case cases[] = {
        {{red, blueSquare}, "frame 2 is 32×32, frame 1 64×48"},
        {{red, grey}, "frame 2 is grey, frame 1 colour"},
        {{red, bmp}, "frame 2 is a bmp picture, not a JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string recording = writeRecording(folder, "mixed.zaq", c.pictures);
        const std::string video = folder.file("mixed.mkv");
        fs::remove(video);
        const auto result = runZaqtool({"export", recording, video});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "zaqtool: export: " + recording + ": " + c.why +
                                  ": the frames cannot be copied, they are encoded as Motion JPEG\n");
        EXPECT_EQ(result.out, "2 frames exported to " + video + " (mjpeg)\n");
        const Probe p = probe(video);
        EXPECT_EQ(p.codec, "mjpeg");
        EXPECT_EQ(p.width, 64);
        EXPECT_EQ(p.height, 48);
        EXPECT_EQ(p.frames, 2);
    }

    // The 32 × 32 square scaled by 1.5 to 48 × 48, at x = 8: black bars left and right.
    const std::string recording = writeRecording(folder, "sizes.zaq", {red, blueSquare});
    const std::string video = folder.file("sizes.mp4");
    ASSERT_EQ(runZaqtool({"export", recording, video}).status, 0);
    const Bytes frame = decodedFrame(folder, video, 1);
    ASSERT_EQ(frame.size(), 64u * 48 * 3);
    const auto pixel = [&](int x, int y) { return &frame[(std::size_t(y) * 64 + std::size_t(x)) * 3]; };
    for (const int x : {0, 4, 59, 63}) {
        SCOPED_TRACE(x);
        EXPECT_LT(pixel(x, 24)[0] + pixel(x, 24)[1] + pixel(x, 24)[2], 40);
    }
    for (const int x : {12, 32, 51}) {
        SCOPED_TRACE(x);
        EXPECT_GT(pixel(x, 24)[2], 180);
        EXPECT_LT(pixel(x, 24)[0], 60);
    }
}

// 8K pictures (a file of a few kilobytes) make a 4K H.264 or VP9 video, and the export says so:
// their encoders would take gigabytes at 8K.
TEST(ZaqtoolExport, PicturesAbove4KAreScaledDownForH264AndVp9)
{
    TemporaryFolder folder;
    const std::string recording = folder.file("8k.zaq");
    ASSERT_TRUE(writeFileBytes(recording, test::recordingOfPacked({test::packedZeroBmp(7680, 4320, 0),
                                                             test::packedZeroBmp(7680, 4320, 1)})));
    for (const std::string name : {"8k.mp4", "8k.webm"}) {
        SCOPED_TRACE(name);
        const std::string video = folder.file(name);
        const auto result = runZaqtool({"export", recording, video});
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string codec = name == "8k.mp4" ? "h264" : "vp9";
        EXPECT_EQ(result.err, "zaqtool: export: " + recording + ": the pictures are 7680×4320: the " + codec +
                                  " video is made 3840×2160, the most it is written at\n");
        const Probe p = probe(video);
        EXPECT_EQ(p.width, 3840);
        EXPECT_EQ(p.height, 2160);
        EXPECT_EQ(p.frames, 2);
    }
}

TEST(ZaqtoolExport, AnExistingOutIsReplacedOnlyWithForce)
{
    TemporaryFolder folder;
    const std::string recording = writeRecording(folder, "one.zaq", {jpegOf(test::texturedPixels(16, 16))});
    const std::string video = folder.file("clip.mp4");
    ASSERT_TRUE(writeFileBytes(video, test::bytesOf("precious")));
    auto result = runZaqtool({"export", recording, video});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zaqtool: export: " + video + ": already exists; --force replaces it\n");
    EXPECT_EQ(readFileBytes(video), test::bytesOf("precious"));

    result = runZaqtool({"export", recording, video, "--force"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(probe(video).frames, 1);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"clip.mp4", "one.zaq"}));
}

TEST(ZaqtoolExport, BadChoicesAndRecordingsFailWithoutWriting)
{
    TemporaryFolder folder;
    const std::string recording = writeRecording(folder, "one.zaq", {jpegOf(test::texturedPixels(16, 16))});
    const std::string blank = writeRecording(folder, "blank.zaq", {Bytes(), test::bytesOf("no picture")});
    const std::string notes = folder.file("notes.txt");
    ASSERT_TRUE(writeFileBytes(notes, test::bytesOf("hello")));
    // Cut off: its frames come before the reader can tell, and still nothing is written.
    std::vector<Bytes> many;
    for (std::uint32_t i = 0; i < 8; ++i) {
        many.push_back(jpegOf(test::texturedPixels(64, 48, i)));
    }
    const Bytes whole = readFileBytes(writeRecording(folder, "cut.zaq", many));
    const std::string cut = folder.file("cut.zaq");
    ASSERT_TRUE(writeFileBytes(cut, ByteView(whole).first(whole.size() * 3 / 4)));
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const std::string out = folder.file("out");
    const std::string help = "; see zaqtool export --help";
    const Case cases[] = {
        {{recording, out + ".xyz"}, 2,
         out + ".xyz: no codec goes with the extension 'xyz': use .mkv, .avi, .mp4, .webm or .gif, or choose one with --codec" + help},
        {{recording, out + ".webm", "--codec", "h264"}, 2, out + ".webm: a .webm file cannot hold h264 video" + help},
        {{recording, out + ".gif", "--crf", "20"}, 2, "--crf sets the quality of h264 and vp9 only" + help},
        {{recording, out + ".mp4", "--crf", "60"}, 2, "--crf for h264 is 0 to 51, not 60" + help},
        {{notes, out + ".mp4"}, 1, notes + ": not a recording: it does not begin with a packed block header"},
        {{cut, out + ".mkv"}, 1, cut + ": damaged recording: the file ends before its packed data does"},
        {{blank, out + ".mp4"}, 1,
         blank + ": frame 1 is empty: the first picture shows for it\n"
         "zaqtool: export: " + blank + ": frame 2 does not decode as a picture: the first picture shows for it\n"
         "zaqtool: export: " + blank + ": no frame of the recording holds a picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        std::vector<std::string> arguments = {"export"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = runZaqtool(arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, "zaqtool: export: " + c.err + "\n");
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(runZaqtool({"export", recording, out + ".mp4", "--fps", "0"}).status, 2);
    EXPECT_EQ(runZaqtool({"export", recording, out + ".mp4", "--codec", "av1"}).status, 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 4);
}

// On a terminal the progress bar shows on stderr, redrawn in place, and is erased at the end so
// that only the messages stay (elsewhere stderr holds the messages alone, as the tests above see).
TEST(ZaqtoolExport, ProgressShowsOnATerminalOnly)
{
    TemporaryFolder folder;
    const std::string recording = writeRecording(folder, "two.zaq", {Bytes(), jpegOf(test::texturedPixels(32, 32))});
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    EXPECT_EQ(runZaqtool({"export", recording, folder.file("two.mkv")}, "/dev/null", ::ptsname(terminal)).status, 0);
    std::string shown(4096, '\0');
    const ssize_t n = ::read(terminal, shown.data(), shown.size());
    ::close(terminal);
    ASSERT_GT(n, 0);
    shown.resize(std::size_t(n));
    EXPECT_TRUE(std::regex_search(shown, std::regex(R"(\rexport \[[#.]*\] 1 (frame so far|of 2 frames))"))) << shown;
    EXPECT_NE(shown.find("frame 1 is empty"), std::string::npos) << shown;
    // The bar is erased before the last messages, which alone follow: the frames named once their
    // run has ended, then the count (the terminal ends lines with \r\n).
    const std::size_t erased = shown.rfind("\r\x1b[K");
    ASSERT_NE(erased, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(erased + 4),
              "zaqtool: export: " + recording + ": frame 1 is empty: the first picture shows for it\r\n"
              "zaqtool: export: " + recording + ": 1 frame has no picture of its own\r\n");
}

// The progress names the frames done and, once the recording is counted, their true total: the
// total never changes, nor is guessed before; the count goes up within a pass, and a GIF's palette
// pass comes before the pass that writes.
TEST(ZaqtoolExport, ProgressNeverShowsATotalThatChanges)
{
    TemporaryFolder folder;
    std::vector<Bytes> pictures;
    for (std::uint32_t i = 0; i < 200; ++i) {
        pictures.push_back(jpegOf(test::texturedPixels(160, 120, i % 7)));
    }
    const std::string recording = writeRecording(folder, "long.zaq", pictures);
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    // The terminal is read while the export runs: its buffer holds only a few kilobytes.
    std::string shown;
    std::atomic<bool> ended = false;
    std::thread reader([&] {
        char chunk[4096];
        for (bool last = false; !last;) {
            last = ended;
            for (ssize_t n; (n = ::read(terminal, chunk, sizeof chunk)) > 0;) {
                shown.append(chunk, std::size_t(n));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto result = runZaqtool({"export", recording, folder.file("long.gif")}, "/dev/null", ::ptsname(terminal));
    ended = true;
    reader.join();
    ::close(terminal);
    EXPECT_EQ(result.status, 0);

    const std::regex progressLine(R"(^(\w+) \[[#.]*\] (\d+) (of (\d+) frames|frames? so far)(  .*)?$)");
    std::vector<std::string> heads;
    std::size_t lastDone = 0;
    std::size_t lines = 0;
    std::istringstream pieces(shown);
    for (std::string piece; std::getline(pieces, piece, '\r');) {
        if (piece.ends_with("\x1b[K")) {
            piece.resize(piece.size() - 3);
        }
        std::smatch match;
        if (piece.empty() || !std::regex_match(piece, match, progressLine)) {
            continue;
        }
        SCOPED_TRACE(piece);
        ++lines;
        const std::size_t done = std::stoul(match[2]);
        if (heads.empty() || heads.back() != match[1]) {
            heads.push_back(match[1]);
        } else {
            EXPECT_GE(done, lastDone);
        }
        lastDone = done;
        if (match[4].matched) {
            EXPECT_EQ(match[4], "200");
        }
    }
    EXPECT_GT(lines, 0u) << shown;
    EXPECT_EQ(heads, (std::vector<std::string>{"palette", "export"})) << shown;
    EXPECT_NE(shown.find(" of 200 frames"), std::string::npos) << shown;
}

// Ctrl+C in the middle: the partial file goes, an existing OUT stays as it was, and the exit
// status says what ended it.
TEST(ZaqtoolExport, InterruptedExportLeavesNothingBehind)
{
    TemporaryFolder folder;
    std::vector<Bytes> pictures;
    const Bytes a = jpegOf(test::texturedPixels(320, 240, 1));
    const Bytes b = jpegOf(test::texturedPixels(320, 240, 2));
    for (int i = 0; i < 600; ++i) {
        pictures.push_back(i % 2 ? a : b);
    }
    const std::string recording = writeRecording(folder, "long.zaq", pictures);
    const std::string video = folder.file("long.mp4");
    ASSERT_TRUE(writeFileBytes(video, test::bytesOf("precious")));

    std::vector<std::string> argv = {ZAQTOOL, "export", recording, video, "--force"};
    std::vector<char*> pointers;
    for (std::string& s : argv) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, folder.file("err").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, ZAQTOOL, &actions, nullptr, pointers.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The file beside OUT shows once the export writes, its signal handling set up before.
    const auto partWritten = [&] {
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (entry.path().filename().string().starts_with(".zaq-") && entry.file_size() > 0) {
                return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!partWritten() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);  // as a shell reports a program Ctrl+C ended
    EXPECT_EQ(readFileBytes(folder.file("err")),
              test::bytesOf("zaqtool: export: " + video + ": stopped; nothing written\n"));
    EXPECT_EQ(readFileBytes(video), test::bytesOf("precious"));
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".zaq-"));
        ++files;
    }
    EXPECT_EQ(files, 3u);  // long.zaq, long.mp4, err
}

}  // namespace
}  // namespace zaq
