// The player's opening and playback tick beside the bare library work they cannot avoid.
//
//   bench_player [frames1080 [frames4k [ticks]]]   (defaults 600, 150, 30)
//   bench_player --peak FILE                          peak memory of opening FILE and playing a
//                                                     few frames, in a process of its own
//
// The recordings are made from the benchmark screens (ZAQ_BENCH_SCREENS names the folder), each
// frame a JPEG of quality 75 made by the recorder's own encoder settings, all frames the same
// picture, every other one stored with a comment in it (other bytes, so that each tick decodes). Widgets run on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise (for
// example xcb with DISPLAY set, to include the upload to an X server).
//
// What is compared:
//  - opening: readFileBytes + decodeRecording, and the player's loadRecording, against reading
//    the file and one bare zlib inflate of its block into a buffer of the stated size;
//  - peak memory of the whole player process after opening and after a few painted ticks,
//    against 2.2 × the file size + 100 MB;
//  - one tick with the paint it causes (playbackTick, then a synchronous repaint of the canvas
//    in a 1920 × 1050 window) against a bare libjpeg decode into 32-bit pixels (JCS_EXT_BGRX)
//    plus one smooth QImage::scaled to the drawn size;
//  - a jump across the whole recording (to the last frame and back to the first, until the frame
//    is painted) against the same bare decode and scale: a jump costs one frame, however far;
//  - a tick on a still screen (frames stored with the same bytes) against the same.
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <jpeglib.h>
#include <libdeflate.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "canvas/picture_canvas.h"
#include "canvas/picture_decoding.h"
#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "player/control_window.h"
#include "player/player_window.h"
#include "encoder/frame_image_encoding.h"

extern char** environ;

