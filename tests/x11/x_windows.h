#pragma once
// What a test sees of the programs on its X server (see x_server.h): window properties, the
// windows the window manager manages and their titles, and the pixels of the whole screen.
// Includes Xlib, whose macros (Bool, Status) break Qt headers included after it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace zaq::test {

// The items of a window property of the given type: 32-bit ones as Xlib hands them (longs),
// 8-bit ones a byte an item. Empty when the property is missing or of another type.
std::vector<unsigned long> windowProperty(Display* display, Window window, const char* name, Atom type);

// The window's _NET_WM_NAME (UTF-8); empty when it has none.
std::string windowTitle(Display* display, Window window);

// The windows the window manager manages (_NET_CLIENT_LIST), or only those of process `pid`
// (_NET_WM_PID) when it is above zero.
std::vector<Window> managedWindows(Display* display, pid_t pid = 0);

// The managed window titled `title` (of process `pid` when above zero), if there is one.
std::optional<Window> findWindowByName(Display* display, const std::string& title, pid_t pid = 0);

// Clicks the middle of the control at client position (left, top) of `window` through XTEST
// (xdotool); false when xdotool fails.
bool clickControl(Display* display, Window window, int left, int top, int width, int height);

// Opens the recorder's save dialog with its 保存当前录像文件 button (a first click may only focus the
// window), types `path` and confirms it with Return; false when no dialog came or typing failed.
bool confirmRecorderSave(Display* display, Window recorderWindow, pid_t recorder, const std::string& path);

// The screen as the root window shows it: rows top first, each pixel 0xFFRRGGBB (the layout of
// QImage::Format_RGB32, so a QImage can wrap `pixels`).
struct RootPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    bool empty() const { return pixels.empty(); }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};
// Empty when the root cannot be read.
RootPicture grabRoot(Display* display);

// Checks `condition` every 30 ms until it holds or `limit` passes, sleeping between checks: for
// tests that watch other processes and run no event loop of their own.
template <typename Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return true;
}

}  // namespace zaq::test
