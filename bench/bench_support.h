#pragma once
// What the benchmarks share: timing, order statistics of the times, this process's memory, and
// the benchmark screens.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "format/bytes.h"
#include "tests/support/pictures.h"

namespace zaq::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds from `start` until now.
double msSince(Clock::time_point start);

// Milliseconds of processor time (user and system) this thread has used: other work on a shared
// machine disturbs it much less than the wall time.
double threadCpuMs();

// The wall time of one run of `work`, in milliseconds.
template <typename Work>
double timeMs(Work&& work)
{
    const auto start = Clock::now();
    work();
    return msSince(start);
}

// The wall times of `runs` runs of `work`.
template <typename Work>
std::vector<double> timesMs(int runs, Work&& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(timeMs(work));
    }
    return times;
}

// The wall times of `runs` runs of two kinds of work timed in turn, so that a change in the
// machine's load between them weighs on both alike.
template <typename Work, typename Other>
std::pair<std::vector<double>, std::vector<double>> interleavedTimesMs(int runs, Work&& work, Other&& other)
{
    std::pair<std::vector<double>, std::vector<double>> times;
    for (int i = 0; i < runs; ++i) {
        times.first.push_back(timeMs(work));
        times.second.push_back(timeMs(other));
    }
    return times;
}

// Order statistics of a set of times. On a shared machine other work only ever adds time, so the
// minimum is the steadiest figure to compare; the median is the usual one.
struct Spread {
    double median = 0;
    double min = 0;
    double low = 0;   // 10th percentile
    double high = 0;  // 90th percentile
};
// All zero for no times.
Spread spreadOf(std::vector<double> times);

// This process's resident size and its peak, in KiB (VmRSS and VmHWM); -1 when unreadable. The
// peak starts afresh at exec, unlike getrusage's ru_maxrss, which a spawned process inherits.
long residentKiB();
long peakResidentKiB();

// The bare one-call zlib decompression of a packed block (a whole recording file is one), trusting
// the length it states: the least any reader of it has to do. Throws std::runtime_error when zlib
// fails.
Bytes bareInflateBlock(ByteView block);

// The file of a benchmark screen ("screen-1920x1080.png", "screen-3840x2160.png") in the folder
// $ZAQ_BENCH_SCREENS, or else in shared/bench in the nearest folder above the source tree.
std::string benchScreen(const std::string& name);

// A picture file (PNG or JPEG) as RGB rows, read with the frame image encoder's own reader; empty
// Pixels (width 0) when it cannot be read or is not in colour.
test::Pixels loadRgbPicture(const std::string& path);

}  // namespace zaq::bench
