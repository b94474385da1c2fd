// zaqtool info and extract, run as a program on small recordings made here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "tests/support/hostile_recordings.h"
#include "tests/support/test_data.h"
#include "tests/tools/tool_run.h"

namespace zaq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::bytesOf;
using test::runZaqtool;
using test::TemporaryFolder;

// Appends the high byte first, the order of JPEG lengths and sizes: 1920 is 0x0780 and goes in as
// 07 80. Bits above the low sixteen are dropped.
void put16be(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
// The low byte goes first here, the order of BMP fields, so 24 becomes 18 00.
void put16le(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
// Four bytes, lowest first: shifts of 0, 8, 16 and 24 turn 54 into 36 00 00 00. It takes an
// unsigned value, so callers cast a negative number first and its two's complement bits go in
// unchanged.
void put32le(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b.push_back(std::uint8_t(v >> (8 * i)));
    }
}

// The start of a JPEG up to its frame header: SOI, APP0 (JFIF), optional fill bytes, SOFn, SOS.
Bytes jpeg(std::uint8_t sof, unsigned width, unsigned height, unsigned components, bool fill = false)
{
    // The APP0 length, 0x0010, counts its own two bytes and the fourteen that follow, from 'J' to
    // the last zero. A reader that steps over segments by their length lands exactly on the next
    // marker.
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01});  // a (short) table segment to skip
    // JPEG allows extra FF bytes ahead of a marker. With these three, four FF bytes in a row come
    // before the SOF code, and a reader has to pass over the run to find it.
    if (fill) {
        b.insert(b.end(), {0xFF, 0xFF, 0xFF});
    }
    b.insert(b.end(), {0xFF, sof});
    // The segment length counts itself (2), the precision (1), height and width (4), the component
    // count (1) and three bytes a component: 17 for three components, 11 for one.
    put16be(b, 8 + 3 * components);
    b.push_back(8);
    // A JPEG frame header holds the height before the width, the reverse of BMP. Swapping these
    // two lines would swap the sizes info is expected to report.
    put16be(b, height);
    put16be(b, width);
    b.push_back(std::uint8_t(components));
    for (unsigned c = 0; c < components; ++c) {
        // Each component has its number counted from 1, sampling factors of 1 by 1, and
        // quantization table 0.
        b.insert(b.end(), {std::uint8_t(c + 1), 0x11, 0});
    }
    // A scan header with nothing but its length, two bytes standing for scan data, then the end
    // marker. It cannot be decoded as a picture; it only has to look like one as far as its
    // headers go.
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9});
    return b;
}

// Builds the headers of a BMP and no pixels. Height is signed because a negative one means that
// rows are stored top to bottom; a negative width has no such meaning and serves as a broken
// header. The infoSize value both goes into the header and sets how long it is.
Bytes bmpInfo(std::int32_t width, std::int32_t height, unsigned bits, std::uint32_t infoSize = 40)
{
    Bytes b = {'B', 'M'};
    // The file size and, two fields on, the offset of the pixels are both 14 bytes of file header
    // plus the info header, since no pixels follow.
    put32le(b, 14 + infoSize);
    put32le(b, 0);
    put32le(b, 14 + infoSize);
    put32le(b, infoSize);
    put32le(b, std::uint32_t(width));
    put32le(b, std::uint32_t(height));
    put16le(b, 1);
    put16le(b, bits);
    // Thirty bytes are written by now, so this pads the rest of the info header with zeros: to 54
    // bytes for the default 40, to 138 for 124. An infoSize below 16 would cut off fields already
    // written.
    b.resize(14 + infoSize, 0);
    return b;
}

// The older BMP form, whose 12-byte header keeps width and height in 16 bits each. A reader has to
// tell it from bmpInfo's form by the header size, or it would take both sizes for one 32-bit
// width. File size and pixel offset are 14 + 12 = 26.
Bytes bmpCore(unsigned width, unsigned height, unsigned bits)
{
    Bytes b = {'B', 'M'};
    put32le(b, 26);
    put32le(b, 0);
    put32le(b, 26);
    put32le(b, 12);
    put16le(b, width);
    put16le(b, height);
    put16le(b, 1);
    put16le(b, bits);
    return b;
}

// What the commands should say of one frame. The sizes are json values so that they can be numbers
// or null, null being what info prints when the header does not give the value.
struct Expected {
    std::string kind;
    json width, height, components;
    std::string extension;  // "" when extract skips the frame
};

struct Frame {
    // Used in failure messages only; it does not go into the recording.
    const char* name;
    // The bytes put into the recording as they are. They need not be a packed block: the
    // unreadable frames are plain text or a block broken on purpose.
    Bytes packed;
    Expected expected;
};

const json null = nullptr;

