// zaqtool export, and the recorder's save as a video, beside what it cannot avoid and beside the
// ffmpeg command line.
//
//   bench_export [frames [runs [save]]]   (defaults 600 frames, 3 runs; ZAQ_BENCH_KEEP=1 keeps the
//                                          files in $TMPDIR/zaq-bench-export)
//
// The recording is made from the 1920×1080 benchmark screen (ZAQ_BENCH_SCREENS names the folder):
// each frame the screen with a small change of its own (a block that moves and changes colour, as
// a cursor or a clock would), a JPEG of quality 75 with optimized coding and smoothing 30 (the
// recorder's settings). The same JPEGs are also written as files for the ffmpeg command line.
//
// What is compared, each pair timed in turn so that the machine's load weighs on both alike, in
// wall time and in processor time (user + system, all threads; the steadier figure on a shared
// machine):
//  - copy: `zaqtool export REC out.mkv` against reading the recording, one bare zlib inflate of
//    its block and one of each frame's block: the least work that gets at the JPEGs (goal ≤ 1.2×);
//  - H.264: `zaqtool export REC out.mp4` against `ffmpeg -framerate 20 -i frame-%05d.jpg -c:v
//    libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -movflags +faststart` (goal ≤ 1.0×).
// With "save", instead: the recorder's save as MP4 and as WebM (its save job, on frames kept in a
// store on disk as while recording, each with the time of a 50 ms tick) against the same ffmpeg
// command for H.264, and against `ffmpeg ... -c:v libvpx-vp9` with the save's VP9 settings (goal
// ≤ 1.0× each).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "format/file_bytes.h"
#include "format/frame_list.h"
#include "format/packed_block.h"
#include "format/frame_store.h"
#include "format/recording_file.h"
#include "recorder/recorder_window.h"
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed");
    }
}

// The recording, and its frames as JPEG files, and as the recorder keeps them (`kept`, in a store
// on disk). Returns the recording's path.
std::string makeRecording(int frames, zaq::FrameList& kept)
{
    const zaq::test::Pixels screen = zaq::bench::loadRgbPicture(zaq::bench::benchScreen("screen-1920x1080.png"));
    if (screen.width != 1920 || screen.height != 1080) {
        throw std::runtime_error("cannot read the 1920×1080 benchmark screen");
    }
    fs::remove_all(workFolder);
    fs::create_directories(workFolder / "frames");
    zaq::FrameList list{zaq::unlinkedStores()};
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
        const Bytes packed = zaq::packBlock(jpeg);
        kept.append(packed);
        list.append(packed);
    }
    const Bytes file = zaq::encodeRecording(list);
    const std::string path = (workFolder / "recording.zaq").string();
    if (!zaq::writeFileBytes(path, file)) {
        throw std::runtime_error("cannot write " + path);
    }
    std::printf("recording: %d frames 1920×1080, %.1f MB\n", frames, double(file.size()) / 1e6);
    return path;
}

double cpuMs(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
}

// Wall and processor times of runs.
struct Times {
    std::vector<double> wall, cpu;
};

template <typename Work>
void timeInto(Times& times, Work&& work)
{
    const double cpuBefore = cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN);
    times.wall.push_back(zaq::bench::timeMs(work));
    times.cpu.push_back(cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN) - cpuBefore);
}

template <typename Work, typename Other>
std::pair<Times, Times> compare(int runs, Work&& work, Other&& other)
{
    std::pair<Times, Times> times;
    for (int i = 0; i < runs; ++i) {
        timeInto(times.first, work);
        timeInto(times.second, other);
    }
    return times;
}

void report(const char* what, const Times& ours, const char* bareName, const Times& bare, double goal)
{
    const auto ow = zaq::bench::spreadOf(ours.wall), bw = zaq::bench::spreadOf(bare.wall);
    const auto oc = zaq::bench::spreadOf(ours.cpu), bc = zaq::bench::spreadOf(bare.cpu);
    std::printf("%s: ours %.0f ms (min %.0f), %s %.0f ms (min %.0f): wall ratio %.2f (minimums %.2f); "
                "processor %.0f vs %.0f ms: ratio %.2f; goal <= %.1f\n",
                what, ow.median, ow.min, bareName, bw.median, bw.min, ow.median / bw.median, ow.min / bw.min,
                oc.median, bc.median, oc.median / bc.median, goal);
}

