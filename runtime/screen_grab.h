#pragma once
// The screen grab: the whole primary monitor as the bytes of a 24-bit bottom-up BMP file (54-byte
// header, BGR rows padded to 4 bytes); an empty byte string when no picture could be taken.
//
// The grab goes through a backend: X11 in the programs, a fake one in tests.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "format/bytes.h"

namespace zaq {

class ScreenGrabBackend {
public:
    virtual ~ScreenGrabBackend() = default;
    virtual Bytes grab() = 0;
};

// How the X11 backend reads the screen: Auto uses MIT-SHM where the server allows it and a plain
// image read otherwise; PlainRead never tries MIT-SHM (for comparisons in tests and benchmarks).
enum class X11ReadMethod { Auto, PlainRead };

// An X11 backend on its own connection to `display` (nullptr: $DISPLAY). It grabs the primary
// monitor (RandR 1.5 monitors; the first monitor when none is primary; the whole root window on
// servers without them), without the mouse pointer, from a true-colour screen of 16, 24 or 32 bits
// per pixel (other visuals give empty grabs). MIT-SHM is used on local connections only. Never
// null: a backend whose display cannot be opened returns empty grabs. X errors are caught, never
// fatal; after the server has gone away every grab is empty. Thread: any one thread at a time; it
// does not share Qt's connection.
std::unique_ptr<ScreenGrabBackend> makeX11ScreenGrab(const char* display = nullptr,
                                                     X11ReadMethod method = X11ReadMethod::Auto);

// Returns prepared pictures in turn, the last one again once the others are used up; empty
// pictures stand for failed grabs.
class FakeScreenGrab : public ScreenGrabBackend {
public:
    explicit FakeScreenGrab(std::vector<Bytes> pictures);
    Bytes grab() override;
    int grabCount() const { return grabs_; }

private:
    std::vector<Bytes> pictures_;
    int grabs_ = 0;
};

// The BMP file image of a width × height picture given as top-down rows of 0xRRGGBB pixels; tests
// and the fake backend use it to make grabs. Empty when the sizes are not positive, the pixel count
// does not match or the file would exceed 4 GiB.
Bytes makeBmp24(int width, int height, const std::vector<std::uint32_t>& topDownPixels);

// For backends: the length of one stored row, ((width × 24 + 31) div 32) × 4 bytes.
std::uint64_t bmp24RowLength(int width);
// For backends: a BMP file image of width × height with its header filled in and every pixel and
// padding byte 0; empty under the same conditions as makeBmp24. Row y of the screen (0 = top) starts
// at offset kBmpHeaderSize + (height - 1 - y) × bmp24RowLength(width).
inline constexpr std::size_t kBmpHeaderSize = 54;
Bytes blankBmp24(int width, int height);

// The backend grabScreen uses. The programs install the X11 one at start-up; tests install fakes.
void setScreenGrabBackend(std::unique_ptr<ScreenGrabBackend> backend);
ScreenGrabBackend* screenGrabBackend();

// One grab through the installed backend; empty when none is installed. Thread: the caller's, one
// thread at a time.
Bytes grabScreen();

}  // namespace zaq
