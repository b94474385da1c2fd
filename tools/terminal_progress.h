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

    // `done` frames, which are `fraction` (0 to 1) of the work: the bar, the frames done of the
    // total that fraction foretells, the frames a second and the time left. Redraws at most ten
    // times a second.
    void update(std::size_t done, double fraction);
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
