#pragma once
// A progress bar on stderr for long commands: shown only when stderr is a terminal, so that logs
// and pipes get nothing but the messages. One thread.
#include <chrono>
#include <cstddef>
#include <string>

namespace zaq::tool {

class TerminalProgress {
public:
    // `what` heads the line ("export", "palette").
    explicit TerminalProgress(std::string what);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // `done` frames of `total`: the bar, "N of TOTAL frames", the frames a second and the time
    // left at that rate. While the total is not known (0) "N frames so far" and the frames a
    // second, no guess, and the bar shows `fraction` (0 to 1) of the work, such as the share of
    // the file read: a total once shown is the true one and never changes. Redraws at most ten
    // times a second.
    void update(std::size_t done, std::size_t total, double fraction);
    // Another pass over the frames begins, headed `what`: its rate and time left are its own.
    void restart(std::string what);
    // Erases the bar, before a message is printed or when the work ends.
    void clear();

private:
    std::string what_;
    bool shown_ = false;
    bool terminal_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
};

}  // namespace zaq::tool
