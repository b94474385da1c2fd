#pragma once
// The capture pipeline behind the tick: the tick only grabs, a pool of encoder threads turns each
// grab into its frame, and the frames come back to the tick's thread in the order of their grabs.
// A grab that shows the same pixels as the one before, with the same settings, makes no new
// picture: its frame repeats the earlier one, whose bytes encoding it would give again (the
// encoder is deterministic). The pipeline keeps the last grab for that comparison.
//
// Where a backend's grab itself takes long (GDI copies the whole screen), the tick hands the grab
// over too: a grab thread takes the grabs in the order asked and passes them on to the encoders.
//
// Threads: every member function belongs to the owner's one thread (the user-interface thread);
// the workers and the grab thread touch only the queues, the last grab and the finished frames,
// under the pipeline's lock. The owner hears of finished frames through `ready`, called on a
// worker thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "format/bytes.h"
#include "runtime/screen_grab.h"

namespace zaq {

// One tick's grab with the settings read at that tick.
struct CaptureJob {
    ScreenImage grab;
    int grey = 0;
    int quality = 0;
    std::uint32_t timeMs = 0;  // when the tick took it, in milliseconds of recording
};

struct CapturedFrame {
    Bytes packed;   // the FrameList element
    Bytes picture;  // what it holds unpacked: the JPEG, the grab as a BMP file when the encoder
                    // refused it, nothing for a failed grab
    std::uint32_t timeMs = 0;  // its job's
    // Above 0: the frame is the one this many frames earlier in the order of submission, which
    // holds its picture; packed and picture are then empty.
    std::size_t repeatsFramesBack = 0;
};

// The frame of one job as the recorder makes it: the JPEG of the grab (optimized coding, smoothing
// 30), packed. Any thread.
CapturedFrame makeCapturedFrame(const CaptureJob& job);

class CapturePipeline {
public:
    using MakeFrame = std::function<CapturedFrame(const CaptureJob&)>;

    // How many grabs may wait for a free encoder: at most `grabs`, and beyond the first only while
    // their pixels stay within `bytes` (the next grab taken as large as the last).
    struct WaitingLimit {
        WaitingLimit(std::size_t grabs, std::size_t bytes = SIZE_MAX) : grabs(grabs), bytes(bytes) {}
        std::size_t grabs;
        std::size_t bytes;
    };

    // `workers` encoder threads (at least one is tried; should none start, submit makes the frame
    // itself); grabs wait for a free encoder within `waiting`. `ready` is called on a worker
    // thread after each frame is finished; it should have the owner call takeReady().
    CapturePipeline(int workers, WaitingLimit waiting, std::function<void()> ready,
                    MakeFrame makeFrame = makeCapturedFrame);
    // Drops the waiting jobs, lets the running ones (and a grab under way) end and joins the threads.
    ~CapturePipeline();
    CapturePipeline(const CapturePipeline&) = delete;
    CapturePipeline& operator=(const CapturePipeline&) = delete;

    // False when every encoder is busy and the waiting grabs fill their limit, so that memory stays
    // bounded, and while a grab asked through submitGrabbing is still to be taken: the tick then
    // takes no grab.
    bool hasRoom() const;
    // The frame of a job whose grab holds the pixels of the last job's grab (the same buffer,
    // or the same pixels found by samePixels on an encoder thread), with the same grey and quality,
    // repeats that job's frame.
    void submit(CaptureJob job);
    // Submits `job` with the grab the pipeline's grab thread takes from `backend` (the job's own
    // grab is not looked at): the grab is taken after those asked before, and is the last one
    // again where the backend tells that the screen is unchanged since. The owner's thread goes
    // on at once. For backends whose grabs are slow and whose source is always live; `backend`
    // must outlive the pipeline. A pipeline is fed through submit or through this, not both.
    void submitGrabbing(ScreenGrabBackend& backend, CaptureJob job);
    // The grab of the job submitted last, kept until the next submission or discardAll; empty when
    // none or when it failed.
    ScreenImage lastGrab() const;
    // A tick's grab from `backend`: lastGrab() again where the backend tells that the screen is
    // unchanged since, else a new grab. On the thread that grabs from `backend`.
    ScreenImage grabOrRepeat(ScreenGrabBackend& backend) const;
    // The finished frames that come next in the order of submission, up to the first that is not
    // finished yet.
    std::vector<CapturedFrame> takeReady();
    // Blocks until every frame submitted so far is finished (takeReady then gives them all).
    void waitForAll();
    // Forgets every job submitted so far: waiting ones and grabs not yet taken are dropped, running
    // ones (and a grab under way) are dropped when done; the next frame repeats none of them.
    void discardAll();
    // True when every submitted frame has been taken.
    bool idle() const;

    // One encoder thread per core.
    static int workersForThisMachine();

private:
    struct Queued {
        std::uint64_t sequence;
        CaptureJob job;
        ScreenImage previous;  // the last job's grab when its settings were the same, to compare
    };
    struct ToGrab {
        std::uint64_t sequence;
        CaptureJob job;
        ScreenGrabBackend* backend;
    };
    // Queues a job for the encoders (or makes its frame at once, without them); `lock` holds the
    // pipeline's lock and is released.
    void queue(std::unique_lock<std::mutex>& lock, std::uint64_t sequence, CaptureJob job);
    void grabInTurn();
    // The frame of a job: a repeat of the previous one or a new one from makeFrame_.
    CapturedFrame frameOf(Queued& queued) const;
    void work();
    void finish(std::uint64_t sequence, CapturedFrame frame);

    const WaitingLimit waitingLimit_;
    const std::function<void()> ready_;
    const MakeFrame makeFrame_;
    mutable std::mutex mutex_;
    std::condition_variable jobAdded_;
    std::condition_variable grabAsked_;
    std::condition_variable frameFinished_;
    std::deque<Queued> waiting_;
    std::size_t waitingBytes_ = 0;   // the pixels of the waiting grabs
    std::size_t lastGrabBytes_ = 0;  // the pixels of the grab submitted last
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::uint64_t nextSequence_ = 0;
    // The frames of sequences firstUntaken_, firstUntaken_ + 1, ... in order; empty until finished.
    std::uint64_t firstUntaken_ = 0;
    std::deque<std::optional<CapturedFrame>> untaken_;
    std::size_t repeatsInARow_ = 0;  // of the frames taken last
    CaptureJob last_;                // the job queued last, for the next one's comparison
    std::deque<ToGrab> toGrab_;
    bool grabbing_ = false;  // the grab thread is taking a grab
    std::vector<std::thread> workers_;
    std::thread grabber_;  // started by the first submitGrabbing
};

}  // namespace zaq
