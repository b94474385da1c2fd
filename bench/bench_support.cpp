/*
 * Gives the benchmarks their clocks, statistics, memory figures and input pictures. Timings come
 * from the steady clock or the calling thread's processor clock, and spreadOf condenses a list of
 * them into a few figures. Memory sizes are read afresh from Linux's /proc at each call. For
 * inputs, benchScreen finds a path that loadRgbPicture can then decode. Nothing is kept between
 * calls, so they can come in any order.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include <zlib.h>

#include "format/file_bytes.h"
#include "encoder/picture_reading.h"

namespace zaq::bench {
namespace {

// A "Name:   value kB" line of /proc/self/status.
long statusKiB(const char* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) {
        return -1;
    }
    // A line for another field fails to match and leaves kib at -1, so that is also the result
    // when the field is absent.
    const std::string format = std::string(field) + ": %ld kB";
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, format.c_str(), &kib) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kib;
}

}  // namespace

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

Spread spreadOf(std::vector<double> times)
{
    if (times.empty()) {
        return {};
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        // The nearest rank, with no interpolation: for 10 sorted times the median is index int(0.5
        // * 9 + 0.5) = 5, the 10th percentile index 1 and the 90th index 8.
        return times[std::min(times.size() - 1, std::size_t(q * double(times.size() - 1) + 0.5))];
    };
    return {at(0.5), times.front(), at(0.1), at(0.9)};
}

long residentKiB()
{
    return statusKiB("VmRSS");
}

long peakResidentKiB()
{
    return statusKiB("VmHWM");
}

Bytes bareInflateBlock(ByteView block)
{
    if (block.size() < 8) {
        throw std::runtime_error("not a packed block");
    }
    const std::uint32_t stated = std::uint32_t(block[4]) | std::uint32_t(block[5]) << 8 |
                                 std::uint32_t(block[6]) << 16 | std::uint32_t(block[7]) << 24;
    Bytes out(stated);
    // In: the room in out. zlib overwrites it with the length it produced, and a stream needing
    // more room than stated fails.
    uLongf size = stated;
    if (uncompress(out.data(), &size, block.data() + 8, uLong(block.size() - 8)) != Z_OK) {
        throw std::runtime_error("uncompress failed");
    }
    return out;
}

std::string benchScreen(const std::string& name)
{
    const char* folder = std::getenv("ZAQ_BENCH_SCREENS");
    if (folder != nullptr && *folder != '\0') {
        return std::string(folder) + "/" + name;
    }
    // The source tree may be the main checkout or a worktree further down: the nearest folder
    // above it that holds shared/bench.
    const std::filesystem::path source = ZAQ_SOURCE_DIR;
    for (std::filesystem::path above = source.parent_path(); !above.empty(); above = above.parent_path()) {
        const std::filesystem::path screen = above / "shared" / "bench" / name;
        if (std::filesystem::exists(screen)) {
            return screen.string();
        }
        // The root is its own parent, so the path never becomes empty there and the loop would not
        // end.
        if (above == above.root_path()) {
            break;
        }
    }
    return (source.parent_path() / "shared" / "bench" / name).string();
}

test::Pixels loadRgbPicture(const std::string& path)
{
    WorkingPicture picture;
    if (!readWorkingPicture(readFileBytes(path), picture) || picture.depth != 24) {
        return {};
    }
    return {picture.width, picture.height, 3, std::move(picture.pixels)};
}

}  // namespace zaq::bench
