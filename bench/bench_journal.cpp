// Reading a journal back (openJournal, as recovery does) when a run of garbage sits in its middle,
// beside reading the same journal undamaged and beside the bare work of checking it: reading the
// file and computing one CRC-32 over it. Then a still screen recorded into a journal (one new
// picture in ten frames), each frame written whole beside the unchanged ones written as repeats:
// the time the appends take and the journal's size.
//
//   bench_journal [megabytes [garbage-megabytes [runs]]]   (256, 16, 3 by default)
//
// The journal holds 200 KB frames of random bytes (as JPEG frames look to a checksum). The garbage
// overwrites the middle: random bytes (stale pages, where a length that fits the file is found
// every few hundred bytes and has to be checked) or zeros (a power loss). The files are read from
// the page cache, so the figures are the processor's work, not the disk's.
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "format/file_bytes.h"
#include "format/frame_store.h"
#include "tests/support/test_data.h"

namespace {

using namespace zaq;

// The bare check: the whole file read in 1 MiB pieces and one CRC-32 over it.
std::uint32_t bareCheck(const std::string& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Bytes chunk(std::size_t(1) << 20);
    std::uint32_t check = 0;
    for (ssize_t n; (n = ::read(file.get(), chunk.data(), chunk.size())) > 0;) {
        check = libdeflate_crc32(check, chunk.data(), std::size_t(n));
    }
    return check;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t megabytes = argc > 1 ? std::size_t(std::atol(argv[1])) : 256;
    const std::size_t garbage = argc > 2 ? std::size_t(std::atol(argv[2])) : 16;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const test::TemporaryFolder folder;
    ::setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);

    Bytes clean;
    {
        FrameList list(journalStores());
        for (std::uint32_t i = 0; i * 200000 < megabytes << 20; ++i) {
            list.append(test::randomBytes(200000, i));
        }
        std::error_code error;
        clean = readFileBytes(journalsIn(frameStoreFolder(error)).at(0));
    }
    const std::size_t from = clean.size() / 2 - (garbage << 19);
    Bytes stale = clean;
    const Bytes noise = test::randomBytes(garbage << 20, 99);
    std::copy(noise.begin(), noise.end(), stale.begin() + std::ptrdiff_t(from));
    Bytes zeros = clean;
    std::fill_n(zeros.begin() + std::ptrdiff_t(from), garbage << 20, 0);

    std::printf("journal of %.0f MB, %zu MB of garbage in its middle; %d runs, medians\n",
                double(clean.size()) / 1e6, garbage, runs);
    std::printf("%-28s %10s %10s %8s %7s\n", "", "wall ms", "cpu ms", "frames", "ranges");
    struct Variant {
        const char* name;
        const Bytes* bytes;
    };
    for (const Variant& v : {Variant{"undamaged", &clean}, Variant{"random garbage", &stale},
                             Variant{"zeros", &zeros}}) {
        const std::string path = folder.file("left.journal");
        writeFileBytes(path, *v.bytes);
        std::vector<double> wall, cpu;
        std::size_t frames = 0, ranges = 0;
        for (int i = 0; i < runs; ++i) {
            const double cpuStart = bench::threadCpuMs();
            wall.push_back(bench::timeMs([&] {
                std::string problem;
                const std::optional<OpenedJournal> journal = openJournal(path, problem);
                frames = journal ? journal->frames.count() : 0;
                ranges = journal ? journal->dropped.size() : 0;
            }));
            cpu.push_back(bench::threadCpuMs() - cpuStart);
        }
        std::printf("openJournal, %-15s %10.1f %10.1f %8zu %7zu\n", v.name, bench::spreadOf(wall).median,
                    bench::spreadOf(cpu).median, frames, ranges);
    }
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const double cpuStart = bench::threadCpuMs();
        wall.push_back(bench::timeMs([&] { bareCheck(folder.file("left.journal")); }));
        cpu.push_back(bench::threadCpuMs() - cpuStart);
    }
    std::printf("bare read + CRC-32            %10.1f %10.1f\n", bench::spreadOf(wall).median,
                bench::spreadOf(cpu).median);

    // As many frames as the journal above holds; a new picture every tenth.
    const std::size_t frames = std::size_t((megabytes << 20) / 200000);
    std::vector<Bytes> pictures;
    for (std::uint32_t i = 0; i < 10; ++i) {
        pictures.push_back(test::randomBytes(200000, 1000 + i));
    }
    std::printf("\nstill screen, %zu frames of 200 KB, a new picture every tenth; %d runs, medians\n", frames, runs);
    std::printf("%-28s %10s %10s %10s\n", "", "wall ms", "cpu ms", "journal MB");
    double wholeCpu = 0, wholeSize = 0;
    for (const bool repeats : {false, true}) {
        std::vector<double> appendWall, appendCpu;
        double size = 0;
        for (int run = 0; run < runs; ++run) {
            FrameList list(journalStores());
            const double cpuStart = bench::threadCpuMs();
            appendWall.push_back(bench::timeMs([&] {
                for (std::size_t i = 0; i < frames; ++i) {
                    if (repeats && i % 10 != 0) {
                        list.appendRepeat(list.count(), std::uint32_t(i * 50));
                    } else {
                        list.append(ByteView(pictures[i / 10 % pictures.size()]), std::uint32_t(i * 50));
                    }
                }
            }));
            appendCpu.push_back(bench::threadCpuMs() - cpuStart);
            std::error_code error;
            size = double(std::filesystem::file_size(journalsIn(frameStoreFolder(error)).at(0))) / 1e6;
        }
        const double cpuMedian = bench::spreadOf(appendCpu).median;
        std::printf("%-28s %10.1f %10.1f %10.1f", repeats ? "repeats named" : "every frame whole",
                    bench::spreadOf(appendWall).median, cpuMedian, size);
        if (repeats) {
            std::printf("   (%.3f of the time, %.3f of the size)", cpuMedian / wholeCpu, size / wholeSize);
        } else {
            wholeCpu = cpuMedian;
            wholeSize = size;
        }
        std::printf("\n");
    }
    return 0;
}
