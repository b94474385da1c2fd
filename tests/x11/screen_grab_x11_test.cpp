// The X11 screen grab against a private Xvfb: header fields, pixels at known places, 16- and
// 24-bit servers, MIT-SHM and the plain read, the primary monitor, failures that must not be fatal,
// and telling a still screen from the server's damage reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/screen_grab.h"
#include "tests/support/pictures.h"
#include "tests/x11/x_server.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

namespace zaq {
namespace {

using test::u16At;
using test::u32At;
using test::XServer;

// Colours that 5- and 6-bit channels hold exactly, so that 16- and 24-bit servers show the same.
// The mixed one checks the scaling of short channels: 16 → 0x84, 32 → 0x82, 4 → 0x21.
constexpr std::uint32_t kMixed = 0x848221;
constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kBlack = 0;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Draws on the root window of the test server, in 0xRRGGBB colours.
class Painter {
public:
    explicit Painter(const std::string& name) : display_(XOpenDisplay(name.c_str()))
    {
        if (display_) {
            root_ = DefaultRootWindow(display_.get());
            gc_ = DefaultGC(display_.get(), DefaultScreen(display_.get()));
        }
    }
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_.get(); }
    Window root() const { return root_; }

    void fill(int x, int y, int width, int height, std::uint32_t rgb)
    {
        XSetForeground(display_.get(), gc_, pixel(rgb));
        XFillRectangle(display_.get(), root_, gc_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_.get(), False);
    }

private:
    unsigned long pixel(std::uint32_t rgb) const
    {
        const Visual* visual = DefaultVisual(display_.get(), DefaultScreen(display_.get()));
        return channel(rgb >> 16, visual->red_mask) | channel(rgb >> 8, visual->green_mask) | channel(rgb, visual->blue_mask);
    }
    static unsigned long channel(std::uint32_t value8, unsigned long mask)
    {
        const int bits = std::popcount(mask);
        return ((value8 & 0xFF) >> (8 - bits)) << std::countr_zero(mask);
    }

    std::unique_ptr<Display, DisplayCloser> display_;
    Window root_ = 0;
    GC gc_ = nullptr;
};

// The picture the painter's calls leave, kept alongside for comparison.
struct Picture {
    int width, height;
    std::vector<std::uint32_t> pixels;

    void fill(int x, int y, int w, int h, std::uint32_t rgb)
    {
        for (int row = y; row < y + h; ++row) {
            std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(row) * width + x, w, rgb);
        }
    }
    Picture crop(int x, int y, int w, int h) const
    {
        Picture part{w, h, {}};
        for (int row = y; row < y + h; ++row) {
            const auto start = pixels.begin() + static_cast<std::ptrdiff_t>(row) * width + x;
            part.pixels.insert(part.pixels.end(), start, start + w);
        }
        return part;
    }
};

// Paints a background, the four corner pixels and a small block, on the server and in `picture`.
Picture paintPattern(Painter& painter, int width, int height)
{
    Picture picture{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    const auto paint = [&](int x, int y, int w, int h, std::uint32_t rgb) {
        painter.fill(x, y, w, h, rgb);
        picture.fill(x, y, w, h, rgb);
    };
    paint(0, 0, width, height, kMixed);
    paint(0, 0, 1, 1, kRed);
    paint(width - 1, 0, 1, 1, kGreen);
    paint(0, height - 1, 1, 1, kBlue);
    paint(width - 1, height - 1, 1, 1, kWhite);
    paint(100, 200, 10, 5, kBlack);
    return picture;
}

const X11ReadMethod kMethods[] = {X11ReadMethod::Auto, X11ReadMethod::PlainRead};

std::string methodName(X11ReadMethod method)
{
    return method == X11ReadMethod::Auto ? "shared memory" : "plain read";
}

struct ScreenCase {
    int width, height, depth;
    std::uint32_t rowLength, fileSize;
};

void PrintTo(const ScreenCase& c, std::ostream* out)
{
    *out << c.width << "x" << c.height << "x" << c.depth;
}

class ScreenSizes : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenSizes, GivesTheBottomUp24BitBmpOfTheScreen)
{
    const ScreenCase c = GetParam();
    XServer server(c.width, c.height, c.depth);
    ASSERT_TRUE(server.running());
    Painter painter(server.display());
    ASSERT_TRUE(painter.ok());
    const Picture picture = paintPattern(painter, c.width, c.height);
    const Bytes expected = bmp24Of(makeScreenImage(c.width, c.height, picture.pixels));

