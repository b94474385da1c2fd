#pragma once
// A headless Wayland desktop for a test (tests/wayland/wayland-desktop: mutter, PipeWire, the
// desktop portal, optionally the GlobalShortcuts portal, an animated client and XWayland), in a
// folder of its own, stopped when the object goes. start() puts the desktop's variables
// (DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY, DISPLAY, ...) into this process's environment.
#include <string>
#include <sys/types.h>

namespace zaq::test {

class WaylandDesktop {
public:
    WaylandDesktop() = default;
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // Runs `wayland-desktop start` with the options; false when the desktop did not come up, with
    // the tool's complaint (and the end of the failing program's log) in error().
    bool start(const std::string& options);
    // Clicks Share in the next screen-share dialog, from a process of its own, so that the caller
    // can meanwhile make the request that shows the dialog; finishApproval waits for it and is
    // false when no dialog came within `seconds`.
    void approveInBackground(int seconds = 20);
    // The same with Cancel: the user refuses to share the screen.
    void cancelInBackground(int seconds = 20);
    bool finishApproval();
    // Ends one of the desktop's own daemons (e.g. "pipewire") as a crash or a restart would;
    // false when it does not run.
    bool stopDaemon(const std::string& name);
    // Fires a global shortcut bound through the portal.
    bool shortcut(const std::string& name);
    void stop();

    const std::string& error() const { return error_; }
    const std::string& folder() const { return folder_; }

private:
    std::string tool(const std::string& arguments) const;

    std::string folder_;
    std::string error_;
    pid_t approver_ = -1;
};

}  // namespace zaq::test
