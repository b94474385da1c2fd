/*
 * The screen grab on Windows, through GDI.
 *
 * The primary monitor starts at the screen origin and its size is SM_CXSCREEN × SM_CYSCREEN. Its
 * picture is copied with BitBlt (without CAPTUREBLT, so neither the mouse pointer nor layered
 * windows' extra pass) straight into a DIB section of 32-bit top-down rows: blue, green, red and a
 * fourth byte, the layout the encoder takes as it is. The grab hands out the DIB section's own
 * memory: no pixel is read out or converted after the BitBlt. The fourth byte is padding whatever
 * GDI leaves in it.
 *
 * The BitBlt is the slow part (tens of milliseconds for a 4K screen under Wine), so the recorder
 * takes these grabs on a thread of their own. The screen context is taken and given back within
 * each grab, since it must be given back on the thread that took it, whichever thread ends the
 * backend; the memory context is kept from grab to grab while the screen keeps its size. The DIB sections are lent to the grabs like the X11 backend's segments: a grab that is
 * still held (by an encoder, say) keeps its DIB section, the next grab takes one no grab holds, and
 * a DIB section goes back when the last copy of its grab drops, on whatever thread.
 */
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "runtime/screen_grab.h"

namespace zaq {
namespace {

struct ScreenContextReleaser {
    void operator()(HDC context) const { ReleaseDC(nullptr, context); }
};
struct MemoryContextDeleter {
    void operator()(HDC context) const { DeleteDC(context); }
};
struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using ScreenContext = std::unique_ptr<std::remove_pointer_t<HDC>, ScreenContextReleaser>;
using MemoryContext = std::unique_ptr<std::remove_pointer_t<HDC>, MemoryContextDeleter>;

// A DIB section the backend reuses, lent to one grab at a time. The flag is set by the backend's
// thread and cleared by whichever thread drops the grab's last copy.
struct PixelSlot {
    std::shared_ptr<std::remove_pointer_t<HBITMAP>> bitmap;
    const std::uint8_t* pixels = nullptr;
    std::shared_ptr<std::atomic<bool>> lent;
};

class WindowsScreenGrab final : public ScreenGrabBackend {
public:
    ScreenImage grab() override
    {
        const int width = GetSystemMetrics(SM_CXSCREEN);
        const int height = GetSystemMetrics(SM_CYSCREEN);
        if (width <= 0 || height <= 0 || !prepare(width, height)) {
            return {};
        }
        PixelSlot* slot = freeSlot();
        const ScreenContext screen(GetDC(nullptr));
        if (!slot || !screen) {
            return {};
        }
        const HGDIOBJ previous = SelectObject(memory_.get(), slot->bitmap.get());
        const bool copied = previous != nullptr
            && BitBlt(memory_.get(), 0, 0, width, height, screen.get(), 0, 0, SRCCOPY) != FALSE;
        // The DIB section's memory holds the picture once GDI has done what it batched.
        GdiFlush();
        if (previous != nullptr) {
            // Deselected: the grab's last holder may delete it, on another thread.
            SelectObject(memory_.get(), previous);
        }
        if (!copied) {
            forget();  // the context may have gone stale (a desktop switch, say): start afresh next time
            return {};
        }
        slot->lent->store(true, std::memory_order_relaxed);
        // The holders keep the DIB section alive and give the slot back when the last one goes.
        const auto release = [bitmap = slot->bitmap, lent = slot->lent](const std::uint8_t*) {
            lent->store(false, std::memory_order_release);
        };
        return {width, height, stride(), std::shared_ptr<const std::uint8_t>(slot->pixels, release)};
    }

    bool slowGrabs() const override { return true; }

private:
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }

    // The memory context for a screen of width × height, made anew (with new DIB sections) when
    // the size changed.
    bool prepare(int width, int height)
    {
        if (memory_ && width == width_ && height == height_) {
            return true;
        }
        forget();
        MemoryContext memory(CreateCompatibleDC(nullptr));  // compatible with the screen
        if (!memory) {
            return false;
        }
        memory_ = std::move(memory);
        width_ = width;
        height_ = height;
        return true;
    }

    // Drops the memory context and the DIB sections no grab holds; lent ones go with their grabs.
    void forget()
    {
        slots_.clear();
        memory_.reset();
        width_ = height_ = 0;
    }

    // A DIB section of the screen's size that no grab holds, made when every one is lent.
    PixelSlot* freeSlot()
    {
        for (PixelSlot& slot : slots_) {
            if (!slot.lent->load(std::memory_order_acquire)) {
                return &slot;
            }
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = -height_;  // negative: top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* pixels = nullptr;
        const HBITMAP bitmap = CreateDIBSection(memory_.get(), &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        if (bitmap == nullptr || pixels == nullptr) {
            return nullptr;
        }
        slots_.push_back({std::shared_ptr<std::remove_pointer_t<HBITMAP>>(bitmap, BitmapDeleter()),
                          static_cast<const std::uint8_t*>(pixels), std::make_shared<std::atomic<bool>>(false)});
        return &slots_.back();
    }

    MemoryContext memory_;
    int width_ = 0;
    int height_ = 0;
    std::vector<PixelSlot> slots_;
};

}  // namespace

std::unique_ptr<ScreenGrabBackend> makeWindowsScreenGrab()
{
    return std::make_unique<WindowsScreenGrab>();
}

}  // namespace zaq