    for (const X11ReadMethod method : kMethods) {
        SCOPED_TRACE(methodName(method));
        const auto backend = makeX11ScreenGrab(server.display().c_str(), method);
        const Bytes bmp = bmp24Of(backend->grab());
        ASSERT_EQ(bmp.size(), c.fileSize);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(u32At(bmp, 2), c.fileSize);
        EXPECT_EQ(u32At(bmp, 6), 0u);
        EXPECT_EQ(u32At(bmp, 10), 54u);
        EXPECT_EQ(u32At(bmp, 14), 40u);
        EXPECT_EQ(u32At(bmp, 18), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(u32At(bmp, 22), static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(u16At(bmp, 26), 1u);
        EXPECT_EQ(u16At(bmp, 28), 24u);
        EXPECT_EQ(u32At(bmp, 30), 0u);
        EXPECT_EQ(u32At(bmp, 34), c.rowLength * c.height);
        for (std::size_t field = 38; field < 54; field += 4) {
            EXPECT_EQ(u32At(bmp, field), 0u) << "field at " << field;
        }
        // The top-left pixel (red) is the first of the last stored row; the bottom-left (blue) the
        // first of the first row.
        const std::size_t lastRow = 54 + std::size_t{c.rowLength} * (c.height - 1);
        EXPECT_EQ(Bytes(bmp.begin() + lastRow, bmp.begin() + lastRow + 3), (Bytes{0x00, 0x00, 0xFF}));
        EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.begin() + 57), (Bytes{0xFF, 0x00, 0x00}));
        // Everything else, padding included, byte for byte.
        EXPECT_TRUE(bmp == expected) << "the picture differs from the painted pattern";
    }
}

INSTANTIATE_TEST_SUITE_P(Grab, ScreenSizes,
                         testing::Values(ScreenCase{1366, 768, 24, 4100, 3148854},  // 2 padding bytes a row
                                         ScreenCase{1920, 1080, 24, 5760, 6220854},
                                         ScreenCase{1366, 768, 16, 4100, 3148854}));  // 5-6-5 bits

