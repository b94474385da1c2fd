// convertToJpeg on a 24-bit BMP file of a desktop screen (read the file, encode, write the JPEG)
// beside a bare in-memory libjpeg encode of the same pixels with the same settings, in one run.
// Goal: the file path costs at most 1.15 times the bare encode. Then what deflating the encoder's
// JPEGs at level 6 would save over storing them, at every quality, in colour and grey.
//
//   bench_encoder [runs] [picture.png ...]
// Without pictures it takes the benchmark screens (see benchScreen in bench_support.h). The files go to $TMPDIR (or /tmp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "encoder/frame_image_encoding.h"
#include "tests/support/pictures.h"

namespace {

using zaq::Bytes;
using zaq::bench::spreadOf;

struct Times {
    std::vector<double> wall, cpu;
};

// Wall time, and the processor time of this thread, which other work on a shared machine
// disturbs much less.
void measure(Times& times, const std::function<void()>& step)
{
    const double cpuStart = zaq::bench::threadCpuMs();
    times.wall.push_back(zaq::bench::timeMs(step));
    times.cpu.push_back(zaq::bench::threadCpuMs() - cpuStart);
}

// The bare encode with the settings the file path is given: quality 75, optimized coding,
// smoothing 30.
zaq::test::JpegOptions bareSettings(bool libjpegGrey)
{
    return {.quality = 75, .optimizeCoding = true, .smoothing = 30, .libjpegGrey = libjpegGrey};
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
        pictures = {zaq::bench::benchScreen("screen-1920x1080.png"), zaq::bench::benchScreen("screen-3840x2160.png")};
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
        const zaq::test::Pixels rgb = zaq::bench::loadRgbPicture(path);
        if (rgb.width == 0) {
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
                     {std::tuple("wall", spreadOf(b.wall).median, spreadOf(fileTimes.wall).median),
                      std::tuple("cpu", spreadOf(b.cpu).median, spreadOf(fileTimes.cpu).median)}) {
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

    // Whether a frame's packing gains anything by deflating the encoder's JPEG at level 6 rather
    // than storing it: what it saves, at every quality, in colour and grey.
    std::printf("\nlevel 6 on the encoder's JPEGs (optimized coding, smoothing 30): bytes saved\n");
    std::printf("%-22s %-6s %7s %10s %10s %8s\n", "picture", "mode", "quality", "JPEG", "level 6", "gain");
    for (const std::string& path : pictures) {
        const zaq::test::Pixels rgb = zaq::bench::loadRgbPicture(path);
        const std::string name = std::filesystem::path(path).filename().string();
        for (int grey : {0, 1}) {
            for (int quality : {100, 75, 50}) {
                const Bytes jpeg = zaq::test::makeJpeg(grey == 1 ? zaq::test::greyOf(rgb) : rgb,
                                                       {.quality = quality, .optimizeCoding = true, .smoothing = 30});
                const std::size_t deflated = zaq::packBlock(jpeg).size() - zaq::PackedBlockHeaderSize;
                std::printf("%-22s %-6s %7d %10zu %10zu %7.2f%%\n", name.c_str(), grey == 1 ? "grey" : "colour",
                            quality, jpeg.size(), deflated, 100.0 * (double(jpeg.size()) - double(deflated)) / double(jpeg.size()));
            }
        }
    }
    return allSame ? 0 : 1;
}
