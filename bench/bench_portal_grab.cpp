// The portal screen grab on a headless Wayland desktop: median time of one grab (the latest frame,
// lent as it is) beside a bare memcpy of one BGRx frame, then the rate of
// new frames the backend sees beside gst-launch-1.0 pipewiresrc ! fakesink pulling the same stream.
//   eval "$(tests/wayland/wayland-desktop start /tmp/wdb 1920x1080 --animate)"
//   (sleep 1; tests/wayland/wayland-desktop approve /tmp/wdb --persist) & build/bench/bench_portal_grab [grabs]
//   tests/wayland/wayland-desktop stop /tmp/wdb
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "runtime/screen_grab.h"

namespace {

// The id of the PipeWire node that is a video source (the compositor's screen-cast stream); 0 when
// none is found.
unsigned videoSourceNode()
{
    FILE* pipe = popen("pw-cli ls Node 2>/dev/null", "r");
    if (!pipe) {
        return 0;
    }
    unsigned id = 0, found = 0;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        unsigned n = 0;
        if (std::sscanf(line, " id %u,", &n) == 1) {
            id = n;
        } else if (std::strstr(line, "media.class = \"Video/Source\"") && found == 0) {
            found = id;
        }
    }
    pclose(pipe);
    return found;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const auto backend = zaq::makePortalScreenGrab(QDir::tempPath() + QStringLiteral("/bench-portal-token"));
    // The answer, then the first frame, each from the event loop.
    bool answered = false;
    backend->askForSource([&](bool shared) {
        answered = true;
        std::fprintf(stderr, "%s\n", shared ? "shared" : "not shared");
    });
    const auto asked = std::chrono::steady_clock::now();
    while ((!answered || backend->source() == zaq::ScreenSource::Starting) && secondsSince(asked) < 60) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const zaq::ScreenImage first = backend->grab();
    if (first.empty()) {
        std::fprintf(stderr, "no frame: was the share dialog approved?\n");
        return 1;
    }
    const auto width = static_cast<std::size_t>(first.width);
    const auto height = static_cast<std::size_t>(first.height);
    std::printf("%zux%zu, %d grabs\n", width, height, runs);

    std::vector<double> grabs, copies;
    const std::vector<std::uint8_t> frame(width * height * 4, 0x5A);
    std::vector<std::uint8_t> copy(frame.size());
    for (int i = 0; i < runs; ++i) {
        zaq::ScreenImage picture;  // dropped after the timing, as the encoder keeps it for a while
        grabs.push_back(zaq::bench::timeMs([&] { picture = backend->grab(); }));
        copies.push_back(zaq::bench::timeMs([&] { std::memcpy(copy.data(), frame.data(), frame.size()); }));
    }
    const zaq::bench::Spread grab = zaq::bench::spreadOf(grabs);
    const zaq::bench::Spread bare = zaq::bench::spreadOf(copies);
    std::printf("grab          median %.2f ms\nmemcpy frame  median %.2f ms\nratio         %.2f (goal <= 1.5)\n",
                grab.median, bare.median, grab.median / bare.median);

    // New frames the backend sees in 10 s, grabbing every 2 ms (the stream sends a frame only when
    // the screen changes; the animated client changes it continuously).
    const unsigned node = videoSourceNode();
    std::thread peer;
    double peerRate = 0;
    if (node != 0) {
        peer = std::thread([&] {
            const int buffers = 300;
            const std::string command = "gst-launch-1.0 -q pipewiresrc path=" + std::to_string(node)
                + " num-buffers=" + std::to_string(buffers) + " ! fakesink >/dev/null 2>&1";
            const auto start = std::chrono::steady_clock::now();
            if (std::system(command.c_str()) == 0) {
                peerRate = buffers / secondsSince(start);
            }
        });
    }
    // A new frame is a new buffer: the backend never changes one it has handed out.
    zaq::ScreenImage previous = backend->grab();
    int frames = 0;
    const auto start = std::chrono::steady_clock::now();
    while (secondsSince(start) < 10) {
        zaq::ScreenImage now = backend->grab();
        if (now.pixels != previous.pixels) {
            ++frames;
            previous = std::move(now);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double rate = frames / secondsSince(start);
    if (peer.joinable()) {
        peer.join();
    }
    std::printf("new frames    %.1f per second\npipewiresrc   %.1f per second (node %u; 0: not measured)\n", rate,
                peerRate, node);
    return 0;
}
