// Saving a long recording: writeRecordingFile over a journal-backed FrameList of 1080p JPEG frames
// beside copying the same bytes and syncing them (`cp` + `sync`, the disk's limit) and beside
// parallel gzip (`pigz -6 -z -p 2`, level 6 on both cores) over them, in the same run; the sizes
// beside one level-6 deflate of the same bytes; and the peak memory the save adds.
//
//   XDG_CACHE_HOME=DIR bench_save [megabytes [folder]]
//
// The recording (default 2048 MB of frames) is made of 30 distinct frames of the 1080p benchmark
// screen (each shifted, so that no two are alike) appended in turn to a journal in $XDG_CACHE_HOME,
// and is saved into `folder` (default: the journal's folder). Needs pigz.
#include <sys/stat.h>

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

long long fileSize(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// A shell command's wall time; exits when it fails.
double commandMs(const std::string& command)
{
    const double ms = zaq::bench::timeMs([&] {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
    });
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
    const std::string copy = folder + "/bench-save.copy";
    const std::string gzip = folder + "/bench-save.pigz";
    const auto save = [&](unsigned threads) {
        const long rssBefore = zaq::bench::residentKiB();
        resetPeak();
        const double ms = zaq::bench::timeMs([&] {
            if (!zaq::writeRecordingFile(target, list, error, {}, threads)) {
                std::fprintf(stderr, "save failed: %s\n", error.message().c_str());
                std::exit(1);
            }
        });
        std::printf("save on %u thread%s: %.0f ms (%.0f MB/s), peak memory added %.1f MB\n", threads,
                    threads == 1 ? "" : "s", ms, bytes / 1e3 / ms,
                    (zaq::bench::peakResidentKiB() - rssBefore) / 1024.0);
        return ms;
    };
    // Ours before and after the peers, so that a change of the machine's load shows.
    const double oursBefore = save(2);
    const double cp = commandMs("cp --reflink=never '" + target + "' '" + copy + "' && sync '" + copy + "'");
    std::remove(copy.c_str());
    const double pigz = commandMs("pigz -6 -z -p 2 -c '" + target + "' > '" + gzip + "' && sync '" + gzip + "'");
    const long long pigzSize = fileSize(gzip);
    std::remove(gzip.c_str());
    const double oursAfter = save(1);
    const double ours = std::max(oursBefore, oursAfter);
    std::printf("cp + sync of the file: %.0f ms | pigz -6 -p 2 + sync: %.0f ms\n", cp, pigz);
    std::printf("save (slower of the two) vs cp + sync: %.2fx the speed | vs pigz: %.1fx the speed\n", cp / ours,
                pigz / ours);

    // The size that one level-6 deflate of the joined frames gives: pigz's zlib stream is level 6
    // over the same bytes; one stream of it is at most a few bytes per 128 KiB block larger.
    std::printf("file %lld bytes | pigz -6 %lld bytes | joined frames %llu bytes\n", fileSize(target), pigzSize,
                static_cast<unsigned long long>(zaq::joinedLength(list)));
    std::remove(target.c_str());
    return 0;
}
