/*
 * Draws a progress line on stderr and rewrites it in place, with rate and time left reckoned from
 * the start of the current pass. shown_ tells whether a bar stands on the line, so clear() can be
 * called repeatedly and the destructor can call it too. When stderr is no terminal nothing is
 * drawn, shown_ stays false and clear() writes nothing.
 */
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

void TerminalProgress::restart(std::string what)
{
    what_ = std::move(what);
    start_ = std::chrono::steady_clock::now();
    lastDrawn_ = {};  // the new head shows at once
}

void TerminalProgress::update(std::size_t done, std::size_t total, double fraction)
{
    if (!terminal_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // After clear() the next update draws without waiting, so a message does not leave the line
    // empty.
    if (shown_ && now - lastDrawn_ < std::chrono::milliseconds(100)) {
        return;
    }
    lastDrawn_ = now;
    // The rate of the first moments says nothing yet.
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds >= 0.25 ? double(done) / seconds : 0;
    char figures[128];
    if (total == 0 && rate > 0) {
        std::snprintf(figures, sizeof figures, " %zu %s so far  %.1f frames/s", done, done == 1 ? "frame" : "frames",
                      rate);
    } else if (total == 0) {
        std::snprintf(figures, sizeof figures, " %zu %s so far", done, done == 1 ? "frame" : "frames");
    } else if (rate > 0) {
        // Rounded to the nearest second: 300 of 1000 frames at 20 a second leave 700 / 20 = 35,
        // shown as "0:35". The min keeps the unsigned subtraction from wrapping when done exceeds
        // total.
        const long left = long(double(total - std::min(done, total)) / rate + 0.5);
        std::snprintf(figures, sizeof figures, " %zu of %zu frames  %.1f frames/s  %ld:%02ld left", done, total,
                      rate, left / 60, left % 60);
    } else {
        std::snprintf(figures, sizeof figures, " %zu of %zu frames", done, total);
    }
    // A known total overrides the caller's fraction, so bar and figures agree.
    if (total > 0) {
        fraction = double(std::min(done, total)) / double(total);
    }
    const int columns = terminalColumns(Stream::Error);
    // Room kept for the longest figures of a common run, so that the bar keeps its width while
    // they change; longer ones take it from the bar.
    const int figuresRoom = std::max<int>(48, int(std::char_traits<char>::length(figures)));
    // The 4 covers " [", "]" and one spare column. With 80 columns and "export" the bar gets 80 -
    // 6 - 48 - 4 = 22; on a narrow terminal the result is negative and becomes 0.
    const int barWidth = std::clamp(columns - int(what_.size()) - figuresRoom - 4, 0, 40);
    const int filled = int(double(barWidth) * std::clamp(fraction, 0.0, 1.0));
    const std::string line = "\r" + what_ + " [" + std::string(std::size_t(filled), '#') +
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
