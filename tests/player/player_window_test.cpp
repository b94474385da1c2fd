/*
 * Drives the player's window as a user would, through its buttons, keys, double-clicks and file
 * dialog, and compares the frame index, timer period, label, button caption and canvas picture
 * after each step. Recordings are written to a temporary folder, opened by a window made in the
 * test, and read and decoded in the background, so the tests wait on the window's own conditions
 * before they compare. Most playback tests silence the timer before the window is shown and then
 * tick by hand; a few leave the real timer running to check when it starts and what it does during
 * a dialog.
 */
#include "player/player_window.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <iterator>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "canvas/picture_canvas.h"
#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "player/control_window.h"
#include "runtime/desktop.h"
#include "runtime/period_timer.h"
#include "tests/support/hostile_recordings.h"
#include "tests/support/test_data.h"
#include "tests/player/test_recordings.h"
#include "tests/support/qt_pictures.h"
#include "tests/support/wait.h"

// Readable failure messages for texts.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zaq {
namespace {

// This text doubles as a sign that nothing was written: an opening from the command line leaves it
// in the hidden label, while the other texts appear after a button, a key or the end of playback.
const QString initialText = QStringLiteral("ZAQ录像文件播放器");
const QString playing = QStringLiteral("播放中...");
const QString paused = QStringLiteral("已暂停");
const QString finished = QStringLiteral("播放完毕");
const QString stopped = QStringLiteral("已停止");
// The caption names what the next press does, so it reads "continue" while paused. Some steps
// change the state without touching it, which is why the tables check caption and status text
// apart.
const QString pauseCaption = QStringLiteral("暂停");
const QString continueCaption = QStringLiteral("继续");

// The canvas's own background, drawn without any JPEG in between, so tests compare it exactly
// where a picture's colour needs a tolerance.
const QColor grey(128, 128, 128);
// Each has a different strongest channel, far above the others: red and green differ by 190 in
// red. Neither tolerance used here, 24 or 60, can take one for another or for grey, from which
// blue is 102 away in its blue channel.
const QColor frameColours[] = {QColor(220, 30, 30), QColor(30, 200, 60), QColor(40, 60, 230)};

// Colours in a JPEG come back within a few steps of what was encoded.
bool near(QColor a, QColor b, int tolerance = 24)
{
    // Each channel is held to the tolerance by itself, not their sum: (200, 50, 45) is near (220,
    // 30, 30) at 24, as the differences are 20, 20 and 15.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Borrowed pointers to parts of one window, good while that window lives. Take them anew for each
// window a test makes.
struct Controls {
    PictureCanvas* canvas;
    QLabel* label;
    PeriodTimer* timer;
    ControlWindow* control;
};

Controls controlsOf(PlayerWindow& window)
{
    // The first three are looked up by object name, so renaming one in the player makes findChild
    // return null here. The expectation reports that but does not stop the test, and the next use
    // of the pointer would crash.
    Controls c{window.findChild<PictureCanvas*>(QStringLiteral("画板1")),
               window.findChild<QLabel*>(QStringLiteral("透明标签1")),
               window.findChild<PeriodTimer*>(QStringLiteral("时钟1")), window.controlWindow()};
    EXPECT_TRUE(c.canvas && c.label && c.timer && c.control);
    return c;
}

// Opening returns at once and the frames follow from a worker: the count once the file is read.
std::size_t framesRead(const PlayerWindow& window)
{
    // The end of reading is awaited, not its success: a missing or damaged file also ends it, and
    // then the count tells what was kept, often 0.
    EXPECT_TRUE(test::waitFor([&] { return !window.reading(); }));
    return window.state().frameList.count();
}

// A tick once the next frame is read and decoded, so that it shows what a tick shows at its time.
void tick(PlayerWindow& window)
{
    // Tests also tick past the last frame and on empty lists, so nextFrameReady has to hold there
    // as well; otherwise this wait would run out and fail instead of letting the tick end
    // playback.
    EXPECT_TRUE(test::waitFor([&] { return window.nextFrameReady(); }));
    window.playbackTick();
}

// Shows the window and waits until it is on the screen: a command-line opening starts its timer
// then.
void showUntilSeen(PlayerWindow& window)
{
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// Real ticks come when a busy machine lets them: tests that tick by hand keep them out, and read
// the timer's period alone.
void onlyTicksByHand(const Controls& c)
{
    // Blocking its signals keeps the timer's tick from reaching the window, while period() still
    // tells what the player last set. Call it before the window is shown, because showing is what
    // starts the timer after a command-line opening.
    c.timer->blockSignals(true);
}

// Gives each test a folder of its own with a recording of three plain pictures, red, green and
// blue in that order. Frame numbers in the tests count from 1, so frame n shows pictures[n - 1].
class PlayerTest : public ::testing::Test {
protected:
    PlayerTest()
    {
        for (const QColor& colour : frameColours) {
            pictures.push_back(test::jpegOf(test::solidPicture(64, 48, colour), false));
        }
        good = write("good.zaq", test::recordingOf(pictures));
    }

    std::string write(const std::string& name, const Bytes& bytes)
    {
        // A failed write is reported, but the path is returned all the same, so the failure of the
        // opening that follows is a consequence and not the cause.
        const std::string path = folder.file(name);
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    // The frame number (1-based) whose picture the canvas holds; 0 for none, -1 for another one.
    int shownFrame(const Controls& c) const
    {
        // The canvas gives back the encoded bytes it was handed, so the match is byte for byte and
        // needs no decoding or tolerance. It tells which picture is set, not what is painted;
        // tests about painting read pixels instead.
        const Bytes shown = c.canvas->picture();
        if (shown.empty()) {
            return 0;
        }
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (shown == pictures[i]) {
                return int(i) + 1;
            }
        }
        return -1;
    }

    // Declared before the other members and so destroyed after them; the files a test writes live
    // in it.
    test::TemporaryFolder folder;
    std::vector<Bytes> pictures;
    // Path of the three-frame recording, for tests that need nothing special of their file.
    std::string good;
};

// Reads the window as built, before anything is opened: first while it is hidden, then once shown
// for the control window's appearance. The numbers are the design itself, so a change of layout
// has to be made here too.
TEST_F(PlayerTest, WindowsAndControlsAreAsDesigned)
{
    PlayerWindow window({});
    const Controls c = controlsOf(window);

    EXPECT_EQ(window.windowTitle(), QStringLiteral("ZAQ录像文件播放器1.0 双击灰色部分或画面打开控制窗口"));
    // A window of fixed size has equal minimum and maximum sizes; the control window further down
    // is checked the other way round.
    EXPECT_NE(window.minimumSize(), window.maximumSize()) << "resizable";

    EXPECT_TRUE(c.canvas->hasBorder());
    EXPECT_EQ(c.canvas->backgroundColour(), grey);
    EXPECT_EQ(c.canvas->pictureMode(), FitCentred);
    EXPECT_TRUE(c.canvas->picture().empty());

    EXPECT_EQ(c.label->text(), initialText);
    EXPECT_TRUE(c.label->isVisibleTo(&window));
    EXPECT_EQ(c.label->size(), QSize(281, 28));
    EXPECT_EQ(c.label->palette().color(QPalette::WindowText), QColor(255, 128, 0));
    EXPECT_EQ(c.label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_FALSE(c.label->autoFillBackground());
    EXPECT_TRUE(c.label->font().bold());
    EXPECT_EQ(c.label->font().pixelSize(), 32);
    // No "楷体_GB2312" here: the Kai face the set-up installs stands in for it.
    const QString family = statusLabelFontFamily();
    EXPECT_TRUE(family == QStringLiteral("楷体_GB2312") || family.contains(QStringLiteral("UKai"))) << family.toStdString();
    // QFontInfo tells the font really used, whereas the label's font() tells what was asked for.
    // They differ when the family is not installed and Qt puts another in its place.
    EXPECT_EQ(QFontInfo(c.label->font()).family(), family);
    EXPECT_TRUE(c.label->geometry().intersects(c.canvas->geometry()));
    // Qt stacks later children above earlier ones, so the order in the child list decides whether
    // the canvas hides the label where the two overlap.
    EXPECT_GT(window.children().indexOf(c.label), window.children().indexOf(c.canvas)) << "label above canvas";

    EXPECT_EQ(c.timer->period(), 0);
    EXPECT_EQ(window.state().frameIndex, 0);
    EXPECT_EQ(framesRead(window), 0u);
    EXPECT_EQ(window.state().framePeriodMs, 350);

    ControlWindow* control = c.control;
    EXPECT_EQ(control->windowTitle(), QStringLiteral("控制"));
    EXPECT_EQ(control->parentWidget(), &window);
    EXPECT_EQ(control->windowType(), Qt::Tool);
    EXPECT_TRUE(control->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(control->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(control->windowModality(), Qt::NonModal);
    EXPECT_EQ(control->minimumSize(), control->maximumSize()) << "not resizable";
    EXPECT_FALSE(control->isVisible()) << "it shows right after the player window";
    window.show();
    // Waited for, since the control window need not be visible yet when show() returns.
    EXPECT_TRUE(test::waitFor([&] { return control->isVisible(); }));

    const struct {
        const char* name;
        const char* caption;
        int x;
        bool enabled;
    } buttons[] = {{"按钮1", "重播", 8, false}, {"按钮2", "打开", 56, true}, {"按钮3", "暂停", 104, false}, {"按钮4", "停止", 152, false}};
    for (const auto& b : buttons) {
        auto* button = control->findChild<QPushButton*>(QString::fromUtf8(b.name));
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), QString::fromUtf8(b.caption)) << b.name;
        EXPECT_EQ(button->geometry(), QRect(b.x, 8, 48, 24)) << b.name;
        EXPECT_EQ(button->isEnabled(), b.enabled) << b.name;
    }
}

TEST_F(PlayerTest, BeforeAnOpeningOnlyOpenResponds)
{
    PlayerWindow window({});
    const Controls c = controlsOf(window);
    // 按钮2 is left out: it opens the file dialog, whose event loop would hold the test until
    // someone closed it. The other three are disabled, and click() on a disabled button does
    // nothing.
    for (QPushButton* button : {c.control->按钮1, c.control->按钮3, c.control->按钮4}) {
        button->click();
    }
    EXPECT_EQ(c.control->按钮3->text(), pauseCaption);
    EXPECT_EQ(c.label->text(), initialText);
    EXPECT_EQ(c.timer->period(), 0);
}

TEST_F(PlayerTest, LayoutFillsTheClientAreaAndPinsTheLabelTopRight)
{
    PlayerWindow window({});
    const Controls c = controlsOf(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const struct {
        int width, height, labelLeft;
    } cases[] = {{1024, 700, 743}, {1920, 1050, 1639}, {281, 100, 0}, {200, 150, -81}, {380, 250, 99}};
    // The label keeps its width of 281 and ends at the right edge, so its left is the window's
    // width less 281: 1024 - 281 = 743. In a window narrower than the label this goes negative,
    // 200 - 281 = -81, and the start of the text is cut off rather than the end.
    for (const auto& s : cases) {
        window.resize(s.width, s.height);
        ASSERT_TRUE(test::waitFor([&] { return window.size() == QSize(s.width, s.height); })) << s.width;
        EXPECT_EQ(c.canvas->geometry(), QRect(0, 0, s.width, s.height)) << s.width;
        EXPECT_EQ(c.label->geometry(), QRect(s.labelLeft, 0, 281, 28)) << s.width;
    }

    window.resize(1024, 700);
    ASSERT_TRUE(test::waitFor([&] { return c.canvas->width() == 1024; }));
    // Minimised, the layout works with a client area of 0 × 0: the canvas shrinks to nothing and
    // the label's left becomes 0 - 281 = -281. Coming back has to lay both out again, which the
    // checks after showNormal() cover.
    window.showMinimized();
    ASSERT_TRUE(test::waitFor([&] { return window.isMinimized(); }));
    EXPECT_EQ(c.canvas->geometry(), QRect(0, 0, 0, 0));
    EXPECT_EQ(c.label->geometry(), QRect(-281, 0, 281, 28));

    window.showNormal();
    ASSERT_TRUE(test::waitFor([&] { return !window.isMinimized(); }));
    EXPECT_EQ(c.canvas->geometry(), QRect(0, 0, 1024, 700));
    EXPECT_EQ(c.label->geometry(), QRect(743, 0, 281, 28));
}

TEST_F(PlayerTest, ControlWindowSitsAtTheBottomRightByItsOuterSize)
{
    const struct {
        QSize screen;
        QPoint position;
    } cases[] = {{{1920, 1080}, {1686, 970}}, {{1366, 768}, {1132, 658}}, {{234, 110}, {0, 0}}, {{200, 100}, {-34, -10}}};
    // The outer size is 234 × 110, and the position is the screen's size less that: 1920 - 234 =
    // 1686 and 1080 - 110 = 970. It is not held at zero, so a screen of 200 × 100 gives (-34, -10)
    // and the bottom right corner stays in view.
    for (const auto& s : cases) {
        EXPECT_EQ(controlWindowPosition(s.screen, controlWindowOuterSize), s.position) << s.screen.width();
    }

    PlayerWindow window({});
    ControlWindow* control = window.controlWindow();
    // The frame's geometry, not the client area's: placed by its inner size, the window would
    // reach past the screen by the width of its borders and title.
    const QRect outer = control->frameGeometry();
    EXPECT_EQ(outer.size(), controlWindowOuterSize);
    EXPECT_EQ(outer.topLeft(), controlWindowPosition(primaryScreenSize(), outer.size()));
}

TEST_F(PlayerTest, ClosingHidesTheControlWindowAndADoubleClickBringsItBack)
{
    // Opened with a recording so that the four buttons are enabled and 按钮3 has a caption to
    // change. A control window built afresh on the double-click would lose that caption, the place
    // and the enabled states.
    PlayerWindow window({good});
    const Controls c = controlsOf(window);
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(test::waitFor([&] { return c.control->isVisible(); }));
    c.control->按钮3->click();  // a caption and states to keep
    c.control->move(300, 200);
    const QPoint place = c.control->pos();

    // close() returns false when the window's close event is ignored. The window hides itself
    // instead, so the object and the pointers to it stay good.
    EXPECT_FALSE(c.control->close()) << "the close is refused";
    EXPECT_FALSE(c.control->isVisible());

    QTest::mouseDClick(c.canvas, Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_TRUE(test::waitFor([&] { return c.control->isVisible(); }));
    EXPECT_EQ(c.control->pos(), place);
    EXPECT_EQ(c.control->按钮3->text(), continueCaption);
    for (QPushButton* button : {c.control->按钮1, c.control->按钮2, c.control->按钮3, c.control->按钮4}) {
        EXPECT_TRUE(button->isEnabled());
    }

    // Shown already: a double-click changes nothing.
    QTest::mouseDClick(c.canvas, Qt::LeftButton, {}, QPoint(100, 100));
    // Nothing is expected to change, so there is no condition to wait for; the short pause gives a
    // wrong reaction time to happen.
    QTest::qWait(50);
    EXPECT_TRUE(c.control->isVisible());
    EXPECT_EQ(c.control->pos(), place);

    // Minimised (a window manager may give it a minimise button): back, normal, in its place.
    c.control->showMinimized();
    ASSERT_TRUE(test::waitFor([&] { return c.control->isMinimized(); }));
    QTest::mouseDClick(c.canvas, Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_TRUE(test::waitFor([&] { return !c.control->isMinimized() && c.control->isVisible(); }));
    EXPECT_EQ(c.control->windowState(), Qt::WindowNoState);
    EXPECT_EQ(c.control->pos(), place);
    EXPECT_EQ(c.control->按钮3->text(), continueCaption);
}

// The playback tables, step by step from a command-line start with the three-frame recording.
enum class Action { Tick, Replay, PauseOrContinue, Stop };

// One action and everything that must hold right after it. The values are complete states, not
// differences, so a row can be read without the rows before it.
struct Step {
    Action action;
    // How many frames have been passed, which is also the number of the frame last shown: 0 before
    // the first tick and after a stop or replay.
    int frameIndex;
    // The timer's period in milliseconds; 0 means it is not running.
    int period;
    QString text;
    QString caption;
    int shown;  // frame whose picture the canvas holds, 0 for none
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Each scenario gets a new window and starts from the state a command-line opening leaves: index
// 0, period 350, the label hidden and unwritten. The order of rows within a scenario matters, the
// order of scenarios does not.
TEST_F(PlayerTest, PlaybackFollowsTheStateTables)
{
    const auto T = Action::Tick;
    const auto R = Action::Replay;
    const auto P = Action::PauseOrContinue;
    const auto S = Action::Stop;
    const QString& start = initialText;  // a command-line start writes no text
    // Two rules are easy to miss. Replay sets the index to 0 but leaves picture and caption alone,
    // so the old picture stays until the next tick. And 按钮3 goes by its caption, not by whether
    // the timer runs: after pause and replay it still reads "continue", so the next press keeps
    // the period at 350 and merely puts the caption right.
    const Scenario scenarios[] = {
        {"plays through, ends one period after the last frame, stays ended",
         {{T, 1, 350, start, pauseCaption, 1},
          {T, 2, 350, start, pauseCaption, 2},
          {T, 3, 350, start, pauseCaption, 3},
          {T, 3, 0, finished, pauseCaption, 3},
          {T, 3, 0, finished, pauseCaption, 3}}},
        {"pause and continue keep the position",
         {{T, 1, 350, start, pauseCaption, 1},
          {P, 1, 0, paused, continueCaption, 1},
          {P, 1, 350, playing, pauseCaption, 1},
          {T, 2, 350, playing, pauseCaption, 2}}},
        {"replay from paused plays with the caption still reading continue",
         {{T, 1, 350, start, pauseCaption, 1},
          {T, 2, 350, start, pauseCaption, 2},
          {P, 2, 0, paused, continueCaption, 2},
          {R, 0, 350, playing, continueCaption, 2},
          {T, 1, 350, playing, continueCaption, 1},
          {P, 1, 350, playing, pauseCaption, 1},
          {T, 2, 350, playing, pauseCaption, 2}}},
        {"stop clears the picture; pause and continue then start from frame 1",
         {{T, 1, 350, start, pauseCaption, 1},
          {T, 2, 350, start, pauseCaption, 2},
          {S, 0, 0, stopped, pauseCaption, 0},
          {P, 0, 0, paused, continueCaption, 0},
          {P, 0, 350, playing, pauseCaption, 0},
          {T, 1, 350, playing, pauseCaption, 1}}},
        {"pause and continue after the end end again at the next tick",
         {{T, 1, 350, start, pauseCaption, 1},
          {T, 2, 350, start, pauseCaption, 2},
          {T, 3, 350, start, pauseCaption, 3},
          {T, 3, 0, finished, pauseCaption, 3},
          {P, 3, 0, paused, continueCaption, 3},
          {P, 3, 350, playing, pauseCaption, 3},
          {T, 3, 0, finished, pauseCaption, 3}}},
        {"replay after the end starts over; replay while playing shows frame 1 next",
         {{T, 1, 350, start, pauseCaption, 1},
          {T, 2, 350, start, pauseCaption, 2},
          {T, 3, 350, start, pauseCaption, 3},
          {T, 3, 0, finished, pauseCaption, 3},
          {R, 0, 350, playing, pauseCaption, 3},
          {T, 1, 350, playing, pauseCaption, 1},
          {T, 2, 350, playing, pauseCaption, 2},
          {R, 0, 350, playing, pauseCaption, 2},
          {T, 1, 350, playing, pauseCaption, 1}}},
        {"stop while stopped and replay from stopped",
         {{T, 1, 350, start, pauseCaption, 1},
          {S, 0, 0, stopped, pauseCaption, 0},
          {S, 0, 0, stopped, pauseCaption, 0},
          {R, 0, 350, playing, pauseCaption, 0},
          {T, 1, 350, playing, pauseCaption, 1}}},
    };

    for (const Scenario& scenario : scenarios) {
        PlayerWindow window({good});
        const Controls c = controlsOf(window);
        onlyTicksByHand(c);
        showUntilSeen(window);
        EXPECT_FALSE(c.label->isVisibleTo(&window)) << "a command-line start hides the label";
        EXPECT_EQ(c.timer->period(), 350);
        int number = 0;
        for (const Step& step : scenario.steps) {
            ++number;
            // The buttons are clicked for real, so their connections and enabled states are tested
            // along with what they do; the tick alone is called directly.
            switch (step.action) {
            case Action::Tick:
                tick(window);
                break;
            case Action::Replay:
                c.control->按钮1->click();
                break;
            case Action::PauseOrContinue:
                c.control->按钮3->click();
                break;
            case Action::Stop:
                c.control->按钮4->click();
                break;
            }
            const std::string where = std::string(scenario.name) + ", step " + std::to_string(number);
            EXPECT_EQ(window.state().frameIndex, step.frameIndex) << where;
            EXPECT_EQ(c.timer->period(), step.period) << where;
            EXPECT_EQ(c.label->text(), step.text) << where;
            EXPECT_EQ(c.control->按钮3->text(), step.caption) << where;
            EXPECT_EQ(shownFrame(c), step.shown) << where;
        }
        // Checked again at the end because the steps write texts into the label: writing one must
        // not bring a hidden label back.
        EXPECT_FALSE(c.label->isVisibleTo(&window)) << scenario.name;
    }
}

// Whatever is wrong with the file, the window goes into the same playing state as with a good one,
// and no error is raised. An unusable file is simply a list without frames, so the first tick ends
// playback.
TEST_F(PlayerTest, AnyFileOpensQuietlyAndPlaybackEndsAfterItsFrames)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder.path() / "a folder.zaq");
    Bytes damaged = test::recordingOf(pictures);
    // Half of the packed file is missing. In a file this short the damage is found before the
    // first frame is shown, so even the whole frames ahead of the cut are dropped and the expected
    // count is 0.
    damaged.resize(damaged.size() / 2);
    Bytes flipped = test::recordingOf(pictures);
    // Inverts the eight bits of the middle byte, which leaves the length as it was but is sure to
    // change the content.
    flipped[flipped.size() / 2] ^= 0xFF;

    const struct {
        const char* name;
        std::string path;
        std::size_t frames;
    } cases[] = {
        {"three frames", good, 3},
        {"no frames (8 bytes)", write("none.zaq", test::recordingOf({})), 0},
        {"zero bytes", write("zero.zaq", {}), 0},
        {"missing", folder.file("missing.zaq"), 0},
        {"a folder", (folder.path() / "a folder.zaq").string(), 0},
        {"empty path", "", 0},
        {"not a recording", write("text.zaq", test::bytesOf("just some text, not a packed block")), 0},
        {"cut short", write("short.zaq", damaged), 0},
        {"damaged stream", write("flipped.zaq", flipped), 0},
        {"one packed picture, no separator", write("one.zaq", packBlock(packBlock(pictures[0]))), 1},
    };
    for (const auto& s : cases) {
        // With `good` as the second argument, a window that opened the wrong one, or both, would
        // show up as three frames in the rows that expect 0 or 1.
        PlayerWindow window({s.path, good});  // only the first argument counts
        const Controls c = controlsOf(window);
        onlyTicksByHand(c);
        showUntilSeen(window);
        EXPECT_EQ(framesRead(window), s.frames) << s.name;
        EXPECT_EQ(window.state().frameIndex, 0) << s.name;
        EXPECT_EQ(c.timer->period(), 350) << s.name;
        EXPECT_FALSE(c.label->isVisibleTo(&window)) << s.name;
        for (QPushButton* button : {c.control->按钮1, c.control->按钮2, c.control->按钮3, c.control->按钮4}) {
            EXPECT_TRUE(button->isEnabled()) << s.name;
        }
        // With no frames this loop does not run, and the tick after it is the first one: it finds
        // nothing to show and goes straight to the finished text.
        for (std::size_t n = 0; n < s.frames; ++n) {
            tick(window);
            EXPECT_EQ(c.label->text(), initialText) << s.name;
        }
        // With the pictures in order, the last frame's number equals the frame count, so the same
        // number serves as the expected picture.
        EXPECT_EQ(shownFrame(c), s.frames == 0 ? 0 : int(s.frames)) << s.name;
        tick(window);
        EXPECT_EQ(c.label->text(), finished) << s.name;
        EXPECT_EQ(c.timer->period(), 0) << s.name;
    }
}

TEST_F(PlayerTest, OpeningReplacesTheListAndKeepsTheCaption)
{
    PlayerWindow window({good});
    const Controls c = controlsOf(window);
    onlyTicksByHand(c);
    showUntilSeen(window);
    tick(window);
    tick(window);
    // Paused on frame 2, so that a caption and a picture differ from those of a fresh window and
    // it can be seen which of them the openings below leave alone.
    c.control->按钮3->click();
    ASSERT_EQ(c.control->按钮3->text(), continueCaption);

    // A failed opening still replaces the list; the canvas keeps its picture.
    window.loadRecording(folder.file("missing.zaq"));
    EXPECT_EQ(framesRead(window), 0u);
    EXPECT_EQ(shownFrame(c), 2);

    // The pictures are in reverse order, so the first frame of the new list is picture 3 where the
    // old list began with picture 1. That tells, after one tick, which list is being played.
    const std::string other = write("other.zaq", test::recordingOf({pictures[2], pictures[1]}));
    window.openRecordingFromCommandLine({other});
    EXPECT_EQ(framesRead(window), 2u);
    EXPECT_EQ(window.state().frameIndex, 0);
    EXPECT_EQ(c.timer->period(), 350);
    EXPECT_EQ(c.control->按钮3->text(), continueCaption) << "opening does not touch the caption";
    EXPECT_EQ(shownFrame(c), 2) << "the previous picture stays until the first tick";
    tick(window);
    EXPECT_EQ(shownFrame(c), 3);
}

// Frames from anywhere: each bad one shows grey for its tick, and playback goes on.
TEST_F(PlayerTest, BadFramesShowGreyAndPlaybackGoesOn)
{
    // Frame 1's picture is the base for the bad ones, so each differs from a good frame by its one
    // defect.
    const Bytes jpeg = pictures[0];
    Bytes cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    const struct {
        const char* name;
        // Stored as it stands, so a row wraps its content in packBlock itself when the defect is
        // to lie inside the block, and leaves that out when the block is the defect.
        Bytes frame;  // as stored in the list, packed or not
        bool picture;
    } frames[] = {
        {"good", packBlock(pictures[0]), true},
        {"not a packed block", test::bytesOf("not a packed block at all"), false},
        {"not a picture", packBlock(test::bytesOf("plain text, no picture")), false},
        {"cut-short JPEG", packBlock(cut), false},
        {"JPEG start, nothing else", packBlock(Bytes{0xFF, 0xD8, 0, 0, 0, 0}), false},
        {"absurd dimensions", packBlock(test::withJpegSize(jpeg, 30000, 30000)), false},
        {"widest dimensions", packBlock(test::withJpegSize(jpeg, 65535, 65535)), false},
        {"empty frame", {}, false},
        {"good again", packBlock(pictures[2]), true},
    };
    FrameList list;
    // The list is built by hand because recordingOf takes pictures, and some of these frames are
    // neither pictures nor packed. encodeRecording still makes a sound file around them, so the
    // reading succeeds and the frames alone are bad.
    for (const auto& f : frames) {
        list.append(f.frame);
    }
    const std::string path = write("junk.zaq", encodeRecording(list));

    PlayerWindow window({path});
    const Controls c = controlsOf(window);
    onlyTicksByHand(c);
    // The same 4:3 shape as the pictures of 64 × 48, so a good frame covers the canvas nearly to
    // its edges. Grey in a corner then means that no picture is drawn, not that there is a margin
    // beside it.
    window.resize(320, 240);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(framesRead(window), std::size(frames));

    int index = 0;
    for (const auto& f : frames) {
        tick(window);
        ++index;
        EXPECT_EQ(window.state().frameIndex, index) << f.name;
        const QImage shot = test::shotOf(*c.canvas);
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        // A good frame is judged by its centre alone. A bad one must be exactly grey in the centre
        // and near the corner, and the canvas must have let go of its picture, so that the last
        // good frame is not taken for this one.
        if (f.picture) {
            EXPECT_FALSE(near(centre, grey)) << f.name;
        } else {
            EXPECT_EQ(centre, grey) << f.name;
            EXPECT_EQ(shot.pixelColor(5, 5), grey) << f.name;
            EXPECT_TRUE(c.canvas->picture().empty()) << f.name;
        }
        EXPECT_EQ(c.timer->period(), 350) << f.name;
    }
    // The last frame is good and follows a run of bad ones: its blue shows that nothing of them is
    // left behind.
    EXPECT_TRUE(near(test::shotOf(*c.canvas).pixelColor(160, 120), frameColours[2]));
    tick(window);
    EXPECT_EQ(c.label->text(), finished);
}

// Runs `drive` on the open-file dialog once it is up, from inside its event loop.
void whenDialogShows(std::function<void(QFileDialog*)> drive)
{
    // The dialog runs an event loop of its own and the click that opens it returns after it is
    // closed, so this must be called before the click. The timer looks every 10 ms for a visible
    // modal dialog from inside that loop. It has no parent and deletes itself after use.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, drive] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            // Stopped before `drive` runs: `drive` may wait in an event loop too, where another
            // timeout would find the same dialog and drive it a second time.
            poll->stop();
            poll->deleteLater();
            drive(dialog);
        }
    });
    poll->start(10);
}

// Types the path into the dialog's file name box, as a user would, and confirms.
void choose(QFileDialog* dialog, const std::string& path)
{
    // This is the object name of the edit box in Qt's own file dialog. A native dialog of the
    // platform has no such child, so the player must use Qt's for these tests to work.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual and still ends in the override.
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the choice
}

TEST_F(PlayerTest, OpenButtonShowsTheDialogAndRemembersTheChoice)
{
    const std::string zero = write("zero.zaq", {});
    PlayerWindow window({});
    const Controls c = controlsOf(window);
    window.show();

    // The dialog is read while it is up and the values are compared after the click has returned,
    // since by then the lambda's dialog pointer can no longer be relied on. The lambda fills these
    // by reference, which works because it runs within the click, while they are in scope.
    QStringList offeredFilters;
    QString selectedFilter;
    QStringList shownFilters;
    QStringList matchedPatterns;
    QString suffix;
    bool existingOnly = false;
    // Set up first, for the click below does not return until this has closed the dialog.
    whenDialogShows([&](QFileDialog* dialog) {
        offeredFilters = dialog->nameFilters();
        selectedFilter = dialog->selectedNameFilter();
        if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            for (int i = 0; i < types->count(); ++i) {
                shownFilters << types->itemText(i);
            }
        }
        if (auto* files = dialog->findChild<QFileSystemModel*>()) {
            matchedPatterns = files->nameFilters();
        }
        suffix = dialog->defaultSuffix();
        existingOnly = dialog->fileMode() == QFileDialog::ExistingFile && dialog->acceptMode() == QFileDialog::AcceptOpen;
        choose(dialog, good);
    });
    c.control->按钮2->click();
    // The same filter is seen from three sides: the dialog was given the text with its pattern,
    // the list shows the text alone, and the file model still filters by *.zaq. Hiding the pattern
    // must not switch off the filtering.
    EXPECT_EQ(offeredFilters, QStringList{QStringLiteral("ZAQ录像文件 (*.zaq)")});
    EXPECT_EQ(shownFilters, QStringList{QStringLiteral("ZAQ录像文件")}) << "one entry, its text alone";
    EXPECT_EQ(selectedFilter, QStringLiteral("ZAQ录像文件"));
    EXPECT_EQ(matchedPatterns, QStringList{QStringLiteral("*.zaq")});
    EXPECT_EQ(suffix, QStringLiteral("zaq"));
    EXPECT_TRUE(existingOnly);
    EXPECT_EQ(framesRead(window), 3u);
    EXPECT_EQ(window.state().frameIndex, 0);
    // Here the status text is written at once, whereas an opening from the command line writes
    // none and hides the label.
    EXPECT_EQ(c.label->text(), playing);
    EXPECT_TRUE(c.label->isVisible()) << "only a command-line opening hides the label";
    EXPECT_EQ(c.timer->period(), 350);
    for (QPushButton* button : {c.control->按钮1, c.control->按钮3, c.control->按钮4}) {
        EXPECT_TRUE(button->isEnabled());
    }

    // Cancelling changes nothing, and the next opening still starts with the last choice.
    tick(window);
    // Two rounds, because the first cancel could itself wipe the remembered choice; the second
    // dialog would then start empty. The tick before them puts the window on frame 1, a position
    // that a wrongly repeated opening would reset to 0.
    for (int round = 0; round < 2; ++round) {
        QString startsWith;
        whenDialogShows([&](QFileDialog* dialog) {
            startsWith = dialog->selectedFiles().value(0);
            dialog->reject();
        });
        c.control->按钮2->click();
        EXPECT_EQ(startsWith, QString::fromStdString(good)) << round;
        EXPECT_EQ(window.state().frameIndex, 1) << round;
        EXPECT_EQ(framesRead(window), 3u) << round;
        EXPECT_EQ(c.timer->period(), 350) << round;
        EXPECT_EQ(shownFrame(c), 1) << round;
    }

    // Opening from the dialog while paused: playing again, the caption still reads continue.
    c.control->按钮3->click();
    whenDialogShows([&](QFileDialog* dialog) {
        choose(dialog, zero);
    });
    c.control->按钮2->click();
    EXPECT_EQ(framesRead(window), 0u);
    EXPECT_EQ(c.label->text(), playing);
    EXPECT_EQ(c.timer->period(), 350);
    EXPECT_EQ(c.control->按钮3->text(), continueCaption);
    // The zero-byte file gives an empty list, so this first tick ends playback. It does not clear
    // the canvas, which goes on showing frame 1 of the recording before.
    tick(window);
    EXPECT_EQ(c.label->text(), finished);
    EXPECT_EQ(shownFrame(c), 1) << "an empty list leaves the picture";

    // A name typed without its extension is given the default one.
    const std::string typed = good.substr(0, good.size() - std::string(".zaq").size());
    QString completed;
    whenDialogShows([&](QFileDialog* dialog) {
        // Confirmed only when completed: the dialog would refuse a missing file with a box of its own.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(typed));
        // The dialog adds the default suffix when asked for its selected files, so the completion
        // can be seen before anything is confirmed.
        completed = dialog->selectedFiles().value(0);
        if (completed == QString::fromStdString(good)) {
            choose(dialog, typed);
        } else {
            dialog->reject();
        }
    });
    c.control->按钮2->click();
    EXPECT_EQ(completed, QString::fromStdString(good));
    EXPECT_EQ(framesRead(window), 3u);
    EXPECT_EQ(c.label->text(), playing);
}

// The one test on the real timer: waits are generous, nothing is timed.
TEST_F(PlayerTest, TheTimerPlaysTheFramesInOrderEvenWhileTheDialogIsUp)
{
    PlayerWindow window({good});
    const Controls c = controlsOf(window);
    std::vector<int> seen;
    // Qt calls slots in the order they were connected, and the window's own comes before this one,
    // so the index noted is the one the tick has left behind: 1 for the first tick, not 0.
    QObject::connect(c.timer, &PeriodTimer::tick, c.timer, [&] { seen.push_back(window.state().frameIndex); });
    showUntilSeen(window);

    // Ticks go on inside the dialog's event loop, on the list in place.
    int ticksWhileUp = -1;
    whenDialogShows([&](QFileDialog* dialog) {
        ASSERT_TRUE(test::waitFor([&] { return window.state().frameIndex >= 1; }));
        ticksWhileUp = window.state().frameIndex;
        dialog->reject();
    });
    // Returns once the lambda has rejected the dialog. At least one frame must have been shown by
    // then, or the player stood still while the dialog was up.
    c.control->按钮2->click();
    EXPECT_GE(ticksWhileUp, 1);

    ASSERT_TRUE(test::waitFor([&] { return c.label->text() == finished; }));
    EXPECT_EQ(shownFrame(c), 3);
    EXPECT_EQ(c.timer->period(), 0);
    // Three ticks show the three frames. The fourth finds no further frame, leaves the index at 3
    // and ends playback, so 3 comes twice, and no fifth tick follows.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 3}));

    // Replays far more often than the period do not hold the countdown back.
    seen.clear();
    c.control->按钮1->click();
    QDeadlineTimer enough(3000);
    // A replay comes about every 30 ms, the timer's period is 350. If each replay restarted the
    // countdown, no tick could get through; as it runs on, one is due well within the 3000 ms
    // allowed.
    while (seen.empty() && !enough.hasExpired()) {
        c.control->按钮1->click();
        QTest::qWait(30);
    }
    EXPECT_FALSE(seen.empty()) << "a replay while playing restarted the countdown";
}

// The label has no background: the canvas shows around its text, and a shorter new text leaves
// nothing of the old one. Read back from what the window system was given, not re-rendered.
TEST_F(PlayerTest, StatusLabelLeavesNoTraceOfAnOldText)
{
    // As large as the window, so that blue lies behind the whole label. The recording has a single
    // frame, so further ticks bring no other picture.
    const std::string big = write("big.zaq", test::recordingOf({test::jpegOf(test::solidPicture(800, 600, frameColours[2]), false)}));
    PlayerWindow window({});
    const Controls c = controlsOf(window);
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.loadRecording(big);  // the label stays visible
    tick(window);

    // Takes the pixels from the screen, after a pause in which pending paint events are handled.
    // Rendering the widget again would draw it from scratch and so could not show remains of an
    // old text.
    auto screenShot = [&] {
        QTest::qWait(50);
        QApplication::processEvents();
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto countIn = [](const QImage& shot, QRect area, QColor colour) {
        int count = 0;
        // QRect's bottom() and right() are the last row and column inside the rectangle, so the
        // loops include them.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                // A match counts as 1. The tolerance is 60 instead of 24 because the soft edges of
                // the letters mix the text colour with the blue behind.
                count += near(shot.pixelColor(x, y), colour, 60);
            }
        }
        return count;
    };
    const QColor orange(255, 128, 0);
    const QRect label = c.label->geometry();
    // Leaves out the right 110 pixels of the label. Three characters of 32 pixels take about 96,
    // so the short text fits into that strip, and the remaining 171 pixels can hold orange only
    // from the longer text.
    const QRect leftPart(label.left(), label.top(), label.width() - 110, label.height());

    QImage before;
    ASSERT_TRUE(test::waitFor([&] {
        before = screenShot();
        return countIn(before, leftPart, orange) > 0;
    })) << "the long initial text is drawn across the label";
    // A quarter of the label's area, 281 × 28 / 4 = 1967 pixels, must show the picture's blue
    // between the letters. A label that filled its background would leave next to none.
    EXPECT_GT(countIn(before, label, frameColours[2]), label.width() * label.height() / 4) << "no background";

    c.control->按钮3->click();  // "已暂停": three characters, right-aligned
    ASSERT_EQ(c.label->text(), paused);
    QImage after;
    // Waits until the new text is on the screen. Without this, a shot taken before the repaint
    // would still hold the old text and fail the check for traces.
    ASSERT_TRUE(test::waitFor([&] {
        after = screenShot();
        return countIn(after, label, orange) > 0;
    }));
    EXPECT_EQ(countIn(after, leftPart, orange), 0) << "a trace of the old text stays";
    // The centre lies about 140 pixels from the label's left, so this point is about 60 in, within
    // the part the old text covered: the picture must be back there, not just any colour but
    // orange.
    EXPECT_TRUE(near(after.pixelColor(label.center().x() - 80, label.center().y()), frameColours[2]));
    after.save(QString::fromStdString(folder.file("label.png")));
}


// A frame of 127 scans over 2880 × 2880 (about as many blocks as the decoder takes) takes a good
// part of a second to decode: the tick that shows it only asks for it, and a click that comes
// meanwhile is answered before the picture is there.
TEST_F(PlayerTest, ClicksAreAnsweredWhileAHostileFrameDecodes)
{
    const Bytes scans = test::manyScanJpeg(1, 2880);
    PlayerWindow window({write("scans.zaq", test::recordingOf({scans, scans}))});
    const Controls c = controlsOf(window);
    ASSERT_EQ(framesRead(window), 2u);

    // Called directly and not through tick(), which would first wait until the frame is decoded
    // and so take away the very situation under test.
    window.playbackTick();
    EXPECT_EQ(window.state().frameIndex, 1);
    bool answered = false;
    bool pictureThere = false;
    // Notes at the moment of the click whether the canvas has its picture yet. Looking afterwards
    // would be too late, as the decoding may end in between.
    QObject::connect(c.control->按钮3, &QPushButton::clicked, [&] {
        answered = true;
        pictureThere = !c.canvas->picture().empty();
    });
    // Queued, so that the click arrives through the event loop like a user's. If the tick had left
    // the decoding to the window's thread, the click would have to wait behind it.
    QMetaObject::invokeMethod(c.control->按钮3, &QPushButton::click, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitFor([&] { return answered; }));
    EXPECT_FALSE(pictureThere) << "the click waited for the decoding";
    EXPECT_EQ(c.control->按钮3->text(), continueCaption);
    EXPECT_EQ(c.label->text(), paused);

    // Paused before the next tick: the frame shows once decoded, and playback stays paused.
    EXPECT_TRUE(test::waitFor([&] { return c.canvas->picture() == scans; }, 30000));
    EXPECT_EQ(window.state().frameIndex, 1);
    EXPECT_EQ(c.timer->period(), 0);
}

// Started with a file, the player shows its first frame one whole period after its window is on
// the screen, however long the window takes to come: the timer starts only then.
TEST_F(PlayerTest, TheTimerStartsOnlyOnceTheWindowIsSeen)
{
    PlayerWindow window({good});
    const Controls c = controlsOf(window);
    std::vector<std::string> events;
    // The real timer is used and its signals are left on, since the order of its ticks and the
    // window's appearance is what is tested.
    QObject::connect(c.timer, &PeriodTimer::tick, c.timer,
                     [&] { events.push_back("tick for frame " + std::to_string(window.state().frameIndex)); });
    // Reading and decoding are finished before the window is shown, so neither can be the reason
    // why no tick has come yet.
    ASSERT_EQ(framesRead(window), 3u);
    EXPECT_TRUE(test::waitFor([&] { return window.nextFrameReady(); })) << "frame 1 is made ready meanwhile";
    EXPECT_EQ(c.timer->period(), 0) << "not started before the window is seen";

    // winId() makes the native window. Before that windowHandle() is null, and the filter below
    // has to be in place before show() to catch the first exposure.
    window.winId();  // the window's handle, to watch it come on the screen
    struct ExposeWatch : QObject {
        std::vector<std::string>* events;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // An expose event also comes when a window is covered or hidden, so isExposed() has to
            // be asked too. The cast holds because the filter is installed on the QWindow alone.
            if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
                events->push_back("seen");
            }
            // False passes the event on. Swallowing it would keep the player from noticing that it
            // is on the screen, and its timer would not start.
            return false;
        }
    } watch;
    watch.events = &events;
    window.windowHandle()->installEventFilter(&watch);
    window.show();
    ASSERT_TRUE(test::waitFor([&] { return window.state().frameIndex >= 2; }));
    ASSERT_FALSE(events.empty());
    // The first entry decides: a tick before the exposure would stand in front of it.
    EXPECT_EQ(events.front(), "seen");
    std::vector<std::string> ticks;
    // A window can be exposed more than once, so repeated entries are dropped before the ticks are
    // compared.
    std::copy_if(events.begin(), events.end(), std::back_inserter(ticks), [](const std::string& e) { return e != "seen"; });
    // The wait ended at index 2 or above, so there are at least two ticks. A slow machine may have
    // let a third through, which is cut off here.
    ticks.resize(2);
    EXPECT_EQ(ticks, (std::vector<std::string>{"tick for frame 1", "tick for frame 2"}));
    EXPECT_EQ(c.timer->period(), 350);
}