// A RandR monitor defined by the test client, removed again when the object goes.
class Monitor {
public:
    Monitor(Painter& painter, const std::string& name, int x, int y, int width, int height, bool primary)
        : painter_(painter), name_(XInternAtom(painter.display(), name.c_str(), False))
    {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(painter.display(), 0);
        monitor->name = name_;
        monitor->primary = primary;
        monitor->automatic = False;
        monitor->x = x;
        monitor->y = y;
        monitor->width = width;
        monitor->height = height;
        monitor->mwidth = width / 4;
        monitor->mheight = height / 4;
        XRRSetMonitor(painter.display(), painter.root(), monitor);
        XRRFreeMonitors(monitor);
        XSync(painter.display(), False);
    }
    ~Monitor()
    {
        XRRDeleteMonitor(painter_.display(), painter_.root(), name_);
        XSync(painter_.display(), False);
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

private:
    Painter& painter_;
    Atom name_;
};

TEST(X11ScreenGrab, TakesThePrimaryMonitorAsItChanges)
{
    XServer server(1600, 600, 24);
    ASSERT_TRUE(server.running());
    Painter painter(server.display());
    ASSERT_TRUE(painter.ok());
    const Picture screen = paintPattern(painter, 1600, 600);

    struct Layout {
        int x, y, width, height;   // the primary monitor as set
        int cx, cy, cw, ch;        // what is grabbed: within the root window
    };
    const Layout layouts[] = {
        {800, 0, 640, 480, 800, 0, 640, 480},
        {1, 100, 321, 240, 1, 100, 321, 240},     // another size: a new shared segment
        {1500, 500, 400, 300, 1500, 500, 100, 100},  // reaching beyond the screen: cut to it
    };
    for (const X11ReadMethod method : kMethods) {
        SCOPED_TRACE(methodName(method));
        const auto backend = makeX11ScreenGrab(server.display().c_str(), method);
        // Xvfb's own monitor is not primary: the first (and only) monitor is the whole screen.
        EXPECT_TRUE(bmp24Of(backend->grab()) == bmp24Of(makeScreenImage(1600, 600, screen.pixels)));
        int number = 0;
        for (const Layout& l : layouts) {
            SCOPED_TRACE(testing::Message() << "monitor at " << l.x << "," << l.y);
            // Xvfb refuses new geometry for an existing monitor name, so each layout has its own.
            const Monitor monitor(painter, "SIDE" + std::to_string(number++), l.x, l.y, l.width, l.height, true);
            const Picture part = screen.crop(l.cx, l.cy, l.cw, l.ch);
            EXPECT_TRUE(bmp24Of(backend->grab()) == bmp24Of(makeScreenImage(part.width, part.height, part.pixels)));
        }
        // With no primary monitor the first listed is taken: Xvfb lists those of clients before
        // its own.
        {
            const Monitor monitor(painter, "OTHER", 10, 20, 30, 40, false);
            const Picture part = screen.crop(10, 20, 30, 40);
            EXPECT_TRUE(bmp24Of(backend->grab()) == bmp24Of(makeScreenImage(part.width, part.height, part.pixels)));
        }
    }
}

// Shared memory segments this process created, from /proc/sysvipc/shm: their mode bits.
std::vector<unsigned> ownSegmentModes()
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // column titles
    std::vector<unsigned> modes;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, id = 0, size = 0, creator = 0;
        std::string perms;
        fields >> key >> id >> perms >> size >> creator;
        if (creator == getpid()) {
            modes.push_back(static_cast<unsigned>(std::stoul(perms, nullptr, 8)));
        }
    }
    return modes;
}

TEST(X11ScreenGrab, SharedSegmentIsPrivateAndRemovedOnceAttached)
{
    constexpr unsigned kRemovalPending = 01000;  // SHM_DEST
    XServer server(320, 200, 24);
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(ownSegmentModes().empty());
    {
        const auto backend = makeX11ScreenGrab(server.display().c_str());
        ASSERT_FALSE(backend->grab().empty());
        ASSERT_FALSE(backend->grab().empty());
        const std::vector<unsigned> modes = ownSegmentModes();
        ASSERT_EQ(modes.size(), 1u) << "one segment, kept from grab to grab";
        EXPECT_EQ(modes[0] & 0777, 0600u);
        EXPECT_NE(modes[0] & kRemovalPending, 0u) << "the id should be gone once the server attached it";
    }
    EXPECT_TRUE(ownSegmentModes().empty());
}

// A grab lends its segment: later grabs while it is held take other segments and never touch its
// pixels, a released segment is taken again, and a grab held past the backend's end stays readable.
TEST(X11ScreenGrab, HeldGrabsKeepTheirPixels)
{
    XServer server(320, 200, 24);
    ASSERT_TRUE(server.running());
    Painter painter(server.display());
    ASSERT_TRUE(painter.ok());
    ScreenImage first, second;
    {
        const auto backend = makeX11ScreenGrab(server.display().c_str());
        painter.fill(0, 0, 320, 200, kRed);
        first = backend->grab();
        painter.fill(0, 0, 320, 200, kGreen);
        second = backend->grab();
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        EXPECT_NE(first.pixels, second.pixels);
        EXPECT_EQ(ownSegmentModes().size(), 2u);
        const Bytes red = bmp24Of(makeScreenImage(320, 200, std::vector<std::uint32_t>(320 * 200, kRed)));
        EXPECT_TRUE(bmp24Of(first) == red);

        const std::uint8_t* released = second.pixels.get();
        second = {};
        painter.fill(0, 0, 320, 200, kBlue);
        const ScreenImage third = backend->grab();
        EXPECT_EQ(third.pixels.get(), released) << "the released segment is taken again";
        EXPECT_EQ(ownSegmentModes().size(), 2u);
        EXPECT_TRUE(bmp24Of(first) == red);
    }
    // The backend has gone; the held grab's segment with it only when the grab goes.
    EXPECT_EQ(first.row(199)[2], 0xFF);
    EXPECT_EQ(ownSegmentModes().size(), 1u);
    first = {};
    EXPECT_TRUE(ownSegmentModes().empty());
}

