#include "tools/terminal_progress.h"

#include <algorithm>
#include <cstdio>

#include "tools/console.h"

namespace zaq::tool {

TerminalProgress::TerminalProgress(std::string what)
    : what_(std::move(what)), terminal_(stderrIsTerminal()),
      start_(std::chrono::steady_clock::now())
{
}

TerminalProgress::~TerminalProgress() { clear(); }

void TerminalProgress::update(std::size_t done, double fraction)
{
    if (!terminal_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - lastDrawn_ < std::chrono::milliseconds(100)) {
        return;
    }
    lastDrawn_ = now;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    char figures[128];
    if (fraction > 0 && seconds > 0) {
        const long left = long(seconds * (1 - fraction) / fraction + 0.5);
        std::snprintf(figures, sizeof figures, " %zu of ~%.0f frames  %.1f frames/s  %ld:%02ld left", done,
                      double(done) / fraction, double(done) / seconds, left / 60, left % 60);
    } else {
        std::snprintf(figures, sizeof figures, " %zu frames", done);
    }
    const int columns = stderrColumns();
    const int barWidth = std::clamp(columns - int(what_.size() + std::char_traits<char>::length(figures)) - 4, 0, 40);
    const int filled = int(double(barWidth) * fraction);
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