// A still screen records many frames with the same bytes: a frame stored as the one on the
// canvas is not decoded again, and what shows is the same. After a stop the canvas is grey, and
// the frame is decoded anew.
TEST_F(PlayerTest, AFrameStoredAsTheOneShownIsNotDecodedAgain)
{
    const Bytes& a = pictures[0];
    const Bytes& b = pictures[1];
    const struct {
        const char* name;
        std::vector<Bytes> frames;  // pictures; an empty one is stored as an empty frame
        std::vector<int> shown;     // after each tick
        // How many frames go through the decoder in the whole run. For a, a, a, b, b, a it is the
        // first, fourth and sixth, so 3: a frame is compared with the one on the canvas, not with
        // all those seen before. In the second row the first empty frame counts as one and the
        // second is skipped.
        long long decoded;
    } cases[] = {
        {"runs of equal frames", {a, a, a, b, b, a}, {1, 1, 1, 2, 2, 1}, 3},
        {"a run of empty frames after a picture", {a, {}, {}, a}, {1, 0, 0, 1}, 3},
    };
    for (const auto& s : cases) {
        FrameList list;
        for (const Bytes& picture : s.frames) {
            // An empty picture goes in as a frame of no bytes, not as a packed block with nothing
            // inside, which would be a different case.
            list.append(picture.empty() ? Bytes() : packBlock(picture));
        }
        PlayerWindow window({write("still.zaq", encodeRecording(list))});
        const Controls c = controlsOf(window);
        onlyTicksByHand(c);
        ASSERT_EQ(framesRead(window), s.frames.size()) << s.name;
        std::vector<int> shown;
        for (std::size_t n = 0; n < s.frames.size(); ++n) {
            tick(window);
            // tick() waits for the next frame to be ready before it shows it; this waits for the
            // picture to have arrived on the canvas, which is what is read next.
            ASSERT_TRUE(test::waitFor([&] { return window.frameShown(); })) << s.name;
            shown.push_back(shownFrame(c));
        }
        EXPECT_EQ(shown, s.shown) << s.name;
        EXPECT_EQ(window.framesDecoded(), s.decoded) << s.name;
    }

    PlayerWindow window({write("still.zaq", test::recordingOf({a, a}))});
    const Controls c = controlsOf(window);
    onlyTicksByHand(c);
    tick(window);
    tick(window);
    // The two frames are the same, so the second tick added no decoding. This is the base for the
    // 2 expected below.
    ASSERT_EQ(window.framesDecoded(), 1);
    // Stop clears the canvas. The replay must then decode frame 1 again, although its bytes equal
    // those of the frame last shown: skipping it would leave the canvas grey.
    c.control->按钮4->click();
    c.control->按钮1->click();
    tick(window);
    ASSERT_TRUE(test::waitFor([&] { return window.frameShown(); }));
    EXPECT_EQ(shownFrame(c), 1);
    EXPECT_EQ(window.framesDecoded(), 2);
}

