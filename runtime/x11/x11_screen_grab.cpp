/*
 * The screen grab on X11.
 *
 * It keeps its own Xlib connection rather than Qt's: Qt's connection belongs to the user-interface
 * thread and its event queue, while the grab may run on any one thread and in programs without Qt.
 * The primary monitor's rectangle comes from RandR 1.5 monitors (the first monitor when none is
 * primary; the whole root window on servers without them). The pixels are read with MIT-SHM, which
 * saves copying the whole picture through the socket (about five times faster at 1920 × 1080), on
 * local connections only: a server on another machine would look up our segment id in its own
 * system. A plain XGetImage serves remote displays and servers that refuse the segment.
 * Neither read includes the mouse pointer.
 *
 * A still screen is not even read: the DAMAGE extension reports drawing on the root window (its
 * children included) on this connection. Each report it reads gives the screen a new version, and
 * each grab carries the version it was taken at; a later tick asks whether any report came since
 * (one round trip) before grabbing again. Reports come at "non-empty" level, one each time the damaged region
 * stops being empty; each grab empties the region just before it reads the pixels, after reading
 * the reports already queued, so that any drawing from then on brings a new report. A server
 * without the extension leaves the backend unable to tell, and the recorder compares pixels.
 *
 * On the usual layout (32 bits per pixel, 0x00RRGGBB, little-endian) the grab is handed out as it
 * is, without a copy: a shared segment is lent to the grab until its last holder drops it (an
 * encoder thread, say), and the next grab takes a segment that is not lent, attaching a new one
 * when every segment is. Other layouts are converted pixel by pixel into memory of the grab's own.
 *
 * Xlib reports errors through process-wide handlers whose default ends the process. Every call
 * here runs inside an ErrorTrap, which installs handlers that record errors of this connection and
 * pass others on, and restores the previous handlers afterwards. A broken connection (the server
 * went away) leaves the backend returning empty grabs instead of ending the process.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "runtime/screen_grab.h"

namespace zaq {
namespace {

// ---- Error trapping ----

struct TrapState {
    Display* display;
    int errorCode = 0;
    bool connectionLost = false;
};

// The trap of the calling thread: a connection is used by one thread at a time, and Xlib calls
// the handlers on the thread whose call read the error.
thread_local TrapState* activeTrap = nullptr;
// The handlers that were installed before ours, for errors of other connections.
std::atomic<XErrorHandler> otherErrorHandler{nullptr};
std::atomic<XIOErrorHandler> otherIoErrorHandler{nullptr};

int recordError(Display* display, XErrorEvent* event)
{
    if (activeTrap && activeTrap->display == display) {
        if (activeTrap->errorCode == 0) {
            activeTrap->errorCode = event->error_code;
        }
        return 0;
    }
    const XErrorHandler other = otherErrorHandler.load();
    return other ? other(display, event) : 0;
}

int recordIoError(Display* display)
{
    if (activeTrap && activeTrap->display == display) {
        // Returning lets Xlib go on to the connection's exit handler, which does not exit.
        activeTrap->connectionLost = true;
        return 0;
    }
    const XIOErrorHandler other = otherIoErrorHandler.load();
    return other ? other(display) : 0;
}

// Records the X errors of one connection while it lives. XSetErrorHandler is process-wide, so the
// previous handlers are put back at the end of every trapped stretch of calls.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : state_{display}, outer_(activeTrap)
    {
        activeTrap = &state_;
        previous_ = XSetErrorHandler(recordError);
        if (previous_ != recordError) {
            otherErrorHandler = previous_;
        }
        previousIo_ = XSetIOErrorHandler(recordIoError);
        if (previousIo_ != recordIoError) {
            otherIoErrorHandler = previousIo_;
        }
    }
    ~ErrorTrap()
    {
        XSetIOErrorHandler(previousIo_);
        XSetErrorHandler(previous_);
        activeTrap = outer_;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; true when none of them failed
    // since the last check.
    bool synced()
    {
        XSync(state_.display, False);
        return clear();
    }
    // True when no error came since the last check; forgets the error.
    bool clear()
    {
        const bool ok = state_.errorCode == 0 && !state_.connectionLost;
        state_.errorCode = 0;
        return ok;
    }
    bool connectionLost() const { return state_.connectionLost; }

private:
    TrapState state_;
    TrapState* outer_;
    XErrorHandler previous_;
    XIOErrorHandler previousIo_;
};

// ---- Owners of the C resources ----

struct DisplayCloser {
    void operator()(Display* display) const
    {
        ErrorTrap trap(display);
        XCloseDisplay(display);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// The damage reports on a window, asked for while it lives.
class DamageWatch {
public:
    // Null where the server lacks the DAMAGE extension or refuses.
    static std::unique_ptr<DamageWatch> create(Display* display, ErrorTrap& trap, Window window)
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (!XDamageQueryExtension(display, &eventBase, &errorBase) || !XDamageQueryVersion(display, &major, &minor)) {
            return nullptr;
        }
        const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
        if (damage == 0 || !trap.synced()) {
            return nullptr;
        }
        return std::unique_ptr<DamageWatch>(new DamageWatch(display, damage, eventBase + XDamageNotify));
    }
    ~DamageWatch()
    {
        ErrorTrap trap(display_);
        XDamageDestroy(display_, damage_);
    }
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

    bool isReport(const XEvent& event) const { return event.type == reportType_; }
    // Empties the damaged region: the next drawing brings a new report.
    void clear() { XDamageSubtract(display_, damage_, None, None); }

private:
    DamageWatch(Display* display, Damage damage, int reportType)
        : display_(display), damage_(damage), reportType_(reportType) {}

    Display* display_;
    Damage damage_;
    int reportType_;
};

struct MonitorsFreer {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
using MonitorsPtr = std::unique_ptr<XRRMonitorInfo, MonitorsFreer>;

// A System V shared memory segment, private to the user (mode 0600), attached here.
class SharedMemorySegment {
public:
    static std::shared_ptr<SharedMemorySegment> create(std::size_t size)
    {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id == -1) {
            return nullptr;
        }
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        return std::shared_ptr<SharedMemorySegment>(new SharedMemorySegment(id, static_cast<char*>(address)));
    }
    ~SharedMemorySegment()
    {
        shmdt(address_);
        if (!removed_) {
            shmctl(id_, IPC_RMID, nullptr);
        }
    }
    SharedMemorySegment(const SharedMemorySegment&) = delete;
    SharedMemorySegment& operator=(const SharedMemorySegment&) = delete;

    int id() const { return id_; }
    char* address() const { return address_; }
    // Marks the id for removal: the system frees the segment when its last user detaches, so
    // nothing is left behind should the program end abruptly. Call once the server has attached.
    bool remove()
    {
        removed_ = shmctl(id_, IPC_RMID, nullptr) == 0;
        return removed_;
    }

private:
    SharedMemorySegment(int id, char* address) : id_(id), address_(address) {}

    int id_;
    char* address_;
    bool removed_ = false;
};

// An image in a shared segment that the server has attached, for XShmGetImage. The segment may
// outlive it: the server's attachment ends with the image, our mapping with the segment's last
// holder.
class SharedImage {
public:
    // Null when any step fails or the server refuses the segment.
    static std::unique_ptr<SharedImage> attach(Display* display, ErrorTrap& trap, Visual* visual, int depth,
                                               int width, int height)
    {
        std::unique_ptr<SharedImage> result(new SharedImage(display));
        result->image_.reset(XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                             &result->info_, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height)));
        if (!result->image_ || result->image_->bytes_per_line <= 0) {
            return nullptr;
        }
        const std::uint64_t size = static_cast<std::uint64_t>(result->image_->bytes_per_line) * static_cast<unsigned>(height);
        result->segment_ = SharedMemorySegment::create(size);
        if (!result->segment_) {
            return nullptr;
        }
        result->info_.shmid = result->segment_->id();
        result->info_.shmaddr = result->image_->data = result->segment_->address();
        result->info_.readOnly = False;
        trap.clear();
        // The sync waits for the server's answer: a refusal comes back as an error.
        if (!XShmAttach(display, &result->info_) || !trap.synced()) {
            return nullptr;
        }
        result->attached_ = true;
        if (!result->segment_->remove()) {
            return nullptr;
        }
        return result;
    }
    ~SharedImage()
    {
        if (attached_) {
            ErrorTrap trap(display_);
            XShmDetach(display_, &info_);
            trap.synced();
        }
        if (image_) {
            image_->data = nullptr;  // the segment's memory, not Xlib's to free
        }
    }
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    XImage* image() const { return image_.get(); }
    const std::shared_ptr<SharedMemorySegment>& segment() const { return segment_; }

private:
    explicit SharedImage(Display* display) : display_(display) {}

    Display* display_;
    XShmSegmentInfo info_{};
    std::shared_ptr<SharedMemorySegment> segment_;  // outlives the image, which points into it
    ImagePtr image_;
    bool attached_ = false;
};

// ---- Conversion to blue, green, red, unused ----

// One colour channel of a true-colour pixel, scaled to 8 bits by repeating its bit pattern, so
// that the largest value becomes 255 (5 bits v: (v << 3) | (v >> 2)).
class Channel {
public:
    explicit Channel(unsigned long mask)
        : shift_(mask ? std::countr_zero(mask) : 0), bits_(std::popcount(mask)), mask_(mask)
    {
        if (bits_ > 0 && bits_ < 8) {
            for (unsigned v = 0; v < (1u << bits_); ++v) {
                unsigned scaled = v << (8 - bits_);
                for (int filled = bits_; filled < 8; filled += bits_) {
                    scaled |= scaled >> bits_;
                }
                scaled_[v] = static_cast<std::uint8_t>(scaled);
            }
        }
    }
    bool valid() const { return bits_ > 0 && std::countr_one(mask_ >> shift_) == bits_; }
    std::uint8_t operator()(std::uint32_t pixel) const
    {
        const std::uint32_t v = static_cast<std::uint32_t>((pixel & mask_) >> shift_);
        if (bits_ >= 8) {
            return static_cast<std::uint8_t>(v >> (bits_ - 8));
        }
        return scaled_[v];
    }

private:
    int shift_;
    int bits_;
    unsigned long mask_;
    std::array<std::uint8_t, 128> scaled_{};
};

std::uint32_t readPixel(const std::uint8_t* p, int bytesPerPixel, bool mostSignificantFirst)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytesPerPixel; ++i) {
        const int byte = mostSignificantFirst ? i : bytesPerPixel - 1 - i;
        value = (value << 8) | p[byte];
    }
    return value;
}

// True when the image's pixels are already B, G, R, X bytes in memory (32-bit 0x00RRGGBB, least
// significant byte first).
bool isBgrx(const XImage& image, const Visual& visual)
{
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && visual.red_mask == 0xFF0000
        && visual.green_mask == 0xFF00 && visual.blue_mask == 0xFF
        && image.bytes_per_line >= static_cast<std::int64_t>(image.width) * 4;
}

// The image converted into memory of its own; empty for pixel formats other than true colour in
// 16, 24 or 32 bits per pixel.
ScreenImage convertedCopy(const XImage& image, const Visual& visual)
{
    const int width = image.width;
    const int height = image.height;
    const int bytesPerPixel = image.bits_per_pixel / 8;
    if (visual.c_class != TrueColor || (image.bits_per_pixel != 16 && image.bits_per_pixel != 24 && image.bits_per_pixel != 32)
        || width <= 0 || height <= 0 || image.bytes_per_line < static_cast<std::int64_t>(width) * bytesPerPixel) {
        return {};
    }
    const Channel red(visual.red_mask), green(visual.green_mask), blue(visual.blue_mask);
    if (!red.valid() || !green.valid() || !blue.valid()) {
        return {};
    }
    const std::size_t stride = std::size_t(width) * 4;
    const std::shared_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[stride * height]);
    if (!pixels) {
        return {};
    }
    const bool msbFirst = image.byte_order == MSBFirst;
    for (int y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const std::uint8_t*>(image.data) + static_cast<std::size_t>(y) * image.bytes_per_line;
        std::uint8_t* target = pixels.get() + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x, source += bytesPerPixel, target += 4) {
            const std::uint32_t pixel = readPixel(source, bytesPerPixel, msbFirst);
            target[0] = blue(pixel);
            target[1] = green(pixel);
            target[2] = red(pixel);
            target[3] = 0;
        }
    }
    return {width, height, stride, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
}

// ---- The backend ----

// A shared image the backend reuses, lent to one grab at a time. The flag is set by the backend's
// thread and cleared by whichever thread drops the grab's last copy.
struct SharedSlot {
    std::unique_ptr<SharedImage> image;
    std::shared_ptr<std::atomic<bool>> lent;
};

struct Rect {
    int x, y, width, height;
    bool operator==(const Rect&) const = default;
};

bool isLocalConnection(Display* display)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) == 0
        && address.ss_family == AF_UNIX;
}

// A screen version no backend has used: a grab of one backend never passes for another's.
std::uint64_t newScreenVersion()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void keepRunningWhenConnectionLost(Display*, void* lost)
{
    *static_cast<bool*>(lost) = true;
}

class X11ScreenGrab final : public ScreenGrabBackend {
public:
    X11ScreenGrab(const char* displayName, X11ReadMethod method)
    {
        display_.reset(XOpenDisplay(displayName));
        if (!display_) {
            return;
        }
        Display* display = display_.get();
        XSetIOErrorExitHandler(display, keepRunningWhenConnectionLost, &connectionLost_);
        ErrorTrap trap(display);
        const int screen = DefaultScreen(display);
        root_ = RootWindow(display, screen);
        visual_ = DefaultVisual(display, screen);
        depth_ = DefaultDepth(display, screen);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasMonitors_ = XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor)
            && (major > 1 || (major == 1 && minor >= 5));
        useShm_ = method == X11ReadMethod::Auto && XShmQueryExtension(display) && isLocalConnection(display);
        trap.clear();
        damage_ = DamageWatch::create(display, trap, root_);
    }

    ScreenImage grab() override
    {
        if (!display_ || connectionLost_) {
            return {};
        }
        ErrorTrap trap(display_.get());
        const std::optional<Rect> area = primaryMonitor(trap);
        if (!area) {
            return {};
        }
        if (area != lastArea_) {
            lastArea_ = area;
            screenVersion_ = newScreenVersion();
        }
        if (damage_) {
            readDamageReports();
            damage_->clear();
        }
        ScreenImage picture = read(*area, trap);
        picture.screenVersion = damage_ ? screenVersion_ : 0;
        return picture;
    }

    bool unchangedSince(const ScreenImage& earlier) override
    {
        if (!damage_ || !display_ || connectionLost_ || earlier.empty() || earlier.screenVersion == 0) {
            return false;
        }
        ErrorTrap trap(display_.get());
        // The sync brings every report of drawing the server did before now.
        const bool answered = trap.synced();
        readDamageReports();
        // The monitor's place costs two round trips: asked only of a screen with nothing drawn.
        return answered && !connectionLost_ && earlier.screenVersion == screenVersion_
            && primaryMonitor(trap) == lastArea_;
    }

private:
    // Counts the damage reports queued on the connection; the connection hears of nothing else.
    void readDamageReports()
    {
        Display* display = display_.get();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (damage_->isReport(event)) {
                screenVersion_ = newScreenVersion();
            }
        }
    }

    ScreenImage read(const Rect& area, ErrorTrap& trap)
    {
        if (useShm_) {
            ScreenImage picture = readShared(area, trap);
            if (!picture.empty() || trap.connectionLost()) {
                return picture;
            }
        }
        return readPlain(area, trap);
    }

    // The primary monitor's rectangle within the root window, read afresh for every grab so that a
    // change of screen layout is followed.
    std::optional<Rect> primaryMonitor(ErrorTrap& trap)
    {
        Display* display = display_.get();
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display, root_, &rootReturn, &x, &y, &width, &height, &border, &depth) || !trap.clear()) {
            return std::nullopt;
        }
        Rect area{0, 0, static_cast<int>(width), static_cast<int>(height)};
        if (hasMonitors_) {
            int count = 0;
            const MonitorsPtr monitors(XRRGetMonitors(display, root_, True, &count));
            const bool answered = trap.clear();
            if (monitors && answered && count > 0) {
                const XRRMonitorInfo* chosen = monitors.get();
                for (int i = 0; i < count; ++i) {
                    if (monitors.get()[i].primary) {
                        chosen = monitors.get() + i;
                        break;
                    }
                }
                // A monitor reaching beyond the root window is cut to it: the read would fail.
                const int left = std::clamp(chosen->x, 0, area.width);
                const int top = std::clamp(chosen->y, 0, area.height);
                const int right = std::clamp(chosen->x + chosen->width, left, area.width);
                const int bottom = std::clamp(chosen->y + chosen->height, top, area.height);
                area = {left, top, right - left, bottom - top};
            }
        }
        if (area.width <= 0 || area.height <= 0) {
            return std::nullopt;
        }
        return area;
    }

    // A shared image of the area's size that no grab holds, attached when every one is lent.
    SharedSlot* freeSlot(const Rect& area, ErrorTrap& trap)
    {
        if (!slots_.empty() && (slots_.front().image->image()->width != area.width
                                || slots_.front().image->image()->height != area.height)) {
            slots_.clear();  // a new size: the lent ones stay mapped until their holders let go
        }
        for (SharedSlot& slot : slots_) {
            if (!slot.lent->load(std::memory_order_acquire)) {
                return &slot;
            }
        }
        std::unique_ptr<SharedImage> image = SharedImage::attach(display_.get(), trap, visual_, depth_, area.width, area.height);
        if (!image) {
            return nullptr;
        }
        slots_.push_back({std::move(image), std::make_shared<std::atomic<bool>>(false)});
        return &slots_.back();
    }

    ScreenImage readShared(const Rect& area, ErrorTrap& trap)
    {
        SharedSlot* slot = freeSlot(area, trap);
        if (!slot) {
            // Refused (another machine's server, or no shared memory here): read plainly from now
            // on. With segments already lent, only this grab is read plainly.
            useShm_ = !slots_.empty();
            trap.clear();
            return {};
        }
        XImage* image = slot->image->image();
        if (!XShmGetImage(display_.get(), root_, image, area.x, area.y, AllPlanes) || !trap.clear()) {
            return {};
        }
        if (!isBgrx(*image, *visual_)) {
            return convertedCopy(*image, *visual_);
        }
        slot->lent->store(true, std::memory_order_relaxed);
        // The holders keep the segment mapped and give the slot back when the last one goes.
        const auto release = [segment = slot->image->segment(), lent = slot->lent](const std::uint8_t*) {
            lent->store(false, std::memory_order_release);
        };
        return {area.width, area.height, static_cast<std::size_t>(image->bytes_per_line),
                std::shared_ptr<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(image->data), release)};
    }

    ScreenImage readPlain(const Rect& area, ErrorTrap& trap)
    {
        ImagePtr image(XGetImage(display_.get(), root_, area.x, area.y, static_cast<unsigned>(area.width),
                                 static_cast<unsigned>(area.height), AllPlanes, ZPixmap));
        if (!image || !trap.clear()) {
            return {};
        }
        if (!isBgrx(*image, *visual_)) {
            return convertedCopy(*image, *visual_);
        }
        const auto* pixels = reinterpret_cast<const std::uint8_t*>(image->data);
        const std::shared_ptr<XImage> owner(image.release(), ImageDestroyer());
        return {area.width, area.height, static_cast<std::size_t>(owner->bytes_per_line),
                std::shared_ptr<const std::uint8_t>(owner, pixels)};
    }

    bool connectionLost_ = false;  // set by Xlib through the exit handler; declared before the display
    DisplayPtr display_;
    std::vector<SharedSlot> slots_;  // go before the display closes
    Window root_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    bool hasMonitors_ = false;
    bool useShm_ = false;
    std::unique_ptr<DamageWatch> damage_;  // null where the server cannot report damage; goes before the display
    std::uint64_t screenVersion_ = newScreenVersion();  // new at each damage report and change of area
    std::optional<Rect> lastArea_;     // of the last grab
};

}  // namespace

std::unique_ptr<ScreenGrabBackend> makeX11ScreenGrab(const char* display, X11ReadMethod method)
{
    return std::make_unique<X11ScreenGrab>(display, method);
}

}  // namespace zaq
