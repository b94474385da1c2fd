// zaqrec as a whole under Xvfb with openbox, driven by real key presses: F2, F3 and F4 with and
// without Num Lock, F3 held by another client, and a save through the dialog whose frames are
// JPEG pictures of the screen's size.
#include "tests/x11/x_server.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "tests/support/pictures.h"
#include "tests/support/small_disk.h"
#include "tests/tools/video_probe.h"
#include "tests/x11/x_windows.h"

namespace zaq::test {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const std::string kIdle = "ZAQ屏幕录像助手1.0";
const std::string kRecording = "ZAQ屏幕录像助手1.0（录制中...）";
const std::string kStopped = "ZAQ屏幕录像助手1.0（已停止）";
const std::string kPaused = "ZAQ屏幕录像助手1.0（已暂停）";

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

void key(const char* name) { ASSERT_TRUE(run(std::string("xdotool key ") + name)); }

bool iconic(Display* d, Window w)
{
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    const auto state = windowProperty(d, w, "WM_STATE", wmState);
    return !state.empty() && state[0] == IconicState;
}

// The modifier bit Num Lock sets, from the live modifier map.
unsigned int numLockMask(Display* d)
{
    const KeyCode numLock = XKeysymToKeycode(d, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(d);
    unsigned int mask = 0;
    for (int m = 0; m < 8; ++m) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (numLock != 0 && map->modifiermap[m * map->max_keypermod + k] == numLock) mask |= 1u << m;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// Reads one byte from `fd` within a generous limit; false when none came.
bool readWithin(int fd, int milliseconds = 20000)
{
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, milliseconds) == 1 && read(fd, &c, 1) == 1;
}

// A client that holds F3 on the root window with every lock combination, as another program
// would; it reports each F3 press it receives on `reportFd`.
pid_t holdF3(int readyFd, int reportFd)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    Display* d = XOpenDisplay(nullptr);
    if (!d) _exit(1);
    const KeyCode f3 = XKeysymToKeycode(d, XK_F3);
    for (unsigned int mods : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        XGrabKey(d, f3, mods, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    }
    XSync(d, False);
    (void)!write(readyFd, "r", 1);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == KeyPress && e.xkey.keycode == f3) (void)!write(reportFd, "p", 1);
    }
}

