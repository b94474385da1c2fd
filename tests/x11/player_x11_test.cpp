// zaqplay as a whole under Xvfb with openbox: a recording named on the command line plays frame
// after frame, scaled to fit with grey around it, and stays on its last frame; the control window
// sits at the bottom right, hides on close and comes back on a double-click; closing the player
// window ends the program. Keys pressed on the player window pause, step, jump and replay.
#include "tests/x11/x_server.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "canvas/picture_canvas.h"
#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "tests/support/hostile_recordings.h"
#include "tests/support/test_data.h"
#include "tests/player/test_recordings.h"
#include "tests/support/qt_pictures.h"

// Xlib's macros (Bool, Status, ...) clash with Qt's headers: after them.
#include "tests/x11/x_windows.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace zaq {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;
const std::string playerTitle = "ZAQ录像文件播放器1.0 双击灰色部分或画面打开控制窗口";
const std::string controlTitle = "控制";

// Four frames of distinct colours, larger than the screen and squarer than it (4:3), so that
// they are scaled down and grey bars stay left and right.
constexpr int pictureWidth = 2400;
constexpr int pictureHeight = 1800;
const QColor frameColours[] = {QColor(230, 30, 30), QColor(30, 210, 60), QColor(40, 60, 235), QColor(240, 220, 20)};
const QColor grey(128, 128, 128);

bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Which frame a colour belongs to: 1 to 4, 0 for the grey background, -1 for anything else.
int frameOf(QColor colour)
{
    for (int i = 0; i < 4; ++i) {
        if (near(colour, frameColours[i])) {
            return i + 1;
        }
    }
    return near(colour, grey, 2) ? 0 : -1;
}

bool mapped(Display* display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The client area in root coordinates, and the outer rectangle with the window manager's frame.
struct Placement {
    QRect client;
    QRect outer;
};

Placement placementOf(Display* display, Window window)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    Placement p{QRect(x, y, attributes.width, attributes.height), {}};
    const auto extents = test::windowProperty(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    p.outer = extents.size() == 4 ? p.client.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]))
                                  : p.client;
    return p;
}

QColor pixelAt(Display* display, int x, int y)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        return {};
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return QColor(int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF));
}

QImage screenShot(Display* display)
{
    const test::RootPicture root = test::grabRoot(display);
    if (root.empty()) {
        return {};
    }
    return QImage(reinterpret_cast<const uchar*>(root.pixels.data()), root.width, root.height, QImage::Format_RGB32).copy();
}