// One frame for each kind of content, shared by the info and extract tests. Position matters: the
// commands number frames from 1 in this order, and the tests work out row numbers and file names
// from the index. A new entry is picked up by those loops without further change.
std::vector<Frame> fixtureFrames()
{
    // The scan marker FF DA comes right after the start, so a search for a frame header reaches
    // the picture data without having found one.
    Bytes jpegNoFrameHeader = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xD9};
    // The segment claims 0x7FFF, or 32767, bytes while only four are left, its length included.
    // Following the length without a check would read past the buffer.
    Bytes jpegSegmentPastEnd = {0xFF, 0xD8, 0xFF, 0xE1, 0x7F, 0xFF, 0x00, 0x00};
    // A length of 5 covers itself, the precision and the height, 16. The header ends before the
    // width, so no size may be reported, not even half of one.
    Bytes jpegShortFrameHeader = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x05, 0x08, 0x00, 0x10, 0xFF};
    Bytes jpegCutInFrameHeader = jpeg(0xC0, 100, 50, 3);
    // The segments ahead of the frame header take 26 bytes; its marker and length take four more.
    // Cutting at 30 leaves a header that announces 17 bytes and holds none beyond the length.
    jpegCutInFrameHeader.resize(30);
    Bytes bmpCut = bmpInfo(10, 10, 24);
    // Twenty bytes hold the 14-byte file header, the info header's size and only half of the
    // width.
    bmpCut.resize(20);
    // Where a header is broken the kind and extension stay and only the sizes become null, so such
    // a frame is still extracted. Components are 3 for 24-bit BMPs and null for 8-bit and 32-bit
    // ones, and a height of -48 is expected as 48.
    return {
        {"baseline jpeg", packBlock(jpeg(0xC0, 1920, 1080, 3, true)), {"jpeg", 1920, 1080, 3, "jpg"}},
        {"progressive grey jpeg", packBlock(jpeg(0xC2, 640, 480, 1)), {"jpeg", 640, 480, 1, "jpg"}},
        {"lossless jpeg", packBlock(jpeg(0xC3, 16, 16, 3)), {"jpeg", 16, 16, 3, "jpg"}},
        {"jpeg without frame header", packBlock(jpegNoFrameHeader), {"jpeg", null, null, null, "jpg"}},
        {"jpeg segment past the end", packBlock(jpegSegmentPastEnd), {"jpeg", null, null, null, "jpg"}},
        {"jpeg frame header too short", packBlock(jpegShortFrameHeader), {"jpeg", null, null, null, "jpg"}},
        {"jpeg cut in its frame header", packBlock(jpegCutInFrameHeader), {"jpeg", null, null, null, "jpg"}},
        {"bmp 24-bit", packBlock(bmpInfo(320, 200, 24)), {"bmp", 320, 200, 3, "bmp"}},
        {"bmp top-down 8-bit", packBlock(bmpInfo(64, -48, 8)), {"bmp", 64, 48, null, "bmp"}},
        {"bmp 32-bit, 124-byte header", packBlock(bmpInfo(33, 22, 32, 124)), {"bmp", 33, 22, null, "bmp"}},
        {"bmp 12-byte header", packBlock(bmpCore(16, 8, 24)), {"bmp", 16, 8, 3, "bmp"}},
        {"bmp negative width", packBlock(bmpInfo(-5, 5, 24)), {"bmp", null, null, null, "bmp"}},
        {"bmp odd header size", packBlock(bmpInfo(5, 5, 24, 20)), {"bmp", null, null, null, "bmp"}},
        {"bmp cut short", packBlock(bmpCut), {"bmp", null, null, null, "bmp"}},
        {"gif", packBlock(bytesOf("GIF89a\x01\x00\x01\x00")), {"gif", null, null, null, "gif"}},
        {"icon", packBlock(Bytes{0, 0, 1, 0, 1, 0, 16, 16}), {"icon", null, null, null, "ico"}},
        {"cursor", packBlock(Bytes{0, 0, 2, 0, 1, 0, 32, 32}), {"cursor", null, null, null, "cur"}},
        {"pcx", packBlock(Bytes{0x0A, 5, 1, 8, 0, 0, 0, 0}), {"pcx", null, null, null, "pcx"}},
        {"unknown", packBlock(bytesOf("hello, world")), {"unknown", null, null, null, ""}},
        {"empty", packBlock({}), {"empty", null, null, null, ""}},
        {"unreadable", bytesOf("not a packed block"), {"unreadable", null, null, null, ""}},
    };
}

// Joins the frames into one recording in the given order, writes it under the folder and returns
// its path. The file goes away with the folder, so the TemporaryFolder has to outlive each run
// that reads it.
std::string writeRecording(const TemporaryFolder& folder, const std::string& name,
                           const std::vector<Frame>& frames)
{
    FrameList list;
    for (const Frame& f : frames) {
        list.append(ByteView(f.packed));
    }
    const std::string path = folder.file(name);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a string.
    EXPECT_TRUE(writeFileBytes(path, encodeRecording(list)));
    return path;
}

// Splits at newlines and drops them. A final newline adds no empty last line, and empty text gives
// an empty list, so back() on the result needs some output to have been printed.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Splits at any run of blanks, so the table tests compare the cells of a row and do not depend on
// how wide its columns are.
std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The text table's form of a json value: null becomes "-", a number its digits. A string would
// keep its quotes, so this is for the numeric columns.
std::string cell(const json& value)
{
    return value.is_null() ? "-" : value.dump();
}

