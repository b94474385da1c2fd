// zaqtool convert and pack, run as a program on small pictures made here.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <string>
#include <vector>

#include "format/file_bytes.h"
#include "format/frame_list.h"
#include "format/frame_store.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "tests/support/pictures.h"
#include "tests/support/test_data.h"
#include "tests/tools/tool_run.h"
#include "tests/tools/video_probe.h"

namespace zaq {
namespace {

namespace fs = std::filesystem;
using test::bytesOf;
using test::Pixels;
using test::runZaqtool;
using test::TemporaryFolder;

// The frame the capture makes of `pixels`: quality 75 unless asked, smoothing 30, optimized.
Bytes captureJpeg(const Pixels& pixels, bool grey = false, int quality = 75)
{
    return test::makeJpeg(grey ? test::greyOf(pixels) : pixels,
                          {.quality = quality, .optimizeCoding = true, .smoothing = 30});
}

TEST(ZaqtoolConvert, WritesTheJpegWithTheOptionsGiven)
{
    TemporaryFolder folder;
    const Pixels pixels = test::texturedPixels(37, 21);
    const std::string source = folder.file("screen.bmp");
    ASSERT_TRUE(writeFileBytes(source, test::makeBmp(pixels)));
    struct Case {
        std::vector<std::string> options;
        Bytes expected;
    };
    const Case cases[] = {
        {{}, captureJpeg(pixels)},
        {{"--quality", "50"}, captureJpeg(pixels, false, 50)},
        {{"--grey"}, captureJpeg(pixels, true)},
        {{"--smoothing", "0"}, test::makeJpeg(pixels, {.optimizeCoding = true})},
        {{"--no-optimize"}, test::makeJpeg(pixels, {.smoothing = 30})},
        {{"--grey", "--quality", "100", "--smoothing", "100", "--no-optimize"},
         test::makeJpeg(test::greyOf(pixels), {.quality = 100, .smoothing = 100})},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& o : c.options) {
            name += o + " ";
        }
        SCOPED_TRACE(name);
        const std::string target = folder.file("screen.jpg");
        std::vector<std::string> args = {"convert", source, target};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = runZaqtool(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(readFileBytes(target), c.expected);
    }

    // Never in place: the picture read stays as it was (see NoCommandWritesOverItsInput).
    const Bytes picture = readFileBytes(source);
    EXPECT_EQ(runZaqtool({"convert", source, source}).status, 1);
    EXPECT_EQ(readFileBytes(source), picture);
}

TEST(ZaqtoolConvert, FailuresNameTheFileAndLeaveTheTarget)
{
    TemporaryFolder folder;
    const std::string notes = folder.file("notes.txt");
    ASSERT_TRUE(writeFileBytes(notes, bytesOf("not a picture\n")));
    const std::string bmp = folder.file("screen.bmp");
    ASSERT_TRUE(writeFileBytes(bmp, test::makeBmp(test::texturedPixels(8, 8))));
    const std::string missing = folder.file("missing.bmp");
    const std::string target = folder.file("target.jpg");
    const std::string unwritable = folder.file("nowhere/target.jpg");
    const Bytes jpeg = test::makeJpeg(test::texturedPixels(32, 32));
    const std::string cut = folder.file("cut.jpg");
    ASSERT_TRUE(writeFileBytes(cut, Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2))));
    const std::string scans = folder.file("scans.jpg");
    ASSERT_TRUE(writeFileBytes(scans, test::manyScanJpeg(7)));  // 505 scans
    const std::string pipe = folder.file("pipe.png");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    // Each names the file and says why in words.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // exactly, or empty for a usage error (CLI11's own wording)
    };
    const Case cases[] = {
        {{notes, target}, 1, "zaqtool: convert: " + notes + ": not a picture this tool reads (JPEG, PNG or 24-bit BMP)\n"},
        {{cut, target}, 1, "zaqtool: convert: " + cut + ": cut off: the file ends before its picture does\n"},
        {{scans, target}, 1, "zaqtool: convert: " + scans +
                                 ": too many scans: more than 500 in one progressive JPEG, or over more than 25165824 "
                                 "blocks in all\n"},
        {{pipe, target}, 1, "zaqtool: convert: " + pipe + ": cannot read: not a regular file\n"},
        {{folder.path().string(), target}, 1, "zaqtool: convert: " + folder.path().string() + ": cannot read: Is a directory\n"},
        {{missing, target}, 1, "zaqtool: convert: " + missing + ": no such file\n"},
        {{bmp, unwritable}, 1, "zaqtool: convert: " + unwritable + ": cannot write the JPEG: No such file or directory\n"},
        {{"", target}, 1, "zaqtool: convert: \"\": empty file name\n"},
        {{bmp, target, "--quality", "0"}, 2, ""},
        {{bmp, target, "--quality", "101"}, 2, ""},
        {{bmp, target, "--smoothing", "-1"}, 2, ""},
        {{bmp, target, "--smoothing", "101"}, 2, ""},
        {{bmp, target, "--quality", "high"}, 2, ""},
        {{bmp}, 2, ""},
        {{bmp, target, "--colour"}, 2, ""},
    };
    const Bytes before = bytesOf("the previous picture");
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string trace;
        for (const auto& a : args) {
            trace += "'" + a + "' ";
        }
        SCOPED_TRACE(trace);
        ASSERT_TRUE(writeFileBytes(target, before));
        const auto result = runZaqtool(args);
        EXPECT_EQ(result.status, c.status);
        if (c.status == 2) {
            EXPECT_NE(result.err, "");
        } else {
            EXPECT_EQ(result.err, c.err);
        }
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(readFileBytes(target), before);
    }
    EXPECT_FALSE(fs::exists(folder.file("nowhere")));
}

