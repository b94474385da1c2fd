// Writes the small hostile files that bench/hostile_figures.sh runs every program on:
//   bench_hostile FOLDER
// the recordings of hugePictureRecordings() (pictures that claim far more than a screen); 8K
// recordings of a few kilobytes: six 32-bit BMP frames, six RLE BMP frames, forty JPEG frames, each
// frame's bytes its own (so that none is taken for a repeat of the one before); a frame of 640 MiB
// of bytes that almost make separators (under 1 MB); a recording of 50 million empty frames (50
// million separators in about 600 KB), a journal of 2 million empty records (16 MB) and two
// journals of today's layout: 2 million repeats of one picture, and 2 million repeats of a picture
// that is not there (58 MB each). Prints one file name a line.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "format/file_bytes.h"
#include "format/recording_file.h"
#include "tests/support/hostile_recordings.h"
#include "tests/support/pictures.h"

namespace {

using zaq::Bytes;

void put(const std::string& folder, const std::string& name, const Bytes& bytes)
{
    const std::string path = folder + "/" + name;
    if (!zaq::writeFileBytes(path, bytes)) {
        throw std::runtime_error("cannot write " + path);
    }
    std::printf("%s\n", name.c_str());
}

Bytes fiftyMillionSeparators()
{
    Bytes separators;
    for (int i = 0; i < 65536; ++i) {
        separators.insert(separators.end(), zaq::FrameSeparator.begin(), zaq::FrameSeparator.end());
    }
    constexpr std::uint64_t pieces = 763;  // 50,003,968 separators
    return zaq::test::blockWithStream(std::uint32_t(separators.size() * pieces),
                                      zaq::test::repeatedStream({}, separators, pieces));
}

// An 8-bit run-length BMP of one colour (`blue`), each row runs of 255 pixels and an end of line.
Bytes packedRleBmp(std::uint32_t width, std::uint32_t height, std::uint8_t blue)
{
    Bytes rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t left = width; left > 0;) {
            const std::uint32_t run = std::min<std::uint32_t>(left, 255);
            rows.push_back(std::uint8_t(run));
            rows.push_back(0);
            left -= run;
        }
        rows.push_back(0);
        rows.push_back(0);
    }
    rows.push_back(0);
    rows.push_back(1);
    Bytes bmp = {'B', 'M'};
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            bmp.push_back(std::uint8_t(value >> (8 * i)));
        }
    };
    const std::uint32_t offset = 14 + 40 + 4;
    put(offset + std::uint32_t(rows.size()), 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(width, 4);
    put(height, 4);
    put(1, 2);
    put(8, 2);
    put(1, 4);  // BI_RLE8
    put(std::uint32_t(rows.size()), 4);
    put(0, 8);
    put(1, 4);  // one palette entry
    put(0, 4);
    put(blue, 4);
    bmp.insert(bmp.end(), rows.begin(), rows.end());
    return zaq::test::smallBlock(bmp);
}

// A recording of one frame of `bytes` bytes that almost make separators: each the separator with
// its last byte changed, so that the whole is one frame.
Bytes almostSeparators(std::uint64_t bytes)
{
    Bytes piece;
    for (int i = 0; i < 65536; ++i) {
        piece.insert(piece.end(), zaq::FrameSeparator.begin(), zaq::FrameSeparator.end());
        piece.back() ^= 0xFF;
    }
    const std::uint64_t pieces = bytes / piece.size();
    return zaq::test::blockWithStream(std::uint32_t(piece.size() * pieces),
                                      zaq::test::repeatedStream({}, piece, pieces));
}

