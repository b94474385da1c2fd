// Saving a long recording: writeRecordingFile over a journal-backed FrameList of 1080p JPEG frames
// beside bare single-thread zlib deflate at level 6 over the same bytes, in the same run; and the
// peak memory the save adds.
//
//   XDG_CACHE_HOME=DIR bench_save [megabytes [folder]]
//
// The recording (default 2048 MB of frames) is made of 30 distinct frames of the 1080p benchmark
// screen (each shifted, so that no two are alike) appended in turn to a journal in $XDG_CACHE_HOME,
// and is saved into `folder` (default: the journal's folder).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "format/frame_store.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "tests/support/pictures.h"

namespace {

using zaq::Bytes;
using zaq::ByteView;

// Starts the peak resident size afresh (VmHWM), so that it shows what follows.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Bare zlib: one stream at level 6 over the joined frames, fed in the same order.
double bareDeflateMs(const std::vector<Bytes>& distinct, std::size_t frames)
{
    z_stream stream{};
    deflateInit(&stream, 6);
    Bytes out(256 << 10);
    const auto start = zaq::bench::Clock::now();
    for (std::size_t i = 0; i < frames; ++i) {
        const Bytes& frame = distinct[i % distinct.size()];
        const bool last = i + 1 == frames;
        for (int part = 0; part < 2; ++part) {
            ByteView in = part == 0 ? ByteView(frame) : ByteView(zaq::FrameSeparator);
            if (part == 1 && last) break;
            stream.next_in = const_cast<Bytef*>(in.data());
            stream.avail_in = uInt(in.size());
            const int flush = last ? Z_FINISH : Z_NO_FLUSH;
            do {
                stream.next_out = out.data();
                stream.avail_out = uInt(out.size());
                deflate(&stream, flush);
            } while (stream.avail_out == 0);
        }
    }
    const double ms = zaq::bench::msSince(start);
    deflateEnd(&stream);
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 2048;
    std::error_code error;
    const std::string cache = zaq::frameStoreFolder(error);
    if (cache.empty()) {
        std::fprintf(stderr, "no cache folder: %s\n", error.message().c_str());
        return 1;
    }
    const std::string folder = argc > 2 ? argv[2] : cache;

    const zaq::test::Pixels screen = zaq::bench::loadRgbPicture(zaq::bench::benchScreen("screen-1920x1080.png"));
    if (screen.width == 0) {
        std::fprintf(stderr, "cannot read the benchmark screen\n");
        return 1;
    }
    std::vector<Bytes> distinct;
    for (int shift = 0; shift < 30; ++shift) {
        zaq::test::Pixels moved = screen;
        const std::size_t row = std::size_t(moved.width) * std::size_t(moved.components);
        std::rotate(moved.samples.begin(), moved.samples.begin() + std::ptrdiff_t(row * 37 * shift),
                    moved.samples.end());
        distinct.push_back(zaq::packBlock(zaq::test::makeJpeg(moved, {.quality = 75, .optimizeCoding = true,
                                                                       .smoothing = 30})));
    }

    zaq::FrameList list(zaq::journalStores());
    std::uint64_t bytes = 0;
    std::size_t frames = 0;
    while (bytes < std::uint64_t(megabytes * 1e6)) {
        list.append(ByteView(distinct[frames % distinct.size()]));
        bytes += distinct[frames % distinct.size()].size();
        ++frames;
    }
    std::printf("recording: %zu frames, %.0f MB of packed 1080p frames (%.0f KB each on average)\n", frames,
                bytes / 1e6, bytes / 1e3 / frames);

    const std::string target = folder + "/bench-save.zaq";
    for (const unsigned threads : {1u, 2u}) {
        // The bare deflate first and again after, so that a change of the machine's load shows.
        const double bareBefore = bareDeflateMs(distinct, frames);
        const long rssBefore = zaq::bench::residentKiB();
        resetPeak();
        const double ours = zaq::bench::timeMs([&] {
            if (!zaq::writeRecordingFile(target, list, error, {}, threads)) {
                std::fprintf(stderr, "save failed: %s\n", error.message().c_str());
                std::exit(1);
            }
        });
        const long peakAdded = zaq::bench::peakResidentKiB() - rssBefore;
        const double bareAfter = bareDeflateMs(distinct, frames);
        const double bare = std::min(bareBefore, bareAfter);
        std::printf("save on %u thread%s: %.0f ms (%.0f MB/s) | bare zlib deflate level 6 %.0f ms "
                    "(before %.0f, after %.0f) | speed vs bare %.2fx | peak memory added %.1f MB\n",
                    threads, threads == 1 ? "" : "s", ours, bytes / 1e3 / ours, bare, bareBefore, bareAfter,
                    bare / ours, peakAdded / 1024.0);
    }
    std::remove(target.c_str());
    return 0;
}