// The JPEG is written beside the target and renamed over it: a write that fails half way (here at
// a file size limit, as on a full disk) leaves the old target whole and nothing beside it.
TEST(ZaqtoolConvert, AFailingWriteLeavesTheTarget)
{
    TemporaryFolder folder;
    const std::string source = folder.file("screen.bmp");
    ASSERT_TRUE(writeFileBytes(source, test::makeBmp(test::texturedPixels(64, 64))));
    const std::string target = folder.file("target.jpg");
    const Bytes before = bytesOf("the previous picture");
    ASSERT_TRUE(writeFileBytes(target, before));

    // The limit and the ignored signal pass on to zaqtool: its write fails with EFBIG.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = runZaqtool({"convert", source, target});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zaqtool: convert: " + target + ": cannot write the JPEG: File too large\n");
    EXPECT_EQ(readFileBytes(target), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

// What the commands that write read, made in `folder`: a picture, a recording of one frame
// named `recordingName`, and a recorder's journal of that frame as one left behind (a copy holds
// no lock).
struct CommandInputs {
    std::string picture;
    std::string recording;
    std::string journal;
};

CommandInputs writeCommandInputs(const TemporaryFolder& folder, const std::string& recordingName)
{
    const CommandInputs inputs{folder.file("screen.bmp"), folder.file(recordingName), folder.file("left.journal")};
    EXPECT_TRUE(writeFileBytes(inputs.picture, test::makeBmp(test::texturedPixels(8, 8))));
    FrameList frames;
    frames.append(packBlock(captureJpeg(test::texturedPixels(8, 8))));
    EXPECT_TRUE(writeFileBytes(inputs.recording, encodeRecording(frames)));
    ::setenv("XDG_CACHE_HOME", folder.file("cache").c_str(), 1);
    FrameList recorded(journalStores());
    recorded.append(frames.item(1));
    const std::vector<std::string> journals = journalsIn(folder.file("cache/zaq"));
    EXPECT_EQ(journals.size(), 1u);
    EXPECT_TRUE(!journals.empty() && writeFileBytes(inputs.journal, readFileBytes(journals.front())));
    return inputs;
}

// No output of zaqtool is written through a link nor opened when it is anything but a regular
// file (a pipe would wait for a reader): whatever stands there is refused, named, and left as it
// was, with or without --force, and so is what a link points to.
TEST(Zaqtool, EveryOutputIsARegularFileNeverALink)
{
    TemporaryFolder folder;
    const CommandInputs inputs = writeCommandInputs(folder, "one.zaq");
    const std::string& source = inputs.picture;
    const std::string& recording = inputs.recording;
    const std::string& journal = inputs.journal;
    const std::string victim = folder.file("victim");
    ASSERT_TRUE(writeFileBytes(victim, bytesOf("precious")));

    struct Command {
        const char* name;
        std::string target;
        std::vector<std::string> arguments;
        std::string refusal;
    };
    const auto command = [&](const char* name, const char* file, std::vector<std::string> arguments,
                             const char* refusal) {
        const std::string target = folder.file(file);
        for (std::string& argument : arguments) {
            if (argument == "OUT") argument = target;
        }
        const std::string word = arguments[0];
        return Command{name, target, arguments, "zaqtool: " + word + ": " + target + ": " + refusal + "\n"};
    };
    const Command commands[] = {
        command("convert", "target.jpg", {"convert", source, "OUT"}, "cannot write the JPEG: not a regular file"),
        command("pack", "made.zaq", {"pack", "OUT", source}, "cannot write the recording: not a regular file"),
        command("recover", "recovered.zaq", {"recover", journal, "OUT"}, "cannot write the recording: not a regular file"),
        command("export", "clip.mkv", {"export", recording, "OUT"}, "cannot write: not a regular file"),
        command("export --force", "clip.mkv", {"export", recording, "OUT", "--force"}, "cannot write: not a regular file"),
    };
    struct Plant {
        const char* name;
        std::function<bool(const std::string&)> make;
    };
    const Plant plants[] = {
        {"link to a file", [&](const std::string& at) { fs::create_symlink("victim", at); return true; }},
        {"link to nowhere", [&](const std::string& at) { fs::create_symlink("nowhere", at); return true; }},
        {"named pipe", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; }},
        // The null device's numbers; only a privileged user may make one.
        {"device", [](const std::string& at) { return ::mknod(at.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0; }},
        {"socket",
         [](const std::string& at) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             at.copy(address.sun_path, sizeof address.sun_path - 1);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         }},
        {"folder", [](const std::string& at) { return fs::create_directory(at); }},
    };
    for (const Command& c : commands) {
        for (const Plant& plant : plants) {
            SCOPED_TRACE(std::string(c.name) + " over a " + plant.name);
            fs::remove_all(c.target);
            if (!plant.make(c.target)) {
                ASSERT_EQ(errno, EPERM) << "cannot make it";
                std::cerr << c.name << ": no " << plant.name << " made (an unprivileged user)\n";
                continue;
            }
            const fs::file_type before = fs::symlink_status(c.target).type();
            const auto result = runZaqtool(c.arguments);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, c.refusal);
            EXPECT_EQ(fs::symlink_status(c.target).type(), before);
            EXPECT_EQ(readFileBytes(victim), bytesOf("precious"));
            EXPECT_FALSE(fs::exists(folder.file("nowhere")));
            EXPECT_TRUE(fs::exists(journal));  // it goes only once its frames are written
            for (const auto& entry : fs::directory_iterator(folder.path())) {
                EXPECT_FALSE(entry.path().filename().string().starts_with(".zaq-")) << "left beside";
            }
        }
        fs::remove_all(c.target);
    }
    // A regular file keeps its permission bits.
    const std::string target = folder.file("target.jpg");
    ASSERT_TRUE(writeFileBytes(target, bytesOf("old")));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(runZaqtool({"convert", source, target}).status, 0);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::jpegFacts(readFileBytes(target)).value().width, 8);
}