// The recorder's save of `kept` as a video at `path`, as its worker runs it.
void saveVideo(const zaq::FrameList& kept, const std::string& path, zaq::VideoCodec codec)
{
    std::vector<std::uint32_t> times;
    for (std::size_t i = 0; i < kept.count(); ++i) {
        times.push_back(std::uint32_t(50 * i));
    }
    std::error_code error;
    const zaq::SaveJob job =
        zaq::videoSaveJob(kept, std::move(times), std::int64_t(50 * kept.count()), path, codec);
    if (!job([](std::uint64_t, std::uint64_t) {}, error)) {
        throw std::runtime_error("cannot save " + path + ": " + error.message());
    }
}

void benchSave(const zaq::FrameList& kept, int runs)
{
    const std::string frames = (workFolder / "frames" / "frame-%05d.jpg").string();
    const std::string mp4 = (workFolder / "saved.mp4").string();
    const std::string webm = (workFolder / "saved.webm").string();
    const std::string peerMp4 = (workFolder / "peer.mp4").string();
    const std::string peerWebm = (workFolder / "peer.webm").string();
    const auto [h264, ffmpeg] = compare(
        runs, [&] { saveVideo(kept, mp4, zaq::VideoCodec::H264); },
        [&] {
            run({"ffmpeg", "-v", "error", "-y", "-framerate", "20", "-i", frames, "-c:v", "libx264", "-preset",
                 "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-movflags", "+faststart", peerMp4});
        });
    report("save as mp4", h264, "ffmpeg", ffmpeg, 1.0);
    // The save's VP9 settings: every core, rows and tile columns (four at 1920 wide).
    const std::string threads = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const auto [vp9, ffmpegVp9] = compare(
        runs, [&] { saveVideo(kept, webm, zaq::VideoCodec::Vp9); },
        [&] {
            run({"ffmpeg", "-v", "error", "-y", "-framerate", "20", "-i", frames, "-c:v", "libvpx-vp9", "-crf",
                 "32", "-b:v", "0", "-deadline", "good", "-cpu-used", "4", "-row-mt", "1", "-tile-columns", "2",
                 "-threads", threads, "-pix_fmt", "yuv420p", peerWebm});
        });
    report("save as webm", vp9, "ffmpeg", ffmpegVp9, 1.0);
    std::printf("sizes: saved.mp4 %.2f MB, ffmpeg's %.2f MB; saved.webm %.2f MB, ffmpeg's %.2f MB\n",
                double(fs::file_size(mp4)) / 1e6, double(fs::file_size(peerMp4)) / 1e6,
                double(fs::file_size(webm)) / 1e6, double(fs::file_size(peerWebm)) / 1e6);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const bool save = argc > 3 && std::string(argv[3]) == "save";
    try {
        zaq::FrameList kept{zaq::unlinkedStores()};
        const std::string recording = makeRecording(frames, kept);
        if (save) {
            benchSave(kept, runs);
            if (std::getenv("ZAQ_BENCH_KEEP") == nullptr) {
                fs::remove_all(workFolder);
            }
            return 0;
        }
        const std::string mkv = (workFolder / "out.mkv").string();
        const std::string mp4 = (workFolder / "out.mp4").string();
        const std::string peer = (workFolder / "peer.mp4").string();

        const auto [copy, inflate] = compare(
            runs, [&] { run({ZAQTOOL, "export", recording, mkv, "--force"}); },
            [&] {
                const Bytes file = zaq::readFileBytes(recording);
                const zaq::FrameList frames =
                    zaq::splitFrames(std::make_shared<const Bytes>(zaq::bench::bareInflateBlock(file)));
                for (std::size_t i = 1; i <= frames.count(); ++i) {
                    if (zaq::bench::bareInflateBlock(frames.item(i)).empty()) {
                        throw std::runtime_error("cannot inflate");
                    }
                }
            });
        report("copy", copy, "read+inflate", inflate, 1.2);

        const auto [h264, ffmpeg] = compare(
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
    if (std::getenv("ZAQ_BENCH_KEEP") == nullptr) {
        fs::remove_all(workFolder);
    }
    return 0;
}