TEST(ZaqtoolInfo, DescribesEveryFrameAsJson)
{
    TemporaryFolder folder;
    const std::vector<Frame> frames = fixtureFrames();
    const auto result = runZaqtool({"info", "--json", writeRecording(folder, "r.zaq", frames)});
    // Fatal, because parsing the output of a failed run would throw and hide the message on
    // stderr.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Printed row by row, laid out as one document dumped with an indent of two.
    EXPECT_EQ(result.out, nlohmann::ordered_json::parse(result.out).dump(2) + "\n");
    // Plain json sorts its keys, which does not matter for the lookups below. The layout check
    // above needs ordered_json, which keeps keys in the order printed.
    const json info = json::parse(result.out);
    // The document has one key, "frames". A new key at the top would have to be allowed here.
    ASSERT_EQ(info.size(), 1u);
    const json& rows = info.at("frames");
    ASSERT_EQ(rows.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        const json& row = rows[i];
        // The expected size comes from unpacking the same block here. For the unreadable frame the
        // result is not used, as its picture_bytes must be null; the empty frame unpacks to
        // nothing and must show 0, not null.
        const Bytes picture = unpackBlock(f.packed);
        EXPECT_EQ(row.at("index"), i + 1) << f.name;
        EXPECT_EQ(row.at("packed_bytes"), f.packed.size()) << f.name;
        EXPECT_EQ(row.at("picture_bytes"),
                  f.expected.kind == "unreadable" ? null : json(picture.size())) << f.name;
        EXPECT_EQ(row.at("kind"), f.expected.kind) << f.name;
        EXPECT_EQ(row.at("width"), f.expected.width) << f.name;
        EXPECT_EQ(row.at("height"), f.expected.height) << f.name;
        EXPECT_EQ(row.at("components"), f.expected.components) << f.name;
    }
}

TEST(ZaqtoolInfo, PrintsARowPerFrameThenTheCount)
{
    TemporaryFolder folder;
    const std::vector<Frame> frames = fixtureFrames();
    const auto result = runZaqtool({"info", writeRecording(folder, "r.zaq", frames)});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = linesOf(result.out);
    // One heading line and one line with the count come on top of the rows.
    ASSERT_EQ(lines.size(), frames.size() + 2);
    EXPECT_EQ(wordsOf(lines.front()), (std::vector<std::string>{"frame", "packed_bytes", "picture_bytes",
                                                                "kind", "width", "height", "components"}));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        const std::string picture = f.expected.kind == "unreadable"
                                        ? "-" : std::to_string(unpackBlock(f.packed).size());
        // Row i is on line i + 1, after the heading, and shows frame number i + 1.
        EXPECT_EQ(wordsOf(lines[i + 1]),
                  (std::vector<std::string>{std::to_string(i + 1), std::to_string(f.packed.size()),
                                            picture, f.expected.kind, cell(f.expected.width),
                                            cell(f.expected.height), cell(f.expected.components)}))
            << f.name;
    }
    EXPECT_EQ(lines.back(), std::to_string(frames.size()) + " frames");
}

TEST(ZaqtoolInfo, EmptyRecordingHasNoFrames)
{
    TemporaryFolder folder;
    const std::string path = folder.file("empty.zaq");
    // Written by hand: the four bytes that open a packed block, then a length of zero as four
    // bytes. The "length without data" case further down has the same opening with a length of 9
    // and is an error, so it is the zero that makes this file valid.
    ASSERT_TRUE(writeFileBytes(path, Bytes{0x0D, 0x0F, 0x3E, 0x03, 0, 0, 0, 0}));
    auto text = runZaqtool({"info", path});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(linesOf(text.out).back(), "0 frames");
    auto asJson = runZaqtool({"info", "--json", path});
    EXPECT_EQ(asJson.status, 0);
    // An empty array stays on one line as [] when dumped with an indent, so the output is three
    // lines in all.
    EXPECT_EQ(asJson.out, json::parse(R"({"frames": []})").dump(2) + "\n");
}

TEST(ZaqtoolInfo, ChanceSeparatorsStillReadAsExtraPieces)
{
    TemporaryFolder folder;
    const Bytes S(FrameSeparator.begin(), FrameSeparator.end());
    Bytes cutInTwo = packBlock(jpeg(0xC0, 8, 8, 3));
    // The separator lands inside the packed block, so reading the recording back splits frame "b"
    // in two. Neither half is a whole block: three frames go in and four rows come out, the middle
    // two unreadable.
    cutInTwo.insert(cutInTwo.begin() + 12, S.begin(), S.end());
    // Expected is left blank because this test compares only the list of kinds.
    const std::vector<Frame> frames = {
        {"a", packBlock(jpeg(0xC0, 8, 8, 3)), {}},
        {"b", cutInTwo, {}},
        {"c", packBlock(bmpInfo(2, 2, 24)), {}},
    };
    const auto result = runZaqtool({"info", "--json", writeRecording(folder, "r.zaq", frames)});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> kinds;
    const json info = json::parse(result.out);
    for (const json& row : info.at("frames")) {
        kinds.push_back(row.at("kind"));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"jpeg", "unreadable", "unreadable", "bmp"}));
}