// Recordings long enough for the keys' jumps, whose pictures tell their frame's number.
class PlayerKeysTest : public PlayerTest {
protected:
    // More than two jumps of 1200, so Page Down from frame 1 gives two full jumps, to 1201 and
    // 2401, and then one cut short at 2600. It also fits into the 12 bits drawn in each picture,
    // which reach 4095.
    static constexpr int frameCount = 2600;

    PlayerKeysTest()
    {
        FrameList list;
        for (int number = 1; number <= frameCount; ++number) {
            // Twelve blocks across, white or black by the number's bits.
            QImage picture(96, 8, QImage::Format_RGB32);
            // Frame 5 is 101 in binary, so blocks 0 and 2 are white and the rest black. Each bit
            // fills 8 × 8 pixels, a whole JPEG block of one colour, which keeps black and white
            // apart in the encoded bytes.
            for (int bit = 0; bit < 12; ++bit) {
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        picture.setPixelColor(bit * 8 + x, y, (number >> bit) & 1 ? Qt::white : Qt::black);
                    }
                }
            }
            const Bytes jpeg = test::jpegOf(picture, true);
            // The encoded bytes are the key, so pictures must encode differently for each number;
            // a second one with the same bytes would overwrite the first entry.
            numbers[std::string(jpeg.begin(), jpeg.end())] = number;
            list.append(packBlock(jpeg));
        }
        longRecording = write("long.zaq", encodeRecording(list));
    }

    // The number of the frame on the canvas once it is decoded; 0 for none, -1 for another.
    int shownNumber(PlayerWindow& window, const Controls& c)
    {
        // A key only asks for the frame, and its decoding follows in the background. Without this
        // wait the canvas could still hold the picture from before the key.
        EXPECT_TRUE(test::waitFor([&] { return window.frameShown(); }));
        const Bytes shown = c.canvas->picture();
        if (shown.empty()) {
            return 0;
        }
        const auto found = numbers.find(std::string(shown.begin(), shown.end()));
        return found == numbers.end() ? -1 : found->second;
    }

    std::map<std::string, int> numbers;  // by the picture's bytes
    std::string longRecording;
};

