#pragma once
// The screen grab: the whole primary monitor as a ScreenImage, 4-byte pixels in the order blue,
// green, red, unused, top row first (the layout X11 and PipeWire hand out on little-endian
// machines, so a backend usually lends its own buffer without converting a byte). The encoder
// takes these rows as they are; the 24-bit BMP file image of the grab (bmp24Of) is made only where
// it is seen: the recorder's preview picture.
//
// The grab goes through a backend: X11 or the desktop portal on Linux, GDI on Windows, a fake one
// in tests.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "format/bytes.h"

class QString;

namespace zaq {

// One grab. Empty (no pixels) when no picture could be taken. The pixels are immutable and kept
// alive by the image and its copies, so it may be handed to another thread; a backend may lend
// its own buffer, which goes back to it when the last copy is dropped (on any thread).
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;                       // bytes from one row to the next, at least 4 × width
    std::shared_ptr<const std::uint8_t> pixels;  // the top row's first byte
    // What the backend knew of the screen when it took the grab, for unchangedSince: a number it
    // changes whenever it learns that the screen changed; 0 where it keeps none.
    std::uint64_t screenVersion = 0;

    bool empty() const { return pixels == nullptr; }
    const std::uint8_t* row(int y) const { return pixels.get() + static_cast<std::size_t>(y) * stride; }
};

// What grabs can see. A backend that reads the screen itself (X11) is always Live; one whose
// screen the desktop hands out on the user's word (the portal) is Absent until the user has shared
// it, Starting until its first picture comes, and Absent again once the sharing ends.
enum class ScreenSource {
    Live,      // grabs show the screen (a single grab may still fail)
    Starting,  // shared, but no picture has come yet: grabs are empty
    Absent,    // not shared: never asked, refused, or the sharing has ended
};

class ScreenGrabBackend {
public:
    virtual ~ScreenGrabBackend() = default;
    // Thread: one thread at a time.
    virtual ScreenImage grab() = 0;
    // True when the backend knows, cheaply, that the screen still shows what `earlier` (one of its
    // own grabs) shows, so that no new grab is needed; false when it has changed or the backend
    // cannot tell (the caller then compares the pixels: samePixels). Thread: the grabbing thread.
    virtual bool unchangedSince(const ScreenImage& earlier) { (void)earlier; return false; }
    // True when a grab takes long enough (GDI copies the whole screen through the display driver
    // on each) that the tick hands it to a thread of its own. Such a backend's source is always
    // Live. Any thread.
    virtual bool slowGrabs() const { return false; }

    // The rest: user-interface thread.
    virtual ScreenSource source() const { return ScreenSource::Live; }
    // Asks the desktop for the screen (its dialog, unless it remembers the user's last answer);
    // `answered` runs once, true when the screen is shared: from the event loop once the user has
    // answered, at once where there is nothing to ask. A question already open is not asked twice:
    // its answer goes to every caller, in the order they asked.
    virtual void askForSource(std::function<void(bool shared)> answered) { answered(true); }
    // `changed` runs from the event loop whenever the source changes on its own (not as the answer
    // to askForSource): the first picture of a share has come, or the sharing has ended.
    virtual void watchSource(std::function<void()> changed) { (void)changed; }
};

// How the X11 backend reads the screen: Auto uses MIT-SHM where the server allows it and a plain
// image read otherwise; PlainRead never tries MIT-SHM (for comparisons in tests and benchmarks).
enum class X11ReadMethod { Auto, PlainRead };

// An X11 backend on its own connection to `display` (nullptr: $DISPLAY). It grabs the primary
// monitor (RandR 1.5 monitors; the first monitor when none is primary; the whole root window on
// servers without them), without the mouse pointer, from a true-colour screen of 16, 24 or 32 bits
// per pixel (other visuals give empty grabs). MIT-SHM is used on local connections only: each
// grab lends one of a set of shared segments, which grows while earlier grabs are still held.
// It tells a still screen from the server's damage reports on the root window (the DAMAGE
// extension); without them it cannot tell. Never null: a backend whose display cannot be opened
// returns empty grabs. X errors are caught,
// never fatal; after the server has gone away every grab is empty. It does not share Qt's
// connection.
std::unique_ptr<ScreenGrabBackend> makeX11ScreenGrab(const char* display = nullptr,
                                                     X11ReadMethod method = X11ReadMethod::Auto);

// A backend through the desktop portal's ScreenCast and PipeWire, for Wayland sessions (see
// portal/desktop_portal.h). askForSource asks the portal for one monitor, without the pointer,
// showing the desktop's dialog unless the restore token kept in the file `restoreTokenPath` lets
// the desktop skip it; nothing is asked before. A grab is the latest frame the stream delivered,
// at the stream's size; empty unless the source is Live. The compositor delivers a frame only when
// it has drawn, so the screen is unchanged while no new frame has come. Grabs: any one thread at a time; the
// rest: user-interface thread, with an event loop running.
std::unique_ptr<ScreenGrabBackend> makePortalScreenGrab(const QString& restoreTokenPath);

// The Windows backend: the primary monitor (SM_CXSCREEN × SM_CYSCREEN from the screen origin)
// through GDI, without the mouse pointer, lending reused buffers to the grabs; its grabs are slow.
// Never null; a grab that GDI refuses is empty.
std::unique_ptr<ScreenGrabBackend> makeWindowsScreenGrab();

// Returns prepared pictures in turn, the last one again once the others are used up; empty
// pictures stand for failed grabs. It cannot tell whether the screen changed.
class FakeScreenGrab : public ScreenGrabBackend {
public:
    explicit FakeScreenGrab(std::vector<ScreenImage> pictures);
    ScreenImage grab() override;
    int grabCount() const { return grabs_; }

private:
    std::vector<ScreenImage> pictures_;
    int grabs_ = 0;
};

// A width × height picture given as top-down rows of 0xRRGGBB pixels; tests and the fake backend
// use it to make grabs. Empty when the sizes are not positive or the pixel count does not match.
ScreenImage makeScreenImage(int width, int height, const std::vector<std::uint32_t>& topDownPixels);

// True when the two grabs hold the same pixels (whole rows compared, the unused byte included):
// at once for the same buffer, otherwise at memory speed, stopping at the first row that differs.
// Any thread.
bool samePixels(const ScreenImage& a, const ScreenImage& b);

// The grab as the bytes of a 24-bit bottom-up BMP file (54-byte header, B, G, R rows padded to 4
// bytes); empty for an empty grab or one whose file would exceed 4 GiB.
Bytes bmp24Of(const ScreenImage& image);

// The length of one stored BMP row, ((width × 24 + 31) div 32) × 4 bytes.
std::uint64_t bmp24RowLength(int width);
// A BMP file image of width × height with its header filled in and every pixel and padding byte
// 0; empty when the sizes are not positive or the file would exceed 4 GiB. Row y of the screen
// (0 = top) starts at offset kBmpHeaderSize + (height - 1 - y) × bmp24RowLength(width).
inline constexpr std::size_t kBmpHeaderSize = 54;
Bytes blankBmp24(int width, int height);

// The backend grabScreen uses. The programs install their platform's at start-up; tests install
// fakes.
// Thread: the user-interface thread.
void setScreenGrabBackend(std::unique_ptr<ScreenGrabBackend> backend);
ScreenGrabBackend* screenGrabBackend();

// One grab through the installed backend; empty when none is installed. Thread: the user-interface
// thread (the backend's one thread).
ScreenImage grabScreen();

}  // namespace zaq
