// The screen grab on a live X screen: median time of one grab through MIT-SHM and through the
// plain image read, and of making its 24-bit BMP (the preview's form).
//   ../shared/tools/xvfb-desktop start :N 1920x1080
//   DISPLAY=:N bench_grab [runs] [--save grab.bmp]
//   ../shared/tools/xvfb-desktop stop :N
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "format/file_bytes.h"
#include "runtime/screen_grab.h"

namespace {

struct Result {
    zaq::bench::Spread times;
    std::size_t bytes;
};

Result measure(zaq::ScreenGrabBackend& backend, int runs)
{
    backend.grab();  // the first grab sets up the shared segment
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        zaq::ScreenImage picture;  // freed after the timing, as a caller keeps it for a while
        times.push_back(zaq::bench::timeMs([&] { picture = backend.grab(); }));
        bytes = picture.empty() ? 0 : picture.stride * static_cast<std::size_t>(picture.height);
    }
    return {zaq::bench::spreadOf(times), bytes};
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 100;
    const char* savePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            savePath = argv[++i];
        } else {
            runs = std::max(1, std::atoi(argv[i]));
        }
    }
    const char* display = std::getenv("DISPLAY");
    std::printf("display %s, %d grabs each\n", display ? display : "(none)", runs);

    const struct {
        const char* name;
        zaq::X11ReadMethod method;
    } methods[] = {{"MIT-SHM (auto)", zaq::X11ReadMethod::Auto}, {"plain XGetImage", zaq::X11ReadMethod::PlainRead}};
    for (const auto& m : methods) {
        const auto backend = zaq::makeX11ScreenGrab(nullptr, m.method);
        const Result r = measure(*backend, runs);
        if (r.bytes == 0) {
            std::printf("%-16s  no picture (is $DISPLAY an X server?)\n", m.name);
            return 1;
        }
        std::printf("%-16s  median %6.2f ms  min %6.2f ms  (%zu bytes)\n", m.name, r.times.median, r.times.min, r.bytes);
    }
    const zaq::ScreenImage grab = zaq::makeX11ScreenGrab()->grab();
    const zaq::bench::Spread bmp = zaq::bench::spreadOf(zaq::bench::timesMs(runs, [&] { zaq::bmp24Of(grab); }));
    std::printf("%-16s  median %6.2f ms  min %6.2f ms\n", "its 24-bit BMP", bmp.median, bmp.min);
    if (savePath) {
        const bool written = zaq::writeFileBytes(savePath, zaq::bmp24Of(zaq::makeX11ScreenGrab()->grab()));
        std::printf("%s %s\n", written ? "saved" : "could not save", savePath);
    }
    return 0;
}