// Together with -1 it stands in the key column of the tables and must stay distinct from the Qt
// key values used there.
constexpr int tickStep = 0;     // a tick rather than a key
constexpr int stopButton = -1;  // a click on 停止

// The state that must hold after one key, tick or click, in the same terms as the button tables;
// the picture is told by its number in the long recording.
struct KeyStep {
    int key;
    int frameIndex;
    int period;
    QString text;
    QString caption;
    int shown;  // the number of the frame on the canvas, 0 for none
};

// Left and Right move by 1 while paused and by 100 while playing; Page Up and Page Down move by
// 1200 in both. A move back stops at frame 1 and a move forward at the last frame, so playing on
// 101, Left goes to 1 and a second Left stays there.
TEST_F(PlayerKeysTest, KeysStepJumpAndReplay)
{
    const int N = frameCount;
    const QString& pc = pauseCaption;
    const QString& cc = continueCaption;
    // The window is not shown, so its timer has not started, and each scenario begins with Home,
    // which starts playback at index 0. After the end, Left goes to the frame before the last and
    // pauses, while End and Right change nothing, since there is no frame further on.
    const struct {
        const char* name;
        std::vector<KeyStep> steps;
    } scenarios[] = {
        {"paused: Left and Right step, Page Up and Page Down jump, End goes to the last frame",
         {{Qt::Key_Home, 0, 350, playing, pc, 0},
          {tickStep, 1, 350, playing, pc, 1},
          {Qt::Key_Space, 1, 0, paused, cc, 1},
          {Qt::Key_Right, 2, 0, paused, cc, 2},
          {Qt::Key_Right, 3, 0, paused, cc, 3},
          {Qt::Key_Left, 2, 0, paused, cc, 2},
          {Qt::Key_Left, 1, 0, paused, cc, 1},
          {Qt::Key_Left, 1, 0, paused, cc, 1},
          {Qt::Key_PageDown, 1201, 0, paused, cc, 1201},
          {Qt::Key_PageDown, 2401, 0, paused, cc, 2401},
          {Qt::Key_PageDown, N, 0, paused, cc, N},
          {Qt::Key_Right, N, 0, paused, cc, N},
          {Qt::Key_PageUp, N - 1200, 0, paused, cc, N - 1200},
          {Qt::Key_End, N, 0, paused, cc, N},
          {Qt::Key_Space, N, 350, playing, pc, N},
          {tickStep, N, 0, finished, pc, N},
          {Qt::Key_End, N, 0, finished, pc, N},
          {Qt::Key_Right, N, 0, finished, pc, N},
          {Qt::Key_Left, N - 1, 0, paused, cc, N - 1},
          {Qt::Key_Space, N - 1, 350, playing, pc, N - 1},
          {tickStep, N, 350, playing, pc, N}}},
        {"playing: Left and Right jump 100 frames, playback goes on from there",
         {{Qt::Key_Home, 0, 350, playing, pc, 0},
          {Qt::Key_Right, 100, 350, playing, pc, 100},
          {tickStep, 101, 350, playing, pc, 101},
          {Qt::Key_Right, 201, 350, playing, pc, 201},
          {Qt::Key_Left, 101, 350, playing, pc, 101},
          {Qt::Key_Left, 1, 350, playing, pc, 1},
          {Qt::Key_Left, 1, 350, playing, pc, 1},
          {Qt::Key_PageDown, 1201, 350, playing, pc, 1201},
          {tickStep, 1202, 350, playing, pc, 1202},
          {Qt::Key_PageUp, 2, 350, playing, pc, 2},
          {Qt::Key_End, N, 350, playing, pc, N},
          {tickStep, N, 0, finished, pc, N},
          {Qt::Key_Home, 0, 350, playing, pc, N},
          {tickStep, 1, 350, playing, pc, 1}}},
        {"stopped: nothing to go back from; a move on shows its frame, paused",
         {{Qt::Key_Home, 0, 350, playing, pc, 0},
          {tickStep, 1, 350, playing, pc, 1},
          {tickStep, 2, 350, playing, pc, 2},
          {stopButton, 0, 0, stopped, pc, 0},
          {Qt::Key_Left, 0, 0, stopped, pc, 0},
          {Qt::Key_PageUp, 0, 0, stopped, pc, 0},
          {Qt::Key_Right, 1, 0, paused, cc, 1},
          {stopButton, 0, 0, stopped, cc, 0},
          {Qt::Key_End, N, 0, paused, cc, N},
          {stopButton, 0, 0, stopped, cc, 0},
          {Qt::Key_PageDown, 1200, 0, paused, cc, 1200},
          {Qt::Key_Space, 1200, 350, playing, pc, 1200},
          {tickStep, 1201, 350, playing, pc, 1201},
          {stopButton, 0, 0, stopped, pc, 0},
          {Qt::Key_Space, 0, 0, paused, cc, 0},
          {Qt::Key_Space, 0, 350, playing, pc, 0},
          {tickStep, 1, 350, playing, pc, 1}}},
    };
    for (const auto& scenario : scenarios) {
        PlayerWindow window({longRecording});
        const Controls c = controlsOf(window);
        onlyTicksByHand(c);
        // All frames must be in before the first key: End and the cut-short jumps go to the last
        // frame read so far, which the tables take to be 2600.
        ASSERT_EQ(framesRead(window), std::size_t(N));
        int number = 0;
        for (const KeyStep& step : scenario.steps) {
            ++number;
            if (step.key == tickStep) {
                tick(window);
            } else if (step.key == stopButton) {
                c.control->按钮4->click();
            } else {
                // Sent to the player window itself, which has to take the key without any of its
                // buttons having the focus.
                QTest::keyClick(&window, Qt::Key(step.key));
            }
            const std::string where = std::string(scenario.name) + ", step " + std::to_string(number);
            EXPECT_EQ(window.state().frameIndex, step.frameIndex) << where;
            EXPECT_EQ(c.timer->period(), step.period) << where;
            EXPECT_EQ(c.label->text(), step.text) << where;
            EXPECT_EQ(c.control->按钮3->text(), step.caption) << where;
            // Checked last because it waits for the decoding; index, period and texts are thereby
            // seen as the key left them, before the picture has come.
            EXPECT_EQ(shownNumber(window, c), step.shown) << where;
        }
    }
}

