#pragma once
// The screen grab: the whole primary monitor as the bytes of a 24-bit bottom-up BMP file (54-byte
// header, BGR rows padded to 4 bytes); an empty byte string when no picture could be taken.
//
// The grab goes through a backend: X11 in the programs, a fake one in tests.
#include <memory>
#include <vector>

#include "format/bytes.h"

namespace zaq {

class ScreenGrabBackend {
public:
    virtual ~ScreenGrabBackend() = default;
    virtual Bytes grab() = 0;
};

// An X11 backend on its own connection to `display` (nullptr: $DISPLAY); it uses MIT-SHM where the
// server allows it and a plain image read otherwise. Never null: a backend whose display cannot be
// opened returns empty grabs.
std::unique_ptr<ScreenGrabBackend> makeX11ScreenGrab(const char* display = nullptr);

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
// and the fake backend use it to make grabs.
Bytes makeBmp24(int width, int height, const std::vector<std::uint32_t>& topDownPixels);

// The backend grabScreen uses. The programs install the X11 one at start-up; tests install fakes.
void setScreenGrabBackend(std::unique_ptr<ScreenGrabBackend> backend);
ScreenGrabBackend* screenGrabBackend();

// One grab through the installed backend; empty when none is installed. Thread: the caller's, one
// thread at a time.
Bytes grabScreen();

}  // namespace zaq
