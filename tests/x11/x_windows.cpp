/*
 * Reads window properties and the root window's pixels through Xlib, and drives the mouse and
 * keyboard by running xdotool. Titles, the window list and its process filter are all read through
 * windowProperty, so a missing property reaches callers as an empty result. confirmRecorderSave
 * joins both sides: it clicks, watches the window list for a dialog, then types.
 */
#include "tests/x11/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace zaq::test {

std::vector<unsigned long> windowProperty(Display* display, Window window, const char* name, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // The length counts 32-bit units, so one read returns at most 4096 windows or 16384 title
    // bytes.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actualType,
                           &format, &count, &after, &data) == Success
        && data && actualType == type) {
        for (unsigned long i = 0; i < count; ++i) {
            if (format == 32) {
                items.push_back(reinterpret_cast<unsigned long*>(data)[i]);
            } else if (format == 8) {
                items.push_back(data[i]);
            }
        }
    }
    // Xlib can allocate data even when the type differs and no items come back, so it is freed
    // outside the check.
    if (data) {
        XFree(data);
    }
    return items;
}

std::string windowTitle(Display* display, Window window)
{
    const auto bytes = windowProperty(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False));
    return std::string(bytes.begin(), bytes.end());
}

std::vector<Window> managedWindows(Display* display, pid_t pid)
{
    std::vector<Window> found;
    for (const unsigned long window : windowProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        if (pid > 0) {
            const auto pids = windowProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
            // With a filter, a window that states no process is left out.
            if (pids.empty() || pid_t(pids[0]) != pid) {
                continue;
            }
        }
        found.push_back(Window(window));
    }
    return found;
}

std::optional<Window> findWindowByName(Display* display, const std::string& title, pid_t pid)
{
    for (const Window window : managedWindows(display, pid)) {
        if (windowTitle(display, window) == title) {
            return window;
        }
    }
    return std::nullopt;
}

RootPicture grabRoot(Display* display)
{
    XWindowAttributes root{};
    if (!XGetWindowAttributes(display, DefaultRootWindow(display), &root)) {
        return {};
    }
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, unsigned(root.width), unsigned(root.height),
                              AllPlanes, ZPixmap);
    if (!image) {
        return {};
    }
    RootPicture picture{root.width, root.height, std::vector<std::uint32_t>(std::size_t(root.width) * std::size_t(root.height))};
    for (int y = 0; y < root.height; ++y) {
        for (int x = 0; x < root.width; ++x) {
            // Rows follow one another without padding: at width 800, pixel (3, 2) is item 2 * 800
            // + 3 = 1603.
            picture.pixels[std::size_t(y) * std::size_t(root.width) + std::size_t(x)] =
                0xFF000000u | std::uint32_t(XGetPixel(image, x, y));
        }
    }
    XDestroyImage(image);
    return picture;
}

namespace {

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

}  // namespace

bool clickControl(Display* display, Window window, int left, int top, int width, int height)
{
    int x = 0, y = 0;
    Window child = None;
    // xdotool moves the pointer in screen coordinates, so the middle is translated from the
    // window's: 337, 176, 105, 32 gives (389, 192) before translation.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), left + width / 2, top + height / 2, &x, &y,
                          &child);
    return run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

bool confirmRecorderSave(Display* display, Window recorderWindow, pid_t recorder, const std::string& path)
{
    std::optional<Window> dialog;
    // Each click gets up to 3 seconds to bring the dialog, and no further click follows once one
    // is found.
    for (int attempt = 0; attempt < 5 && !dialog; ++attempt) {
        clickControl(display, recorderWindow, 337, 176, 105, 32);
        pollUntil([&] {
            for (Window w : managedWindows(display, recorder)) {
                // Another managed window of the recorder's process counts as the dialog, whatever
                // its title; the last one listed wins.
                if (w != recorderWindow) dialog = w;
            }
            return dialog.has_value();
        }, std::chrono::seconds(3));
    }
    // Keys go to the focused window, so typing starts only after --sync has waited for the
    // dialog's activation.
    return dialog && run("xdotool windowactivate --sync " + std::to_string(*dialog)) &&
           run("xdotool type --delay 10 '" + path + "'") && run("xdotool key Return");
}

}  // namespace zaq::test
