#include "recorder/capture_pipeline.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "encoder/frame_image_encoding.h"
#include "format/packed_block.h"

namespace zaq {
namespace {

constexpr bool kOptimizeCoding = true;
constexpr int kSmoothing = 30;

}  // namespace

CapturedFrame makeCapturedFrame(const CaptureJob& job)
{
    CapturedFrame frame;
    if (!job.grab.empty()) {
        const BgrxPixels pixels{job.grab.pixels.get(), static_cast<std::uint32_t>(job.grab.width),
                                static_cast<std::uint32_t>(job.grab.height), job.grab.stride};
        frame.picture = encodeFrameImage(pixels, job.grey, job.quality, kOptimizeCoding, kSmoothing);
        // A grab the encoder cannot take stays what a failed conversion leaves: the grab as a file.
        if (frame.picture.empty()) {
            frame.picture = bmp24Of(job.grab);
            frame.packed = packBlock(frame.picture);
        } else {
            frame.packed = packPictureBlock(frame.picture);
        }
    } else {
        frame.packed = packBlock(frame.picture);
    }
    // The frame stays for the whole recording: keep its bytes only, not the room compression had.
    frame.packed.shrink_to_fit();
    return frame;
}

int CapturePipeline::workersForThisMachine()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

std::size_t pixelBytes(const ScreenImage& grab)
{
    return grab.empty() ? 0 : grab.stride * static_cast<std::size_t>(grab.height);
}

}  // namespace

CapturePipeline::CapturePipeline(int workers, WaitingLimit waiting, std::function<void()> ready,
                                 MakeFrame makeFrame)
    : waitingLimit_(waiting), ready_(std::move(ready)), makeFrame_(std::move(makeFrame))
{
    try {
        for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer threads than asked; with none, submit makes each frame itself.
    }
}

CapturePipeline::~CapturePipeline()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
        waitingBytes_ = 0;
        toGrab_.clear();
    }
    jobAdded_.notify_all();
    grabAsked_.notify_all();
    if (grabber_.joinable()) grabber_.join();
    for (std::thread& worker : workers_) worker.join();
}

bool CapturePipeline::hasRoom() const
{
    const std::lock_guard lock(mutex_);
    // While the grab thread still takes a grab, the tick is missed, as a late one is: a grab asked
    // then would start after its tick, and its frame's time would no longer say when it was taken.
    if (grabbing_ || !toGrab_.empty()) return false;
    const std::size_t held = running_ + waiting_.size();
    if (held < workers_.size()) return true;  // an encoder is free
    // Only the grabs beyond the encoders wait: one that a free encoder has not picked up yet does not.
    const std::size_t beyond = held - workers_.size();
    return beyond < waitingLimit_.grabs &&
           (beyond == 0 || waitingBytes_ + lastGrabBytes_ <= waitingLimit_.bytes);
}

void CapturePipeline::submit(CaptureJob job)
{
    std::unique_lock lock(mutex_);
    const std::uint64_t sequence = nextSequence_++;
    untaken_.emplace_back();
    queue(lock, sequence, std::move(job));
}

void CapturePipeline::queue(std::unique_lock<std::mutex>& lock, std::uint64_t sequence, CaptureJob job)
{
    ScreenImage previous;
    if (job.grey == last_.grey && job.quality == last_.quality) previous = std::move(last_.grab);
    last_ = {job.grab, job.grey, job.quality, job.timeMs};
    Queued queued{sequence, std::move(job), std::move(previous)};
    if (workers_.empty()) {
        lock.unlock();
        finish(sequence, frameOf(queued));
        return;
    }
    lastGrabBytes_ = pixelBytes(queued.job.grab);
    waitingBytes_ += lastGrabBytes_;
    waiting_.push_back(std::move(queued));
    lock.unlock();
    jobAdded_.notify_one();
}

ScreenImage CapturePipeline::lastGrab() const
{
    const std::lock_guard lock(mutex_);
    return last_.grab;
}

ScreenImage CapturePipeline::grabOrRepeat(ScreenGrabBackend& backend) const
{
    const ScreenImage last = lastGrab();
    return !last.empty() && backend.unchangedSince(last) ? last : backend.grab();
}

