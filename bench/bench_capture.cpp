// The recorder's capture tick on a live X screen, beside the bare in-memory JPEG encode of the
// same frame with the same settings.
//
// Run by hand on a virtual screen with desktop content:
//   /work/shared/tools/xvfb-desktop start :57 1920x1080
//   DISPLAY=:57 bench_capture [ticks]
//   /work/shared/tools/xvfb-desktop stop :57
// The window itself lives on the offscreen platform, so it never shows up in the grabs.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <jpeglib.h>
#include <memory>
#include <string>
#include <vector>

#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "recorder/frame_image_encoding.h"
#include "recorder/recorder_window.h"
#include "runtime/screen_grab.h"

namespace {

using Clock = std::chrono::steady_clock;
using zaq::Bytes;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
    double median, low, high;  // median, 10th and 90th percentile
};

Spread spreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.1), at(0.9)};
}

Spread timeRuns(int runs, const std::function<void()>& step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        step();
        times.push_back(msSince(start));
    }
    return spreadOf(times);
}

long vmRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Bytes this process has sent towards the disk: dirtied page-cache bytes less those cancelled by a
// truncation before they were written back.
long long netDiskWriteBytes()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = 0, written = 0, cancelled = 0;
    while (io >> name >> value) {
        if (name == "write_bytes:") written = value;
        if (name == "cancelled_write_bytes:") cancelled = value;
    }
    return written - cancelled;
}