// The recorder's journal: "ZAQJRNL" 01 and the start time, then per frame its length and the
// CRC-32 of the length bytes and the frame: here 0 and the CRC-32 of four zeros.
Bytes journalOfEmptyRecords(std::size_t records)
{
    Bytes journal = {'Z', 'A', 'Q', 'J', 'R', 'N', 'L', 0x01};
    const auto started = std::uint64_t(std::time(nullptr));
    for (int i = 0; i < 8; ++i) {
        journal.push_back(std::uint8_t(started >> (8 * i)));
    }
    const std::uint8_t zeros[4] = {};
    const auto check = std::uint32_t(crc32(0, zeros, 4));
    for (std::size_t r = 0; r < records; ++r) {
        journal.insert(journal.end(), 4, 0);
        for (int i = 0; i < 4; ++i) {
            journal.push_back(std::uint8_t(check >> (8 * i)));
        }
    }
    return journal;
}

// A journal of today's layout: its header ("ZAQJRNL" 03, the start time, the identity), then a
// record of one picture (number 1) when `withPicture`, then `repeats` records of repeats of record 1.
Bytes journalOfRepeats(std::size_t repeats, bool withPicture)
{
    Bytes journal = {'Z', 'A', 'Q', 'J', 'R', 'N', 'L', 0x03};
    const auto put = [&journal](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            journal.push_back(std::uint8_t(value >> (8 * i)));
        }
    };
    put(std::uint64_t(std::time(nullptr)), 8);
    constexpr std::uint64_t identity = 0x6c6e726a6c74736fu;
    put(identity, 8);
    // Length, check, then identity, number, kind, time and what the kind holds.
    const auto record = [&](std::uint32_t number, std::uint8_t kind, const Bytes& holds) {
        Bytes body;
        for (int i = 0; i < 8; ++i) body.push_back(std::uint8_t(identity >> (8 * i)));
        for (int i = 0; i < 4; ++i) body.push_back(std::uint8_t(number >> (8 * i)));
        body.push_back(kind);
        for (int i = 0; i < 4; ++i) body.push_back(std::uint8_t((number * 50) >> (8 * i)));
        body.insert(body.end(), holds.begin(), holds.end());
        Bytes length;
        for (int i = 0; i < 4; ++i) length.push_back(std::uint8_t(body.size() >> (8 * i)));
        const auto check = std::uint32_t(crc32(crc32(0, length.data(), 4), body.data(), uInt(body.size())));
        journal.insert(journal.end(), length.begin(), length.end());
        put(check, 4);
        journal.insert(journal.end(), body.begin(), body.end());
    };
    if (withPicture) {
        record(1, 0, Bytes(1000, 7));
    }
    for (std::size_t r = 0; r < repeats; ++r) {
        record(std::uint32_t(r + 2), 1, Bytes{1, 0, 0, 0});
    }
    return journal;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_hostile FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const auto& file : zaq::test::hugePictureRecordings()) {
        put(folder, file.name + ".zaq", file.file);
    }
    std::vector<Bytes> bmps, rleBmps, jpegs;
    for (std::uint32_t i = 0; i < 6; ++i) {
        bmps.push_back(zaq::test::packedZeroBmp(7680, 4320, i));
        rleBmps.push_back(packedRleBmp(7680, 4320, std::uint8_t(40 * i)));
    }
    for (int i = 0; i < 40; ++i) {
        const auto shade = std::uint8_t(6 * i);
        const Bytes small = zaq::test::makeJpeg(zaq::test::solidPixels(64, 48, {shade, 140, 200}));
        jpegs.push_back(zaq::test::smallBlock(zaq::test::withJpegSize(small, 7680, 4320)));
    }
    put(folder, "bmp-8k-x6.zaq", zaq::test::recordingOfPacked(bmps));
    put(folder, "rle-bmp-8k-x6.zaq", zaq::test::recordingOfPacked(rleBmps));
    put(folder, "jpeg-8k-x40.zaq", zaq::test::recordingOfPacked(jpegs));
    put(folder, "almost-separators-640m.zaq", almostSeparators(640ull << 20));
    put(folder, "separators-50m.zaq", fiftyMillionSeparators());
    put(folder, "empty-records-2m.journal", journalOfEmptyRecords(2'000'000));
    put(folder, "repeats-2m.journal", journalOfRepeats(2'000'000, true));
    put(folder, "lost-repeats-2m.journal", journalOfRepeats(2'000'000, false));
    return 0;
}
