/*
 * Pulls frames from a RecordingReader and passes them to the callback in file order, the first
 * ones by way of a queue. Once the queue reaches its byte limit, holding ends for good and later
 * frames go straight through. The reader's failure is checked only after the loop, so callers may
 * have used frames before getting false.
 */
#include "tools/frame_reports.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "format/recording_reader.h"
#include "tools/commands.h"
#include "tools/terminal_progress.h"

namespace zaq::tool {

bool readFrames(std::string_view command, const std::string& path, const FrameUse& use,
                std::uint64_t holdBytes)
{
    // Below this a read takes well under a second: no progress bar.
    constexpr std::uint64_t largeFile = std::uint64_t(64) << 20;
    // What a held frame costs besides its bytes, so that millions of empty frames count too.
    constexpr std::uint64_t heldFrameCost = sizeof(StoredFrame) + 16;

    RecordingReader reader(path, maxPackedFrameBytes);
    std::deque<StoredFrame> held;
    std::uint64_t heldBytes = 0;
    bool holding = holdBytes > 0;
    std::size_t position = 0;
    std::optional<TerminalProgress> progress;
    while (std::optional<Bytes> bytes = reader.nextFrame()) {
        StoredFrame frame{++position, std::move(*bytes), reader.frameLength()};
        if (holding) {
            heldBytes += frame.bytes.size() + heldFrameCost;
            held.push_back(std::move(frame));
            // The frame that reaches the limit is still queued; the queue drains when the next
            // frame arrives or the read succeeds.
            holding = heldBytes < holdBytes;
        } else {
            for (; !held.empty(); held.pop_front()) {
                use(held.front());
            }
            use(frame);
        }
        if (!progress && reader.fileSize() >= largeFile) {
            progress.emplace(std::string(command));
        }
        if (progress) {
            // No division by zero: progress exists only for files of at least 64 MiB.
            progress->update(position, 0, double(reader.bytesRead()) / double(reader.fileSize()));
        }
    }
    progress.reset();
    // Must precede the last drain, so frames still held are dropped on failure.
    if (reader.failed()) {
        reportError(command, path, reader.errorText());
        return false;
    }
    for (; !held.empty(); held.pop_front()) {
        use(held.front());
    }
    return true;
}

}  // namespace zaq::tool