// Asks the window manager to close a window, as its close box does.
void requestClose(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager or the like: obeyed at once
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

int run(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& part : command) {
        argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PlayerProgram {
public:
    // Starts zaqplay in `folder` with `argument` (none when empty), on the display the server set.
    // With `home`, that is its home folder.
    PlayerProgram(const std::string& folder, const std::string& argument, const std::string& home = "")
    {
        pid_ = fork();
        if (pid_ == 0) {
            unsetenv("QT_QPA_PLATFORM");
            if (!home.empty()) {
                setenv("HOME", home.c_str(), 1);
                unsetenv("XDG_CONFIG_HOME");
            }
            if (chdir(folder.c_str()) != 0) {
                _exit(126);
            }
            if (argument.empty()) {
                execl(ZAQPLAY_PATH, ZAQPLAY_PATH, static_cast<char*>(nullptr));
            } else {
                execl(ZAQPLAY_PATH, ZAQPLAY_PATH, argument.c_str(), static_cast<char*>(nullptr));
            }
            _exit(127);
        }
    }
    ~PlayerProgram()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PlayerProgram(const PlayerProgram&) = delete;
    PlayerProgram& operator=(const PlayerProgram&) = delete;

    bool running()
    {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ > 0;
    }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits until the player window and its control window are both mapped, and names them.
bool bothWindowsShow(Display* display, std::optional<Window>& playerWindow, std::optional<Window>& controlWindow)
{
    return test::pollUntil([&] {
        playerWindow = test::findWindowByName(display, playerTitle);
        controlWindow = test::findWindowByName(display, controlTitle);
        return playerWindow && controlWindow && mapped(display, *playerWindow) && mapped(display, *controlWindow);
    });
}

TEST(PlayerProgram, PlaysACommandLineRecordingAndEndsWhenItsWindowCloses)
{
    test::XServer server(screenWidth, screenHeight, 24, true);
    ASSERT_TRUE(server.running());
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);

    test::TemporaryFolder folder;
    std::vector<Bytes> pictures;
    for (const QColor& colour : frameColours) {
        pictures.push_back(test::jpegOf(test::solidPicture(pictureWidth, pictureHeight, colour), false));
    }
    ASSERT_TRUE(writeFileBytes(folder.file("frames.zaq"), test::recordingOf(pictures)));

    // A relative name from a terminal in another folder than the program's.
    PlayerProgram player(folder.path().string(), "frames.zaq");
    std::optional<Window> playerWindow, controlWindow;
    ASSERT_TRUE(bothWindowsShow(display, playerWindow, controlWindow)) << "both windows show";

    // The canvas fills the maximised client area; the frames go centred into it inside the border.
    const QRect client = placementOf(display, *playerWindow).client;
    const QRect drawn = fitCentred(client.width() - 2, client.height() - 2, pictureWidth, pictureHeight)
                            .translated(client.topLeft() + QPoint(1, 1));
    const QPoint centre = drawn.center();

    // The frames in the order of the recording, up to the last. The poller samples a pixel, so on
    // a loaded machine it may sleep through a whole 350 ms frame: it checks that no frame comes
    // back or out of turn, and names those it did not catch (the in-process playback tests see
    // each frame handed to the canvas).
    std::vector<int> order;
    const bool sawLast = test::pollUntil(
        [&] {
            const int frame = frameOf(pixelAt(display, centre.x(), centre.y()));
            if (frame > 0 && (order.empty() || order.back() != frame)) {
                order.push_back(frame);
            }
            return !order.empty() && order.back() == 4;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(sawLast);
    for (std::size_t i = 1; i < order.size(); ++i) {
        EXPECT_GT(order[i], order[i - 1]) << "frame " << order[i] << " seen after frame " << order[i - 1];
    }
    for (int frame = 1; frame < 4; ++frame) {
        if (std::find(order.begin(), order.end(), frame) == order.end()) {
            std::printf("frame %d was not caught by the poller\n", frame);
        }
    }

    // It stays on the last frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const QImage shot = screenShot(display);
    ASSERT_FALSE(shot.isNull());
    shot.save(QStringLiteral(ZAQ_BINARY_DIR "/tests/x11/player_x11_test.png"));
    EXPECT_EQ(frameOf(shot.pixelColor(centre)), 4);

    // Scaled down to fit the height, centred, grey left and right of it, the border around.
    ASSERT_EQ(drawn.height(), client.height() - 2);
    ASSERT_LT(drawn.width(), client.width() - 2);
    const int middle = drawn.center().y();
    for (const QPoint inside : {drawn.topLeft() + QPoint(2, 2), drawn.bottomRight() - QPoint(2, 2),
                                QPoint(drawn.left() + 2, middle), QPoint(drawn.right() - 2, middle)}) {
        EXPECT_EQ(frameOf(shot.pixelColor(inside)), 4) << inside.x() << "," << inside.y();
    }
    for (const QPoint outside : {QPoint(drawn.left() - 3, middle), QPoint(drawn.right() + 3, middle),
                                 QPoint(client.left() + 3, client.top() + 3), QPoint(client.right() - 3, client.bottom() - 3)}) {
        EXPECT_EQ(frameOf(shot.pixelColor(outside)), 0) << outside.x() << "," << outside.y();
    }
    EXPECT_NE(frameOf(shot.pixelColor(client.topLeft())), 0) << "the border is not grey";

    // A command-line opening hides the status label: nothing orange at the top right.
    int orange = 0;
    for (int y = client.top(); y < client.top() + 28; ++y) {
        for (int x = client.right() - 281; x <= client.right(); ++x) {
            orange += near(shot.pixelColor(x, y), QColor(255, 128, 0), 60);
        }
    }
    EXPECT_EQ(orange, 0);

    // The player window is maximised; the control window is its tool window at the bottom right.
    const auto states = test::windowProperty(display, *playerWindow, "_NET_WM_STATE", XA_ATOM);
    for (const char* state : {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}) {
        EXPECT_NE(std::find(states.begin(), states.end(), XInternAtom(display, state, False)), states.end()) << state;
    }
    Window owner = None;
    EXPECT_TRUE(XGetTransientForHint(display, *controlWindow, &owner));
    EXPECT_EQ(owner, *playerWindow);
    auto controlInFront = [&] {
        const auto stack = test::windowProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        const auto player = std::find(stack.begin(), stack.end(), *playerWindow);
        const auto control = std::find(stack.begin(), stack.end(), *controlWindow);
        return player != stack.end() && control != stack.end() && control > player;
    };
    EXPECT_TRUE(controlInFront());
    const QRect control = placementOf(display, *controlWindow).outer;
    EXPECT_EQ(control.topLeft(), QPoint(1686, 970));
    EXPECT_EQ(control.size(), QSize(214, 60));

    // Closing the control window hides it; a double-click on the canvas brings it back in place.
    requestClose(display, *controlWindow);
    ASSERT_TRUE(test::pollUntil([&] { return !mapped(display, *controlWindow); }));
    EXPECT_TRUE(player.running());
    const std::string x = std::to_string(client.left() + 40);
    const std::string y = std::to_string(client.top() + client.height() / 2);
    EXPECT_EQ(run({"xdotool", "mousemove", x, y, "click", "--repeat", "2", "--delay", "80", "1"}), 0);
    ASSERT_TRUE(test::pollUntil([&] { return mapped(display, *controlWindow); }));
    ASSERT_TRUE(test::pollUntil([&] { return placementOf(display, *controlWindow).outer == control; }, std::chrono::seconds(5)))
        << "back where it was";
    EXPECT_TRUE(test::pollUntil([&] { return controlInFront(); }, std::chrono::seconds(5)));

    // A click on the player window raises it, and its control window stays in front of it.
    EXPECT_EQ(run({"xdotool", "click", "1"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(controlInFront());

    // Closing the player window ends the program with exit code 0.
    requestClose(display, *playerWindow);
    ASSERT_TRUE(test::pollUntil([&] { return !player.running(); }));
    EXPECT_TRUE(WIFEXITED(player.status()));
    EXPECT_EQ(WEXITSTATUS(player.status()), 0);
    XCloseDisplay(display);
}

// A recording of several hundred megabytes is read while it plays: the windows come up at once,
// frame 1 shows at the first tick and the frames after it follow; closing the player window ends
// the program whatever is still being read.
TEST(PlayerProgram, ALongRecordingPlaysAsItIsRead)
{
    test::XServer server(screenWidth, screenHeight, 24, true);
    ASSERT_TRUE(server.running());
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);

    // Frame 1 red, then copies of a green frame: 400 MB, written in pieces. Noise keeps the
    // frames as large as screen frames are, rather than a few kilobytes of flat colour.
    test::TemporaryFolder folder;
    const auto frameOfColour = [](const QColor& colour) {
        QImage picture = test::solidPicture(pictureWidth, pictureHeight, colour);
        for (int y = 0; y < picture.height(); y += 2) {
            for (int x = (y / 2) % 2; x < picture.width(); x += 7) {
                picture.setPixelColor(x, y, colour.darker(100 + (x * 31 + y * 17) % 13));
            }
        }
        return packBlock(test::jpegOf(picture, false));
    };
    const Bytes first = frameOfColour(frameColours[0]);
    const Bytes next = frameOfColour(frameColours[1]);
    const std::uint64_t copies = std::uint64_t(400e6) / next.size();
    const std::string path = folder.file("long.zaq");
    test::writeRecordingOfCopies(path, first, next, copies);

    const auto start = Clock::now();
    PlayerProgram player(folder.path().string(), "long.zaq");
    std::optional<Window> playerWindow, controlWindow;
    ASSERT_TRUE(bothWindowsShow(display, playerWindow, controlWindow));
    const auto shown = Clock::now();
    const QRect client = placementOf(display, *playerWindow).client;
    const QPoint centre = fitCentred(client.width() - 2, client.height() - 2, pictureWidth, pictureHeight)
                              .translated(client.topLeft() + QPoint(1, 1))
                              .center();

    std::vector<int> order;
    std::optional<Clock::time_point> firstFrameSeen;
    ASSERT_TRUE(test::pollUntil(
        [&] {
            const int frame = frameOf(pixelAt(display, centre.x(), centre.y()));
            if (frame > 0 && (order.empty() || order.back() != frame)) {
                order.push_back(frame);
                firstFrameSeen = firstFrameSeen.value_or(Clock::now());
            }
            return !order.empty() && order.back() == 2;
        },
        std::chrono::seconds(30)))
        << "playback goes on past frame 1";
    const auto ms = [&](Clock::time_point t) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
    };
    std::printf("%llu frames, %.0f MB: windows up after %lld ms, the first picture seen after %lld ms\n",
                static_cast<unsigned long long>(copies + 1), double(std::filesystem::file_size(path)) / 1e6,
                ms(shown), ms(*firstFrameSeen));
    // The window is up before the first tick, unless the machine is very busy.
    if (order.front() != 1) {
        std::printf("the window showed after frame 1 had gone\n");
    }
    EXPECT_LE(order.front(), 2);
    EXPECT_EQ(order.back(), 2);

    requestClose(display, *playerWindow);
    ASSERT_TRUE(test::pollUntil([&] { return !player.running(); }));
    EXPECT_TRUE(WIFEXITED(player.status()));
    EXPECT_EQ(WEXITSTATUS(player.status()), 0);
    XCloseDisplay(display);
}

// The keys on the player's window, pressed as a user does (the window clicked first, so that it has
// the keyboard): Space pauses, Right and Left step one frame, End shows the last frame, Home
// plays again from the first. The first frame is seen before any other.
TEST(PlayerProgram, KeysPauseStepAndJump)
{
    test::XServer server(screenWidth, screenHeight, 24, true);
    ASSERT_TRUE(server.running());
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);

    // Frame 1 magenta, the last one white, those between in turn the four frame colours: each
    // frame differs from the one before, so a paused picture is one that stays.
    constexpr int frames = 402;
    const QColor firstColour(230, 40, 230);
    const QColor lastColour(250, 250, 250);
    const auto colourOf = [&](int frame) {
        return frame == 1 ? firstColour : frame == frames ? lastColour : frameColours[(frame - 2) % 4];
    };
    std::vector<Bytes> pictures;
    for (int frame = 1; frame <= frames; ++frame) {
        pictures.push_back(test::jpegOf(test::solidPicture(320, 240, colourOf(frame)), false));
    }
    test::TemporaryFolder folder;
    ASSERT_TRUE(writeFileBytes(folder.file("keys.zaq"), test::recordingOf(pictures)));

    PlayerProgram player(folder.path().string(), "keys.zaq");
    std::optional<Window> playerWindow, controlWindow;
    ASSERT_TRUE(bothWindowsShow(display, playerWindow, controlWindow));
    const QRect client = placementOf(display, *playerWindow).client;
    const QPoint centre = client.center();
    const auto colourNow = [&] { return pixelAt(display, centre.x(), centre.y()); };
    const auto showing = [&](const QColor& colour) {
        return test::pollUntil([&] { return near(colourNow(), colour); }, std::chrono::seconds(30));
    };
    // Which frame colour a pixel is: the index into colourOf's frames 1, 2, 3, 4, 5, or 0.
    const auto frameLike = [&](const QColor& colour) {
        for (int frame = 1; frame <= 5; ++frame) {
            if (near(colour, colourOf(frame))) {
                return frame;
            }
        }
        return 0;
    };

    // The grey canvas, then frame 1 before any other.
    int firstSeen = 0;
    ASSERT_TRUE(test::pollUntil([&] { return (firstSeen = frameLike(colourNow())) != 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(firstSeen, 1) << "the first frame was not seen";

    const auto key = [&](const char* name) { return run({"xdotool", "key", name}); };
    ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(client.left() + 40), std::to_string(centre.y()), "click", "1"}), 0);
    ASSERT_EQ(key("space"), 0);
    // Paused: the picture stays (playing, every frame differs from the one before).
    int paused = 0;
    ASSERT_TRUE(test::pollUntil(
        [&] {
            paused = frameLike(colourNow());
            for (int look = 0; look < 12 && paused != 0; ++look) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (frameLike(colourNow()) != paused) {
                    return false;
                }
            }
            return paused != 0;
        },
        std::chrono::seconds(60)))
        << "Space did not pause";
    // Frame numbers from here on are those with the colour seen (2 to 5 stand for their turn).
    const auto after = [](int frame) { return frame == 5 ? 2 : frame + 1; };
    ASSERT_EQ(key("Right"), 0);
    EXPECT_TRUE(showing(colourOf(after(paused)))) << "Right did not step on";
    ASSERT_EQ(key("Right"), 0);
    EXPECT_TRUE(showing(colourOf(after(after(paused))))) << "Right did not step on again";
    ASSERT_EQ(key("Left"), 0);
    EXPECT_TRUE(showing(colourOf(after(paused)))) << "Left did not step back";

    ASSERT_EQ(key("End"), 0);
    ASSERT_TRUE(showing(lastColour)) << "End did not show the last frame";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const QImage shot = screenShot(display);
    shot.save(QStringLiteral(ZAQ_BINARY_DIR "/tests/x11/player_keys_x11_test.png"));
    EXPECT_TRUE(near(shot.pixelColor(centre), lastColour)) << "paused on the last frame";
    ASSERT_EQ(key("Left"), 0);
    EXPECT_TRUE(showing(colourOf(frames - 1))) << "Left did not step back from the last frame";

    // Home plays from the first frame again, and playback goes on after it.
    ASSERT_EQ(key("Home"), 0);
    EXPECT_TRUE(showing(firstColour)) << "Home did not replay";
    EXPECT_TRUE(showing(colourOf(2))) << "playback did not go on after Home";

    requestClose(display, *playerWindow);
    ASSERT_TRUE(test::pollUntil([&] { return !player.running(); }));
    EXPECT_EQ(WEXITSTATUS(player.status()), 0);
    XCloseDisplay(display);
}

// Mapped windows that no window manager frames: menus, tool tips and popups such as a completion list.
int mappedPopups(Display* display)
{
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    int popups = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect &&
                attributes.map_state == IsViewable) {
                ++popups;
            }
        }
        XFree(children);
    }
    return popups;
}