// A still screen needs no new grab; drawing in one small window of another client is seen, by
// whichever grab came before it, also when another grab has come since.
TEST(X11ScreenGrab, TellsAStillScreenFromDamageReports)
{
    XServer server(320, 200, 24);
    ASSERT_TRUE(server.running());
    Painter painter(server.display());
    ASSERT_TRUE(painter.ok());
    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XDamageQueryExtension(painter.display(), &eventBase, &errorBase)) << "Xvfb offers DAMAGE";
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    const Window small = XCreateWindow(painter.display(), painter.root(), 150, 90, 3, 2, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(painter.display(), small);
    painter.fill(0, 0, 320, 200, kBlue);

    std::uint32_t drawn = kBlack;
    for (const X11ReadMethod method : kMethods) {
        SCOPED_TRACE(methodName(method));
        drawn = drawn == kWhite ? kGreen : kWhite;
        const auto backend = makeX11ScreenGrab(server.display().c_str(), method);
        const ScreenImage before = backend->grab();
        ASSERT_FALSE(before.empty());
        EXPECT_FALSE(backend->unchangedSince(ScreenImage{})) << "no grab to be like";
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(backend->unchangedSince(before)) << "still, ask " << i;

        GC gc = XCreateGC(painter.display(), small, 0, nullptr);
        XSetForeground(painter.display(), gc, drawn);  // the 24-bit visual's pixel is 0xRRGGBB
        XFillRectangle(painter.display(), small, gc, 2, 1, 1, 1);  // one pixel, at 152, 91
        XFreeGC(painter.display(), gc);
        XSync(painter.display(), False);
        EXPECT_FALSE(backend->unchangedSince(before));
        const ScreenImage after = backend->grab();
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(u32At(ByteView(after.row(91), 4 * 320), 4 * 152) & 0xFFFFFF, drawn);
        EXPECT_FALSE(samePixels(before, after));
        EXPECT_TRUE(backend->unchangedSince(after));
        EXPECT_FALSE(backend->unchangedSince(before)) << "a later grab does not hide the change from an earlier one";

        painter.fill(0, 0, 1, 1, kRed);  // on the root window itself
        EXPECT_FALSE(backend->unchangedSince(after));
        painter.fill(0, 0, 1, 1, kBlue);
    }
}

TEST(X11ScreenGrab, MissingDisplayGivesEmptyPictures)
{
    const auto backend = makeX11ScreenGrab(":59999");  // nothing listens there
    EXPECT_TRUE(backend->grab().empty());
    EXPECT_TRUE(backend->grab().empty());
}

int countingHandler(Display*, XErrorEvent*)
{
    return 0;
}

TEST(X11ScreenGrab, ServerGoingAwayIsNotFatalAndHandlersAreRestored)
{
    auto server = std::make_unique<XServer>(320, 200, 24);
    ASSERT_TRUE(server->running());
    const XErrorHandler before = XSetErrorHandler(countingHandler);
    {
        const auto backend = makeX11ScreenGrab(server->display().c_str());
        EXPECT_FALSE(backend->grab().empty());
        EXPECT_EQ(XSetErrorHandler(countingHandler), countingHandler) << "the grab left its handler installed";

        server.reset();  // the X server ends under the backend's feet
        EXPECT_TRUE(backend->grab().empty());
        EXPECT_TRUE(backend->grab().empty());
    }  // and the backend closes its broken connection
    XSetErrorHandler(before);
}

}  // namespace
}  // namespace zaq