// Each damaged input, for each command: exit 1, nothing on stdout, one line naming the file.
TEST(ZaqtoolLook, UnreadableFilesAreErrors)
{
    TemporaryFolder folder;
    const std::string good = writeRecording(folder, "good.zaq", fixtureFrames());
    Bytes damaged = readFileBytes(good);
    // Flips four bits of one byte in the middle of the file. The length stays as it was, so the
    // error has to come from unpacking and not from the size check that the "cut" case meets.
    damaged[damaged.size() / 2] ^= 0x55;
    Bytes cut = readFileBytes(good);
    // The header still announces the full length, which is now seven bytes more than the file has.
    cut.resize(cut.size() - 7);
    // The name is also the name of the file and the end of the output folder's name, so it has to
    // be unique and free of slashes.
    const struct {
        const char* name;
        Bytes content;  // not written for "missing"
        std::string message;
    } cases[] = {
        {"missing", {}, "cannot read: No such file or directory"},
        {"empty", {}, "not a recording: the file is empty"},
        {"short", Bytes{0x0D, 0x0F, 0x3E}, "not a recording: it does not begin with a packed block header"},
        {"picture", jpeg(0xC0, 8, 8, 3), "not a recording: it does not begin with a packed block header"},
        {"damaged", damaged, "damaged recording: its packed data cannot be unpacked"},
        {"cut", cut, "damaged recording: the file ends before its packed data does"},
        {"length without data", Bytes{0x0D, 0x0F, 0x3E, 0x03, 9, 0, 0, 0},
         "damaged recording: the file ends before its packed data does"},
    };
    for (const auto& c : cases) {
        const std::string path = folder.file(c.name);
        if (std::string(c.name) != "missing") {
            ASSERT_TRUE(writeFileBytes(path, c.content));
        }
        for (const std::string command : {"info", "extract"}) {
            std::vector<std::string> args = {command, path};
            if (command == "extract") {
                // Without a folder, extract would end with a usage error and status 2 before it
                // looked at the recording.
                args.push_back(folder.file(std::string("out-") + c.name));
            }
            const auto result = runZaqtool(args);
            EXPECT_EQ(result.status, 1) << c.name << ' ' << command;
            EXPECT_EQ(result.out, "") << c.name << ' ' << command;
            EXPECT_EQ(result.err, "zaqtool: " + command + ": " + path + ": " + c.message + "\n")
                << c.name << ' ' << command;
        }
        // The output folder must not be left behind, so the recording has to be found readable
        // before the folder is made.
        EXPECT_FALSE(fs::exists(folder.file(std::string("out-") + c.name))) << c.name;
    }
    // A folder does exist, so the error differs from that of the missing file: the system's own
    // text for reading a directory.
    const auto onFolder = runZaqtool({"info", folder.path().string()});
    EXPECT_EQ(onFolder.status, 1);
    EXPECT_EQ(onFolder.err, "zaqtool: info: " + folder.path().string() + ": cannot read: Is a directory\n");
}

// Decompression bombs of a few kilobytes: each command ends well within bounded memory, writes
// no file and says what each frame is.
TEST(ZaqtoolLook, BombsStaySmallInMemoryAndOnDisk)
{
    TemporaryFolder folder;
    // Matched by index with hostileRecordings(), so both lists have to keep the same order. The
    // size check below notices a missing entry but not two that changed places.
    const struct {
        std::string info;     // the kinds, one per frame
        std::string extract;  // stdout
    } expected[] = {
        {"", "0 pictures written to OUT\n"},
        {"too-large", "0 pictures written to OUT, 1 frame skipped\n"},
        {"unknown unknown unknown unknown unknown unknown unknown unknown",
         "0 pictures written to OUT, 8 frames skipped\n"},
        {"too-large too-large", "0 pictures written to OUT, 2 frames skipped\n"},
        {"", ""},  // separators: millions of frames, looked at below
    };
    const std::vector<test::HostileRecording> bombs = test::hostileRecordings();
    ASSERT_EQ(bombs.size(), std::size(expected));
    // Peak memory is measured in KiB: 100 << 10 is 102400 KiB, or 100 MiB.
    constexpr long mostKiB = 100 << 10;
    for (std::size_t i = 0; i < bombs.size(); ++i) {
        const std::string& name = bombs[i].name;
        const std::string path = folder.file(name + ".zaq");
        ASSERT_TRUE(writeFileBytes(path, bombs[i].file));
        // The output goes to /dev/null, so that the rows are not collected by the test itself. The
        // continue also keeps this entry's empty text away from the replacement of OUT below,
        // which would throw when it finds nothing to replace.
        if (name == "separators") {
            // Five million rows go by in bounded memory.
            const auto info = runZaqtool({"info", "--json", path}, "/dev/null");
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_LT(info.peakKiB, mostKiB);
            continue;
        }
        // bin-frames unpack to 256 MiB each, a size a picture may have: only extract, which looks
        // at how they begin, is quick with them.
        if (name != "bin-frames") {
            const auto info = runZaqtool({"info", "--json", path});
            EXPECT_EQ(info.status, 0) << name << info.err;
            std::string kinds;
            // Copied into a variable: a loop straight over at() of the parsed temporary could
            // outlive the document it refers to.
            const json rows = json::parse(info.out).at("frames");
            for (const json& row : rows) {
                kinds += (kinds.empty() ? "" : " ") + row.at("kind").get<std::string>();
            }
            EXPECT_EQ(kinds, expected[i].info) << name;
            EXPECT_LT(info.peakKiB, mostKiB) << name;
        }
        const std::string out = folder.file(name + "-out");
        const auto extract = runZaqtool({"extract", path, out});
        EXPECT_EQ(extract.status, 0) << name << extract.err;
        std::string stdoutExpected = expected[i].extract;
        // OUT in the table stands for the real folder, whose path is known only at run time.
        stdoutExpected.replace(stdoutExpected.find("OUT"), 3, out);
        EXPECT_EQ(extract.out, stdoutExpected) << name;
        EXPECT_LT(extract.peakKiB, mostKiB) << name;
        // The folder is made even when no frame is written to it, since is_empty throws for a path
        // that does not exist.
        EXPECT_TRUE(fs::is_empty(out)) << name;
    }
}

