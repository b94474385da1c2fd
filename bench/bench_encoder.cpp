// convertToJpeg on a 24-bit BMP file of a desktop screen (read the file, encode, write the JPEG)
// beside a bare in-memory libjpeg encode of the same pixels with the same settings, in one run.
// Goal: the file path costs at most 1.15 times the bare encode.
//
//   bench_encoder [runs] [picture.png ...]
// Without pictures it takes the screens of /work/shared/bench. The files go to $TMPDIR (or /tmp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <ctime>
#include <tuple>
#include <vector>

#include "format/file_bytes.h"
#include "recorder/frame_image_encoding.h"
#include "recorder/picture_reading.h"
#include "tests/support/pictures.h"

namespace {

using Clock = std::chrono::steady_clock;
using zaq::Bytes;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Times {
    std::vector<double> wall, cpu;
};

// Wall time, and the processor time of this thread (user and system), which other work on a
// shared machine disturbs much less.
void measure(Times& times, const std::function<void()>& step)
{
    const double cpuStart = threadCpuMs();
    const auto start = Clock::now();
    step();
    times.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    times.cpu.push_back(threadCpuMs() - cpuStart);
}

// The bare encode with the settings the file path is given: quality 75, optimized coding,
// smoothing 30.
zaq::test::JpegOptions bareSettings(bool libjpegGrey)
{
    return {.quality = 75, .optimizeCoding = true, .smoothing = 30, .libjpegGrey = libjpegGrey};
}

// The picture as RGB rows, read with the encoder's own PNG reader.
bool loadRgb(const std::string& path, zaq::test::Pixels& pixels)
{
    const Bytes file = zaq::readFileBytes(path);
    zaq::WorkingPicture picture;
    if (!zaq::readWorkingPicture(file, picture) || picture.depth != 24) {
        return false;
    }
    pixels = {picture.width, picture.height, 3, std::move(picture.pixels)};
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    std::vector<std::string> pictures;
    for (int i = 2; i < argc; ++i) {
        pictures.push_back(argv[i]);
    }
    if (pictures.empty()) {
        pictures = {"/work/shared/bench/screen-1920x1080.png", "/work/shared/bench/screen-3840x2160.png"};
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const std::string bmpPath = folder + "/bench-encoder-screen.bmp";
    const std::string jpegPath = folder + "/bench-encoder-screen.jpg";

    std::printf("quality 75, smoothing 30, optimized coding; median of %d runs, ms\n", runs);
    std::printf("%-22s %-16s %-4s %9s %9s %7s  %s\n", "picture", "mode, bare input", "time", "bare",
                "file path", "ratio", "same bytes as the encoder's weights");
    bool allSame = true;
    for (const std::string& path : pictures) {
        zaq::test::Pixels rgb;
        if (!loadRgb(path, rgb)) {
            std::fprintf(stderr, "bench_encoder: %s: cannot read it as an RGB picture\n", path.c_str());
            return 1;
        }
        if (!zaq::writeFileBytes(bmpPath, zaq::test::makeBmp(rgb))) {
            std::fprintf(stderr, "bench_encoder: %s: cannot write\n", bmpPath.c_str());
            return 1;
        }
        for (int grey : {0, 1}) {
            // In grey the bare encode either gets the same RGB pixels and lets libjpeg convert them
            // (its weights differ slightly), or gets pixels converted beforehand, outside the time.
            const zaq::test::Pixels greyPixels = zaq::test::greyOf(rgb);
            Bytes bare;
            Bytes fromGrey;
            Times bareTimes;
            Times fromGreyTimes;
            Times fileTimes;
            int result = 0;
            // Alternate them so that all see the same machine load.
            for (int run = 0; run < runs; ++run) {
                measure(bareTimes, [&] { bare = zaq::test::makeJpeg(rgb, bareSettings(grey == 1)); });
                if (grey == 1) {
                    measure(fromGreyTimes, [&] { fromGrey = zaq::test::makeJpeg(greyPixels, bareSettings(false)); });
                }
                measure(fileTimes, [&] { result = zaq::convertToJpeg(bmpPath, jpegPath, grey, 75, true, 30); });
            }
            const bool same = result == 1 && zaq::readFileBytes(jpegPath) == (grey == 1 ? fromGrey : bare);
            allSame = allSame && same;
            const std::string name = std::filesystem::path(path).filename().string();
            auto print = [&](const char* against, const Times& b) {
                for (const auto& [kind, bareMs, fileMs] :
                     {std::tuple("wall", median(b.wall), median(fileTimes.wall)),
                      std::tuple("cpu", median(b.cpu), median(fileTimes.cpu))}) {
                    std::printf("%-22s %-16s %-4s %9.1f %9.1f %7.3f  %s\n", name.c_str(), against, kind, bareMs,
                                fileMs, fileMs / bareMs, same ? "yes" : "NO");
                }
            };
            print(grey == 1 ? "grey, from RGB" : "colour", bareTimes);
            if (grey == 1) {
                print("grey, from grey", fromGreyTimes);
            }
        }
    }
    std::filesystem::remove(bmpPath);
    std::filesystem::remove(jpegPath);
    return allSame ? 0 : 1;
}