void CapturePipeline::submitGrabbing(ScreenGrabBackend& backend, CaptureJob job)
{
    std::unique_lock lock(mutex_);
    const std::uint64_t sequence = nextSequence_++;
    untaken_.emplace_back();
    if (!grabber_.joinable()) {
        try {
            grabber_ = std::thread([this] { grabInTurn(); });
        } catch (const std::system_error&) {
            // No thread: the grab is taken here, as a tick takes it.
            lock.unlock();
            job.grab = grabOrRepeat(backend);
            lock.lock();
            queue(lock, sequence, std::move(job));
            return;
        }
    }
    toGrab_.push_back({sequence, std::move(job), &backend});
    lock.unlock();
    grabAsked_.notify_one();
}

void CapturePipeline::grabInTurn()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        grabAsked_.wait(lock, [this] { return stopping_ || !toGrab_.empty(); });
        if (stopping_) return;
        ToGrab next = std::move(toGrab_.front());
        toGrab_.pop_front();
        grabbing_ = true;
        lock.unlock();
        next.job.grab = grabOrRepeat(*next.backend);
        lock.lock();
        grabbing_ = false;
        if (stopping_) return;
        // Discarded while it was taken: it has no place, and the next grab compares with nothing.
        if (next.sequence < firstUntaken_) continue;
        queue(lock, next.sequence, std::move(next.job));
        lock.lock();
    }
}

CapturedFrame CapturePipeline::frameOf(Queued& queued) const
{
    CapturedFrame frame;
    // Comparing costs a small part of an encode: a few milliseconds at 4K, and it stops at the
    // first row that differs.
    if (samePixels(queued.previous, queued.job.grab)) {
        frame.repeatsFramesBack = 1;
    } else {
        frame = makeFrame_(queued.job);
    }
    frame.timeMs = queued.job.timeMs;
    // Gives the grabs back to their backend before the frame is handed on.
    queued.job = {};
    queued.previous = {};
    return frame;
}

void CapturePipeline::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        jobAdded_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        Queued next = std::move(waiting_.front());
        waiting_.pop_front();
        waitingBytes_ -= pixelBytes(next.job.grab);
        ++running_;
        lock.unlock();
        finish(next.sequence, frameOf(next));
        lock.lock();
    }
}

void CapturePipeline::finish(std::uint64_t sequence, CapturedFrame frame)
{
    {
        const std::lock_guard lock(mutex_);
        if (!workers_.empty()) --running_;
        // A frame of a discarded job has no place any more.
        if (sequence >= firstUntaken_) untaken_[sequence - firstUntaken_] = std::move(frame);
    }
    frameFinished_.notify_all();
    if (ready_) ready_();
}

std::vector<CapturedFrame> CapturePipeline::takeReady()
{
    std::vector<CapturedFrame> frames;
    const std::lock_guard lock(mutex_);
    while (!untaken_.empty() && untaken_.front()) {
        CapturedFrame& frame = *untaken_.front();
        // A repeat names the frame holding the picture: the one before, or the one that frame
        // repeats.
        repeatsInARow_ = frame.repeatsFramesBack > 0 ? repeatsInARow_ + 1 : 0;
        frame.repeatsFramesBack = repeatsInARow_;
        frames.push_back(std::move(frame));
        untaken_.pop_front();
        ++firstUntaken_;
    }
    return frames;
}

void CapturePipeline::waitForAll()
{
    std::unique_lock lock(mutex_);
    frameFinished_.wait(lock, [this] {
        return std::all_of(untaken_.begin(), untaken_.end(), [](const auto& frame) { return frame.has_value(); });
    });
}

void CapturePipeline::discardAll()
{
    const std::lock_guard lock(mutex_);
    last_ = {};
    repeatsInARow_ = 0;
    waiting_.clear();
    toGrab_.clear();
    waitingBytes_ = 0;
    untaken_.clear();
    firstUntaken_ = nextSequence_;
}

bool CapturePipeline::idle() const
{
    const std::lock_guard lock(mutex_);
    return untaken_.empty();
}

}  // namespace zaq
