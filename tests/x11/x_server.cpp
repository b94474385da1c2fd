#include "tests/x11/x_server.h"

#include "tests/x11/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zaq::test {
namespace {

pid_t spawn(const std::string& display, const char* const argv[], int keepFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // A test that dies takes its server along: an orphan would hold the test runner's output
        // open, and the runner would wait for it until its time-out.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (!display.empty()) {
            setenv("DISPLAY", display.c_str(), 1);
        }
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keepFd) {
                close(fd);
            }
        }
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    return pid;
}

void stop(pid_t& pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// Windows come and go under the tests' feet (a box closed, a program ended): an error about one
// is the test's to judge, never a reason for Xlib to end the test process.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

bool windowManagerRunning(Display* dpy)
{
    return !windowProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

}  // namespace

XServer::XServer(int width, int height, int depth, bool windowManager)
{
    XSetErrorHandler(ignoreXError);
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    // -displayfd lets Xvfb pick a free display number and tell it once it is ready.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                          "-nolisten", "tcp", "-noreset", nullptr};
    xvfb_ = spawn({}, argv, fds[1]);
    close(fds[1]);

    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        stop(xvfb_);
        return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);

    if (windowManager) {
        const char* wm[] = {"openbox", "--sm-disable", nullptr};
        windowManager_ = spawn(display_, wm);
        if (Display* dpy = XOpenDisplay(display_.c_str())) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!windowManagerRunning(dpy) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            XCloseDisplay(dpy);
        }
    }
}

XServer::~XServer()
{
    stop(windowManager_);
    stop(xvfb_);
}

}  // namespace zaq::test