// Recordings of a few kilobytes whose pictures claim more than a screen: info tells what each
// header says, extract writes what is a picture file, export shows only pictures within the
// limits; each in bounded memory.
TEST(ZaqtoolLook, PicturesBeyondAScreenStaySmall)
{
    TemporaryFolder folder;
    // In the order of hugePictureRecordings(). Where exportRefused is false, export is not run
    // here at all; the value does not say what it would do.
    const struct {
        std::string info;  // kind and size of each frame
        std::string extract;
        bool exportRefused;
    } expected[] = {
        {"jpeg 4096x32767", "1 picture written to OUT\n", true},
        {"jpeg 7680x4320", "1 picture written to OUT\n", false},
        {"jpeg 4096x32767", "1 picture written to OUT\n", true},
        {"jpeg 7680x4320", "1 picture written to OUT\n", false},
        {"too-large too-large", "0 pictures written to OUT, 2 frames skipped\n", true},
        {"bmp 7680x4320 bmp 7680x4320", "2 pictures written to OUT\n", false},
        {"jpeg 8192x8192 jpeg 8192x8192 jpeg 8192x8192", "3 pictures written to OUT\n", true},
        {"jpeg 4320x4320 jpeg 4320x4320 jpeg 4320x4320", "3 pictures written to OUT\n", true},
    };
    const std::vector<test::HostileRecording> files = test::hugePictureRecordings();
    ASSERT_EQ(files.size(), std::size(expected));
    // 300 MiB, for extract and export. The info run has its own, tighter limit of 100 MiB below.
    constexpr long mostKiB = 300 << 10;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i].name;
        const std::string path = folder.file(name + ".zaq");
        ASSERT_TRUE(writeFileBytes(path, files[i].file));

        const auto info = runZaqtool({"info", "--json", path});
        EXPECT_EQ(info.status, 0) << name << info.err;
        std::string frames;
        const json listing = json::parse(info.out);
        for (const json& row : listing.at("frames")) {
            frames += (frames.empty() ? "" : " ") + row.at("kind").get<std::string>();
            // A frame without a width adds only its kind, so two oversized frames read "too-large
            // too-large" with no sizes between them.
            if (!row.at("width").is_null()) {
                frames += " " + row.at("width").dump() + "x" + row.at("height").dump();
            }
        }
        EXPECT_EQ(frames, expected[i].info) << name;
        // info holds a picture's header, not the picture (127 MiB for an 8K BMP).
        EXPECT_LT(info.peakKiB, 100 << 10) << name;

        const std::string out = folder.file(name + "-out");
        const auto extract = runZaqtool({"extract", path, out});
        std::string extracted = expected[i].extract;
        extracted.replace(extracted.find("OUT"), 3, out);
        EXPECT_EQ(extract.out, extracted) << name;
        EXPECT_LT(extract.peakKiB, mostKiB) << name;

        // Refusal has to come early: export must end with status 1 while its peak memory stays
        // within the limit, though the pictures claim up to 8192x8192.
        if (expected[i].exportRefused) {
            const auto exported = runZaqtool({"export", path, folder.file(name + ".mp4")});
            EXPECT_EQ(exported.status, 1) << name << exported.err;
            EXPECT_LT(exported.peakKiB, mostKiB) << name;
        }
    }
}

TEST(ZaqtoolExtract, NamesEachSkippedFrameWithItsReason)
{
    TemporaryFolder folder;
    // A BMP header, then a gigabyte of zeros.
    const Bytes bomb = test::blockWithStream(1u << 30, test::repeatedStream(bmpInfo(1, 1, 24), Bytes(1 << 20, 0), 1024));
    // Frame 2 is empty too but gets a line of its own, because frames with other reasons come
    // between it and the run of 6 to 8. One picture and seven skipped frames make up the eight.
    const std::vector<Frame> frames = {
        {"picture", packBlock(jpeg(0xC0, 8, 8, 3)), {}},
        {"empty", packBlock({}), {}},
        {"unreadable", bytesOf("not a packed block"), {}},
        {"not a picture", packBlock(bytesOf("plain text")), {}},
        {"larger than any picture", bomb, {}},
        {"empty again", packBlock({}), {}},
        {"empty again", packBlock({}), {}},
        {"empty again", packBlock({}), {}},
    };
    const std::string recording = writeRecording(folder, "r.zaq", frames);
    const auto result = runZaqtool({"extract", recording, folder.file("out")});
    ASSERT_EQ(result.status, 0) << result.err;
    // A run of frames skipped for one reason is one line.
    const std::string prefix = "zaqtool: extract: " + recording + ": frame";
    EXPECT_EQ(linesOf(result.err), (std::vector<std::string>{
                                       prefix + " 2 is empty, skipped",
                                       prefix + " 3 is not a readable packed block, skipped",
                                       prefix + " 4 is not a picture, skipped",
                                       prefix + " 5 is larger than any picture, skipped",
                                       prefix + "s 6 to 8 each is empty, skipped",
                                   }));
    // The count goes by frames, not by lines on stderr: five lines stand for seven frames. One
    // picture is written in the singular.
    EXPECT_EQ(result.out, "1 picture written to " + folder.file("out") + ", 7 frames skipped\n");
}

