/*
 * Exercises the recording format in both directions: frames are joined with an eight-byte
 * separator, deflated behind an eight-byte header, then unpacked and split again. Small helpers
 * turn byte vectors into a FrameList and back, so that a test compares whole lists. The first
 * tests pin the exact cuts and bytes; the later ones run the encoder that hands its output to a
 * callback or a file, on one to three threads, past 4 GiB and into failing writes. The tests share
 * one constant separator and nothing that changes.
 */
#include "format/recording_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <zlib.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "format/file_bytes.h"
#include "format/frame_store.h"
#include "format/packed_block.h"
#include "tests/format/allocation_probe.h"
#include "tests/support/pictures.h"
#include "tests/support/test_data.h"

namespace zaq {
namespace {

using test::bytesOf;
using test::randomBytes;

const Bytes S(FrameSeparator.begin(), FrameSeparator.end());

// An empty part adds nothing, so an empty frame in an expected value shows only through the
// separators around it.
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

// Item numbers start at 1 and count() is the last of them; an empty list gives an empty vector.
std::vector<Bytes> elementsOf(const FrameList& list)
{
    std::vector<Bytes> out;
    for (std::size_t i = 1; i <= list.count(); ++i) {
        out.push_back(list.item(i));
    }
    return out;
}

// A packed frame that holds no separator bytes, like most real ones.
Bytes packedFrame(std::uint32_t seed)
{
    // A separator can turn up by chance in packed random bytes and would make one frame come back
    // as two. The next seed also makes the content 17 bytes longer, so the frame returned may
    // belong to a later seed than the one asked for.
    for (;;) {
        Bytes frame = packBlock(randomBytes(3000 + seed * 17, seed));
        if (std::search(frame.begin(), frame.end(), S.begin(), S.end()) == frame.end()) {
            return frame;
        }
        ++seed;
    }
}

// A separator ends the frame before it, and what follows the last one is a frame only if it holds
// bytes. So "a S" gives one frame, "S" gives one empty frame, "a S S" gives a and one empty frame,
// and no bytes give no frame.
TEST(SplitFrames, CutsAtEverySeparatorLeftToRight)
{
    const Bytes a = bytesOf("first"), b = bytesOf("second");
    // The separator begins with this byte. One standing right before a full separator must stay
    // with its frame, and a search that loses its place after that false start would miss the real
    // separator.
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

// Joining loses information in two places: no frames and one empty frame both give no bytes, and
// an empty last frame leaves just a separator, which splitting takes as the end of the frame
// before.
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

// Four fixed bytes, then the joined length 0 in four more; no zlib stream follows when there is
// nothing to pack.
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
    // Item i is many[i - 1], made from seed 10 + (i - 1) = 9 + i, so item 1 has 3000 + 170 = 3170
    // bytes from seed 10. This needs packedFrame to have kept the seeds it was given.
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
    // These join to a S b S, where the last separator merely ends b, so the third frame cannot be
    // told from nothing.
    EXPECT_EQ(elementsOf(decodeRecording(encodeRecording(listOf({a, b, {}})))),
              (std::vector<Bytes>{a, b}));
}

TEST(Recording, FrameHoldingTheSeparatorComesBackInTwoPieces)
{
    const Bytes a = packedFrame(30), c = packedFrame(31);
    Bytes b = packedFrame(32);
    // Cutting in the middle of a packed frame leaves two halves that are no complete blocks: three
    // frames become four, the neighbours stay whole and the halves unpack to nothing.
    b.insert(b.begin() + long(b.size() / 2), S.begin(), S.end());
    const FrameList decoded = decodeRecording(encodeRecording(listOf({a, b, c})));
    ASSERT_EQ(decoded.count(), 4u);
    EXPECT_EQ(decoded.item(1), a);
    EXPECT_TRUE(unpackBlock(decoded.item(2)).empty());
    EXPECT_TRUE(unpackBlock(decoded.item(3)).empty());
    EXPECT_EQ(decoded.item(4), c);
}

TEST(Recording, UnreadableFilesGiveNoFrames)
{
    // Both files keep a good header, so the failure has to be found in the stream: one has a
    // changed byte in its middle, the other lacks its last ten bytes, the checksum among them.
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

TEST(Recording, EncodingWithoutTheMemoryForTheFileGivesNothing)
{
    const FrameList list = listOf({packedFrame(60), packedFrame(61)});
    // The joined length is worked out before the probe exists. Half of it is too little for the
    // file, because packed random bytes hardly shrink when deflated again.
    const test::AllocationProbe probe(joinFrames(list).size() / 2);
    EXPECT_TRUE(encodeRecording(list).empty());
}

TEST(SplitFrames, ABorrowedViewIsCopied)
{
    // The list does not depend on the caller's bytes.
    const Bytes a = packedFrame(50), b = packedFrame(51);
    Bytes joined = cat({a, S, b});
    // Overwriting the buffer after the split would turn the frames of a list that still pointed
    // into it to zeros.
    const FrameList split = splitFrames(ByteView(joined));
    std::fill(joined.begin(), joined.end(), 0);
    EXPECT_EQ(elementsOf(split), (std::vector<Bytes>{a, b}));
}

}  // namespace
}  // namespace zaq

namespace zaq {
namespace {

struct EncodeCase {
    const char* name;
    std::vector<Bytes> frames;
};

// Frames that compress a little and repeat across the chunks of a parallel deflate.
std::vector<EncodeCase> encodeCases()
{
    // Each frame has 60000 + 50000 = 110000 bytes, and an empty one follows frames 3, 13, 23 and
    // 33. That makes 44 frames and, with 43 separators, 4,400,344 joined bytes.
    std::vector<Bytes> many;
    const Bytes common = randomBytes(50000, 99);
    for (std::uint32_t i = 0; i < 40; ++i) {
        Bytes frame = randomBytes(60000, i);
        frame.insert(frame.end(), common.begin(), common.end());
        many.push_back(std::move(frame));
        if (i % 10 == 3) many.push_back({});
    }
    // Packed frames of JPEGs, of BMPs and of incompressible data (one of them several stored
    // blocks long), among empty frames and frames that are no packed blocks.
    const auto jpeg = [](std::uint32_t seed) {
        return packBlock(test::makeJpeg(test::texturedPixels(320, 200, seed), {.quality = 75}));
    };
    const auto bmp = [](std::uint8_t level) {
        return packBlock(test::makeBmp(test::solidPixels(200, 120, {level, 40, 200})));
    };
    const Bytes plain = test::makeBmp(test::solidPixels(100, 50, {1, 2, 3}));
    // Seed 20000 stands for at least 3000 + 340000 = 343000 random bytes; a stored deflate block
    // holds at most 65535, so they need six or more.
    const std::vector<Bytes> mixed = {packedFrame(80), packedFrame(81), bmp(10), {}, jpeg(3),
                                      plain, plain, packedFrame(82), bmp(20), bmp(30), {},
                                      packedFrame(20000), jpeg(4), plain, packedFrame(83)};
    return {
        {"no frames", {}},
        {"one empty frame", {{}}},
        {"one frame", {packedFrame(70)}},
        {"three frames", {packedFrame(71), packedFrame(72), packedFrame(73)}},
        {"many frames over several chunks", many},
        {"JPEG, BMP and empty frames mixed", mixed},
        {"a BMP frame alone", {bmp(50)}},
    };
}

// What plain zlib inflates the file's stream to, checksum included; nothing when it fails.
Bytes plainInflate(const Bytes& file, std::size_t length)
{
    // The spare byte exposes a stream that is longer than expected: the result is then one byte
    // too long or, when even that overflows, empty. Either differs from the joined frames, which
    // are not empty where this is called.
    Bytes out(length + 1);
    uLongf produced = uLongf(out.size());
    if (file.size() <= 8 || uncompress(out.data(), &produced, file.data() + 8, uLong(file.size() - 8)) != Z_OK) {
        return {};
    }
    out.resize(produced);
    return out;
}

// The file that one level-6 deflate of the joined frames makes.
std::size_t levelSixFileSize(const Bytes& joined)
{
    // On entry size is the room in the buffer, afterwards the bytes written. The 8 added below is
    // the header.
    uLongf size = compressBound(uLong(joined.size()));
    Bytes out(size);
    compress2(out.data(), &size, joined.data(), uLong(joined.size()), 6);
    return 8 + size;
}

// A file too short for the header gives 0 instead of a read past its end.
std::uint32_t statedLength(const Bytes& file)
{
    return file.size() >= 8 ? littleEndian32(file.data() + 4) : 0;
}

TEST(StreamingEncode, DecodesToTheSameFramesOnOneCoreOrSeveral)
{
    test::TemporaryFolder folder;
    for (const EncodeCase& c : encodeCases()) {
        const FrameList list = listOf(c.frames);
        const Bytes joined = joinFrames(list);
        // The thread counts must agree in what the files unpack to; the files themselves are not
        // compared with each other.
        for (const unsigned threads : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Bytes file;
            std::size_t pieces = 0;
            std::error_code error;
            // Progress may repeat a value but not fall, and has to end at the joined length. With
            // nothing to pack, the starting 0 already meets that.
            std::uint64_t lastDone = 0;
            ASSERT_TRUE(encodeRecording(
                list,
                [&](ByteView piece) {
                    file.insert(file.end(), piece.begin(), piece.end());
                    ++pieces;
                    return true;
                },
                error, threads,
                [&](std::uint64_t done, std::uint64_t total) {
                    EXPECT_GE(done, lastDone);
                    EXPECT_EQ(total, joined.size());
                    lastDone = done;
                }));
            EXPECT_EQ(lastDone, joined.size());
            EXPECT_EQ(statedLength(file), joined.size());
            EXPECT_EQ(unpackBlock(file), joined);
            if (joined.empty()) {
                EXPECT_EQ(file.size(), 8u);  // the header alone
            } else {
                // The four length bytes are copied from the file, as they were checked above; this
                // pins the magic and the zlib header 78 9C.
                EXPECT_EQ(Bytes(file.begin(), file.begin() + 10),
                          (Bytes{0x0D, 0x0F, 0x3E, 0x03, file[4], file[5], file[6], file[7], 0x78, 0x9C}));
                EXPECT_EQ(plainInflate(file, joined.size()), joined);
                EXPECT_GT(pieces, 2u);  // handed out as it was made
                // Deflating in separate chunks can cost some bytes, so the size is bounded for one
                // thread only.
                if (threads == 1) {
                    EXPECT_LE(file.size(), levelSixFileSize(joined));
                }
            }

            const std::string path = folder.file("out.zaq");
            ASSERT_TRUE(writeRecordingFile(path, list, error, {}, threads)) << error.message();
            EXPECT_EQ(unpackBlock(readFileBytes(path)), joined);
        }
        EXPECT_EQ(unpackBlock(encodeRecording(list)), joined);
    }
}

// The joined length of 4 GiB and more is stated modulo 2^32; the stream holds every byte.
TEST(StreamingEncode, MoreThan4GiBStatesItsLengthModulo2To32)
{
    // The test makes one 64 MiB block and passes it 64 times, which gives exactly 2^32 bytes.
    const std::size_t slice = std::size_t(64) << 20;
    const auto zeros = std::make_shared<const Bytes>(slice, 0);
    FrameList list;
    for (int i = 0; i < 64; ++i) list.appendSlice(zeros, 0, slice);
    list.append(bytesOf("end"));
    // 65 frames take 64 separators of eight bytes: 4294967296 + 3 + 512 = 4294967811, of which the
    // header can state only the remainder, 515.
    const std::uint64_t total = 64 * std::uint64_t(slice) + 3 + 64 * 8;
    ASSERT_EQ(joinedLength(list), total);

    Bytes header;
    z_stream inflater{};
    ASSERT_EQ(inflateInit(&inflater), Z_OK);
    Bytes out(std::size_t(1) << 20);
    int result = Z_OK;
    std::uint64_t inflated = 0;
    std::error_code error;
    const bool encoded = encodeRecording(
        list,
        [&](ByteView piece) {
            // A piece may end anywhere, so the header is gathered until it has eight bytes and the
            // rest goes to inflate. A first piece of 10 bytes would give 8 to the header and 2 to
            // the stream.
            if (header.size() < 8) {
                const std::size_t n = std::min<std::size_t>(8 - header.size(), piece.size());
                header.insert(header.end(), piece.begin(), piece.begin() + std::ptrdiff_t(n));
                piece = piece.subspan(n);
            }
            inflater.next_in = const_cast<Bytef*>(piece.data());
            inflater.avail_in = uInt(piece.size());
            // One piece can inflate to far more than 1 MiB, hence the loop; the output is counted
            // and overwritten, which keeps memory small.
            while (inflater.avail_in > 0 && result == Z_OK) {
                inflater.next_out = out.data();
                inflater.avail_out = uInt(out.size());
                result = inflate(&inflater, Z_NO_FLUSH);
                inflated += out.size() - inflater.avail_out;
            }
            return result == Z_OK || result == Z_STREAM_END;
        },
        error, 2);
    inflateEnd(&inflater);
    EXPECT_TRUE(encoded);
    EXPECT_EQ(result, Z_STREAM_END);  // whole, and its Adler-32 checked
    EXPECT_EQ(inflated, total);
    EXPECT_EQ(statedLength(header), std::uint32_t(total));
}

#ifndef _WIN32  // a resource limit in a child process; a store that leaves its folder at once
TEST(StreamingEncode, AFailureHalfWayLeavesTheTargetAndNoSibling)
{
    test::TemporaryFolder folder;
    const std::string target = folder.file("kept.zaq");
    ASSERT_TRUE(writeFileBytes(target, bytesOf("old")));

    // A frame its store cannot give back (the store's file is shorter than the list says).
    std::error_code error;
    const std::shared_ptr<FrameStore> store = FrameStore::createUnlinked(folder.path().string(), error);
    ASSERT_TRUE(store) << error.message();
    FrameList list;
    // About 3 MB of good frames come first, so the failure falls late in the list.
    for (std::uint32_t i = 0; i < 30; ++i) list.append(randomBytes(100000, i));
    list.appendStored(store, 1 << 20, 100);
    EXPECT_FALSE(writeRecordingFile(target, list, error));
    EXPECT_EQ(error, std::errc::io_error);
    EXPECT_EQ(readFileBytes(target), bytesOf("old"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    // A disk that fills up half way (in a child whose file size limit stops the writes).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Passing the limit raises SIGXFSZ, which ends a process by default. Ignored, it lets the
        // write fail with an error code that the child can check.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit fileSize{1 << 20, 1 << 20};
        // _exit skips destructors and exit handlers, which would otherwise act on the folder the
        // parent still uses. Status 2 means the limit could not be set, 1 that the write did not
        // fail as expected.
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ::_exit(2);
        FrameList big;
        // 4,000,000 random bytes against a limit of 1,048,576.
        for (std::uint32_t i = 0; i < 40; ++i) big.append(randomBytes(100000, i));
        std::error_code full;
        ::_exit(!writeRecordingFile(target, big, full) && full == std::errc::file_too_large ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFileBytes(target), bytesOf("old"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}
#endif

}  // namespace
}  // namespace zaq