// + and − walk the periods from 350 ms down to the recorder's 50 ms and back, one step a press;
// paused, the speed chosen applies when playback continues, and it holds for a replay.
TEST_F(PlayerTest, PlusAndMinusChangeTheSpeedStepByStep)
{
    PlayerWindow window({good});
    const Controls c = controlsOf(window);
    onlyTicksByHand(c);
    // The periods run 350, 250, 150, 100, 50, and a press at either end changes nothing. Plus is
    // accepted with Shift, from the keypad and as the unshifted = key, but not with Ctrl. While
    // paused the timer stays at 0 and only the chosen speed moves, here from 50 to 100, which
    // Space then puts into the timer.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        int period;       // of the timer
        int framePeriod;  // the speed chosen
    } steps[] = {
        {Qt::Key_Home, {}, 350, 350},        {Qt::Key_Minus, {}, 350, 350},
        {Qt::Key_Plus, {}, 250, 250},        {Qt::Key_Plus, Qt::ShiftModifier, 150, 150},
        {Qt::Key_Equal, {}, 100, 100},       {Qt::Key_Plus, Qt::KeypadModifier, 50, 50},
        {Qt::Key_Plus, {}, 50, 50},          {Qt::Key_Space, {}, 0, 50},
        {Qt::Key_Minus, {}, 0, 100},         {Qt::Key_Space, {}, 100, 100},
        {Qt::Key_Minus, Qt::KeypadModifier, 150, 150}, {Qt::Key_Minus, {}, 250, 250},
        {Qt::Key_Minus, {}, 350, 350},       {Qt::Key_Minus, {}, 350, 350},
        {Qt::Key_Plus, {}, 250, 250},        {Qt::Key_Home, {}, 250, 250},
        {Qt::Key_Plus, Qt::ControlModifier, 250, 250},
    };
    int number = 0;
    for (const auto& step : steps) {
        ++number;
        QTest::keyClick(&window, Qt::Key(step.key), step.modifiers);
        EXPECT_EQ(c.timer->period(), step.period) << "step " << number;
        // Checked beside the timer's period because the two part while paused: the timer says 0
        // and this the speed to come.
        EXPECT_EQ(window.state().framePeriodMs, step.framePeriod) << "step " << number;
    }
}