TEST(ZaqtoolExtract, WritesEachPictureByteForByte)
{
    TemporaryFolder folder;
    const std::vector<Frame> frames = fixtureFrames();
    const std::string recording = writeRecording(folder, "r.zaq", frames);
    // Neither "nested" nor "out" exists yet, so extract has to make the parent folder as well.
    const std::string out = folder.file("nested/out");
    const auto result = runZaqtool({"extract", recording, out});
    ASSERT_EQ(result.status, 0) << result.err;

    std::vector<std::string> expectedNames, expectedNotes;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        char number[32];
        // Frame numbers start at 1 and are padded to five digits, so the first is 00001. The
        // padding holds for recordings of up to 99999 frames; a longer one gets wider names.
        std::snprintf(number, sizeof number, "%05zu", i + 1);
        if (f.expected.extension.empty()) {
            const std::string reason = f.expected.kind == "empty"        ? " is empty, skipped"
                                       : f.expected.kind == "unreadable" ? " is not a readable packed block, skipped"
                                                                         : " is not a picture, skipped";
            // One note for each skipped frame is right only while neighbouring skipped frames have
            // different reasons. Two frames in a row skipped for one reason would be reported in a
            // single line, and this list would no longer match.
            expectedNotes.push_back("zaqtool: extract: " + recording + ": frame " + std::to_string(i + 1) + reason);
            continue;
        }
        const std::string name = std::string("frame-") + number + "." + f.expected.extension;
        expectedNames.push_back(name);
        EXPECT_EQ(readFileBytes(out + "/" + name), unpackBlock(f.packed)) << f.name;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order. The numbers all have the same width, so
    // sorting by name gives the order of the frames, in which expectedNames was built.
    std::sort(names.begin(), names.end());
    // Comparing the whole list also catches files that should not be there, such as one for a
    // skipped frame.
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(linesOf(result.err), expectedNotes);
    // Both counts are printed in the plural, so the fixture needs more than one picture and more
    // than one skipped frame for this text to hold.
    EXPECT_EQ(result.out, std::to_string(expectedNames.size()) + " pictures written to " + out + ", " +
                              std::to_string(expectedNotes.size()) + " frames skipped\n");

    // Into an existing folder again: the same files, rewritten.
    EXPECT_EQ(runZaqtool({"extract", recording, out}).status, 0);
}

TEST(ZaqtoolExtract, NamesGrowPastFiveDigitsWhenNeeded)
{
    TemporaryFolder folder;
    FrameList list;
    list.append(packBlock(jpeg(0xC0, 4, 4, 3)));
    const Bytes empty = packBlock({});
    // Adds frames 2 to 99999, which makes the GIF after the loop number 100000, the first with six
    // digits.
    for (int i = 2; i < 100000; ++i) {
        list.append(ByteView(empty));
    }
    list.append(packBlock(bytesOf("GIF87a.....")));
    const std::string recording = folder.file("long.zaq");
    ASSERT_TRUE(writeFileBytes(recording, encodeRecording(list)));
    const auto result = runZaqtool({"extract", recording, folder.file("out")});
    ASSERT_EQ(result.status, 0);
    // Frame 1 has six digits as well: the width follows the length of the whole recording, so
    // names still sort in frame order.
    EXPECT_TRUE(fs::exists(folder.file("out/frame-000001.jpg")));
    EXPECT_TRUE(fs::exists(folder.file("out/frame-100000.gif")));
    // The empty frames between are one run, named in one line.
    EXPECT_EQ(linesOf(result.err),
              std::vector<std::string>{"zaqtool: extract: " + recording + ": frames 2 to 99999 each is empty, skipped"});
}

TEST(ZaqtoolExtract, FolderThatCannotBeMadeIsAnError)
{
    TemporaryFolder folder;
    const std::string recording = writeRecording(folder, "r.zaq", fixtureFrames());
    const std::string blocker = folder.file("plain-file");
    ASSERT_TRUE(writeFileBytes(blocker, bytesOf("x")));
    // The first target is itself a plain file; the second would need that file to be a folder.
    for (const std::string& target : {blocker, blocker + "/below"}) {
        const auto result = runZaqtool({"extract", recording, target});
        EXPECT_EQ(result.status, 1) << target;
        // rfind from position 0 can match only at the start, so this asks whether the message
        // begins so. The system's reason after it is left open.
        EXPECT_EQ(result.err.rfind("zaqtool: extract: " + target + ": cannot create the folder", 0), 0u)
            << result.err;
    }
    // The file in the way must still have its content after both attempts.
    EXPECT_EQ(readFileBytes(blocker), bytesOf("x"));
}