// No command writes over what it reads, whatever way its output is named: the same path, another
// spelling of it, or a hard link to the input (the same file under another name). The input
// stays byte for byte, --force or not.
TEST(Zaqtool, NoCommandWritesOverItsInput)
{
    TemporaryFolder folder;
    // The recording named as the video it would become, as a user who mixes the two up names it.
    const CommandInputs inputs = writeCommandInputs(folder, "clip.mkv");
    const std::string& picture = inputs.picture;
    const std::string& recording = inputs.recording;
    const std::string& journal = inputs.journal;
    // A recording named as extract names its first picture, in the folder it extracts into.
    const std::string frameNamed = folder.file("frame-00001.jpg");
    fs::copy_file(recording, frameNamed);
    struct Command {
        std::string input;
        std::vector<std::string> arguments;  // OUT stands for the output's name
        std::string refusal;
    };
    const Command commands[] = {
        {picture, {"convert", picture, "OUT"}, "convert: OUT: is the picture itself; name another file"},
        {picture, {"pack", "OUT", picture}, "pack: OUT: is one of the pictures; name the recording first"},
        {picture, {"pack", "OUT", folder.file("other.bmp"), picture, "--force"},
         "pack: OUT: is one of the pictures; name the recording first"},
        {recording, {"export", recording, "OUT"}, "export: OUT: is the recording itself; name another file"},
        {recording, {"export", recording, "OUT", "--force"}, "export: OUT: is the recording itself; name another file"},
        {journal, {"recover", journal, "OUT"}, "recover: OUT: is the journal itself"},
    };
    const std::string otherSpelling = folder.path().string() + "/../" + folder.path().filename().string() + "/./";
    for (const Command& c : commands) {
        const std::string name = fs::path(c.input).filename().string();
        const std::string link = folder.file("link" + fs::path(c.input).extension().string());
        fs::create_hard_link(c.input, link);
        const Bytes before = readFileBytes(c.input);
        for (const std::string& out : {c.input, otherSpelling + name, link}) {
            std::vector<std::string> arguments = c.arguments;
            std::replace(arguments.begin(), arguments.end(), std::string("OUT"), out);
            SCOPED_TRACE(arguments[0] + " to " + out);
            const auto result = runZaqtool(arguments);
            EXPECT_EQ(result.status, 1);
            std::string refusal = "zaqtool: " + c.refusal + "\n";
            refusal.replace(refusal.find("OUT"), 3, out);
            EXPECT_EQ(result.err, refusal);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(readFileBytes(c.input), before);
        }
        fs::remove(link);
    }
    // extract names its pictures itself: one of them is the recording it reads, through any name.
    const std::string elsewhere = folder.file("elsewhere.zaq");
    fs::create_hard_link(frameNamed, elsewhere);
    const Bytes before = readFileBytes(frameNamed);
    for (const std::string& input : {frameNamed, otherSpelling + "frame-00001.jpg", elsewhere}) {
        SCOPED_TRACE("extract " + input);
        const auto result = runZaqtool({"extract", input, folder.path().string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "zaqtool: extract: " + frameNamed + ": is the recording itself\n");
        EXPECT_EQ(readFileBytes(frameNamed), before);
    }
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".zaq-")) << "left beside";
    }
}

