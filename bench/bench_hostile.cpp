// Writes the small hostile files that bench/hostile_figures.sh runs every program on:
//   bench_hostile FOLDER
// the recordings of hugePictureRecordings() (pictures that claim far more than a screen), a
// recording of 50 million empty frames (50 million separators in about 600 KB), a journal of
// 2 million empty records (16 MB) and two journals of today's layout: 2 million repeats of one
// picture, and 2 million repeats of a picture that is not there (58 MB each). Prints one file name
// a line.
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "format/file_bytes.h"
#include "format/recording_file.h"
#include "tests/support/hostile_recordings.h"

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
    put(folder, "separators-50m.zaq", fiftyMillionSeparators());
    put(folder, "empty-records-2m.journal", journalOfEmptyRecords(2'000'000));
    put(folder, "repeats-2m.journal", journalOfRepeats(2'000'000, true));
    put(folder, "lost-repeats-2m.journal", journalOfRepeats(2'000'000, false));
    return 0;
}
