#pragma once
// A private X server for a test: Xvfb on a free display number, optionally with the openbox
// window manager, ended when the object goes. The constructor sets $DISPLAY to it.
#include <string>
#include <sys/types.h>

namespace zaq::test {

class XServer {
public:
    XServer(int width, int height, int depth = 24, bool windowManager = false);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // False when Xvfb could not be started (the test should fail with that).
    bool running() const { return !display_.empty(); }
    // ":N"
    const std::string& display() const { return display_; }

private:
    pid_t xvfb_ = -1;
    pid_t windowManager_ = -1;
    std::string display_;
};

}  // namespace zaq::test
