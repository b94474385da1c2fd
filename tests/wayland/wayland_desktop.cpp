/*
 * Runs a private headless desktop through a shell tool and drives it for the tests. start() makes
 * a folder, has the tool fill it and copies the exported variables into this process, so later X,
 * Qt and child processes reach that desktop. A share dialog is answered by a forked child, because
 * the test itself must go on to trigger the dialog; finishApproval() then collects the verdict.
 * stop(), also run by the destructor, takes it all down.
 */
#include "tests/wayland/wayland_desktop.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace zaq::test {
namespace {

// Runs a shell command, returning its standard output; the exit status in `status`.
std::string capture(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    // pclose returns a raw wait status, 256 for exit code 1, so callers compare it only with 0.
    status = pclose(pipe);
    return out;
}

// Sets the variables of `export NAME='value' NAME=value ...` lines.
void applyExports(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        // For a last line without a newline this lands past the end, which ends the loop.
        at = end + 1;
        if (line.rfind("export ", 0) != 0) {
            continue;
        }
        // Skips the 7 characters of "export ". In `export A='x y' B=z`, the quoted branch takes x
        // y and stops after the closing quote, then the plain branch takes z up to the line's end.
        std::size_t i = 7;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ') ++i;
            const std::size_t equals = line.find('=', i);
            if (equals == std::string::npos) break;
            const std::string name = line.substr(i, equals - i);
            std::string value;
            i = equals + 1;
            if (i < line.size() && line[i] == '\'') {
                const std::size_t close = line.find('\'', i + 1);
                value = line.substr(i + 1, close - i - 1);
                i = close == std::string::npos ? line.size() : close + 1;
            } else {
                const std::size_t space = line.find(' ', i);
                value = line.substr(i, space - i);
                i = space == std::string::npos ? line.size() : space;
            }
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

}  // namespace

WaylandDesktop::~WaylandDesktop()
{
    stop();
}

std::string WaylandDesktop::tool(const std::string& arguments) const
{
    return "bash " ZAQ_SOURCE_DIR "/tests/wayland/wayland-desktop " + arguments;
}

bool WaylandDesktop::start(const std::string& options)
{
    // Short: the desktop's sockets live below it, and a socket path has at most 108 bytes.
    char pattern[] = "/tmp/zaqwd.XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "no folder for the desktop";
        return false;
    }
    // Set before the tool runs, so that stop() also cleans up after a failed start.
    folder_ = pattern;
    int status = 0;
    // Errors go to a file, which keeps them out of the text parsed for exports.
    const std::string exports = capture(tool("start " + folder_ + " " + options) + " 2>" + folder_ + "/start.err", status);
    if (status != 0) {
        int ignored = 0;
        error_ = capture("cat " + folder_ + "/start.err", ignored);
        return false;
    }
    applyExports(exports);
    // Our programs keep their settings (the restore token) in the desktop's own home.
    setenv("HOME", (folder_ + "/home").c_str(), 1);
    // Comes after applyExports(), so these values win over exported ones.
    setenv("XDG_CONFIG_HOME", (folder_ + "/home/.config").c_str(), 1);
    return true;
}

void WaylandDesktop::approveInBackground(int seconds)
{
    // approver_ holds a single child: call finishApproval() before the next answer is started.
    approver_ = fork();
    if (approver_ == 0) {
        setenv("WD_APPROVE_TIMEOUT", std::to_string(seconds).c_str(), 1);
        // --persist: the dialog of a request that may be remembered shares only once a monitor is chosen.
        execlp("bash", "bash", ZAQ_SOURCE_DIR "/tests/wayland/wayland-desktop", "approve", folder_.c_str(), "--persist",
               static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
}

// The script succeeds only once a request was seen and has gone again, and fails at the deadline.
// Until then it repeats the click, on a 1280 × 720 monitor at (428, 233).
void WaylandDesktop::cancelInBackground(int seconds)
{
    // As the tool's approve finds the dialog, but clicks Cancel, at the other end of its header.
    const std::string script =
        ". \"$1/env\"; end=$((SECONDS + $2)); seen=0\n"
        "pending() { gdbus introspect --session --recurse --dest org.freedesktop.impl.portal.desktop.gnome "
        "--object-path /org/freedesktop/portal/desktop/request 2>/dev/null "
        "| grep -q 'interface org.freedesktop.impl.portal.Request'; }\n"
        "while [ $SECONDS -lt $end ]; do\n"
        "  if pending; then [ $seen = 0 ] && sleep 0.5; seen=1\n"
        "    \"$3\" click $((WD_WIDTH / 2 - 212)) $((WD_HEIGHT / 2 - 127)) >/dev/null 2>&1; sleep 0.5\n"
        "  elif [ $seen = 1 ]; then exit 0; else sleep 0.1; fi\n"
        "done\nexit 1\n";
    approver_ = fork();
    if (approver_ == 0) {
        execlp("bash", "bash", "-c", script.c_str(), "cancel", folder_.c_str(), std::to_string(seconds).c_str(),
               ZAQ_SOURCE_DIR "/tests/wayland/wayland-desktop-input.py", static_cast<char*>(nullptr));
        _exit(127);
    }
}

// True means the signal was sent, not that the daemon has ended, so callers wait for the effect.
bool WaylandDesktop::stopDaemon(const std::string& name)
{
    // The tool records "PID START-TIME NAME" for each daemon it started.
    return std::system(("pid=$(awk '$3 == \"" + name + "\" {print $1}' " + folder_
                        + "/pids) && [ -n \"$pid\" ] && kill $pid")
                           .c_str())
        == 0;
}

// Blocks until the child ends; false if none is pending, or if it failed or was killed.
bool WaylandDesktop::finishApproval()
{
    if (approver_ <= 0) {
        return false;
    }
    int status = 0;
    waitpid(approver_, &status, 0);
    approver_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WaylandDesktop::shortcut(const std::string& name)
{
    return std::system(tool("shortcut " + folder_ + " " + name + " 2>/dev/null").c_str()) == 0;
}

void WaylandDesktop::stop()
{
    // The child may still be using the folder, so it is awaited before the removal.
    if (approver_ > 0) {
        finishApproval();
    }
    if (!folder_.empty()) {
        std::system(tool("stop " + folder_).c_str());
        std::system(("rm -rf " + folder_).c_str());
        // Makes a second stop(), such as the destructor's, do nothing.
        folder_.clear();
    }
}

}  // namespace zaq::test
