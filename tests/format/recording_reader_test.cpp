/*
 * Checks the reader that takes a recording from memory or from a file and gives out one frame at a
 * time. The helpers call nextFrame until it gives nothing and then ask for the outcome and the
 * error text, since the end of the frames alone does not tell a finished recording from a failed
 * one. In the broad comparison the expected frames come from unpacking the whole block and
 * splitting it, which holds the reader to the same result. Further tests cover damage, cut files,
 * paths that are no regular files, cancelling, and memory bounds measured with an allocation
 * probe.
 */
#include "format/recording_reader.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <stop_token>
#include <string>
#include <vector>

#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "tests/format/allocation_probe.h"
#include "tests/support/hostile_recordings.h"
#include "tests/support/test_data.h"

namespace zaq {
namespace {

using test::bytesOf;
using test::randomBytes;
using Outcome = RecordingReader::Outcome;

const Bytes S(FrameSeparator.begin(), FrameSeparator.end());

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The field goes to bytes 4 to 7, lowest byte first, so 5000 (0x1388) becomes 88 13 00 00. The
// stream stays as it was, which leaves the stated length as the only thing that disagrees.
Bytes withLengthField(Bytes block, std::uint32_t field)
{
    for (int i = 0; i < 4; ++i) {
        block[4 + std::size_t(i)] = std::uint8_t(field >> (8 * i));
    }
    return block;
}

struct ReadResult {
    std::vector<Bytes> frames;
    Outcome outcome;
    std::string error;
};

ReadResult readAll(RecordingReader& reader)
{
    ReadResult result;
    // The loop ends on a missing frame, not on an empty one: an empty frame is a present value
    // without bytes.
    while (std::optional<Bytes> frame = reader.nextFrame()) {
        result.frames.push_back(std::move(*frame));
    }
    result.outcome = reader.outcome();
    result.error = reader.errorText();
    return result;
}

ReadResult readBytes(ByteView file, std::uint64_t mostFrameBytes = RecordingReader::noFrameLimit)
{
    RecordingReader reader(file, mostFrameBytes);
    return readAll(reader);
}

std::vector<Bytes> elementsOf(const FrameList& list)
{
    std::vector<Bytes> out;
    for (std::size_t i = 1; i <= list.count(); ++i) {
        out.push_back(list.item(i));
    }
    return out;
}

// The inflated output reaches the reader in steps of 256 KiB: joined bytes with a separator
// beginning `before` bytes ahead of that boundary (and a lead byte just before it).
Bytes separatorAcrossAStep(std::size_t before)
{
    // With before = 3 the random part has 262144 - 3 = 262141 bytes, so three bytes of the
    // separator end one step and five begin the next. The values 0 and 8 put it wholly on one
    // side.
    constexpr std::size_t step = 256 << 10;
    Bytes joined = randomBytes(step - before, std::uint32_t(before));
    // Clearing this byte leaves no other place ahead where a separator could begin; the last byte
    // is then set back to it, to make a false start directly before the real one.
    std::replace(joined.begin(), joined.end(), std::uint8_t(0xA1), std::uint8_t(0));
    joined.back() = 0xA1;
    joined.insert(joined.end(), S.begin(), S.end());
    // Long enough that the joined bytes cross the second step boundary at 524288 too.
    const Bytes after = randomBytes(300000, 7);
    joined.insert(joined.end(), after.begin(), after.end());
    return joined;
}

TEST(RecordingReader, GivesTheFramesThatSplittingTheUnpackedFileGives)
{
    const Bytes a = packBlock(randomBytes(3000, 1)), b = packBlock(randomBytes(5000, 2));
    std::vector<Bytes> many;
    for (std::uint32_t i = 0; i < 300; ++i) {
        many.push_back(randomBytes(100 + i * 37, i));
    }
    // A separator inside a packed frame cuts it in two for the splitter as well, so the expected
    // list holds the two pieces and not b.
    Bytes chance = b;
    chance.insert(chance.begin() + 100, S.begin(), S.end());
    Bytes trailing = packBlock(cat({a, S, b}));
    // These five bytes lie behind the end of the stream: they must add no frame, yet bytesRead
    // still has to reach the full file size.
    trailing.insert(trailing.end(), {1, 2, 3, 0xA1, 0xFB});

    struct Case {
        std::string name;
        Bytes file;
    };
    // The length field need not be exact. Two packed frames and their separator take about 8000
    // bytes here, so 5000 is too low but within a factor of two, and 0x7FFFFFFF is far too high;
    // both files must still read to the end.
    std::vector<Case> cases = {
        {"no frames", packBlock({})},
        {"one frame", packBlock(a)},
        {"three frames", packBlock(cat({a, S, b, S, a}))},
        {"chance separator", packBlock(cat({a, S, chance, S, a}))},
        {"empty frames", packBlock(cat({S, a, S, S, b, S}))},
        {"separators only", packBlock(cat({S, S, S}))},
        {"lead bytes", packBlock(Bytes(40, 0xA1))},
        {"bytes after the stream", trailing},
        {"frames longer than a step", packBlock(cat({randomBytes(1 << 20, 3), S, randomBytes(700000, 4)}))},
        {"field below the length, within twice", withLengthField(packBlock(cat({a, S, b})), 5000)},
        {"field above the length", withLengthField(packBlock(cat({a, S, b})), 0x7FFFFFFF)},
    };
    Bytes joinedMany;
    // The last frame gets a separator as well. As nothing follows it, no further frame begins
    // there and the split still gives 300.
    for (const Bytes& f : many) {
        joinedMany.insert(joinedMany.end(), f.begin(), f.end());
        joinedMany.insert(joinedMany.end(), S.begin(), S.end());
    }
    cases.push_back({"many frames", packBlock(joinedMany)});
    // Stored blocks (copied by the reader itself), then compressed blocks whose matches reach back
    // into them, as libdeflate, zlib and the recorder's writer make them.
    const Bytes noise = randomBytes(200000, 11);
    // The second part begins 20008 bytes after its source in the noise, within deflate's reach of
    // 32 KiB, so a match can point back into bytes that passed through a stored block.
    const Bytes echoing = cat({noise, S, Bytes(noise.end() - 20000, noise.end()), S, Bytes(5000, 7), S,
                               randomBytes(70000, 12), Bytes(noise.end() - 1000, noise.end())});
    uLongf zlibSize = compressBound(uLong(echoing.size()));
    Bytes zlibStream(zlibSize);
    ASSERT_EQ(compress2(zlibStream.data(), &zlibSize, echoing.data(), uLong(echoing.size()), 6), Z_OK);
    // compress2 has replaced the capacity in zlibSize with the bytes written; without the cut,
    // unused bytes would follow the stream.
    zlibStream.resize(zlibSize);
    FrameList saved;
    for (const Bytes& frame : {packBlock(noise), Bytes(5000, 7), packBlock(randomBytes(70000, 12)), Bytes(300, 1),
                               Bytes(300, 1), packBlock(noise)}) {
        saved.append(ByteView(frame));
    }
    cases.push_back({"stored blocks, then matches into them", packBlock(echoing)});
    cases.push_back({"zlib's stored and compressed blocks", test::blockWithStream(std::uint32_t(echoing.size()), zlibStream)});
    cases.push_back({"saved with stored and deflated runs", encodeRecording(saved)});
    for (std::size_t before = 0; before <= 8; ++before) {
        cases.push_back({"separator " + std::to_string(before) + " bytes before a step",
                         packBlock(separatorAcrossAStep(before))});
    }

    test::TemporaryFolder folder;
    for (const Case& c : cases) {
        // One expected list serves three ways of reading: the reader on memory, decodeRecording,
        // and the reader on a path, whose file is written anew for each case.
        const std::vector<Bytes> expected = elementsOf(splitFrames(ByteView(unpackBlock(c.file))));
        const ReadResult fromMemory = readBytes(c.file);
        EXPECT_EQ(fromMemory.outcome, Outcome::Complete) << c.name;
        EXPECT_EQ(fromMemory.frames, expected) << c.name;
        EXPECT_EQ(elementsOf(decodeRecording(c.file)), expected) << c.name;

        const std::string path = folder.file("recording.zaq");
        ASSERT_TRUE(writeFileBytes(path, c.file));
        RecordingReader reader(path);
        const ReadResult fromFile = readAll(reader);
        EXPECT_EQ(fromFile.outcome, Outcome::Complete) << c.name;
        EXPECT_EQ(fromFile.frames, expected) << c.name;
        EXPECT_EQ(reader.bytesRead(), c.file.size()) << c.name;
        EXPECT_EQ(reader.fileSize(), c.file.size()) << c.name;
    }
    // The lists above come from splitFrames, so this compares the reader with the frames that went
    // in.
    EXPECT_EQ(readBytes(packBlock(joinedMany)).frames, many);
}

TEST(RecordingReader, AFieldOfZeroIsTheEmptyRecordingWithoutInflating)
{
    // The first file has a real stream behind its field of 0, the second has 3 MiB of noise behind
    // an empty recording. The field alone decides, so neither gives a frame or an error.
    for (const Bytes& file : {withLengthField(packBlock(bytesOf("not empty")), 0),
                              cat({packBlock({}), randomBytes(3 << 20)})}) {
        RecordingReader reader{ByteView(file)};
        const ReadResult result = readAll(reader);
        EXPECT_EQ(result.outcome, Outcome::Complete);
        EXPECT_TRUE(result.frames.empty());
        EXPECT_LE(reader.bytesRead(), std::uint64_t(1) << 20);  // the first read only
        // An empty recording is a present list with no frames; nullopt is what the failing files
        // in the other tests give.
        EXPECT_EQ(tryDecodeRecording(file)->count(), 0u);
    }
}

TEST(RecordingReader, TellsEachKindOfFailure)
{
    const Bytes good = packBlock(cat({packBlock(randomBytes(2000, 5)), S, packBlock(randomBytes(900, 6))}));
    Bytes corrupt = good;
    corrupt[good.size() / 2] ^= 0x5A;
    Bytes badAdler = good;
    // The last byte belongs to the Adler-32, so the data still inflates in full and only the
    // checksum disagrees.
    badAdler.back() ^= 1;
    // The zlib stream's two header bytes, each fault alone (the check bits made right for it).
    const auto withZlibHeader = [&](std::uint8_t method, std::uint8_t flags, bool fixCheck = true) {
        Bytes file = good;
        file[8] = method;
        // The two header bytes, read as one big-endian number, must be a multiple of 31. The top
        // three flag bits are kept and the low five computed: 0x88 with 0x80 is 34944, which
        // leaves 7, so 24 is added and the flags become 0x98. Without this the file would fail on
        // its check bits and the intended fault would go untested.
        file[9] = fixCheck ? std::uint8_t((flags & 0xE0) | (31 - (method << 8 | (flags & 0xE0)) % 31) % 31) : flags;
        return file;
    };
    // In the method byte the low four bits name the compression, 8 for deflate, and the high four
    // the window: 0x77 is not deflate, and 0x88 asks for 64 KiB. Flag bit 0x20 announces a
    // dictionary. The last case states 1000 for about 2900 bytes, beyond the 2000 that twice the
    // field allows.
    const struct {
        const char* name;
        Bytes file;
        Outcome outcome;
        const char* error;
    } cases[] = {
        {"empty", {}, Outcome::NotRecording, "not a recording: the file is empty"},
        {"three bytes", {0x0D, 0x0F, 0x3E}, Outcome::NotRecording,
         "not a recording: it does not begin with a packed block header"},
        {"a picture", bytesOf("\xFF\xD8\xFF\xE0 JFIF picture"), Outcome::NotRecording,
         "not a recording: it does not begin with a packed block header"},
        {"length without data", {0x0D, 0x0F, 0x3E, 0x03, 9, 0, 0, 0}, Outcome::CutOff,
         "damaged recording: the file ends before its packed data does"},
        {"corrupt data", corrupt, Outcome::Damaged, "damaged recording: its packed data cannot be unpacked"},
        {"wrong checksum", badAdler, Outcome::Damaged, "damaged recording: its packed data cannot be unpacked"},
        {"not deflate", withZlibHeader(0x77, good[9]), Outcome::Damaged,
         "damaged recording: its packed data cannot be unpacked"},
        {"a window beyond 32 KiB", withZlibHeader(0x88, good[9]), Outcome::Damaged,
         "damaged recording: its packed data cannot be unpacked"},
        {"wrong header check bits", withZlibHeader(good[8], std::uint8_t(good[9] ^ 1), false), Outcome::Damaged,
         "damaged recording: its packed data cannot be unpacked"},
        {"a preset dictionary", withZlibHeader(good[8], std::uint8_t(good[9] | 0x20)), Outcome::Damaged,
         "damaged recording: its packed data cannot be unpacked"},
        {"a zlib header cut short", Bytes(good.begin(), good.begin() + 9), Outcome::CutOff,
         "damaged recording: the file ends before its packed data does"},
        {"more than twice the field", withLengthField(good, 1000), Outcome::Damaged,
         "damaged recording: its packed data cannot be unpacked"},
    };
    for (const auto& c : cases) {
        const ReadResult result = readBytes(c.file);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(tryDecodeRecording(c.file), std::nullopt) << c.name;
    }
}

TEST(RecordingReader, AFileCutAnywhereFails)
{
    const Bytes file = packBlock(cat({packBlock(randomBytes(700, 8)), S, S, packBlock(randomBytes(300, 9))}));
    // The loop stops one byte short of the whole file, so a missing last checksum byte must count
    // as cut off too. Below the header size the file cannot be recognised at all, which is a
    // different outcome.
    for (std::size_t size = 0; size < file.size(); ++size) {
        const ByteView cut(file.data(), size);
        const ReadResult result = readBytes(cut);
        EXPECT_EQ(result.outcome, size < PackedBlockHeaderSize ? Outcome::NotRecording : Outcome::CutOff)
            << size;
        EXPECT_EQ(tryDecodeRecording(cut), std::nullopt) << size;
        EXPECT_EQ(decodeRecording(cut).count(), 0u) << size;
    }
}

TEST(RecordingReader, FilesThatAreNoRegularFilesAreNotRead)
{
    test::TemporaryFolder folder;
#ifndef _WIN32
    // No one opens the pipe for writing, so a reader that opened it in blocking mode would hang
    // here instead of failing.
    const std::string fifo = folder.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {folder.file("missing.zaq"), "cannot read: No such file or directory"},
        {folder.path().string(), "cannot read: Is a directory"},
#ifndef _WIN32
        {fifo, "cannot read: not a regular file"},
#endif
        {"", "cannot read: no file name"},
    };
    for (const auto& c : cases) {
        RecordingReader reader(c.path);
        EXPECT_EQ(reader.nextFrame(), std::nullopt) << c.path;
        // A path that cannot be read has its own outcome, apart from NotRecording for bytes that
        // were read but are no recording.
        EXPECT_EQ(reader.outcome(), Outcome::Unreadable) << c.path;
        EXPECT_EQ(reader.errorText(), c.error) << c.path;
    }
}

TEST(RecordingReader, FramesBeyondTheLimitAreCountedNotKept)
{
    // The limit is inclusive: 4000 bytes are kept, 4001 are only counted.
    const Bytes small = randomBytes(1000, 10), limit = randomBytes(4000, 11), over = randomBytes(4001, 12);
    // A separator that begins within the limit's last bytes, in a frame that passes it for a while.
    Bytes edge = randomBytes(3997, 13);
    // Frame and separator together take 3997 + 8 = 4005 bytes, so the separator runs past 4000
    // before it is complete, and the frame must be kept all the same. With this byte cleared,
    // nothing earlier in the frame looks like its start.
    std::replace(edge.begin(), edge.end(), std::uint8_t(0xA1), std::uint8_t(0));
    const Bytes huge = randomBytes(3 << 20, 14);
    const Bytes file = packBlock(cat({small, S, limit, S, over, S, edge, S, huge, S, small}));
    RecordingReader reader(ByteView(file), 4000);
    std::vector<std::pair<std::uint64_t, bool>> seen;
    std::vector<Bytes> frames;
    std::size_t largest = 0;
    {
        // The inner block ends the probe before the checks below allocate; its largest value has
        // to be read while it lives.
        test::AllocationProbe probe;
        while (std::optional<Bytes> frame = reader.nextFrame()) {
            frames.push_back(std::move(*frame));
            // Both values describe the frame just given, so they are read before the next
            // nextFrame. A frame over the limit arrives as a present but empty value, with its
            // true length here.
            seen.emplace_back(reader.frameLength(), reader.frameTooLarge());
        }
        largest = probe.largest();
    }
    EXPECT_EQ(reader.outcome(), Outcome::Complete);
    const std::vector<std::pair<std::uint64_t, bool>> expected = {
        {1000, false}, {4000, false}, {4001, true}, {3997, false}, {huge.size(), true}, {1000, false}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[1], limit);
    EXPECT_TRUE(frames[2].empty());
    EXPECT_EQ(frames[3], edge);
    EXPECT_TRUE(frames[4].empty());
    EXPECT_EQ(frames[5], small);
    EXPECT_LT(largest, std::size_t(1) << 20);  // the steps' own buffers, never the huge frame
}

TEST(RecordingReader, StopsWhenAskedToFromAnotherThread)
{
    const Bytes file = packBlock(cat({randomBytes(2 << 20, 15), S, randomBytes(100, 16)}));
    std::stop_source stop;
    RecordingReader reader(ByteView(file), RecordingReader::noFrameLimit, stop.get_token());
    // The stop is requested before the first nextFrame, so a good file gives no frame at all.
    // Cancelled also counts as failed, which keeps a caller from taking the result for a complete
    // recording.
    stop.request_stop();
    EXPECT_EQ(reader.nextFrame(), std::nullopt);
    EXPECT_EQ(reader.outcome(), Outcome::Cancelled);
    EXPECT_TRUE(reader.failed());
}

// Each bomb in bounded memory: a frame limit of 8 MiB bounds every allocation, whatever the file
// unpacks to; what the files hold comes out as the format says.
TEST(RecordingReader, BombsAreReadInBoundedMemory)
{
    constexpr std::uint64_t limit = 8 << 20;
    const struct {
        const char* name;
        std::size_t frames;
        std::size_t tooLarge;
    } expected[] = {
        {"zero-length-4gib", 0, 0}, {"frame-4gib", 1, 0}, {"bin-frames", 8, 0},
        {"big-frames", 2, 0},       {"separators", 5046272, 0},
    };
    const std::vector<test::HostileRecording> files = test::hostileRecordings();
    // The table is matched by position, so the count and the names are asserted before a row's
    // numbers are used.
    ASSERT_EQ(files.size(), std::size(expected));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const test::HostileRecording& hostile = files[i];
        ASSERT_EQ(hostile.name, expected[i].name);
        RecordingReader reader(ByteView(hostile.file), limit);
        std::size_t frames = 0, tooLarge = 0, largest = 0;
        {
            test::AllocationProbe probe;
            // The condition tests for presence, so empty frames are counted as well.
            while (reader.nextFrame()) {
                ++frames;
                tooLarge += reader.frameTooLarge();
            }
            largest = probe.largest();
        }
        EXPECT_EQ(reader.outcome(), Outcome::Complete) << hostile.name;
        EXPECT_EQ(frames, expected[i].frames) << hostile.name;
        EXPECT_EQ(tooLarge, expected[i].tooLarge) << hostile.name;
        // The bound is 8 MiB for a kept frame plus 1 MiB for other buffers, however far the file
        // unpacks.
        EXPECT_LE(largest, limit + (1 << 20)) << hostile.name;
    }
}

TEST(RecordingReader, ARecordingOfMoreThan4GiBIsReadWithItsLengthModulo4GiB)
{
    const Bytes file = test::recordingOver4GiB();
    RecordingReader reader{ByteView(file)};
    std::size_t frames = 0;
    std::size_t largest = 0;
    {
        test::AllocationProbe probe;
        while (const std::optional<Bytes> frame = reader.nextFrame()) {
            // Only frames of exactly 1 MiB add to the count, so one that is cut wrongly leaves it
            // short. The expected 4097 of them make more than 4096 MiB, which a 32-bit length
            // cannot state.
            frames += frame->size() == (1u << 20);
        }
        largest = probe.largest();
    }
    EXPECT_EQ(reader.outcome(), Outcome::Complete);
    EXPECT_EQ(frames, 4097u);
    // No frame limit is set here, so the bound shows that memory follows the size of a frame and
    // not that of the recording.
    EXPECT_LE(largest, std::size_t(3) << 20);
}

}  // namespace
}  // namespace zaq