// DIR may be a folder others can write: nothing planted there under a frame's name redirects a
// picture or makes the extraction wait; it stops it, and the thing stays as it was.
TEST(ZaqtoolExtract, NeverWritesThroughALinkOrIntoAPipe)
{
    TemporaryFolder folder;
    FrameList list;
    list.append(packBlock(jpeg(0xC0, 4, 4, 3)));
    const std::string recording = folder.file("r.zaq");
    ASSERT_TRUE(writeFileBytes(recording, encodeRecording(list)));
    const std::string victim = folder.file("victim");
    ASSERT_TRUE(writeFileBytes(victim, bytesOf("precious")));
    const std::string out = folder.file("out");
    fs::create_directory(out);
    // The exact name extract will choose for the only frame, so that whatever is planted there is
    // in its way.
    const std::string frame = out + "/frame-00001.jpg";

    struct Case {
        const char* name;
        // Run by the loop, after the place is cleared. An ASSERT inside it leaves only the lambda,
        // not the test.
        std::function<void()> plant;
    };
    // A relative link is resolved from the folder it lies in, so "../victim" inside out leads to
    // the victim file beside it.
    const Case cases[] = {
        {"link to a file", [&] { fs::create_symlink("../victim", frame); }},
        {"link to nowhere", [&] { fs::create_symlink("../nowhere", frame); }},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(frame.c_str(), 0600), 0); }},
        {"folder", [&] { fs::create_directory(frame); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the last case planted, be it a link, a pipe or a folder. A link is removed
        // itself, not its target, and in the first round there is nothing to remove, which is no
        // error.
        fs::remove_all(frame);
        c.plant();
        // Looks at the link itself and does not follow it, so it works for a link to nowhere too,
        // and a link replaced by a regular file would show as a changed type.
        const fs::file_status before = fs::symlink_status(frame);
        // Opening a pipe for writing waits until someone reads from it, and here nobody does. If
        // extract opened it the plain way, the test would hang on this line.
        const auto result = runZaqtool({"extract", recording, out});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "zaqtool: extract: " + frame + ": cannot write: not a regular file\n");
        EXPECT_EQ(fs::symlink_status(frame).type(), before.type());
        EXPECT_EQ(readFileBytes(victim), bytesOf("precious"));
        // Writing through the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(folder.file("nowhere")));
        // Only the planted thing is in the folder: no partial or temporary file was left beside
        // it.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    }
}

TEST(ZaqtoolLook, OutputThatCannotBeWrittenIsAnError)
{
    TemporaryFolder folder;
    const std::string recording = writeRecording(folder, "r.zaq", fixtureFrames());
    const std::vector<std::vector<std::string>> cases = {
        {"info", recording}, {"info", "--json", recording}, {"extract", recording, folder.file("out")}};
    for (const auto& args : cases) {
        // Linux's /dev/full accepts being opened and fails each write with "No space left on
        // device".
        const auto result = runZaqtool(args, "/dev/full");
        EXPECT_EQ(result.status, 1) << args[1];
        // A search and not an exact match, because extract also writes its lines about skipped
        // frames to stderr.
        EXPECT_NE(result.err.find("zaqtool: " + args[0] +
                                  ": standard output: cannot write: No space left on device\n"),
                  std::string::npos)
            << result.err;
    }
}

// Every usage error, at the top or in a command, reads one way: what is wrong, then where the
// help is; zaqtool ends with 2 and writes nothing.
TEST(Zaqtool, UsageErrorsReadOneWayAndExitWithTwo)
{
    // The order is part of the expected text, so a new command has to be added here in the place
    // where zaqtool lists it.
    const std::string commands = "the commands are info, extract, convert, pack, export, recover";
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // Status 2 and not 1 shows that arguments are judged before files are opened, as this test
    // creates none of those it names. A --crf of 64 fails the general range of 0 to 63, while 52
    // passes that and fails the h264 limit of 51, which applies here with no --codec given. For
    // "--frobnicate=1" only the name is quoted, not the value.
    const Case cases[] = {
        {{}, "no command given; " + commands + "; see zaqtool --help"},
        {{"frobnicate"}, "unknown command 'frobnicate'; " + commands + "; see zaqtool --help"},
        {{"bogus", "a.zaq"}, "unknown command 'bogus'; " + commands + "; see zaqtool --help"},
        {{"Info"}, "unknown command 'Info'; " + commands + "; see zaqtool --help"},
        {{"--frobnicate"}, "unknown option '--frobnicate'; see zaqtool --help"},
        {{"-x", "info", "a.zaq"}, "unknown option '-x'; see zaqtool --help"},
        {{"info", "--frobnicate", "a.zaq"}, "info: unknown option '--frobnicate'; see zaqtool info --help"},
        {{"info", "a.zaq", "--frobnicate"}, "info: unknown option '--frobnicate'; see zaqtool info --help"},
        {{"extract", "a.zaq", "out", "--frobnicate=1"}, "extract: unknown option '--frobnicate'; see zaqtool extract --help"},
        {{"convert", "a.bmp", "b.jpg", "--frobnicate"}, "convert: unknown option '--frobnicate'; see zaqtool convert --help"},
        {{"pack", "out.zaq", "a.bmp", "--smoothing", "10"}, "pack: unknown option '--smoothing'; see zaqtool pack --help"},
        {{"export", "a.zaq", "b.mp4", "--frobnicate"}, "export: unknown option '--frobnicate'; see zaqtool export --help"},
        {{"recover", "a.journal", "b.zaq", "-f"}, "recover: unknown option '-f'; see zaqtool recover --help"},
        {{"info"}, "info: FILE is missing; see zaqtool info --help"},
        {{"extract", "a.zaq"}, "extract: DIR is missing; see zaqtool extract --help"},
        {{"pack", "out.zaq"}, "pack: PICTURE is missing; see zaqtool pack --help"},
        {{"info", "a.zaq", "b.zaq"}, "info: unexpected argument 'b.zaq'; see zaqtool info --help"},
        {{"export", "a.zaq", "b.mp4", "c.mp4"}, "export: unexpected argument 'c.mp4'; see zaqtool export --help"},
        {{"export", "a.zaq", "b.mp4", "--fps", "0"}, "export: --fps is 0.1 to 1000, not 0; see zaqtool export --help"},
        {{"export", "a.zaq", "b.mp4", "--fps", "2e4"}, "export: --fps is 0.1 to 1000, not 2e4; see zaqtool export --help"},
        {{"export", "a.zaq", "b.mp4", "--fps", "fast"}, "export: --fps takes a number, not 'fast'; see zaqtool export --help"},
        {{"export", "a.zaq", "b.mp4", "--fps"}, "export: --fps needs a value; see zaqtool export --help"},
        {{"export", "a.zaq", "b.mp4", "--crf", "64"}, "export: --crf is 0 to 63, not 64; see zaqtool export --help"},
        {{"export", "a.zaq", "b.mp4", "--crf", "52"}, "export: --crf for h264 is 0 to 51, not 52; see zaqtool export --help"},
        {{"export", "a.zaq", "b.mp4", "--codec", "av1"},
         "export: --codec is copy, h264, vp9 or gif, not 'av1'; see zaqtool export --help"},
        {{"pack", "out.zaq", "a.bmp", "--quality", "0"}, "pack: --quality is 1 to 100, not 0; see zaqtool pack --help"},
        {{"convert", "a.bmp", "b.jpg", "--quality", "7.5"},
         "convert: --quality takes a whole number, not '7.5'; see zaqtool convert --help"},
        {{"convert", "a.bmp", "b.jpg", "--smoothing", "-1"},
         "convert: --smoothing is 0 to 100, not -1; see zaqtool convert --help"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += " " + argument;
        }
        SCOPED_TRACE("zaqtool" + shown);
        const auto result = runZaqtool(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "zaqtool: " + c.err + "\n");
        EXPECT_EQ(result.out, "");
    }
}

