// zaqtool export beside what it cannot avoid and beside the ffmpeg command line.
//
//   bench_export [frames [runs]]   (defaults 600 frames, 3 runs)
//
// The recording is made from the 1920×1080 benchmark screen (ZAQ_BENCH_SCREENS names the folder):
// each frame the screen with a small change of its own (a block that moves and changes colour, as
// a cursor or a clock would), a JPEG of quality 75 with optimized coding and smoothing 30 (the
// recorder's settings). The same JPEGs are also written as files for the ffmpeg command line.
//
// What is compared, each pair timed in turn so that the machine's load weighs on both alike:
//  - copy: `zaqtool export REC out.mkv` against reading the recording and one bare zlib inflate
//    of its block (goal ≤ 1.2×);
//  - H.264: `zaqtool export REC out.mp4` against `ffmpeg -framerate 20 -i frame-%05d.jpg -c:v
//    libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -movflags +faststart` (goal ≤ 1.0×).
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "format/file_bytes.h"
#include "format/frame_list.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "tests/support/pictures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zaq::Bytes;

const fs::path workFolder = fs::temp_directory_path() / "zaq-bench-export";

void run(std::vector<std::string> argv)
{
    std::vector<char*> pointers;
    for (std::string& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, pointers.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed");
    }
}

// The recording, and its frames as JPEG files. Returns the recording's path.
std::string makeRecording(int frames)
{
    const zaq::test::Pixels screen = zaq::bench::loadRgbPicture(zaq::bench::benchScreen("screen-1920x1080.png"));
    if (screen.width != 1920 || screen.height != 1080) {
        throw std::runtime_error("cannot read the 1920×1080 benchmark screen");
    }
    fs::remove_all(workFolder);
    fs::create_directories(workFolder / "frames");
    zaq::FrameList list;
    for (int i = 0; i < frames; ++i) {
        zaq::test::Pixels pixels = screen;
        // A 48 × 24 block walking along a line, its colour changing with the frame.
        const std::uint32_t left = 100 + std::uint32_t(i * 7 % 1700), top = 500 + std::uint32_t(i % 40);
        for (std::uint32_t y = top; y < top + 24; ++y) {
            for (std::uint32_t x = left; x < left + 48; ++x) {
                std::uint8_t* p = &pixels.samples[(std::size_t(y) * pixels.width + x) * 3];
                p[0] = std::uint8_t(i * 3);
                p[1] = std::uint8_t(255 - i);
                p[2] = std::uint8_t(i * 11);
            }
        }
        const Bytes jpeg = zaq::test::makeJpeg(pixels, {.quality = 75, .optimizeCoding = true, .smoothing = 30});
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05d.jpg", i + 1);
        if (!zaq::writeFileBytes((workFolder / "frames" / name).string(), jpeg)) {
            throw std::runtime_error("cannot write a frame");
        }
        list.append(zaq::packBlock(jpeg));
    }
    const Bytes file = zaq::encodeRecording(list);
    const std::string path = (workFolder / "recording.zaq").string();
    if (!zaq::writeFileBytes(path, file)) {
        throw std::runtime_error("cannot write " + path);
    }
    std::printf("recording: %d frames 1920×1080, %.1f MB\n", frames, double(file.size()) / 1e6);
    return path;
}

void report(const char* what, const std::vector<double>& ours, const char* bareName, const std::vector<double>& bare,
            double goal)
{
    const auto o = zaq::bench::spreadOf(ours);
    const auto b = zaq::bench::spreadOf(bare);
    std::printf("%-8s ours %8.0f ms (min %.0f)  %s %8.0f ms (min %.0f)  ratio %.2f (minimums %.2f)  goal <= %.1f\n",
                what, o.median, o.min, bareName, b.median, b.min, o.median / b.median, o.min / b.min, goal);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    try {
        const std::string recording = makeRecording(frames);
        const std::string mkv = (workFolder / "out.mkv").string();
        const std::string mp4 = (workFolder / "out.mp4").string();
        const std::string peer = (workFolder / "peer.mp4").string();

        const auto [copy, inflate] = zaq::bench::interleavedTimesMs(
            runs, [&] { run({ZAQTOOL, "export", recording, mkv, "--force"}); },
            [&] {
                const Bytes file = zaq::readFileBytes(recording);
                const Bytes frames = zaq::bench::bareInflateBlock(file);
                if (frames.empty()) {
                    throw std::runtime_error("cannot inflate");
                }
            });
        report("copy", copy, "read+inflate", inflate, 1.2);

        const auto [h264, ffmpeg] = zaq::bench::interleavedTimesMs(
            runs, [&] { run({ZAQTOOL, "export", recording, mp4, "--force"}); },
            [&] {
                run({"ffmpeg", "-v", "error", "-y", "-framerate", "20", "-i",
                     (workFolder / "frames" / "frame-%05d.jpg").string(), "-c:v", "libx264", "-preset",
                     "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-movflags", "+faststart", peer});
            });
        report("h264", h264, "ffmpeg", ffmpeg, 1.0);
        std::printf("sizes: out.mkv %.1f MB, out.mp4 %.2f MB, ffmpeg's %.2f MB\n", double(fs::file_size(mkv)) / 1e6,
                    double(fs::file_size(mp4)) / 1e6, double(fs::file_size(peer)) / 1e6);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_export: %s\n", e.what());
        return 1;
    }
    fs::remove_all(workFolder);
    return 0;
}
