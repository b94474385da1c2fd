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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "encoder/frame_image_encoding.h"
#include "recorder/recorder_window.h"
#include "runtime/screen_grab.h"
#include "tests/support/pictures.h"

namespace {

using zaq::Bytes;
using zaq::bench::Spread;
using zaq::bench::spreadOf;
using zaq::bench::timesMs;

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

    // The bare encode gets the grab's pixels in memory, with the tick's settings.
    const zaq::test::Pixels frame = zaq::test::pixelsOfBmp(zaq::grabScreen());
    if (frame.width == 0) {
        std::fprintf(stderr, "no grab from %s\n", grabDisplay.c_str());
        return 1;
    }
    std::printf("screen %ux%u, %d ticks per run, quality %d, temp %s\n", frame.width, frame.height, ticks,
                globals.captureQuality, temp.c_str());

    for (bool useGrey : {false, true}) {
        grey->setChecked(useGrey);
        const char* mode = useGrey ? "grey" : "colour";
        for (int i = 0; i < 3; ++i) window->captureTick();  // warm-up: page cache, allocator
        globals.frames.clear();

        // Tick and bare encode alternate, so that both see the same load of the machine.
        const long long diskBefore = netDiskWriteBytes();
        const auto [bareTimes, tickTimes] = zaq::bench::interleavedTimesMs(
            ticks,
            [&] {
                zaq::test::makeJpeg(frame, {.quality = globals.captureQuality, .optimizeCoding = true,
                                            .smoothing = 30, .libjpegGrey = useGrey});
            },
            [&] { window->captureTick(); });
        const long long diskAfter = netDiskWriteBytes();
        std::size_t packed = 0;
        for (std::size_t i = 1; i <= globals.frames.count(); ++i) {
            packed += globals.frames.item(i).size();
        }
        const Spread tick = spreadOf(tickTimes);
        const Spread bare = spreadOf(bareTimes);

        // The steps of a tick, each on its own (same functions, same order).
        Bytes grab, jpeg;
        const Spread tGrab = spreadOf(timesMs(ticks, [&] { grab = zaq::grabScreen(); }));
        const Spread tWrite = spreadOf(timesMs(ticks, [&] { zaq::rewriteFileBytes(temp, grab); }));
        const Spread tReadBmp = spreadOf(timesMs(ticks, [&] { zaq::readFileBytes(temp); }));
        const Spread tConvert = spreadOf(timesMs(ticks, [&] {
            zaq::rewriteFileBytes(temp, grab);
            zaq::convertToJpeg(temp, temp, useGrey ? 1 : 0, globals.captureQuality, true, 30);
        }));
        const Spread tRead = spreadOf(timesMs(ticks, [&] { jpeg = zaq::readFileBytes(temp); }));
        const Spread tPack = spreadOf(timesMs(ticks, [&] { zaq::packBlock(jpeg); }));

        std::printf("%-6s tick %.1f ms [%.1f..%.1f] min %.1f | bare encode %.1f ms [%.1f..%.1f] min %.1f | "
                    "ratio of medians %.2f, of minima %.2f\n",
                    mode, tick.median, tick.low, tick.high, tick.min, bare.median, bare.low, bare.high, bare.min,
                    tick.median / bare.median, tick.min / bare.min);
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
            if (i == ticks) rssBefore = zaq::bench::residentKiB();
            window->captureTick();
            if (i >= ticks) packedMemory += globals.frames.item(globals.frames.count()).size();
        }
        const long rssAfter = zaq::bench::residentKiB();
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
