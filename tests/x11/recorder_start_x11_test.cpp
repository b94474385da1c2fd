// zaqrec as a whole under Xvfb with openbox: its window's title, frame and place, the preview of
// the screen as it was before the window showed, and a clean end when the window is closed.
#include "tests/x11/x_server.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/x11/x_windows.h"

namespace zaq {
namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
const std::string kTitle = "ZAQ屏幕录像助手1.0";

// The desktop the recorder sees at start: four quadrants of distinct colours.
constexpr unsigned long kTopLeft = 0xC03020, kTopRight = 0x20C030, kBottomLeft = 0x3020C0,
                        kBottomRight = 0xE0E020;

Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

struct Placement {
    QRect client;  // in root coordinates
    int frameLeft = 0, frameRight = 0, frameTop = 0, frameBottom = 0;
    QRect outer() const
    {
        return client.adjusted(-frameLeft, -frameTop, frameRight, frameBottom);
    }
};

Placement placement(Display* display, Window window)
{
    Placement p;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    p.client = QRect(x, y, attributes.width, attributes.height);
    const auto extents = test::windowProperty(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (extents.size() == 4) {
        p.frameLeft = int(extents[0]);
        p.frameRight = int(extents[1]);
        p.frameTop = int(extents[2]);
        p.frameBottom = int(extents[3]);
    }
    return p;
}

bool centred(const QRect& outer)
{
    return outer.left() == (kScreenWidth - outer.width()) / 2 && outer.top() == (kScreenHeight - outer.height()) / 2;
}

// Paints the quadrants as the root window's background, which every later exposure keeps.
void paintDesktop(Display* display)
{
    const Window root = DefaultRootWindow(display);
    const Pixmap pixmap = XCreatePixmap(display, root, kScreenWidth, kScreenHeight, DefaultDepth(display, 0));
    const GC gc = XCreateGC(display, pixmap, 0, nullptr);
    const struct {
        int x, y;
        unsigned long colour;
    } quadrants[] = {{0, 0, kTopLeft}, {kScreenWidth / 2, 0, kTopRight}, {0, kScreenHeight / 2, kBottomLeft},
                     {kScreenWidth / 2, kScreenHeight / 2, kBottomRight}};
    for (const auto& q : quadrants) {
        XSetForeground(display, gc, q.colour);
        XFillRectangle(display, pixmap, gc, q.x, q.y, kScreenWidth / 2, kScreenHeight / 2);
    }
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XSync(display, False);
}

// Asks the window manager to close the window, as its close box does.
void closeWindow(Display* display, Window window)
{
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = atom(display, "_NET_CLOSE_WINDOW");
    close.xclient.format = 32;
    close.xclient.data.l[0] = CurrentTime;
    close.xclient.data.l[1] = 2;  // a pager or the user
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &close);
    XFlush(display);
}

QImage screenshot(Display* display)
{
    const test::RootPicture root = test::grabRoot(display);
    if (root.empty()) {
        return {};
    }
    return QImage(reinterpret_cast<const uchar*>(root.pixels.data()), root.width, root.height,
                  QImage::Format_RGB32).copy();
}

std::string hex(QRgb colour)
{
    char text[16];
    std::snprintf(text, sizeof text, "%06x", colour & 0xFFFFFFu);
    return text;
}

class RecorderStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        display = XOpenDisplay(server.display().c_str());
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(tempFolder.isValid());
    }

    void TearDown() override
    {
        if (recorder > 0) {
            kill(recorder, SIGKILL);
            waitpid(recorder, nullptr, 0);
        }
        if (display) {
            XCloseDisplay(display);
        }
    }

    void startRecorder()
    {
        const QByteArray tmpdir = QFile::encodeName(tempFolder.path());
        recorder = fork();
        if (recorder == 0) {
            setenv("TMPDIR", tmpdir.constData(), 1);
            // Its journal stays with the test: a left one would be recovered, with a box, at the next start.
            setenv("XDG_CACHE_HOME", tmpdir.constData(), 1);
            unsetenv("QT_QPA_PLATFORM");
            execl(ZAQREC_PATH, ZAQREC_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    // The exit status once the process has ended.
    std::optional<int> waitForExit()
    {
        int status = 0;
        std::optional<int> result;
        test::pollUntil([&] {
            if (waitpid(recorder, &status, WNOHANG) != recorder) {
                return false;
            }
            recorder = -1;
            result = status;
            return true;
        });
        return result;
    }

    // The recorder's one temporary file; empty when there is none or more than one.
    QString temporaryFile() const
    {
        const QStringList files = QDir(tempFolder.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files);
        return files.size() == 1 ? tempFolder.filePath(files.front()) : QString();
    }

    test::XServer server{kScreenWidth, kScreenHeight, 24, true};
    Display* display = nullptr;
    QTemporaryDir tempFolder;
    pid_t recorder = -1;
};

TEST_F(RecorderStart, ShowsItsCentredWindowWithThePreviewAndEndsCleanlyWhenClosed)
{
    paintDesktop(display);
    startRecorder();
    std::optional<Window> window;
    ASSERT_TRUE(test::pollUntil([&] { return (window = test::findWindowByName(display, kTitle)).has_value(); }))
        << "no window titled " << kTitle;

    // Fixed, and offered neither resizing nor maximising.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, *window, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(QSize(hints.min_width, hints.min_height), QSize(529, 212));
    EXPECT_EQ(QSize(hints.max_width, hints.max_height), QSize(529, 212));
    ASSERT_TRUE(test::pollUntil([&] {
        return !test::windowProperty(display, *window, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM).empty();
    }));
    const auto actions = test::windowProperty(display, *window, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM);
    const auto allowed = [&](const char* name) {
        return std::find(actions.begin(), actions.end(), atom(display, name)) != actions.end();
    };
    EXPECT_TRUE(allowed("_NET_WM_ACTION_MINIMIZE"));
    EXPECT_TRUE(allowed("_NET_WM_ACTION_CLOSE"));
    EXPECT_TRUE(allowed("_NET_WM_ACTION_MOVE"));
    EXPECT_FALSE(allowed("_NET_WM_ACTION_MAXIMIZE_HORZ"));
    EXPECT_FALSE(allowed("_NET_WM_ACTION_MAXIMIZE_VERT"));
    EXPECT_FALSE(allowed("_NET_WM_ACTION_RESIZE"));

    // The outer frame, as the window manager drew it, is centred on the screen.
    Placement placed;
    const bool wasCentred = test::pollUntil([&] {
        placed = placement(display, *window);
        return placed.client.size() == QSize(529, 212) && placed.frameTop > 0 && centred(placed.outer());
    });
    EXPECT_TRUE(wasCentred) << "client " << placed.client.x() << "," << placed.client.y() << " outer "
                            << placed.outer().x() << "," << placed.outer().y() << " "
                            << placed.outer().width() << "x" << placed.outer().height();

    // The preview: 1920 × 1080 drawn 298 × 168 from 19 pixels into the 336 × 168 canvas at the
    // client's corner; the rest in the window's background colour. Wait until it is painted.
    const QPoint canvas = placed.client.topLeft();
    QImage shot;
    const auto at = [&](int x, int y) { return shot.pixel(canvas + QPoint(x, y)) & 0xFFFFFFu; };
    // Wait until the window is painted: the desktop alone has no white or grey there.
    test::pollUntil([&] {
        shot = screenshot(display);
        return !shot.isNull() && at(287 + 12, 137 + 12) == 0xFFFFFF && at(287, 137 + 12) == 0x808080;
    });
    ASSERT_FALSE(shot.isNull());
    const QString shotPath = QStringLiteral(ZAQ_BINARY_DIR "/recorder_start_x11_test.png");
    EXPECT_TRUE(shot.save(shotPath)) << shotPath.toStdString();

    const QRgb background = at(336, 100);  // between the canvas and the group box
    for (int y : {0, 60, 120, 167}) {
        for (int x : {0, 9, 18, 317, 326, 335}) {
            EXPECT_EQ(hex(at(x, y)), hex(background)) << "canvas " << x << "," << y;
        }
    }
    const struct {
        int x, y;
        unsigned long colour;
    } spots[] = {{19, 0, kTopLeft},      {60, 40, kTopLeft},         {165, 80, kTopLeft},
                 {171, 0, kTopRight},    {316, 0, kTopRight},        {250, 40, kTopRight},
                 {19, 167, kBottomLeft}, {60, 130, kBottomLeft},     {171, 87, kBottomRight},
                 {250, 120, kBottomRight}, {316, 167, kBottomRight}};
    for (const auto& s : spots) {
        EXPECT_EQ(hex(at(s.x, s.y)), hex(s.colour)) << "canvas " << s.x << "," << s.y;
    }
    // The indicator lies over the preview: its white centre and grey frame edge show.
    EXPECT_EQ(hex(at(287 + 12, 137 + 12)), "ffffff");
    EXPECT_EQ(hex(at(287, 137 + 12)), "808080");

    // Closing the window (as the close box does) ends the program with 0.
    closeWindow(display, *window);
    const std::optional<int> status = waitForExit();
    ASSERT_TRUE(status.has_value()) << "still running after the close";
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The temporary file stays behind, private to the user.
    const QString left = temporaryFile();
    ASSERT_FALSE(left.isEmpty());
    struct stat info{};
    ASSERT_EQ(stat(QFile::encodeName(left).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(RecorderStart, ClosingWhileRecordingEndsAtOnceAndLeavesTheLastFrame)
{
    startRecorder();
    std::optional<Window> window;
    ASSERT_TRUE(test::pollUntil([&] { return (window = test::findWindowByName(display, kTitle)).has_value(); }));
    ASSERT_TRUE(test::pollUntil([&] { return !test::windowProperty(display, *window, "WM_STATE", atom(display, "WM_STATE")).empty(); }));

    // F2 starts recording wherever the keyboard focus is; a pause (F4) leaves the last frame in
    // the temporary file once a tick has run.
    const std::string recording = kTitle + "（录制中...）";
    const std::string paused = kTitle + "（已暂停）";
    const QString path = temporaryFile();
    ASSERT_FALSE(path.isEmpty());
    const auto lastFrame = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.read(2) : QByteArray();
    };
    const auto press = [&](const char* key, const std::string& title) {
        // Pressed again until it takes: the keys may be grabbed a moment after the window shows.
        return test::pollUntil([&] {
            if (test::windowTitle(display, *window) != title) {
                [[maybe_unused]] const int status = std::system((std::string("xdotool key ") + key).c_str());
            }
            return test::windowTitle(display, *window) == title;
        });
    };
    for (int attempt = 0; attempt < 10 && lastFrame() != QByteArray("\xFF\xD8", 2); ++attempt) {
        ASSERT_TRUE(press("F2", recording)) << "title " << test::windowTitle(display, *window);
        // Ticks come every 50 ms: give a few the time to run before the pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(press("F4", paused)) << "title " << test::windowTitle(display, *window);
        test::pollUntil([&] { return lastFrame() == QByteArray("\xFF\xD8", 2); }, std::chrono::seconds(3));
    }
    ASSERT_EQ(lastFrame(), QByteArray("\xFF\xD8", 2));
    // Emptied here, the file gets the last frame again when the window closes while recording.
    ASSERT_TRUE(QFile(path).resize(0));
    ASSERT_TRUE(press("F4", recording)) << "title " << test::windowTitle(display, *window);

    closeWindow(display, *window);
    const std::optional<int> status = waitForExit();
    ASSERT_TRUE(status.has_value()) << "still running after the close";
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(temporaryFile(), path);
    EXPECT_EQ(lastFrame(), QByteArray("\xFF\xD8", 2));
}

}  // namespace
}  // namespace zaq
