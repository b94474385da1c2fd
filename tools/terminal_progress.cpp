#include "tools/terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zaq::tool {

TerminalProgress::TerminalProgress(std::string what)
    : what_(std::move(what)), terminal_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now())
{
}

TerminalProgress::~TerminalProgress() { clear(); }

void TerminalProgress::update(std::size_t done, std::size_t total)
{
    if (!terminal_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - lastDrawn_ < std::chrono::milliseconds(100) && done < total) {
        return;
    }
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    char figures[96];
    if (rate > 0 && total >= done) {
        const long left = long(double(total - done) / rate + 0.5);
        std::snprintf(figures, sizeof figures, " %zu/%zu frames  %.1f frames/s  %ld:%02ld left", done,
                      total, rate, left / 60, left % 60);
    } else {
        std::snprintf(figures, sizeof figures, " %zu/%zu frames", done, total);
    }
    winsize size{};
    const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    const int barWidth = std::clamp(columns - int(what_.size() + std::char_traits<char>::length(figures)) - 4, 0, 40);
    const int filled = total > 0 ? int(double(barWidth) * double(done) / double(total)) : 0;
    std::string line = "\r" + what_ + " [" + std::string(std::size_t(filled), '#') +
                       std::string(std::size_t(barWidth - filled), '.') + "]" + figures + "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

void TerminalProgress::clear()
{
    if (shown_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

}  // namespace zaq::tool