namespace {

using zaq::Bytes;

const QSize windowSize(1920, 1050);
const std::filesystem::path workFolder = std::filesystem::temp_directory_path() / "zaq-bench-player";

double medianMs(int runs, const std::function<void()>& work)
{
    return zaq::bench::spreadOf(zaq::bench::timesMs(runs, work)).median;
}

// Two kinds of work timed in turn: the medians, and the minimums (other work on a shared machine
// only ever adds time, so they are the steadiest figures to compare).
struct Compared {
    double work = 0, bare = 0, workMin = 0, bareMin = 0;
    std::string ratios() const
    {
        char text[96];
        std::snprintf(text, sizeof text, "%.2fx (minimums %.1f vs %.1f ms: %.2fx)", work / bare, workMin, bareMin,
                      workMin / bareMin);
        return text;
    }
};

Compared compareMs(int runs, const std::function<void()>& work, const std::function<void()>& bare)
{
    const auto [workTimes, bareTimes] = zaq::bench::interleavedTimesMs(runs, work, bare);
    const auto w = zaq::bench::spreadOf(workTimes);
    const auto b = zaq::bench::spreadOf(bareTimes);
    return {w.median, b.median, w.min, b.min};
}

struct Material {
    std::string name;
    Bytes jpeg;
    std::string recording;  // path
    std::size_t fileSize = 0;
    int frames = 0;
};

Material makeMaterial(const std::string& name, const std::string& screen, int frames)
{
    std::filesystem::create_directories(workFolder);
    Material m;
    m.name = name;
    m.frames = frames;
    const std::string jpeg = (workFolder / (name + ".jpg")).string();
    // The recorder's settings: quality 75, colour, optimized coding, smoothing 30.
    if (zaq::convertToJpeg(screen, jpeg, 0, 75, true, 30) != 1) {
        throw std::runtime_error("cannot encode " + screen);
    }
    m.jpeg = zaq::readFileBytes(jpeg);
    const Bytes packed = zaq::packBlock(m.jpeg);
    // A comment segment after the start marker: other bytes, the same picture and decoding work.
    Bytes commented(m.jpeg.begin(), m.jpeg.begin() + 2);
    for (const int byte : {0xFF, 0xFE, 0x00, 0x04, int('z'), int('q')}) {
        commented.push_back(std::uint8_t(byte));
    }
    commented.insert(commented.end(), m.jpeg.begin() + 2, m.jpeg.end());
    const Bytes other = zaq::packBlock(commented);
    zaq::FrameList list;
    for (int i = 0; i < frames; ++i) {
        list.append(zaq::ByteView(i % 2 == 0 ? packed : other));
    }
    const Bytes file = zaq::encodeRecording(list);
    m.recording = (workFolder / (name + ".zaq")).string();
    if (!zaq::writeFileBytes(m.recording, file)) {
        throw std::runtime_error("cannot write " + m.recording);
    }
    m.fileSize = file.size();
    std::printf("%s: frame %zu bytes (packed %zu), %d frames, file %.1f MB\n", name.c_str(), m.jpeg.size(),
                packed.size(), frames, double(file.size()) / 1e6);
    return m;
}

// Reading the file and inflating its one block: the least an opening has to do.
std::size_t bareReadAndInflate(const std::string& path)
{
    return zaq::bench::bareInflateBlock(zaq::readFileBytes(path)).size();
}

// The bare decode: libjpeg straight into 32-bit rows, no error recovery (the input is ours).
QImage bareDecode(const Bytes& jpeg)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    QImage image(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

struct ShownPlayer {
    zaq::PlayerWindow window;
    zaq::PictureCanvas* canvas;

    explicit ShownPlayer(std::vector<std::string> arguments) : window(std::move(arguments))
    {
        canvas = window.findChild<zaq::PictureCanvas*>(QStringLiteral("画板1"));
        window.controlWindow()->按钮3->click();  // paused: only the bench drives the ticks
        window.resize(windowSize);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            throw std::runtime_error("the window does not show");
        }
        QTest::qWait(100);
    }

    // Waits for the reading and the next frame's decoding on their workers, then ticks and paints.
    void tickAndPaint()
    {
        while (!window.nextFrameReady()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        window.playbackTick();
        canvas->repaint();
    }
};

void benchOpening(const Material& m, int runs)
{
    auto bare = [&] { bareReadAndInflate(m.recording); };
    const Compared open = compareMs(
        runs,
        [&] {
            const zaq::FrameList list = zaq::decodeRecording(zaq::readFileBytes(m.recording));
            if (list.count() != std::size_t(m.frames)) {
                throw std::runtime_error("wrong frame count");
            }
        },
        bare);
    zaq::PlayerWindow window({});
    // Opening returns at once; the reading goes on on a worker: timed until it is over.
    const Compared load = compareMs(runs, [&] {
        window.loadRecording(m.recording);
        while (window.reading()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }, bare);
    std::printf("%s opening (goal <= 1.3x): read+decodeRecording %.1f ms vs bare read+inflate %.1f ms -> %s\n",
                m.name.c_str(), open.work, open.bare, open.ratios().c_str());
    std::printf("%s   loadRecording %.1f ms vs %.1f ms -> %s\n", m.name.c_str(), load.work, load.bare,
                load.ratios().c_str());
}

void benchTick(const Material& m, int ticks)
{
    ShownPlayer player({m.recording});
    const QRect area = player.canvas->rect().adjusted(1, 1, -1, -1);
    const QImage probe = bareDecode(m.jpeg);
    const QSize drawn = zaq::fitCentred(area.width(), area.height(), probe.width(), probe.height()).size();

    const auto bareDecodeAndScale = [&] {
        const QImage scaled = bareDecode(m.jpeg).scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (scaled.size() != drawn) {
            throw std::runtime_error("scaling failed");
        }
    };
    player.tickAndPaint();  // warm up
    const Compared tick = compareMs(ticks, [&] { player.tickAndPaint(); }, bareDecodeAndScale);

    // Where a tick's time goes: the tick itself, then the paint it causes.
    std::vector<double> tickOnly;
    std::vector<double> paintAfter;
    for (int i = 0; i < ticks; ++i) {
        while (!player.window.nextFrameReady()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        tickOnly.push_back(zaq::bench::timeMs([&] { player.window.playbackTick(); }));
        paintAfter.push_back(zaq::bench::timeMs([&] { player.canvas->repaint(); }));
    }
    const Bytes packed = zaq::packBlock(m.jpeg);
    const double unpack = medianMs(ticks, [&] { zaq::unpackBlock(packed); });
    // What a faster inflate would give: libdeflate on the same block, into a buffer of its size.
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    const double libdeflateUnpack = medianMs(ticks, [&] {
        Bytes out(m.jpeg.size());
        std::size_t produced = 0;
        if (libdeflate_zlib_decompress(inflater, packed.data() + 8, packed.size() - 8, out.data(), out.size(),
                                       &produced) != LIBDEFLATE_SUCCESS) {
            throw std::runtime_error("libdeflate failed");
        }
    });
    libdeflate_free_decompressor(inflater);
    const double decode = medianMs(ticks, [&] { zaq::decodePicture(m.jpeg); });
    const double bareDecodeOnly = medianMs(ticks, [&] { bareDecode(m.jpeg); });
    const QImage decoded = zaq::decodePicture(m.jpeg);
    const double scale = medianMs(ticks, [&] {
        if (decoded.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).isNull()) {
            throw std::runtime_error("scaling failed");
        }
    });
    const double repaintOnly = medianMs(ticks, [&] { player.canvas->repaint(); });

    std::printf("%s tick with paint at %dx%d (picture drawn %dx%d; goal <= 1.2x): %.1f ms vs bare decode+scale"
                " %.1f ms -> %s\n",
                m.name.c_str(), windowSize.width(), windowSize.height(), drawn.width(), drawn.height(), tick.work,
                tick.bare, tick.ratios().c_str());
    std::printf("%s   playbackTick %.2f ms, then its paint %.1f ms\n", m.name.c_str(),
                zaq::bench::spreadOf(tickOnly).median, zaq::bench::spreadOf(paintAfter).median);
    std::printf("%s   parts: unpackBlock %.2f ms (libdeflate on the same block %.2f ms), decodePicture %.1f ms (bare decode %.1f ms), smooth scale %.1f ms,"
                " repaint of a decoded and scaled picture %.2f ms\n",
                m.name.c_str(), unpack, libdeflateUnpack, decode, bareDecodeOnly, scale, repaintOnly);

    // Jumps between the ends, as End and a long way back: the frame reached is read from the
    // player's store and decoded alone.
    zaq::PlayerWindow& window = player.window;
    const long long last = static_cast<long long>(window.state().frameList.count());
    bool toEnd = true;
    const Compared jump = compareMs(
        ticks,
        [&] {
            window.moveTo(toEnd ? last : 1);
            toEnd = !toEnd;
            while (!window.frameShown()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            player.canvas->repaint();
        },
        bareDecodeAndScale);
    std::printf("%s jump across %lld frames with its paint (one frame's work whatever the distance; goal <= 2x): %.1f ms vs bare decode+scale %.1f ms -> %s\n",
                m.name.c_str(), last - 1, jump.work, jump.bare, jump.ratios().c_str());
}

// Ticks over frames stored with the same bytes, as a still screen records them: nothing to decode.
void benchStillTick(const Material& m, int ticks)
{
    const Bytes packed = zaq::packBlock(m.jpeg);
    zaq::FrameList list;
    for (int i = 0; i < 2 * ticks + 2; ++i) {
        list.append(zaq::ByteView(packed));
    }
    const std::string path = (workFolder / (m.name + "-still.zaq")).string();
    if (!zaq::writeFileBytes(path, zaq::encodeRecording(list))) {
        throw std::runtime_error("cannot write " + path);
    }
    ShownPlayer player({path});
    const QRect area = player.canvas->rect().adjusted(1, 1, -1, -1);
    const QImage probe = bareDecode(m.jpeg);
    const QSize drawn = zaq::fitCentred(area.width(), area.height(), probe.width(), probe.height()).size();
    player.tickAndPaint();  // the first frame is decoded
    const long long decodedBefore = player.window.framesDecoded();
    const Compared still = compareMs(
        ticks, [&] { player.tickAndPaint(); },
        [&] {
            if (bareDecode(m.jpeg).scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).isNull()) {
                throw std::runtime_error("scaling failed");
            }
        });
    std::printf("%s still-screen tick with paint (goal well below 1x): %.2f ms vs bare decode+scale %.1f ms -> %s;"
                " frames decoded meanwhile %lld\n",
                m.name.c_str(), still.work, still.bare, still.ratios().c_str(),
                player.window.framesDecoded() - decodedBefore);
}

// In a process of its own: the whole player's peak memory for opening the file, then after a few
// painted ticks.
int peak(const std::string& path)
{
    const long start = zaq::bench::peakResidentKiB();
    ShownPlayer player({});
    const long shown = zaq::bench::peakResidentKiB();
    player.window.loadRecording(path);
    while (player.window.reading()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const long opened = zaq::bench::peakResidentKiB();
    for (int i = 0; i < 5; ++i) {
        player.tickAndPaint();
    }
    const long played = zaq::bench::peakResidentKiB();
    const double size = double(std::filesystem::file_size(path));
    const double goal = 2.2 * size + 100e6;
    std::printf("peak memory for %s (%.1f MB, %zu frames): process at start %.1f MB, with the window shown %.1f MB,"
                " after opening %.1f MB (+%.1f MB = %.2fx the file), after 5 painted ticks %.1f MB;"
                " goal <= %.1f MB\n",
                path.c_str(), size / 1e6, player.window.state().frameList.count(), start / 1024.0, shown / 1024.0,
                opened / 1024.0, (opened - shown) / 1024.0, (opened - shown) * 1024.0 / size, played / 1024.0,
                goal / 1e6);
    return 0;
}

void peakInChild(const std::string& path)
{
    std::fflush(stdout);
    const char* self = "/proc/self/exe";
    const char* argv[] = {self, "--peak", path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        throw std::runtime_error("cannot start the peak measurement");
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    try {
        if (argc == 3 && std::string(argv[1]) == "--peak") {
            return peak(argv[2]);
        }
        const int frames1080 = argc > 1 ? std::atoi(argv[1]) : 600;
        const int frames4k = argc > 2 ? std::atoi(argv[2]) : 150;
        const int ticks = argc > 3 ? std::atoi(argv[3]) : 30;
        std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));

        const Material materials[] = {
            makeMaterial("1080p", zaq::bench::benchScreen("screen-1920x1080.png"), frames1080),
            makeMaterial("4K", zaq::bench::benchScreen("screen-3840x2160.png"), frames4k)};
        for (const Material& m : materials) {
            benchOpening(m, 5);
            peakInChild(m.recording);
            benchTick(m, std::min(ticks, (m.frames - 2) / 2));  // two rounds of ticks, then the end
            benchStillTick(m, ticks);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_player: %s\n", error.what());
        return 1;
    }
    return 0;
}