// Before a recording is opened the keys do nothing, as the buttons beside them.
TEST_F(PlayerTest, KeysDoNothingBeforeAnOpening)
{
    PlayerWindow window({});
    const Controls c = controlsOf(window);
    // The speed keys are in the list too: a press of plus before an opening must not be
    // remembered, or the first recording would start faster than 350.
    for (const int key : {Qt::Key_Space, Qt::Key_Right, Qt::Key_Left, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Home,
                          Qt::Key_End, Qt::Key_Plus, Qt::Key_Minus}) {
        QTest::keyClick(&window, Qt::Key(key));
        EXPECT_EQ(c.timer->period(), 0) << key;
        EXPECT_EQ(window.state().frameIndex, 0) << key;
        EXPECT_EQ(window.state().framePeriodMs, 350) << key;
        EXPECT_EQ(c.label->text(), initialText) << key;
        EXPECT_EQ(c.control->按钮3->text(), pauseCaption) << key;
    }
}

// The frames are in the player's store once read: a jump reads the frame it reaches there and
// decodes it alone, however far it goes, even with the file gone.
TEST_F(PlayerKeysTest, AJumpDecodesOnlyTheFrameItReaches)
{
    PlayerWindow window({longRecording});
    const Controls c = controlsOf(window);
    onlyTicksByHand(c);
    ASSERT_EQ(framesRead(window), std::size_t(frameCount));
    // Removed once it is read, so any frame shown from here on can come only from the player's own
    // store.
    ASSERT_TRUE(std::filesystem::remove(longRecording));
    QTest::keyClick(&window, Qt::Key_Home);
    tick(window);
    ASSERT_EQ(shownNumber(window, c), 1);
    // The player decodes the next frame ahead of its tick. That decoding has to be over before the
    // count is taken, or it would be added to the one the jump causes.
    ASSERT_TRUE(test::waitFor([&] { return window.nextFrameReady(); }));
    const long long before = window.framesDecoded();
    QTest::keyClick(&window, Qt::Key_End);
    EXPECT_EQ(shownNumber(window, c), frameCount);
    // Exactly one more: the jump went over some 2600 frames without decoding those between. At the
    // last frame there is none after it to be made ready, so nothing else adds to the count.
    EXPECT_EQ(window.framesDecoded() - before, 1);
    QTest::keyClick(&window, Qt::Key_PageUp);
    EXPECT_EQ(shownNumber(window, c), frameCount - 1200);
}