// The help is wrapped to the terminal, 80 columns where there is none: each command's text stays
// beside its name, under itself.
TEST(Zaqtool, HelpAndVersion)
{
    const auto help = runZaqtool({"--help"});
    EXPECT_EQ(help.status, 0);
    // The general help is entry 0 and the commands follow in loop order, which puts the help of
    // info at index 1 for the --json check below.
    std::vector<std::string> helps = {help.out};
    for (const char* command : {"info", "extract", "convert", "pack", "export", "recover"}) {
        // The newline, two spaces and the space after match the command only where it begins its
        // own line in the list, not where a description mentions it.
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        const auto commandHelp = runZaqtool({command, "--help"});
        EXPECT_EQ(commandHelp.status, 0) << command;
        helps.push_back(commandHelp.out);
    }
    EXPECT_NE(helps[1].find("--json"), std::string::npos);
    for (const std::string& text : helps) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // At most 79 bytes, newline not counted, which leaves the last of the 80 columns free.
            EXPECT_LT(line.size(), 80u) << line;
        }
    }
    // A description that goes on goes on under itself.
    EXPECT_NE(help.out.find("\n  pack                        Make a recording from pictures (JPEG, 24-bit BMP\n"
                            "                              or PNG), one frame each"),
              std::string::npos)
        << help.out;
    for (const char* flag : {"--version", "-v"}) {
        const auto version = runZaqtool({flag});
        EXPECT_EQ(version.status, 0) << flag;
        EXPECT_EQ(version.out, "zaqtool 1.0.0\n") << flag;
        EXPECT_EQ(version.err, "") << flag;
    }
}

// On a terminal the help takes the terminal's width, whatever it is.
TEST(Zaqtool, HelpFitsTheTerminal)
{
    for (const unsigned short columns : {50, 120}) {
        SCOPED_TRACE(columns);
        // Opens the controlling side of a new pseudo-terminal. O_NOCTTY keeps it from becoming the
        // test process's own terminal.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        // Both this and unlockpt have to come before the other side can be opened by the name
        // ptsname gives.
        ASSERT_EQ(::grantpt(terminal), 0);
        ASSERT_EQ(::unlockpt(terminal), 0);
        // Rows, then columns, then two sizes in pixels that stay zero. It has to be set before the
        // run, because the program lays its help out for the width it finds.
        const winsize size{24, columns, 0, 0};
        ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
        EXPECT_EQ(runZaqtool({"recover", "--help"}, ::ptsname(terminal)).status, 0);
        std::string shown(8192, '\0');
        // The program has ended and its output waits in the terminal. The descriptor is closed
        // before the result is checked, so a failed read does not leave it open.
        const ssize_t n = ::read(terminal, shown.data(), shown.size());
        ::close(terminal);
        ASSERT_GT(n, 0);
        shown.resize(std::size_t(n));
        std::size_t widest = 0;
        std::istringstream lines(shown);
        for (std::string line; std::getline(lines, line);) {
            // A terminal turns each newline into a carriage return and a newline, so getline
            // leaves a '\r' that takes up no column and must not be counted.
            widest = std::max(widest, line.size() - (line.ends_with('\r') ? 1 : 0));
        }
        // Filled to the width less a column, so that no line ends on the terminal's last one.
        EXPECT_LT(widest, columns) << shown;
        // The lower bound shows that the width is really used: the widest line has 36 to 49
        // characters at 50 columns and 106 to 119 at 120. Help wrapped at a fixed 80 columns would
        // fail both rounds.
        EXPECT_GT(widest, columns - 15u) << shown;
    }
}

}  // namespace
}  // namespace zaq