// The open dialog starts in the home folder (no videos folder there); a name typed with its
// completion list open and confirmed with Return opens the recording, and the list goes with the
// dialog: it used to stay over the picture and take the next click (a click on 重播 was lost).
TEST(PlayerProgram, TheOpenDialogsCompletionGoesWithIt)
{
    test::XServer server(screenWidth, screenHeight, 24, true);
    ASSERT_TRUE(server.running());
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);

    test::TemporaryFolder home;
    std::vector<Bytes> pictures;
    for (const QColor& colour : frameColours) {
        pictures.push_back(test::jpegOf(test::solidPicture(320, 240, colour), false));
    }
    ASSERT_TRUE(writeFileBytes(home.file("frames.zaq"), test::recordingOf(pictures)));
    ASSERT_TRUE(writeFileBytes(home.file("frames-copy.zaq"), test::recordingOf(pictures)));

    PlayerProgram player("/", "", home.path().string());
    std::optional<Window> playerWindow, controlWindow;
    ASSERT_TRUE(bothWindowsShow(display, playerWindow, controlWindow));
    const QRect client = placementOf(display, *playerWindow).client;
    const QPoint centre = client.center();
    const QRect buttons = placementOf(display, *controlWindow).client;
    const auto clickAt = [&](QPoint at) {
        return run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    };
    const QPoint replay = buttons.topLeft() + QPoint(8 + 24, 8 + 12);
    const QPoint open = buttons.topLeft() + QPoint(56 + 24, 8 + 12);

    // The window manager keeps windows of that kind of its own.
    const int popupsBefore = mappedPopups(display);
    ASSERT_EQ(clickAt(open), 0);
    std::optional<Window> dialog;
    ASSERT_TRUE(test::pollUntil([&] {
        for (const Window w : test::managedWindows(display)) {
            if (w != *playerWindow && w != *controlWindow && mapped(display, w)) {
                dialog = w;
            }
        }
        return dialog.has_value();
    })) << "the open dialog shows";
    // Typing goes where the keyboard focus is: into the dialog once it has it.
    ASSERT_TRUE(test::pollUntil([&] {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        while (focus != None && focus != PointerRoot && focus != *dialog) {
            Window root = None, parent = None, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, focus, &root, &parent, &children, &count)) {
                return false;
            }
            XFree(children);
            focus = parent == root ? None : parent;
        }
        return focus == *dialog;
    })) << "the dialog has the keyboard focus";
    EXPECT_EQ(run({"xdotool", "type", "--delay", "60", "fram"}), 0);
    ASSERT_TRUE(test::pollUntil([&] { return mappedPopups(display) > popupsBefore; }, std::chrono::seconds(30)))
        << "the completion list shows";
    EXPECT_EQ(run({"xdotool", "type", "--delay", "60", "es.zaq"}), 0);
    EXPECT_EQ(run({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(test::pollUntil([&] { return !mapped(display, *dialog); })) << "the dialog closes";

    // The recording plays to its last frame; nothing is left over the picture.
    ASSERT_TRUE(test::pollUntil([&] { return frameOf(pixelAt(display, centre.x(), centre.y())) == 4; },
                                std::chrono::seconds(30)));
    const QImage shot = screenShot(display);
    shot.save(QStringLiteral(ZAQ_BINARY_DIR "/tests/x11/player_open_dialog_x11_test.png"));
    EXPECT_EQ(mappedPopups(display), popupsBefore);
    // The first click on 重播 replays: an earlier frame shows again (the poller may sleep through
    // frame 1 itself on a loaded machine).
    ASSERT_EQ(clickAt(replay), 0);
    EXPECT_TRUE(test::pollUntil([&] { return frameOf(pixelAt(display, centre.x(), centre.y())) < 4; },
                                std::chrono::seconds(30)))
        << "the click on 重播 was lost";
    XCloseDisplay(display);
}

}  // namespace
}  // namespace zaq