// Writes an 80 MB recording of frame 1 and copies of a large frame; returns the number of copies.
std::uint64_t writeLongRecording(const std::string& path, const Bytes& first)
{
    // A pattern with sharp changes from pixel to pixel compresses badly as a JPEG, which makes
    // each frame large and lets fewer copies fill the file.
    QImage noise(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            noise.setPixelColor(x, y, QColor((x * 37 + y * 11) % 256, (x * 13 + y * 29) % 256, (x * y) % 256));
        }
    }
    const Bytes copy = packBlock(test::jpegOf(noise, false));
    // Rounded down, and counted in packed bytes: copies of 100,000 bytes each would give 800.
    // Frame 1 is not among them, so the recording has copies + 1 frames.
    const std::uint64_t copies = std::uint64_t(80e6) / copy.size();
    test::writeRecordingOfCopies(path, packBlock(first), copy, copies);
    return copies;
}

// Waits for the first frames of a long recording; false when the whole file was read by then.
bool firstFramesWhileReading(const PlayerWindow& window)
{
    // The second condition ends the wait when the reading finishes without a single frame, instead
    // of letting it run into the time limit.
    EXPECT_TRUE(test::waitFor([&] { return window.state().frameList.count() >= 1 || !window.reading(); }));
    return window.reading();
}