// pack, like export, replaces an existing file only when asked: OUT forgotten, the first picture
// would have become a recording.
TEST(ZaqtoolPack, AnExistingOutIsReplacedOnlyWithForce)
{
    TemporaryFolder folder;
    const std::string first = folder.file("pic.bmp");
    const std::string second = folder.file("pic2.bmp");
    ASSERT_TRUE(writeFileBytes(first, test::makeBmp(test::texturedPixels(8, 8, 1))));
    ASSERT_TRUE(writeFileBytes(second, test::makeBmp(test::texturedPixels(8, 8, 2))));
    const Bytes picture = readFileBytes(first);
    auto result = runZaqtool({"pack", first, second});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zaqtool: pack: " + first + ": already exists; --force replaces it\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFileBytes(first), picture);

    result = runZaqtool({"pack", first, second, "--force"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "1 frame packed into " + first + "\n");
    EXPECT_EQ(decodeRecording(readFileBytes(first)).count(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

// Damaged pictures of every kind the tool reads are refused, never a crash, each named with why.
// A journal recovered as a video shows each frame at the time the recorder took it, ticks missed
// or not; recovered as a recording it holds the same frames.
TEST(ZaqtoolRecover, AVideoKeepsTheRecordersTimes)
{
    const TemporaryFolder folder;
    ::setenv("XDG_CACHE_HOME", folder.file("cache").c_str(), 1);
    const std::vector<std::uint32_t> times = {0, 50, 400, 450, 1950};  // ticks missed between
    Bytes journal;
    {
        FrameList recorded(journalStores());
        for (std::size_t i = 0; i < times.size(); ++i) {
            recorded.append(packBlock(test::makeJpeg(test::texturedPixels(64, 48, std::uint32_t(i)), {.quality = 75})),
                            times[i]);
        }
        journal = readFileBytes(journalsIn(folder.file("cache/zaq")).at(0));
    }
    struct Case {
        const char* out;
        const char* codec;  // null: a recording
    };
    for (const Case& c : {Case{"back.zaq", nullptr}, Case{"back.mp4", "h264"}, Case{"back.mkv", "mjpeg"}}) {
        SCOPED_TRACE(c.out);
        const std::string copy = folder.file("left.journal");  // recover takes it away once written
        ASSERT_TRUE(writeFileBytes(copy, journal));
        const auto result = runZaqtool({"recover", copy, folder.file(c.out)});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "5 frames recovered into " + folder.file(c.out) + "\n");
        if (c.codec == nullptr) {
            EXPECT_EQ(decodeRecording(readFileBytes(folder.file(c.out))).count(), times.size());
            continue;
        }
        const test::Probe video = test::probe(folder.file(c.out));
        EXPECT_EQ(video.codec, c.codec);
        EXPECT_EQ(video.frames, int(times.size()));
        // The last frame lasts one frame of the recorder's 20 a second.
        EXPECT_NEAR(video.duration, 2.0, 0.02);
    }
}

// A journal with stale records after its own (copies a file system left, a record of another
// recording): recover writes this recording's frames once each, in order, repeats with their
// picture, names each record it left out and the frames a save had written, and keeps the journal
// beside as damaged.
TEST(ZaqtoolRecover, RecordsLeftOutAreNamedAndTheJournalKept)
{
    const TemporaryFolder folder;
    ::setenv("XDG_CACHE_HOME", folder.file("cache").c_str(), 1);
    const Bytes a = packBlock(test::makeJpeg(test::texturedPixels(32, 24, 1), {.quality = 75}));
    const Bytes b = packBlock(test::makeJpeg(test::texturedPixels(32, 24, 2), {.quality = 75}));
    Bytes journal, other;
    {
        FrameList recorded(journalStores());
        recorded.append(ByteView(a), 0);
        recorded.append(ByteView(b), 50);
        recorded.markSaved(2);  // a save of the first two
        recorded.appendRepeat(2, 100);
        journal = readFileBytes(journalsIn(folder.file("cache/zaq")).at(0));
    }
    {
        FrameList another(journalStores());
        another.append(ByteView(b), 0);
        other = readFileBytes(journalsIn(folder.file("cache/zaq")).at(0));
    }
    // The first record again, then the other journal's record (each after its 24-byte header).
    const std::size_t end = journal.size();
    const std::size_t first = 8 + littleEndian32(&journal[24]);
    journal.insert(journal.end(), journal.begin() + 24, journal.begin() + 24 + long(first));
    journal.insert(journal.end(), other.begin() + 24, other.end());
    const std::string path = folder.file("left.journal");
    ASSERT_TRUE(writeFileBytes(path, journal));

    const auto result = runZaqtool({"recover", path, folder.file("back.zaq")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "3 frames recovered into " + folder.file("back.zaq") +
                              "\nframes 1 to 2 had been saved by the recorder\n");
    const std::string named = "zaqtool: recover: " + path + ": ";
    EXPECT_EQ(result.err,
              named + "a copy of a record read already in the " + std::to_string(first) + " bytes at offset " +
                  std::to_string(end) + " (after frame 3): dropped\n" + named +
                  "a record of another journal in the " + std::to_string(other.size() - 24) + " bytes at offset " +
                  std::to_string(end + first) + " (after frame 3): dropped\n" + named + "damaged: kept as " + path +
                  ".damaged\n");
    const FrameList back = decodeRecording(readFileBytes(folder.file("back.zaq")));
    ASSERT_EQ(back.count(), 3u);
    EXPECT_EQ(back.item(1), a);
    EXPECT_EQ(back.item(2), b);
    EXPECT_EQ(back.item(3), b);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(readFileBytes(path + ".damaged"), journal);
}

TEST(ZaqtoolConvert, DamagedPicturesAreRefused)
{
    TemporaryFolder folder;
    const Pixels pixels = test::texturedPixels(24, 16);
    const std::string cutOff = "cut off: the file ends before its picture does";
    const std::string damagedData = "damaged: its picture data cannot be decoded";
    struct Whole {
        Bytes bytes;
        std::string whenNoisy;  // empty: a BMP with noise for pixels is a fine picture
    };
    const Whole wholes[] = {
        {test::makeBmp(pixels), ""},
        {test::makePng(24, 16, PNG_COLOR_TYPE_RGB, 8, pixels.samples), damagedData},
        {test::makeJpeg(pixels, {.optimizeCoding = true}), damagedData},
    };
    struct Damaged {
        Bytes bytes;
        std::string why;
    };
    std::vector<Damaged> damaged;
    for (const Whole& whole : wholes) {
        const Bytes& w = whole.bytes;
        for (std::size_t keep : {std::size_t(2), std::size_t(20), w.size() / 2}) {
            // Two bytes of a PNG are not yet its signature.
            const bool png = w[1] == 'P';
            damaged.push_back({Bytes(w.begin(), w.begin() + std::ptrdiff_t(keep)),
                               png && keep == 2 ? "not a picture this tool reads (JPEG, PNG or 24-bit BMP)" : cutOff});
        }
        if (!whole.whenNoisy.empty()) {
            // The signature and first bytes of the header kept, everything after them noise.
            Bytes noisy = test::randomBytes(w.size(), std::uint32_t(w.size()));
            std::copy(w.begin(), w.begin() + 40, noisy.begin());
            damaged.push_back({noisy, whole.whenNoisy});
        }
    }
    const std::string target = folder.file("target.jpg");
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE("damaged picture " + std::to_string(i));
        const std::string source = folder.file("damaged-" + std::to_string(i));
        ASSERT_TRUE(writeFileBytes(source, damaged[i].bytes));
        const auto result = runZaqtool({"convert", source, target});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "zaqtool: convert: " + source + ": " + damaged[i].why + "\n");
    }
    EXPECT_FALSE(fs::exists(target));
}

// Runs zaqtool with TMPDIR set to `tmp`, to see what it leaves there.
test::ToolResult runWithTmpdir(const std::string& tmp, const std::vector<std::string>& args)
{
    ::setenv("TMPDIR", tmp.c_str(), 1);
    auto result = runZaqtool(args);
    ::unsetenv("TMPDIR");
    return result;
}

TEST(ZaqtoolPack, EachPictureBecomesTheFrameTheCaptureWouldMake)
{
    TemporaryFolder folder;
    const std::string tmp = folder.file("tmp");
    fs::create_directory(tmp);
    const Pixels first = test::texturedPixels(40, 30, 1);
    const Pixels second = test::texturedPixels(17, 9, 2);
    const Pixels third = test::texturedPixels(64, 8, 3);
    const std::string bmp = folder.file("first.bmp");
    const std::string png = folder.file("second.png");
    const std::string jpeg = folder.file("third.jpg");
    ASSERT_TRUE(writeFileBytes(bmp, test::makeBmp(first)));
    ASSERT_TRUE(writeFileBytes(png, test::makePng(17, 9, PNG_COLOR_TYPE_RGB, 8, second.samples)));
    const Bytes jpegSource = test::makeJpeg(third, {.quality = 95, .optimizeCoding = true});
    ASSERT_TRUE(writeFileBytes(jpeg, jpegSource));
    const Pixels thirdAsRead = test::jpegFacts(jpegSource).value().pixels;

    struct Case {
        std::vector<std::string> options;
        bool grey;
        int quality;
    };
    const Case cases[] = {{{}, false, 75}, {{"--grey", "--quality", "50"}, true, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grey ? "grey" : "colour");
        const std::string out = folder.file("made.zaq");
        std::vector<std::string> args = {"pack", out, bmp, png, jpeg, "--force"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = runWithTmpdir(tmp, args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "3 frames packed into " + out + "\n");

        const FrameList frames = decodeRecording(readFileBytes(out));
        ASSERT_EQ(frames.count(), 3u);
        EXPECT_EQ(unpackBlock(frames.item(1)), captureJpeg(first, c.grey, c.quality));
        EXPECT_EQ(unpackBlock(frames.item(2)), captureJpeg(second, c.grey, c.quality));
        EXPECT_EQ(unpackBlock(frames.item(3)), captureJpeg(thirdAsRead, c.grey, c.quality));
        EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary frame file is left behind";
    }
}

TEST(ZaqtoolPack, APictureThatDoesNotConvertStopsEverything)
{
    TemporaryFolder folder;
    const std::string tmp = folder.file("tmp");
    fs::create_directory(tmp);
    const std::string good = folder.file("good.bmp");
    ASSERT_TRUE(writeFileBytes(good, test::makeBmp(test::texturedPixels(8, 8))));
    const std::string notes = folder.file("notes.txt");
    ASSERT_TRUE(writeFileBytes(notes, bytesOf("not a picture\n")));
    const std::string missing = folder.file("missing.png");

    const std::string out = folder.file("old.zaq");
    const Bytes before = bytesOf("an older recording");
    struct Case {
        std::string bad;
        std::string err;
    };
    const Case cases[] = {
        {notes, "zaqtool: pack: " + notes + ": not a picture this tool reads (JPEG, PNG or 24-bit BMP)\n"},
        {missing, "zaqtool: pack: " + missing + ": no such file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        ASSERT_TRUE(writeFileBytes(out, before));
        const auto result = runWithTmpdir(tmp, {"pack", out, good, c.bad, good, "--force"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(readFileBytes(out), before);
        EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary frame file is left behind";
    }
    // Nothing is made when OUT did not exist.
    const std::string fresh = folder.file("fresh.zaq");
    EXPECT_EQ(runWithTmpdir(tmp, {"pack", fresh, good, notes}).status, 1);
    EXPECT_FALSE(fs::exists(fresh));
    // Only the files made here are in the folder: nothing was written beside OUT.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"good.bmp", "notes.txt", "old.zaq", "tmp"}));
}

TEST(ZaqtoolPack, AReportThatCannotBeWrittenIsAnError)
{
    TemporaryFolder folder;
    const std::string good = folder.file("good.bmp");
    ASSERT_TRUE(writeFileBytes(good, test::makeBmp(test::texturedPixels(8, 8))));
    const std::string out = folder.file("made.zaq");
    const auto result = runZaqtool({"pack", out, good}, "/dev/full");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("zaqtool: pack: standard output: cannot write: No space left on device\n"),
              std::string::npos)
        << result.err;
    // The recording itself is complete.
    EXPECT_EQ(decodeRecording(readFileBytes(out)).count(), 1u);
}

TEST(ZaqtoolPack, UsageErrorsExitWithTwo)
{
    TemporaryFolder folder;
    const std::string good = folder.file("good.bmp");
    ASSERT_TRUE(writeFileBytes(good, test::makeBmp(test::texturedPixels(8, 8))));
    const std::string out = folder.file("out.zaq");
    const std::vector<std::vector<std::string>> cases = {
        {"pack", out},
        {"pack"},
        {"pack", out, good, "--quality", "0"},
        {"pack", out, good, "--quality", "101"},
        {"pack", out, good, "--smoothing", "10"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        const auto result = runZaqtool(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err, "");
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
}  // namespace zaq
