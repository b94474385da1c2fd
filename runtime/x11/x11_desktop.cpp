// The desktop's services on Linux, where the programs' windows are X11's (XWayland's on Wayland).
#include "runtime/desktop.h"

#include <QDesktopServices>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace zaq {
namespace {

void useX11WindowsOnWayland()
{
    // A value the user has set stays, even an empty one.
    if (isWaylandSession() && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // Qt reads this while the QGuiApplication is constructed, so setting it later has no
        // effect.
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
}

void requireX11Desktop(const char* program)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Only the first three characters count: "xcb;wayland" goes on to the checks, "offscreen"
    // returns here.
    if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0) {
        return;  // another platform chosen on purpose (tests run offscreen)
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "%s：需要 X11 桌面才能运行，但环境变量 DISPLAY 没有设置。\n", program);
        std::exit(1);
    }
    // xcb_connect returns an object even on failure, so the error is read from it first and it is
    // disconnected either way.
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached) {
        std::fprintf(stderr, "%s：需要 X11 桌面才能运行，但连接不上环境变量 DISPLAY 所指的 X 服务器（%s）。\n",
                     program, display);
        std::exit(1);
    }
}

}  // namespace

void openAddress(const QString& address)
{
    QDesktopServices::openUrl(QUrl(address));
}

bool isWaylandSession()
{
    // Either sign is enough; an empty WAYLAND_DISPLAY counts as unset.
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QIcon builtInProgramIcon()
{
    return {};
}

void prepareDesktop(const char* program)
{
    // Goes first: the check below reads the variable this may set.
    useX11WindowsOnWayland();
    requireX11Desktop(program);
}

}  // namespace zaq
