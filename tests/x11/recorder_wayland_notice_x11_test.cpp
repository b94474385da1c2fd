// zaqrec on a Wayland session whose desktop has no ScreenCast portal (here: Xvfb standing in for
// XWayland, and no session bus): it says once, at start, that only X11 programs' windows can be
// recorded, and goes on with the X11 grab and keys.
#include "tests/x11/x_server.h"

#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/x11/x_windows.h"

namespace zaq::test {
namespace {

const std::string kIdle = "ZAQ屏幕录像助手1.0";
const std::string kRecording = "ZAQ屏幕录像助手1.0（录制中...）";

TEST(RecorderWaylandNotice, WithoutAScreenCastPortalTheRecorderSaysSoOnceAndRecordsX11)
{
    XServer server(1280, 720, 24, true);
    ASSERT_TRUE(server.running());
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);

    const pid_t recorder = fork();
    if (recorder == 0) {
        setenv("TMPDIR", temp.path().toLocal8Bit().constData(), 1);
        // Its journal stays with the test: a left one would be recovered, with a box, at the next start.
        setenv("XDG_CACHE_HOME", temp.path().toLocal8Bit().constData(), 1);
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");  // the recorder itself chooses XWayland's xcb
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + temp.path().toStdString() + "/no-bus").c_str(), 1);
        execl(ZAQREC_PATH, ZAQREC_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_TRUE(pollUntil([&] { return findWindowByName(display, kIdle, recorder).has_value(); }));
    EXPECT_TRUE(pollUntil([&] { return findWindowByName(display, "信息：", recorder).has_value(); }));
    const char* dir = std::getenv("ZAQ_SCREENSHOT_DIR");
    EXPECT_EQ(std::system(("import -window root -display " + server.display() + " "
                           + (dir ? std::string(dir) : temp.path().toStdString()) + "/wayland-notice.png")
                              .c_str()),
              0);
    // Only one box.
    int boxes = 0;
    for (Window w : managedWindows(display, recorder)) {
        boxes += windowTitle(display, w) == "信息：";
    }
    EXPECT_EQ(boxes, 1);

    // It goes on: the X11 key grabs work (the window shows before its grabs surely reach the server).
    const std::optional<Window> window = findWindowByName(display, kIdle, recorder);
    ASSERT_TRUE(window);
    for (int attempt = 0; attempt < 10 && windowTitle(display, *window) != kRecording; ++attempt) {
        ASSERT_EQ(std::system("xdotool key F2"), 0);
        pollUntil([&] { return windowTitle(display, *window) == kRecording; }, std::chrono::seconds(2));
    }
    EXPECT_EQ(windowTitle(display, *window), kRecording);

    kill(recorder, SIGKILL);
    waitpid(recorder, nullptr, 0);
    XCloseDisplay(display);
}

}  // namespace
}  // namespace zaq::test