class RecorderX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.running());
        ASSERT_TRUE(temp_.isValid());
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }

    void TearDown() override
    {
        for (pid_t* p : {&recorder_, &holder_}) {
            if (*p > 0) {
                kill(*p, SIGKILL);
                waitpid(*p, nullptr, 0);
                *p = -1;
            }
        }
        if (display_) XCloseDisplay(display_);
    }

    // The recorder's temporary file goes to `tmpdir`, by default the test's folder.
    void startRecorder(std::string tmpdir = {})
    {
        if (tmpdir.empty()) tmpdir = temp_.path().toStdString();
        QDir(temp_.path()).mkpath(QStringLiteral("home"));
        recorder_ = fork();
        if (recorder_ == 0) {
            setenv("TMPDIR", tmpdir.c_str(), 1);
            // The journal and any recovered recording stay in the test's folder.
            setenv("XDG_CACHE_HOME", temp_.filePath("cache").toLocal8Bit().constData(), 1);
            setenv("HOME", temp_.filePath("home").toLocal8Bit().constData(), 1);
            unsetenv("XDG_CONFIG_HOME");
            // A locale without Chinese: Qt's own texts must be Chinese all the same.
            setenv("LANG", "C.UTF-8", 1);
            unsetenv("LANGUAGE");
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            execl(ZAQREC_PATH, ZAQREC_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(pollUntil([&] { return findWindowByName(display_, kIdle, recorder_).has_value(); }));
        window_ = *findWindowByName(display_, kIdle, recorder_);
    }

    std::string caption() { return windowTitle(display_, window_); }
    bool captionBecomes(const std::string& wanted)
    {
        return pollUntil([&] { return caption() == wanted; }, std::chrono::seconds(10));
    }

    // The window shows before its key grabs surely reach the server: press F2 until it acts.
    void startByF2()
    {
        for (int attempt = 0; attempt < 10 && caption() != kRecording; ++attempt) {
            key("F2");
            captionBecomes(kRecording);
        }
        ASSERT_EQ(caption(), kRecording);
    }

    // Saves through the dialog of 按钮3 with a name typed without suffix; the file's bytes once the
    // success box shows.
    Bytes saveAs(const std::string& typed)
    {
        confirmSave(typed);
        EXPECT_TRUE(pollUntil([&] { return findWindowByName(display_, "信息：", recorder_).has_value(); }));
        return readFileBytes(typed + ".zaq");
    }

    void clickButton(int left, int top, int width, int height)
    {
        ASSERT_TRUE(clickControl(display_, window_, left, top, width, height));
    }

    void confirmSave(const std::string& path)
    {
        ASSERT_TRUE(confirmRecorderSave(display_, window_, recorder_, path)) << "no save dialog";
    }

    // The bytes of the recorder's journals.
    qint64 journalBytes()
    {
        qint64 bytes = 0;
        for (const QFileInfo& f : QDir(temp_.filePath("cache/zaq")).entryInfoList({"*.journal"}, QDir::Files)) {
            bytes += f.size();
        }
        return bytes;
    }

    // True once the journal holds more than `bytes`, within `limit`. The screen changes meanwhile (a
    // small square in a new colour every 30 ms), so that ticks keep making pictures: a still screen
    // would add only a small record a tick.
    bool journalGrowsPast(qint64 bytes, std::chrono::seconds limit)
    {
        const GC gc = DefaultGC(display_, DefaultScreen(display_));
        unsigned long colour = 0;
        return pollUntil([&] {
            XSetForeground(display_, gc, colour = (colour + 0x35A7F1) & 0xFFFFFF);
            XFillRectangle(display_, DefaultRootWindow(display_), gc, 0, 0, 8, 8);
            XSync(display_, False);
            return journalBytes() > bytes;
        }, limit);
    }

    // Starts recording with F2, records until the journal holds more than `bytes` (see
    // journalGrowsPast), and stops with F3.
    void recordUntilTheJournalPassesThenStop(qint64 bytes, std::chrono::seconds limit)
    {
        startByF2();
        ASSERT_TRUE(journalGrowsPast(bytes, limit));
        key("F3");
        ASSERT_TRUE(captionBecomes(kStopped));
    }

    // Ends the recorder as `how` does (the window manager closing its window, or a signal) and
    // whether it ended with 0.
    bool endRecorder(const std::string& how)
    {
        if (how == "close") {
            XEvent close{};
            close.xclient.type = ClientMessage;
            close.xclient.window = window_;
            close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
            close.xclient.format = 32;
            close.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
            close.xclient.data.l[1] = CurrentTime;
            XSendEvent(display_, window_, False, NoEventMask, &close);
            XFlush(display_);
        } else {
            kill(recorder_, how == "SIGTERM" ? SIGTERM : how == "SIGHUP" ? SIGHUP : SIGKILL);
        }
        int status = -1;
        if (!pollUntil([&] { return waitpid(recorder_, &status, WNOHANG) == recorder_; }, std::chrono::seconds(120))) {
            return false;
        }
        recorder_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Kills the recorder and starts it again; true once its box (naming what it recovered) shows.
    bool killAndRestart()
    {
        endRecorder("SIGKILL");
        startRecorder();
        return pollUntil([&] { return findWindowByName(display_, "信息：", recorder_).has_value(); },
                         std::chrono::seconds(120));
    }

    // The recordings that start-up recovered into the home folder.
    QStringList recovered()
    {
        QStringList paths;
        for (const QString& name : QDir(temp_.filePath("home")).entryList({"zaq-recovered-*.zaq"}, QDir::Files)) {
            paths.append(temp_.filePath("home/" + name));
        }
        return paths;
    }

    // The screen shows noise, so that every frame is a large JPEG.
    void showNoise()
    {
        const std::string noise = temp_.filePath("noise.png").toStdString();
        ASSERT_TRUE(run("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                        " xc: +noise Random " + noise));
        // display exits with 1 even once it has set the background.
        run("display -display " + server_.display() + " -window root " + noise);
    }

    void screenshot(const std::string& name)
    {
        const std::string dir = std::getenv("ZAQ_SCREENSHOT_DIR") ? std::getenv("ZAQ_SCREENSHOT_DIR")
                                                                  : temp_.path().toStdString();
        EXPECT_TRUE(run("import -window root -display " + server_.display() + " " + dir + "/" + name));
    }

    XServer server_{kWidth, kHeight, 24, true};
    QTemporaryDir temp_;
    Display* display_ = nullptr;
    pid_t recorder_ = -1;
    pid_t holder_ = -1;
    Window window_ = None;
};

TEST_F(RecorderX11Test, HotKeysDriveRecordingAndTheDialogSavesScreenSizedFrames)
{
    startRecorder();
    startByF2();
    EXPECT_TRUE(pollUntil([&] { return iconic(display_, window_); }));
    // A pause leaves the temporary file (in the test's folder) holding the last frame, once a tick
    // has run: pause, and continue and pause again until it does.
    const auto tempHoldsAFrame = [&] {
        const QStringList files = QDir(temp_.path()).entryList({"*.tmp"}, QDir::Files);
        return !files.isEmpty() && QFileInfo(temp_.filePath(files.front())).size() > 0;
    };
    for (int attempt = 0; attempt < 10 && !tempHoldsAFrame(); ++attempt) {
        if (caption() == kPaused) {
            key("F4");
            ASSERT_TRUE(captionBecomes(kRecording));
        }
        // Ticks come every 50 ms: give a few the time to run before the pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        key("F4");
        ASSERT_TRUE(captionBecomes(kPaused));
        pollUntil(tempHoldsAFrame, std::chrono::seconds(3));
    }
    ASSERT_TRUE(tempHoldsAFrame());
    EXPECT_TRUE(pollUntil([&] { return !iconic(display_, window_); }));
    key("F4");
    ASSERT_TRUE(captionBecomes(kRecording));
    EXPECT_TRUE(pollUntil([&] { return iconic(display_, window_); }));
    key("F3");
    ASSERT_TRUE(captionBecomes(kStopped));
    EXPECT_TRUE(pollUntil([&] { return !iconic(display_, window_); }));

    // Save through the dialog: click 按钮3, then record and pause while it is open, stop with 按钮2,
    // and confirm a name typed without suffix.
    std::optional<Window> dialog;
    for (int attempt = 0; attempt < 5 && !dialog; ++attempt) {
        clickButton(337, 176, 105, 32);
        pollUntil([&] {
            for (Window w : managedWindows(display_, recorder_)) {
                if (w != window_) dialog = w;
            }
            return dialog.has_value();
        }, std::chrono::seconds(3));
    }
    ASSERT_TRUE(dialog) << "no save dialog";
    EXPECT_EQ(windowTitle(display_, *dialog), "另存为");
    key("F4");
    ASSERT_TRUE(captionBecomes(kRecording));
    key("F4");
    ASSERT_TRUE(captionBecomes(kPaused));
    EXPECT_TRUE(pollUntil([&] { return !iconic(display_, window_); }));
    // The dialog opens over the window: move it aside to reach the window's buttons.
    ASSERT_TRUE(run("xdotool windowmove --sync " + std::to_string(*dialog) + " 0 0"));
    // 按钮2 works while the dialog is open. The first click on a freshly restored window may only
    // focus it: click until it acts (stopping twice is the same as once).
    for (int attempt = 0; attempt < 5 && caption() != kStopped; ++attempt) {
        clickButton(108, 176, 80, 32);
        captionBecomes(kStopped);
    }
    ASSERT_EQ(caption(), kStopped);
    ASSERT_TRUE(run("xdotool windowactivate --sync " + std::to_string(*dialog)));
    const std::string typed = temp_.path().toStdString() + "/saved";
    ASSERT_TRUE(run("xdotool type --delay 10 '" + typed + "'"));
    screenshot("save-dialog.png");
    key("Return");

    ASSERT_TRUE(pollUntil([&] { return findWindowByName(display_, "信息：", recorder_).has_value(); }));
    screenshot("saved.png");
    const Bytes file = readFileBytes(typed + ".zaq");
    const FrameList frames = decodeRecording(file);
    ASSERT_GE(frames.count(), 1u) << "file of " << file.size() << " bytes";
    for (std::size_t i = 1; i <= frames.count(); ++i) {
        const auto facts = jpegFacts(unpackBlock(frames.item(i)));
        ASSERT_TRUE(facts) << "frame " << i;
        EXPECT_EQ(facts->width, kWidth) << "frame " << i;
        EXPECT_EQ(facts->height, kHeight) << "frame " << i;
        EXPECT_EQ(facts->components.size(), 3u) << "frame " << i;
    }
}

// A few seconds of recording at 1920 × 1080 with a $TMPDIR that does not exist: every tick taken
// (at most one per 50 ms) is a JPEG of the screen's size.
TEST_F(RecorderX11Test, SecondsOfRecordingGiveScreenSizedJpegsWithoutATemporaryFolder)
{
    startRecorder(temp_.filePath("missing").toStdString());
    // Taken before the key: the bound on the frames counts every tick that may have run.
    const auto started = std::chrono::steady_clock::now();
    startByF2();
    usleep(3000 * 1000);
    key("F3");
    ASSERT_TRUE(captionBecomes(kStopped));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const FrameList frames = decodeRecording(saveAs(temp_.path().toStdString() + "/seconds"));
    ASSERT_GE(frames.count(), 1u);
    EXPECT_LE(frames.count(), std::size_t(elapsed.count() / 50 + 2));
    std::printf("%zu frames in %lld ms\n", frames.count(), static_cast<long long>(elapsed.count()));
    for (std::size_t i = 1; i <= frames.count(); ++i) {
        const auto facts = jpegFacts(unpackBlock(frames.item(i)));
        ASSERT_TRUE(facts) << "frame " << i;
        EXPECT_EQ(facts->width, kWidth) << "frame " << i;
        EXPECT_EQ(facts->height, kHeight) << "frame " << i;
    }
}

// About six seconds recorded with a pause between, saved as MP4 through the dialog: H.264 at the
// screen's size, lasting as long as the recording went on, the pause left out.
TEST_F(RecorderX11Test, AVideoSavedThroughTheDialogLastsAsLongAsTheRecording)
{
    startRecorder();
    using Clock = std::chrono::steady_clock;
    // Each span is bounded from both sides: from before its key, and from when its caption shows.
    const auto startPressed = Clock::now();
    startByF2();
    const auto startSeen = Clock::now();
    usleep(3000 * 1000);
    const auto pausePressed = Clock::now();
    key("F4");
    ASSERT_TRUE(captionBecomes(kPaused));
    const auto pauseSeen = Clock::now();
    usleep(1500 * 1000);
    const auto continuePressed = Clock::now();
    key("F4");
    ASSERT_TRUE(captionBecomes(kRecording));
    const auto continueSeen = Clock::now();
    usleep(3000 * 1000);
    const auto stopPressed = Clock::now();
    key("F3");
    ASSERT_TRUE(captionBecomes(kStopped));
    const auto stopSeen = Clock::now();
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const double shortest = seconds((pausePressed - startSeen) + (stopPressed - continueSeen));
    const double longest = seconds((pauseSeen - startPressed) + (stopSeen - continuePressed));

    const std::string path = temp_.path().toStdString() + "/clip.mp4";
    confirmSave(path);
    ASSERT_TRUE(pollUntil([&] { return findWindowByName(display_, "信息：", recorder_).has_value(); },
                          std::chrono::seconds(120)));
    screenshot("saved-video.png");
    const Probe video = probe(path);
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);
    EXPECT_GE(video.duration, shortest * 0.95);
    EXPECT_LE(video.duration, longest * 1.05);
    std::printf("%.2f s of video, %d frames, for %.2f to %.2f s recorded\n", video.duration, video.frames,
                shortest, longest);
}

TEST_F(RecorderX11Test, KeysWorkWithNumLockOn)
{
    key("Num_Lock");
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    ASSERT_NE(state.locked_mods & numLockMask(display_), 0u) << "Num Lock did not turn on";

    startRecorder();
    startByF2();
    key("F4");
    EXPECT_TRUE(captionBecomes(kPaused));
    key("F3");
    EXPECT_TRUE(captionBecomes(kStopped));
    key("F4");
    EXPECT_TRUE(captionBecomes(kRecording));
}

TEST_F(RecorderX11Test, StopKeyHeldByAnotherClientDoesNothing)
{
    int ready[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    holder_ = holdF3(ready[1], report[1]);
    ASSERT_TRUE(readWithin(ready[0]));

    startRecorder();
    startByF2();
    key("F3");
    // The other client gets the press; the recorder goes on recording, so F4 then pauses.
    ASSERT_TRUE(readWithin(report[0]));
    key("F4");
    EXPECT_TRUE(captionBecomes(kPaused));
    EXPECT_EQ(caption(), kPaused);
    for (int fd : {ready[0], ready[1], report[0], report[1]}) close(fd);
}

// Every frame of a recording decodes to a JPEG picture of the screen's size; their number.
std::size_t screenSizedFrames(const std::string& path)
{
    const FrameList frames = decodeRecording(readFileBytes(path));
    for (std::size_t i = 1; i <= frames.count(); ++i) {
        const auto facts = jpegFacts(unpackBlock(frames.item(i)));
        EXPECT_TRUE(facts && facts->width == kWidth && facts->height == kHeight) << "frame " << i;
    }
    return frames.count();
}

// The process's own resident memory, less the shared segments the screen is grabbed into: those are
// a pool bounded by the grabs that may wait for an encoder, and a loaded machine fills it.
long privateResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    }
    return -1;
}

// Frames go to the journal as they are captured, so memory stays flat however much is recorded;
// killed while recording, the recorder loses nothing: started again, it writes the frames as a
// recording into the videos folder (here the home folder, which has none) and says so.
TEST_F(RecorderX11Test, AKilledRecordingIsRecoveredAtTheNextStart)
{
    showNoise();
    startRecorder();
    startByF2();
    ASSERT_TRUE(journalGrowsPast(4 << 20, std::chrono::seconds(60)));
    const long before = privateResidentKiB(recorder_);
    const qint64 journalBefore = journalBytes();
    ASSERT_TRUE(journalGrowsPast(journalBefore + (40 << 20), std::chrono::seconds(120)));
    const long grown = privateResidentKiB(recorder_) - before;
    const qint64 recorded = (journalBytes() - journalBefore) / 1024;
    EXPECT_LT(grown, recorded / 4) << "memory grew by " << grown << " KiB while " << recorded << " KiB were recorded";

    ASSERT_TRUE(killAndRestart());
    screenshot("recovered.png");
    const QStringList made = recovered();
    ASSERT_EQ(made.size(), 1);
    EXPECT_GE(screenSizedFrames(made[0].toStdString()), 3u);
    EXPECT_EQ(journalBytes(), 0) << "the journal goes once recovered";
}

// Closing the window, SIGTERM and SIGHUP end the recorder at once, but frames that no save wrote
// stay in the journal: the next start recovers them (its box says they were not saved before the
// close) and then the journal goes.
TEST_F(RecorderX11Test, AClosedRecorderKeepsTheUnsavedFramesForTheNextStart)
{
    showNoise();
    for (const std::string how : {"close", "SIGTERM", "SIGHUP"}) {
        SCOPED_TRACE(how);
        startRecorder();
        startByF2();
        ASSERT_TRUE(journalGrowsPast(1 << 20, std::chrono::seconds(60)));
        EXPECT_TRUE(endRecorder(how));
        EXPECT_GT(journalBytes(), 0) << "the unsaved frames stay";

        startRecorder();
        ASSERT_TRUE(pollUntil([&] { return findWindowByName(display_, "信息：", recorder_).has_value(); },
                              std::chrono::seconds(120)));
        if (how == "close") screenshot("recovered-after-close.png");
        ASSERT_EQ(recovered().size(), 1);
        EXPECT_GE(screenSizedFrames(recovered()[0].toStdString()), 1u);
        EXPECT_EQ(journalBytes(), 0) << "the journal goes once recovered";
        EXPECT_TRUE(endRecorder("close"));
        ASSERT_TRUE(QFile::remove(recovered()[0]));
    }
}

// A recording saved whole is not recovered again: SIGTERM then removes the journal at once, and
// after a kill the next start removes it without a word.
TEST_F(RecorderX11Test, ASavedRecordingIsNotRecoveredAgain)
{
    showNoise();
    for (const std::string how : {"SIGTERM", "SIGKILL"}) {
        SCOPED_TRACE(how);
        startRecorder();
        ASSERT_NO_FATAL_FAILURE(recordUntilTheJournalPassesThenStop(1 << 20, std::chrono::seconds(60)));
        const std::string path = temp_.path().toStdString() + "/whole-" + how;
        EXPECT_GE(decodeRecording(saveAs(path)).count(), 1u);
        if (how == "SIGTERM") {
            EXPECT_TRUE(endRecorder(how));
            EXPECT_EQ(journalBytes(), 0);
            continue;
        }
        EXPECT_FALSE(endRecorder(how));
        ASSERT_GT(journalBytes(), 0);
        startRecorder();
        ASSERT_TRUE(pollUntil([&] { return journalBytes() == 0; }, std::chrono::seconds(60)));
        EXPECT_TRUE(recovered().isEmpty());
        EXPECT_TRUE(endRecorder("close"));
    }
}

// SIGTERM while a long save runs ends the program soon: the save stops and its unfinished file
// goes, the target is not made, and the frames stay in the journal for the next start.
TEST_F(RecorderX11Test, ASaveCutShortBySigtermLeavesNoUnfinishedFile)
{
    showNoise();
    startRecorder();
    ASSERT_NO_FATAL_FAILURE(recordUntilTheJournalPassesThenStop(60 << 20, std::chrono::seconds(120)));
    const QString folder = temp_.filePath("saved");
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string path = folder.toStdString() + "/long.mp4";
    confirmSave(path);
    ASSERT_TRUE(pollUntil([&] { return caption().find("（保存中") != std::string::npos; }));
    EXPECT_TRUE(endRecorder("SIGTERM"));
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString();
    EXPECT_GT(journalBytes(), 0) << "the frames stay for the next start";
}

// A cache disk that fills while recording: a box says so at once; once there is room again the
// frames go to the journal again, so a kill after that loses only the frames taken while the disk
// was full, and the next start recovers the rest.
TEST_F(RecorderX11Test, ACacheDiskThatFillsIsSaidAndTheFramesAfterItAreRecovered)
{
    const SmallDisk disk(temp_.filePath("cache/zaq").toStdString(), 64 << 20, SmallDisk::Access::ReadWrite, "tmpfs", 0700);
    if (!disk.valid()) GTEST_SKIP() << "no file system of its own here";
    showNoise();
    startRecorder();
    startByF2();
    ASSERT_TRUE(journalGrowsPast(4 << 20, std::chrono::seconds(60)));
    ASSERT_TRUE(disk.fill("filler"));
    ASSERT_TRUE(pollUntil([&] { return findWindowByName(display_, "信息：", recorder_).has_value(); },
                          std::chrono::seconds(60)));
    screenshot("cache-full.png");
    const qint64 whenFull = journalBytes();
    ASSERT_TRUE(QFile::remove(temp_.filePath("cache/zaq/filler")));
    ASSERT_TRUE(journalGrowsPast(whenFull + (8 << 20), std::chrono::seconds(120)));
    EXPECT_FALSE(endRecorder("SIGKILL"));

    startRecorder();
    ASSERT_TRUE(pollUntil([&] { return findWindowByName(display_, "信息：", recorder_).has_value(); },
                          std::chrono::seconds(120)));
    std::uint64_t bytes = 0;
    for (const QString& path : recovered()) {
        const FrameList frames = decodeRecording(readFileBytes(path.toStdString()));
        for (std::size_t i = 1; i <= frames.count(); ++i) bytes += frames.itemLength(i);
    }
    EXPECT_GT(bytes, std::uint64_t(whenFull)) << "the frames written after the disk had room again are recovered";
}

// Closing the window right after confirming a save ends the program only once the file is written.
TEST_F(RecorderX11Test, ClosingRightAfterConfirmingASaveStillWritesTheWholeFile)
{
    showNoise();
    startRecorder();
    ASSERT_NO_FATAL_FAILURE(recordUntilTheJournalPassesThenStop(40 << 20, std::chrono::seconds(120)));
    const std::string path = temp_.path().toStdString() + "/closed.zaq";
    confirmSave(path);
    // Closed as the window manager closes it, sent to the window itself: a key would go to the
    // success box instead when that shows first, as it does once a fast save is done.
    EXPECT_TRUE(endRecorder("close"));
    EXPECT_GE(screenSizedFrames(path), 3u);
    EXPECT_EQ(journalBytes(), 0) << "a close after every frame was saved removes the journal";
}

// A save that cannot be written says why (here a folder that takes no new file, even from root).
TEST_F(RecorderX11Test, ASaveIntoAFolderThatTakesNoFileShowsTheFailureBox)
{
    const std::string locked = temp_.path().toStdString() + "/locked";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(locked)));
    if (!run("chattr +i " + locked)) GTEST_SKIP() << "no immutable folders here";
    startRecorder();
    confirmSave(locked + "/x");
    const bool shown = pollUntil([&] { return findWindowByName(display_, "信息：", recorder_).has_value(); });
    screenshot("save-failed.png");
    run("chattr -i " + locked);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(QDir(QString::fromStdString(locked)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A still screen is kept once in the journal, yet nothing is lost: killed while recording it, the
// recorder brings back every frame whole, in the order the screen showed them.
TEST_F(RecorderX11Test, AKilledRecordingOfAStillScreenComesBackWholeFromASmallJournal)
{
    showNoise();
    startRecorder();
    startByF2();
    ASSERT_TRUE(journalGrowsPast(1 << 20, std::chrono::seconds(60)));
    // Ticks of the still screen, a change in a small square, and ticks of the new still screen.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    XFillRectangle(display_, DefaultRootWindow(display_), DefaultGC(display_, DefaultScreen(display_)), 40, 40, 16, 16);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const qint64 journal = journalBytes();
    ASSERT_TRUE(killAndRestart());
    const QStringList made = recovered();
    ASSERT_EQ(made.size(), 1);
    const std::string path = made[0].toStdString();
    const std::size_t count = screenSizedFrames(path);
    ASSERT_GE(count, 10u);
    const FrameList frames = decodeRecording(readFileBytes(path));
    std::uint64_t frameBytes = 0;
    // Runs of equal frames in order: a picture and how many frames show it.
    std::vector<std::pair<Bytes, std::size_t>> runs;
    std::string seen;
    for (std::size_t i = 1; i <= frames.count(); ++i) {
        Bytes frame = frames.item(i);
        frameBytes += frame.size();
        if (runs.empty() || runs.back().first != frame) {
            seen += " [" + std::to_string(frame.size()) + " bytes]";
            runs.emplace_back(std::move(frame), 0);
        }
        ++runs.back().second;
        seen += ".";
    }
    SCOPED_TRACE("frames:" + seen);
    // The recorder's window blinks its indicator until it has gone; then the still screen and the
    // screen with the square, each a run of frames.
    ASSERT_GE(runs.size(), 2u);
    const auto& still = runs[runs.size() - 2];
    const auto& withSquare = runs.back();
    EXPECT_GE(still.second, 2u);
    EXPECT_GE(withSquare.second, 2u);
    EXPECT_LT(std::uint64_t(journal), frameBytes / 5) << "journal " << journal << " bytes for " << count << " frames";
}

}  // namespace
}  // namespace zaq::test
