// The recorder's capture pipeline on a live X screen, beside ffmpeg's x11grab on the same screen
// in the same run.
//
//   ../shared/tools/xvfb-desktop start :57 1920x1080     (and again with 3840x2160)
//   DISPLAY=:57 bench_capture [seconds]
//   ../shared/tools/xvfb-desktop stop :57
//
// Reported, for two screens: the desktop as it is (still but for its clock, once a second) and
// the same with a small square that changes colour every 20 ms (a screen that changes at every
// tick): the sustained frame rate of the real pipeline (the 50 ms timer, the grab, the encoder
// threads, the frames landing in the journal) over `seconds` (30 by default), with the processor
// time of the user-interface thread per tick and of the whole process, and the bytes the journal
// grew by a minute beside the bytes of every frame whole; when ffmpeg is installed, the rate and
// processor time of `ffmpeg -f x11grab -framerate 20 ... -c:v mjpeg -threads 2` on the same screen
// for as long, run first. Before them, a compare of two grabs with the same pixels beside an
// encode of one. Then, on the still screen, the wall time of one tick on the
// user-interface thread, and how long a stop posted to the user-interface thread while recording
// waits and runs (the way F3's press reaches it).
// The machine's load average is printed before and after: other work depresses every figure.
// The window itself lives on the offscreen platform, so it never shows up in the grabs.
#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "recorder/capture_pipeline.h"
#include "recorder/recorder_window.h"
#include "runtime/screen_grab.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using zaq::bench::Clock;
using zaq::bench::msSince;
using zaq::bench::Spread;
using zaq::bench::spreadOf;

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The frames ffmpeg reports having encoded, from its -progress output; -1 when it did not run.
long ffmpegFrames(const std::string& display, int width, int height, int seconds)
{
    const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -f x11grab -framerate 20 -video_size " +
                                std::to_string(width) + "x" + std::to_string(height) + " -i " + display + " -t " +
                                std::to_string(seconds) +
                                " -c:v mjpeg -threads 2 -fps_mode vfr -progress pipe:1 -f null - 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    long frames = -1;
    bool ended = false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        long n = 0;
        if (std::sscanf(line, "frame=%ld", &n) == 1) frames = n;
        if (std::strncmp(line, "progress=end", 12) == 0) ended = true;
        if (std::strncmp(line, "frame=", 6) != 0 && std::strncmp(line, "progress=", 9) != 0 && std::strchr(line, '=') == nullptr) {
            std::fprintf(stderr, "ffmpeg: %s", line);
        }
    }
    const int status = pclose(pipe);
    if (status != 0) std::fprintf(stderr, "ffmpeg ended with status %d\n", status);
    return ended ? frames : -1;
}

// Bytes of the files in `folder` and below.
std::uintmax_t folderBytes(const std::string& folder)
{
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) bytes += entry.file_size(error);
    }
    return bytes;
}

// While it lives, a 64 × 64 square in the screen's middle changes colour every 20 ms, drawn from a
// connection of its own.
class ChangingSquare {
public:
    ChangingSquare(const std::string& display, int width, int height)
        : thread_([this, display, width, height] { run(display, width, height); }) {}
    ~ChangingSquare()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void run(const std::string& name, int width, int height)
    {
        Display* display = XOpenDisplay(name.c_str());
        if (!display) return;
        // A window of its own above the desktop's: drawing on the root window would be hidden by them.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window square = XCreateWindow(display, DefaultRootWindow(display), width / 2, height / 2, 64, 64, 0,
                                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                            &attributes);
        XMapRaised(display, square);
        const GC gc = DefaultGC(display, DefaultScreen(display));
        for (unsigned long colour = 0x203040; !stop_; colour = (colour * 2654435761u + 12345) & 0xFFFFFF) {
            XSetForeground(display, gc, colour);
            XFillRectangle(display, square, gc, 0, 0, 64, 64);
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XCloseDisplay(display);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        std::fprintf(stderr, "DISPLAY must name the X screen to grab\n");
        return 2;
    }
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
    const std::string grabDisplay = display;
    const zaq::ScreenImage probe = zaq::makeX11ScreenGrab(grabDisplay.c_str())->grab();
    if (probe.empty()) {
        std::fprintf(stderr, "no grab from %s\n", grabDisplay.c_str());
        return 1;
    }
    std::printf("screen %dx%d on %s, %u cores, quality 75, colour; load average %s\n", probe.width, probe.height,
                grabDisplay.c_str(), std::thread::hardware_concurrency(), loadAverage().c_str());

