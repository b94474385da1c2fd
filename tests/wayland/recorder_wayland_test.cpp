// zaqrec as a whole on a headless Wayland desktop (mutter with XWayland, PipeWire, the ScreenCast
// portal, optionally the GlobalShortcuts portal and an animated Wayland client): the window at
// once and the share dialog beside it, F2, F4 and F3 as global shortcuts or as keys of the focused
// window, what the user is told when the screen is not shared or the sharing ends, and saves whose
// frames are the monitor's size and never empty.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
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

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace zaq::test {
namespace {

const std::string kIdle = "ZAQ屏幕录像助手1.0";
const std::string kRecording = "ZAQ屏幕录像助手1.0（录制中...）";
const std::string kStopped = "ZAQ屏幕录像助手1.0（已停止）";
const std::string kPaused = "ZAQ屏幕录像助手1.0（已暂停）";
const std::string kBox = "信息：";

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

enum class Answer { Share, Cancel, NoDialog };

class RecorderWaylandTest : public ::testing::Test {
protected:
    // Starts the desktop with `options`; false (the test skipped) where it cannot run.
    bool startDesktop(const std::string& options)
    {
        EXPECT_TRUE(temp_.isValid());
        if (!desktop_.start(options)) {
            return false;
        }
        display_ = XOpenDisplay(nullptr);  // XWayland, from the desktop's DISPLAY
        EXPECT_NE(display_, nullptr);
        // Windows come and go under the test's reads (the dialog's helpers): an X error must fail a
        // check, not end the process and leave the desktop running.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        return display_ != nullptr;
    }

    void TearDown() override
    {
        endRecorder();
        if (display_) XCloseDisplay(display_);
    }

    void endRecorder()
    {
        if (recorder_ > 0) {
            kill(recorder_, SIGKILL);
            waitpid(recorder_, nullptr, 0);
            recorder_ = -1;
        }
    }

    // Starts the recorder, answers the desktop's share dialog as told, and waits for the window.
    void startRecorder(Answer answer)
    {
        answerDialog(answer);
        recorder_ = fork();
        if (recorder_ == 0) {
            setenv("TMPDIR", temp_.path().toLocal8Bit().constData(), 1);
            // Its journal stays with the test: a left one would be recovered, with a box, at the next start.
            setenv("XDG_CACHE_HOME", temp_.path().toLocal8Bit().constData(), 1);
            execl(ZAQREC_PATH, ZAQREC_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(pollUntil([&] { return findWindowByName(display_, kIdle, recorder_).has_value(); }));
        window_ = *findWindowByName(display_, kIdle, recorder_);
        if (answer != Answer::NoDialog) {
            ASSERT_TRUE(desktop_.finishApproval()) << "no share dialog was answered";
        }
    }

    void answerDialog(Answer answer)
    {
        if (answer == Answer::Share) desktop_.approveInBackground();
        if (answer == Answer::Cancel) desktop_.cancelInBackground();
    }

    std::string caption() { return windowTitle(display_, window_); }
    bool fireAndSee(const char* shortcut, const std::string& wanted)
    {
        return desktop_.shortcut(shortcut)
            && pollUntil([&] { return caption() == wanted; }, std::chrono::seconds(10));
    }
    // Presses the key in the recorder's window, as a user does where the keys are not global.
    bool press(const char* key)
    {
        return run("xdotool windowactivate --sync " + std::to_string(window_) + " key " + key);
    }

    // The recorder's message boxes on the screen.
    std::vector<Window> boxes()
    {
        std::vector<Window> found;
        for (Window w : managedWindows(display_, recorder_)) {
            if (windowTitle(display_, w) == kBox) found.push_back(w);
        }
        return found;
    }
    // Waits for exactly one box, looks at it and closes it; false when none came.
    bool closeTheBox(const std::string& screenshotName)
    {
        if (!pollUntil([&] { return !boxes().empty(); })) return false;
        const std::vector<Window> shown = boxes();
        EXPECT_EQ(shown.size(), 1u) << "boxes on top of each other";
        screenshot(shown.front(), screenshotName);
        const Window box = shown.front();
        return run("xdotool windowactivate --sync " + std::to_string(box) + " key Return") && pollUntil([&] {
            const std::vector<Window> now = boxes();
            return std::find(now.begin(), now.end(), box) == now.end();
        });
    }

    // Normal, not minimised (WM_STATE 1, not 3 Iconic).
    bool windowShown()
    {
        const Atom wmState = XInternAtom(display_, "WM_STATE", False);
        const std::vector<unsigned long> state = windowProperty(display_, window_, "WM_STATE", wmState);
        return !state.empty() && state.front() == NormalState;
    }

    // The preview (画板1, 336 × 168 at the top left) left of the indicator that lies over it (from
    // x = 287), read from the window (XWayland's root cannot be read).
    std::optional<RootPicture> preview()
    {
        constexpr int kWidth = 280, kHeight = 168;
        XImage* image = XGetImage(display_, window_, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        RootPicture picture{kWidth, kHeight, {}};
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) picture.pixels.push_back(XGetPixel(image, x, y) | 0xFF000000u);
        }
        XDestroyImage(image);
        return picture;
    }

    void screenshot(Window window, const std::string& name)
    {
        // A picture for people to look at: a window that changes under the camera only costs it.
        const char* dir = std::getenv("ZAQ_SCREENSHOT_DIR");
        if (!run("import -window " + std::to_string(window) + " " + (dir ? std::string(dir) : temp_.path().toStdString()) + "/" + name)) {
            std::printf("no screenshot %s\n", name.c_str());
        }
    }

    // Saves through the dialog (a Qt dialog on XWayland, typed into through XTEST) and reads the
    // file back.
    FrameList save(const std::string& name)
    {
        const std::string typed = temp_.path().toStdString() + "/" + name;
        EXPECT_TRUE(confirmRecorderSave(display_, window_, recorder_, typed)) << "no save dialog";
        if (!pollUntil([&] { return !boxes().empty(); })) {
            // What the user would see instead.
            std::string windows;
            for (Window w : managedWindows(display_, recorder_)) {
                windows += " \"" + windowTitle(display_, w) + "\"";
                screenshot(w, "save-" + name + "-" + std::to_string(w) + ".png");
            }
            ADD_FAILURE() << "no box after saving; the recorder's windows:" << windows;
        }
        return decodeRecording(readFileBytes(typed + ".zaq"));
    }

    // Every frame a JPEG of the monitor's size: none is empty. Returns how many differ from the one
    // before.
    int expectWholeFrames(const FrameList& frames)
    {
        int changes = 0;
        Bytes previous;
        for (std::size_t i = 1; i <= frames.count(); ++i) {
            const Bytes jpeg = unpackBlock(frames.item(i));
            const auto facts = jpegFacts(jpeg);
            EXPECT_TRUE(facts) << "frame " << i << " of " << frames.count() << " is no picture";
            if (!facts) continue;
            EXPECT_EQ(facts->width, 1280) << "frame " << i;
            EXPECT_EQ(facts->height, 720) << "frame " << i;
            changes += i > 1 && jpeg != previous;
            previous = jpeg;
        }
        return changes;
    }

    WaylandDesktop desktop_;
    QTemporaryDir temp_;
    Display* display_ = nullptr;
    pid_t recorder_ = -1;
    Window window_ = None;
};

#define START_DESKTOP(options)                                                                              \
    if (!startDesktop(options)) {                                                                           \
        GTEST_SKIP() << "the headless Wayland desktop cannot start here, so the recorder cannot be tested " \
                        "on it:\n"                                                                          \
                     << desktop_.error();                                                                   \
    }

TEST_F(RecorderWaylandTest, ShortcutsDriveARecordingOfTheWaylandScreen)
{
    START_DESKTOP("--shortcuts --animate --x11");
    startRecorder(Answer::Share);
    // The preview shows the Wayland screen with its animated client, not XWayland's black root.
    // The window shows before the first frame comes: read it until it shows the screen.
    std::set<std::uint32_t> colours;
    pollUntil([&] {
        const std::optional<RootPicture> picture = preview();
        if (!picture) return false;
        colours = std::set<std::uint32_t>(picture->pixels.begin(), picture->pixels.end());
        return colours.size() > 50;
    }, std::chrono::seconds(10));
    EXPECT_GT(colours.size(), 50u) << "the preview is nearly one colour, or the window never showed";
    screenshot(window_, "wayland-recorder.png");

    ASSERT_TRUE(fireAndSee("F2", kRecording));
    EXPECT_TRUE(pollUntil([&] { return !windowShown(); })) << "global keys: the window is minimised while recording";
    // Frames for about two seconds of the animation.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(fireAndSee("F4", kPaused));
    ASSERT_TRUE(fireAndSee("F4", kRecording));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(fireAndSee("F3", kStopped));

    const FrameList frames = save("saved");
    ASSERT_GE(frames.count(), 10u);
    // The animated client moves: the frames are not one picture again and again.
    EXPECT_GE(expectWholeFrames(frames), 3);
}

// Without global shortcuts: a refused share is said, in a box of its own before the one about the
// keys, and a start records nothing until the screen is shared; then the window stays shown while
// recording, so that its keys still reach it.
TEST_F(RecorderWaylandTest, NothingIsRecordedUntilTheScreenIsSharedAndTheWindowStaysAtHand)
{
    START_DESKTOP("--animate --x11");
    startRecorder(Answer::Cancel);
    // Two boxes at start-up (the refused share, the keys that are not global), one after the other.
    ASSERT_TRUE(pollUntil([&] { return !boxes().empty(); }));
    EXPECT_FALSE(pollUntil([&] { return boxes().size() > 1; }, std::chrono::seconds(2)));
    ASSERT_TRUE(closeTheBox("wayland-not-shared.png"));
    ASSERT_TRUE(closeTheBox("wayland-keys-not-global.png"));
    EXPECT_EQ(caption(), kIdle);

    // F2 asks again; refused again, it says so and records nothing.
    desktop_.cancelInBackground();
    ASSERT_TRUE(press("F2"));
    ASSERT_TRUE(desktop_.finishApproval()) << "F2 did not ask for the screen";
    ASSERT_TRUE(closeTheBox("wayland-not-shared-at-start.png"));
    EXPECT_EQ(caption(), kIdle) << "the refused start changed the state";

    // Shared, it records: the window stays shown, and F3 reaches it.
    desktop_.approveInBackground();
    ASSERT_TRUE(press("F2"));
    ASSERT_TRUE(desktop_.finishApproval()) << "F2 did not ask for the screen";
    ASSERT_TRUE(pollUntil([&] { return caption() == kRecording; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(windowShown()) << "the window was minimised, out of reach of its keys";
    ASSERT_TRUE(press("F3"));
    ASSERT_TRUE(pollUntil([&] { return caption() == kStopped; }, std::chrono::seconds(10)));

    // Only the shared screen was recorded: no empty frame from the time the dialogs were open.
    const FrameList frames = save("shared");
    ASSERT_GE(frames.count(), 3u);
    expectWholeFrames(frames);
}

// PipeWire goes away while recording: the recording pauses at once, a box says why, and the frames
// so far are kept, none of them empty.
TEST_F(RecorderWaylandTest, ALostShareIsSaidAtOnceAndTheFramesBeforeItAreKept)
{
    START_DESKTOP("--shortcuts --animate --x11");
    startRecorder(Answer::Share);
    ASSERT_TRUE(fireAndSee("F2", kRecording));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(desktop_.stopDaemon("pipewire"));
    ASSERT_TRUE(pollUntil([&] { return caption() == kPaused; }, std::chrono::seconds(20)))
        << "the recording went on without the screen";
    EXPECT_TRUE(pollUntil([&] { return windowShown(); }));
    ASSERT_TRUE(closeTheBox("wayland-share-ended.png"));
    // Long after the end, the frames are still only those from before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(caption(), kPaused);

    const FrameList frames = save("kept");
    ASSERT_GE(frames.count(), 3u);
    expectWholeFrames(frames);
}

// With the desktop's restore token a second start asks nothing and never waits for a frame: on a
// quiet screen (no client draws) the compositor sends its first frame only once something changes,
// here the recorder's own window appearing, so a preview that shows that window proves the window
// came first.
TEST_F(RecorderWaylandTest, ASecondStartShowsTheWindowBeforeTheFirstFrame)
{
    START_DESKTOP("--shortcuts --x11");
    startRecorder(Answer::Share);
    endRecorder();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(desktop_.folder())
                                  + QStringLiteral("/home/.config/zaqrec/screencast-restore-token")));

    startRecorder(Answer::NoDialog);
    std::optional<RootPicture> picture;
    ASSERT_TRUE(pollUntil([&] {
        picture = preview();
        return picture && std::set<std::uint32_t>(picture->pixels.begin(), picture->pixels.end()).size() > 1;
    })) << "the preview never showed the screen";
    screenshot(window_, "wayland-second-start.png");
    // The 1280 × 720 screen is drawn 298 × 168 from x = 19; the recorder's window is at its centre,
    // the desktop's plain background at its edges.
    EXPECT_NE(picture->at(168, 84), picture->at(24, 4)) << "the first frame came before the window";
    EXPECT_TRUE(boxes().empty());
}

}  // namespace
}  // namespace zaq::test