// The bare encode: BGR rows of the BMP straight into libjpeg, output in memory.
std::size_t encodeInMemory(const Bytes& bmp, bool grey, int quality)
{
    const int width = int(bmp[18] | bmp[19] << 8 | bmp[20] << 16 | bmp[21] << 24);
    const int height = int(bmp[22] | bmp[23] << 8 | bmp[24] << 16 | bmp[25] << 24);
    const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    if (grey) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    jpeg_set_quality(&c, quality, TRUE);
    c.optimize_coding = TRUE;
    c.smoothing_factor = 30;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Bottom-up rows: screen row y is stored at (height - 1 - y).
        JSAMPROW row = const_cast<JSAMPROW>(bmp.data() + 54 + stride * (height - 1 - c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::free(out);
    return outSize;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        std::fprintf(stderr, "DISPLAY must name the X screen to grab\n");
        return 2;
    }
    const int ticks = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    const std::string grabDisplay = display;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    zaq::setScreenGrabBackend(zaq::makeX11ScreenGrab(grabDisplay.c_str()));
    zaq::RecorderGlobals globals;
    std::unique_ptr<zaq::RecorderWindow> window(zaq::RecorderWindow::load(globals));
    QCheckBox* grey = window->findChild<QCheckBox*>(QStringLiteral("选择框1"));
    const std::string temp = QFile::encodeName(globals.tempImagePath).toStdString();

    const Bytes frame = zaq::grabScreen();
    if (frame.size() < 54) {
        std::fprintf(stderr, "no grab from %s\n", grabDisplay.c_str());
        return 1;
    }
    const int width = int(frame[18] | frame[19] << 8 | frame[20] << 16);
    const int height = int(frame[22] | frame[23] << 8 | frame[24] << 16);
    std::printf("screen %dx%d, %d ticks per run, quality %d, temp %s\n", width, height, ticks,
                globals.captureQuality, temp.c_str());

    for (bool useGrey : {false, true}) {
        grey->setChecked(useGrey);
        const char* mode = useGrey ? "grey" : "colour";
        for (int i = 0; i < 3; ++i) window->captureTick();  // warm-up: page cache, allocator
        globals.frames.clear();

        // Tick and bare encode alternate, so that both see the same load of the machine.
        std::vector<double> tickTimes, bareTimes;
        std::size_t packed = 0;
        const long long diskBefore = netDiskWriteBytes();
        for (int i = 0; i < ticks; ++i) {
            auto start = Clock::now();
            encodeInMemory(frame, useGrey, globals.captureQuality);
            bareTimes.push_back(msSince(start));
            start = Clock::now();
            window->captureTick();
            tickTimes.push_back(msSince(start));
            packed += globals.frames.item(globals.frames.count()).size();
        }
        const long long diskAfter = netDiskWriteBytes();
        const Spread tick = spreadOf(tickTimes);
        const Spread bare = spreadOf(bareTimes);
        const double tickMin = *std::min_element(tickTimes.begin(), tickTimes.end());
        const double bareMin = *std::min_element(bareTimes.begin(), bareTimes.end());

        // The steps of a tick, each on its own (same functions, same order).
        Bytes grab, jpeg;
        const Spread tGrab = timeRuns(ticks, [&] { grab = zaq::grabScreen(); });
        const Spread tWrite = timeRuns(ticks, [&] { zaq::rewriteFileBytes(temp, grab); });
        const Spread tReadBmp = timeRuns(ticks, [&] { zaq::readFileBytes(temp); });
        const Spread tConvert = timeRuns(ticks, [&] {
            zaq::rewriteFileBytes(temp, grab);
            zaq::convertToJpeg(temp, temp, useGrey ? 1 : 0, globals.captureQuality, true, 30);
        });
        const Spread tRead = timeRuns(ticks, [&] { jpeg = zaq::readFileBytes(temp); });
        const Spread tPack = timeRuns(ticks, [&] { zaq::packBlock(jpeg); });

        std::printf("%-6s tick %.1f ms [%.1f..%.1f] min %.1f | bare encode %.1f ms [%.1f..%.1f] min %.1f | "
                    "ratio of medians %.2f, of minima %.2f\n",
                    mode, tick.median, tick.low, tick.high, tickMin, bare.median, bare.low, bare.high, bareMin,
                    tick.median / bare.median, tickMin / bareMin);
        std::printf("       steps (medians): grab %.1f, write grab %.1f, read grab %.1f, convert %.1f, "
                    "read JPEG %.1f, pack %.1f ms\n",
                    tGrab.median, tWrite.median, tReadBmp.median, tConvert.median - tWrite.median, tRead.median,
                    tPack.median);
        std::printf("       packed %.1f KiB/frame; sent towards the disk %.1f KiB/tick (dirtied less cancelled)\n",
                    packed / 1024.0 / ticks, (diskAfter - diskBefore) / 1024.0 / ticks);

        // Memory: ticks alone, after the list has held as many frames once (the allocator warm).
        globals.frames.clear();
        const int memoryTicks = 3 * ticks;
        // The first `ticks` reuse what the earlier list gave back; measure over the rest.
        long rssBefore = 0;
        std::size_t packedMemory = 0;
        for (int i = 0; i < memoryTicks; ++i) {
            if (i == ticks) rssBefore = vmRssKiB();
            window->captureTick();
            if (i >= ticks) packedMemory += globals.frames.item(globals.frames.count()).size();
        }
        const long rssAfter = vmRssKiB();
        const int measured = memoryTicks - ticks;
        std::printf("       memory over %d ticks: RSS +%.1f KiB/tick, packed frames %.1f KiB/tick, "
                    "difference %+.1f KiB/tick\n",
                    measured, (rssAfter - rssBefore) / double(measured), packedMemory / 1024.0 / measured,
                    (rssAfter - rssBefore - packedMemory / 1024.0) / measured);
        globals.frames.clear();

        // For comparison: the truncate-and-rewrite pattern on the same file.
        const long long truncBefore = netDiskWriteBytes();
        for (int i = 0; i < ticks; ++i) {
            zaq::writeFileBytes(temp, grab);
            zaq::writeFileBytes(temp, jpeg);
        }
        std::printf("       (truncating and rewriting instead sends %.1f KiB/tick towards the disk)\n",
                    (netDiskWriteBytes() - truncBefore) / 1024.0 / ticks);
        globals.frames.clear();
    }
    return 0;
}