    // What telling an unchanged grab costs beside encoding it: a whole compare of two buffers
    // with the same pixels (the slowest case: no row differs), timed in turn with the encode.
    {
        const std::size_t bytes = probe.stride * std::size_t(probe.height);
        const std::shared_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes]);
        std::memcpy(copy.get(), probe.pixels.get(), bytes);
        zaq::ScreenImage same = probe;
        same.pixels = std::shared_ptr<const std::uint8_t>(copy, copy.get());
        bool equal = true;
        const auto [compares, encodes] = zaq::bench::interleavedTimesMs(
            7, [&] { equal = equal && zaq::samePixels(probe, same); },
            [&] { (void)zaq::makeCapturedFrame({probe, 0, 75}); });
        const Spread compare = spreadOf(compares), encode = spreadOf(encodes);
        std::printf("compare of an unchanged grab %.2f ms (min %.2f)%s, encode %.2f ms (min %.2f): %.3fx\n",
                    compare.median, compare.min, equal ? "" : " (FOUND A DIFFERENCE)", encode.median, encode.min,
                    compare.median / encode.median);
    }

    // The journal goes where the test's cache is, so that its growth can be read.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    zaq::setScreenGrabBackend(zaq::makeX11ScreenGrab(grabDisplay.c_str()));
    zaq::RecorderGlobals globals;
    std::unique_ptr<zaq::RecorderWindow> window(zaq::RecorderWindow::load(globals));

    for (const bool changing : {false, true}) {
        std::printf("%s\n", changing ? "-- a screen that changes at every tick (a 64x64 square, every 20 ms)"
                                      : "-- a still screen but for its clock");
        std::unique_ptr<ChangingSquare> square;
        if (changing) square = std::make_unique<ChangingSquare>(grabDisplay, probe.width, probe.height);
        // The peer first, on the same display. Frames the grab stamps alike (when it falls behind)
        // are dropped (vfr): MJPEG refuses a time stamp that does not grow.
        double ffmpegCores = 0;
        {
            const double childBefore = childrenCpuMs();
            const auto start = Clock::now();
            const long frames = ffmpegFrames(grabDisplay, probe.width, probe.height, seconds);
            const double elapsed = msSince(start);
            if (frames < 0) {
                std::printf("ffmpeg  not run (not installed, or it failed)\n");
            } else {
                ffmpegCores = (childrenCpuMs() - childBefore) / elapsed;
                std::printf("ffmpeg  x11grab + mjpeg -threads 2: %ld frames in %d s: %.2f frames/s, %.2f cores\n",
                            frames, seconds, frames / double(seconds), ffmpegCores);
            }
        }
        // Sustained rate.
        const long rssBefore = zaq::bench::residentKiB();
        const double uiBefore = zaq::bench::threadCpuMs();
        const double processBefore = processCpuMs();
        const std::uintmax_t journalBefore = folderBytes(cache.path().toStdString());
        const auto start = Clock::now();
        window->startRecording();
        runEventLoopFor(seconds * 1000);
        window->stopRecording();
        const double elapsed = msSince(start);
        window->landFramesInFlight();
        const double ui = zaq::bench::threadCpuMs() - uiBefore;
        const double process = processCpuMs() - processBefore;
        const std::size_t frames = globals.frames.count();
        std::uintmax_t frameBytes = 0;
        for (std::size_t i = 1; i <= frames; ++i) frameBytes += globals.frames.itemLength(i);
        const std::uintmax_t journal = folderBytes(cache.path().toStdString()) - journalBefore;
        const double perMinute = 60e3 / elapsed / 1e6;
        std::printf("zaqrec  %zu frames in %.1f s: %.2f frames/s; user-interface thread %.2f ms of processor per "
                    "tick, process %.3f cores (%.3fx ffmpeg); RSS +%.1f MiB, %.0f MiB in all\n",
                    frames, elapsed / 1e3, frames / (elapsed / 1e3), ui / double(frames), process / elapsed,
                    ffmpegCores > 0 ? process / elapsed / ffmpegCores : 0.0,
                    (zaq::bench::residentKiB() - rssBefore) / 1024.0, zaq::bench::residentKiB() / 1024.0);
        std::printf("        journal %.1f MB a minute; every frame whole %.1f MB a minute (journal %.3fx)\n",
                    double(journal) * perMinute, double(frameBytes) * perMinute,
                    frameBytes > 0 ? double(journal) / double(frameBytes) : 0.0);
        globals.frames.clear();
    }

    // One tick on the user-interface thread alone, its frame left to the encoders.
    {
        std::vector<double> times;
        for (int i = 0; i < 40; ++i) {
            times.push_back(zaq::bench::timeMs([&] { window->captureTick(); }));
            window->landFramesInFlight();
        }
        const Spread tick = spreadOf(times);
        std::printf("        one tick on the user-interface thread: median %.2f ms [%.2f..%.2f], min %.2f\n",
                    tick.median, tick.low, tick.high, tick.min);
        globals.frames.clear();
    }

    // A stop posted while recording, as the hot key's press is: from the post to the end of the
    // handler.
    {
        std::vector<double> answers;
        for (int i = 0; i < 10; ++i) {
            window->startRecording();
            QEventLoop loop;
            Clock::time_point posted;
            std::thread poster([&, i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(700 + 37 * i));
                posted = Clock::now();
                QMetaObject::invokeMethod(
                    window.get(),
                    [&] {
                        window->stopRecording();
                        answers.push_back(msSince(posted));
                        loop.quit();
                    },
                    Qt::QueuedConnection);
            });
            loop.exec();
            poster.join();
            window->landFramesInFlight();
            globals.frames.clear();
        }
        const Spread answer = spreadOf(answers);
        std::printf("        stop answered while recording: median %.1f ms, max %.1f ms (10 stops)\n", answer.median,
                    *std::max_element(answers.begin(), answers.end()));
    }

    std::printf("load average after: %s\n", loadAverage().c_str());
    return 0;
}
