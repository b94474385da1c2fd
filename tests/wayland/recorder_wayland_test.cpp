// zaqrec as a whole on a headless Wayland desktop (mutter with XWayland, PipeWire, the ScreenCast
// and GlobalShortcuts portals, an animated Wayland client): the share dialog before the window, a
// preview of the Wayland screen, F2, F4 and F3 fired as global shortcuts, and a save through the
// dialog whose frames are the monitor's size and follow the animation.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "tests/support/pictures.h"
#include "tests/wayland/wayland_desktop.h"
#include "tests/x11/x_windows.h"

#include <X11/Xutil.h>

namespace zaq::test {
namespace {

const std::string kIdle = "ZAQ屏幕录像助手1.0";
const std::string kRecording = "ZAQ屏幕录像助手1.0（录制中...）";
const std::string kStopped = "ZAQ屏幕录像助手1.0（已停止）";
const std::string kPaused = "ZAQ屏幕录像助手1.0（已暂停）";

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

class RecorderWaylandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        if (!desktop_.start("--shortcuts --animate --x11")) {
            GTEST_SKIP() << "the headless Wayland desktop cannot start here, so the recorder cannot be "
                            "tested on it:\n"
                         << desktop_.error();
        }
        display_ = XOpenDisplay(nullptr);  // XWayland, from the desktop's DISPLAY
        ASSERT_NE(display_, nullptr);
        // Windows come and go under the test's reads (the dialog's helpers): an X error must fail a
        // check, not end the process and leave the desktop running.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    void TearDown() override
    {
        if (recorder_ > 0) {
            kill(recorder_, SIGKILL);
            waitpid(recorder_, nullptr, 0);
        }
        if (display_) XCloseDisplay(display_);
    }

    // Starts the recorder, approves the desktop's share dialog that comes before its window, and
    // waits for the window.
    void startRecorder()
    {
        desktop_.approveInBackground();
        recorder_ = fork();
        if (recorder_ == 0) {
            setenv("TMPDIR", temp_.path().toLocal8Bit().constData(), 1);
            // Its journal stays with the test: a left one would be recovered, with a box, at the next start.
            setenv("XDG_CACHE_HOME", temp_.path().toLocal8Bit().constData(), 1);
            execl(ZAQREC_PATH, ZAQREC_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(desktop_.finishApproval()) << "no share dialog was approved";
        ASSERT_TRUE(pollUntil([&] { return findWindowByName(display_, kIdle, recorder_).has_value(); }));
        window_ = *findWindowByName(display_, kIdle, recorder_);
    }

    std::string caption() { return windowTitle(display_, window_); }
    bool fireAndSee(const char* shortcut, const std::string& wanted)
    {
        return desktop_.shortcut(shortcut)
            && pollUntil([&] { return caption() == wanted; }, std::chrono::seconds(10));
    }

    void screenshot(const std::string& name)
    {
        const char* dir = std::getenv("ZAQ_SCREENSHOT_DIR");
        EXPECT_TRUE(run("import -window " + std::to_string(window_) + " "
                        + (dir ? std::string(dir) : temp_.path().toStdString()) + "/" + name));
    }

    WaylandDesktop desktop_;
    QTemporaryDir temp_;
    Display* display_ = nullptr;
    pid_t recorder_ = -1;
    Window window_ = None;
};

TEST_F(RecorderWaylandTest, ShortcutsDriveARecordingOfTheWaylandScreen)
{
    startRecorder();
    // The preview (画板1, 336 × 168 at the top left) shows the Wayland screen with its animated
    // client, not XWayland's black root. (XWayland's root cannot be read: read the window.)
    // The window may be found before it is mapped and painted: read it until it shows.
    std::set<unsigned long> colours;
    pollUntil([&] {
        XImage* preview = XGetImage(display_, window_, 0, 0, 336, 168, AllPlanes, ZPixmap);
        if (!preview) return false;
        colours.clear();
        for (int py = 0; py < 168; ++py) {
            for (int px = 0; px < 336; ++px) {
                colours.insert(XGetPixel(preview, px, py));
            }
        }
        XDestroyImage(preview);
        return colours.size() > 50;
    }, std::chrono::seconds(10));
    EXPECT_GT(colours.size(), 50u) << "the preview is nearly one colour, or the window never showed";
    screenshot("wayland-recorder.png");

    ASSERT_TRUE(fireAndSee("F2", kRecording));
    // Frames for about two seconds of the animation.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(fireAndSee("F4", kPaused));
    ASSERT_TRUE(fireAndSee("F4", kRecording));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(fireAndSee("F3", kStopped));

    // Save through the dialog (a Qt dialog on XWayland, typed into through XTEST).
    const std::string typed = temp_.path().toStdString() + "/saved";
    ASSERT_TRUE(confirmRecorderSave(display_, window_, recorder_, typed)) << "no save dialog";
    ASSERT_TRUE(pollUntil([&] { return findWindowByName(display_, "信息：", recorder_).has_value(); }));

    const Bytes file = readFileBytes(typed + ".zaq");
    const FrameList frames = decodeRecording(file);
    ASSERT_GE(frames.count(), 10u) << "file of " << file.size() << " bytes";
    int changes = 0;
    Bytes previous;
    for (std::size_t i = 1; i <= frames.count(); ++i) {
        const Bytes jpeg = unpackBlock(frames.item(i));
        const auto facts = jpegFacts(jpeg);
        ASSERT_TRUE(facts) << "frame " << i;
        EXPECT_EQ(facts->width, 1280) << "frame " << i;
        EXPECT_EQ(facts->height, 720) << "frame " << i;
        changes += i > 1 && jpeg != previous;
        previous = jpeg;
    }
    // The animated client moves: the frames are not one picture again and again.
    EXPECT_GE(changes, 3);
}

}  // namespace
}  // namespace zaq::test