// While a long recording is still being read, the keys work on the frames read so far: End goes
// to the last of them, and once the reading is over to the very last frame.
TEST_F(PlayerTest, KeysWorkOnTheFramesReadSoFar)
{
    const std::string path = folder.file("long.zaq");
    const std::uint64_t copies = writeLongRecording(path, pictures[0]);
    PlayerWindow window({path});
    const Controls c = controlsOf(window);
    onlyTicksByHand(c);
    if (!firstFramesWhileReading(window)) {
        GTEST_SKIP() << "the whole file was read before a key could be pressed";
    }
    // The count goes on rising while the file is read, so it is taken right before the key whose
    // result is compared with it.
    const auto readSoFar = static_cast<int>(window.state().frameList.count());
    QTest::keyClick(&window, Qt::Key_End);
    EXPECT_EQ(window.state().frameIndex, readSoFar);
    EXPECT_EQ(c.label->text(), paused) << "not yet seen, so not yet playing: paused there";
    // Two minutes at most, for 80 MB on a slow or instrumented build.
    ASSERT_TRUE(test::waitFor([&] { return !window.reading(); }, 120000));
    QTest::keyClick(&window, Qt::Key_End);
    // The copies and the one frame in front of them. Having gone to an earlier last frame before
    // must not tie End to that number.
    EXPECT_EQ(window.state().frameIndex, int(copies + 1));
    QTest::keyClick(&window, Qt::Key_Home);
    tick(window);
    EXPECT_EQ(shownFrame(c), 1);
}

// A damaged recording too long to check before its first frame is shown keeps the whole frames
// read before the damage: they play to their end, then "播放完毕". (Checked before the first
// frame, it plays as nothing: see AnyFileOpensQuietlyAndPlaybackEndsAfterItsFrames.)
TEST_F(PlayerTest, ALongDamagedRecordingPlaysItsWholeFrames)
{
    const std::string path = folder.file("cut.zaq");
    const std::uint64_t copies = writeLongRecording(path, pictures[0]);
    // Cuts into the end of the file and so into the last copy. Of the copies + 1 frames the last
    // is no longer whole, which leaves `copies` of them.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1000);

    PlayerWindow window({path});
    const Controls c = controlsOf(window);
    onlyTicksByHand(c);
    if (!firstFramesWhileReading(window)) {
        GTEST_SKIP() << "the whole file was read before the first frame could be shown";
    }
    // Moves playback on to frame 1 while the rest is still being read, so that the damage is met
    // after the recording has begun to play.
    window.playbackTick();
    EXPECT_EQ(window.state().frameIndex, 1);
    ASSERT_TRUE(test::waitFor([&] { return !window.reading(); }, 120000));
    EXPECT_EQ(window.state().frameList.count(), copies) << "every whole frame stays";
    // The window was not shown, so End leaves it paused on the last whole frame. Continuing sets
    // the period again, and the next tick finds no further frame and ends.
    QTest::keyClick(&window, Qt::Key_End);
    EXPECT_EQ(window.state().frameIndex, int(copies));
    c.control->按钮3->click();  // continue
    tick(window);
    EXPECT_EQ(c.label->text(), finished);
}

// The unlinked files of this process in `folder`: where the player keeps frames it has read.
std::vector<std::uintmax_t> unlinkedFileSizes(const std::string& folder)
{
    std::vector<std::uintmax_t> sizes;
    // Linux lists a process's open files here as links. For a file that has been unlinked but is
    // still open the link's text ends in " (deleted)", which is how it can be found although no
    // folder names it.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Entries can go away while the list is walked, such as a file closed by another thread; a
        // link that cannot be read is passed over instead of throwing.
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        // The slash after the folder keeps out neighbours whose names merely begin the same, such
        // as "zaq2" for "zaq".
        if (!error && target.rfind(folder + "/", 0) == 0 && target.ends_with(" (deleted)")) {
            // Asked through the entry in /proc, which leads to the open file itself; the path in
            // the link's text no longer exists.
            sizes.push_back(std::filesystem::file_size(fd.path(), error));
        }
    }
    return sizes;
}

// The frames read are kept in an unlinked file of the cache folder, not in memory; where no such
// file can be made (the cache folder is a file) they are kept in memory, and play all the same.
TEST_F(PlayerTest, FramesAreKeptOnDiskAndPlayWithoutIt)
{
    // Used for two frames in a row, so the file's size can show whether both were stored or one of
    // them was left out.
    const Bytes large = test::jpegOf(test::solidPicture(640, 480, frameColours[2]), false);
    const std::string recording = write("large.zaq", test::recordingOf({pictures[0], large, large}));
    const std::string cache = folder.file("cache");
    // The variable belongs to the whole process, so its value is kept and put back for the tests
    // that run later.
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
    for (const bool usable : {true, false}) {
        std::filesystem::remove_all(cache);
        if (usable) {
            std::filesystem::create_directories(cache);
        } else {
            // A plain file under the cache folder's name: no folder can be made inside it, so the
            // player has to fall back to memory.
            ASSERT_TRUE(writeFileBytes(cache, Bytes{1}));
        }
        // Set before the window is made, since the player picks the place for its store when it
        // opens the recording.
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache));
        {
            PlayerWindow window({recording});
            const Controls c = controlsOf(window);
            ASSERT_EQ(framesRead(window), 3u) << usable;
            const std::vector<std::uintmax_t> stored = unlinkedFileSizes(cache + "/zaq");
            if (usable) {
                ASSERT_EQ(stored.size(), 1u);
                // Twice the packed large frame is the least that the last two frames need; frame 1
                // and any bookkeeping come on top, hence "at least".
                EXPECT_GE(stored.front(), 2 * packBlock(large).size()) << "every frame is in it";
            } else {
                EXPECT_TRUE(stored.empty());
            }
            for (int n = 1; n <= 3; ++n) {
                tick(window);
                // Played the same from disk and from memory: the bytes on the canvas are compared
                // in both rounds.
                EXPECT_EQ(c.canvas->picture(), n == 1 ? pictures[0] : large) << usable << " frame " << n;
            }
        }
        // Checked after the block has destroyed the window. An unlinked file takes up disk space
        // until its last descriptor is closed, so one left open would show here.
        EXPECT_TRUE(unlinkedFileSizes(cache + "/zaq").empty()) << "the file goes with the player";
    }
    qputenv("XDG_CACHE_HOME", cacheBefore);
}

}  // namespace
}  // namespace zaq
