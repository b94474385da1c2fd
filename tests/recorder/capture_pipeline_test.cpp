// The capture pipeline on its own, with frames made by a stand-in that the test holds busy at
// will: tick order whatever order the encoders finish in, the bound on waiting grabs, discarding
// and waiting for frames in flight; and grabs taken on the grab thread from a backend that the
// test holds busy the same way.
#include "recorder/capture_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zaq {
namespace {

// Makes a frame whose packed bytes name the job's quality; each job waits until the test releases
// its quality.
class HeldEncoder {
public:
    CapturedFrame make(const CaptureJob& job)
    {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_[job.quality]; });
        return {Bytes{std::uint8_t(job.quality)}, Bytes{}};
    }
    void release(int quality)
    {
        const std::lock_guard lock(mutex_);
        released_[quality] = true;
        changed_.notify_all();
    }
    void waitUntilStarted(int count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, bool> released_;
    int started_ = 0;
};

std::vector<int> qualitiesOf(const std::vector<CapturedFrame>& frames)
{
    std::vector<int> qualities;
    for (const CapturedFrame& f : frames) qualities.push_back(f.packed.at(0));
    return qualities;
}

TEST(CapturePipeline, FramesComeOutInSubmissionOrderWhateverOrderTheyFinishIn)
{
    HeldEncoder encoder;
    std::atomic<int> readyCalls{0};
    CapturePipeline pipeline(2, 2, [&] { ++readyCalls; }, [&](const CaptureJob& j) { return encoder.make(j); });
    for (int q : {1, 2, 3}) pipeline.submit({{}, 0, q});
    encoder.waitUntilStarted(2);
    encoder.release(2);  // the second finishes first: nothing may come out before the first
    while (readyCalls < 1) std::this_thread::yield();
    EXPECT_TRUE(pipeline.takeReady().empty());
    EXPECT_FALSE(pipeline.idle());
    encoder.release(1);
    encoder.waitUntilStarted(3);
    while (readyCalls < 2) std::this_thread::yield();
    EXPECT_EQ(qualitiesOf(pipeline.takeReady()), (std::vector<int>{1, 2}));
    encoder.release(3);
    pipeline.waitForAll();
    EXPECT_EQ(qualitiesOf(pipeline.takeReady()), (std::vector<int>{3}));
    EXPECT_TRUE(pipeline.idle());
}

TEST(CapturePipeline, RoomIsBoundedByTheBusyEncodersAndTheWaitingGrabs)
{
    HeldEncoder encoder;
    CapturePipeline pipeline(2, 1, {}, [&](const CaptureJob& j) { return encoder.make(j); });
    std::vector<int> submitted;
    for (int q = 1; q <= 10; ++q) {
        if (!pipeline.hasRoom()) continue;  // a missed tick
        pipeline.submit({{}, 0, q});
        submitted.push_back(q);
    }
    // Two running and one waiting: three grabs held, whatever the encoders have started.
    EXPECT_EQ(submitted, (std::vector<int>{1, 2, 3}));
    encoder.waitUntilStarted(2);
    EXPECT_FALSE(pipeline.hasRoom());
    encoder.release(1);
    encoder.waitUntilStarted(3);  // the waiting grab got the free encoder
    while (!pipeline.hasRoom()) std::this_thread::yield();
    pipeline.submit({{}, 0, 4});
    EXPECT_FALSE(pipeline.hasRoom());
    for (int q : {2, 3, 4}) encoder.release(q);
    pipeline.waitForAll();
    EXPECT_EQ(qualitiesOf(pipeline.takeReady()), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(pipeline.hasRoom());
}

TEST(CapturePipeline, GrabsBeyondTheFirstWaitOnlyWithinTheirBytes)
{
    HeldEncoder encoder;
    CapturePipeline pipeline(1, {8, 3 * 256}, {}, [&](const CaptureJob& j) { return encoder.make(j); });
    const auto grab = [] { return makeScreenImage(8, 8, std::vector<std::uint32_t>(64, 0)); };  // 256 bytes
    pipeline.submit({grab(), 0, 1});
    encoder.waitUntilStarted(1);
    std::vector<int> submitted = {1};
    for (int q = 2; q <= 10; ++q) {
        if (!pipeline.hasRoom()) continue;
        pipeline.submit({grab(), 0, q});
        submitted.push_back(q);
    }
    // One running and three waiting: 768 bytes.
    EXPECT_EQ(submitted, (std::vector<int>{1, 2, 3, 4}));
    encoder.release(1);
    encoder.waitUntilStarted(2);
    while (!pipeline.hasRoom()) std::this_thread::yield();
    pipeline.submit({grab(), 0, 5});
    EXPECT_FALSE(pipeline.hasRoom());
    for (int q : {2, 3, 4, 5}) encoder.release(q);
    pipeline.waitForAll();
    EXPECT_EQ(qualitiesOf(pipeline.takeReady()), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(CapturePipeline, DiscardedFramesNeverComeOut)
{
    HeldEncoder encoder;
    CapturePipeline pipeline(1, 0, {}, [&](const CaptureJob& j) { return encoder.make(j); });
    pipeline.submit({{}, 0, 1});  // running when discarded
    pipeline.submit({{}, 0, 2});  // waiting when discarded
    encoder.waitUntilStarted(1);
    pipeline.discardAll();
    EXPECT_TRUE(pipeline.idle());
    EXPECT_FALSE(pipeline.hasRoom()) << "the discarded job still holds its encoder";
    encoder.release(1);
    while (!pipeline.hasRoom()) std::this_thread::yield();
    pipeline.submit({{}, 0, 3});
    encoder.release(3);
    pipeline.waitForAll();
    EXPECT_EQ(qualitiesOf(pipeline.takeReady()), (std::vector<int>{3}));
    encoder.release(2);
}

// A grab goes back to its backend once the frame of the next grab, which is compared with it, is
// made, or once the pipeline forgets it; before the frames are taken.
TEST(CapturePipeline, TheGrabIsReleasedWhenTheNextFrameIsMade)
{
    std::weak_ptr<const std::uint8_t> watched;
    {
        CapturePipeline pipeline(1, 1, {});
        ScreenImage grab = makeScreenImage(8, 8, std::vector<std::uint32_t>(64, 0x336699));
        watched = grab.pixels;
        pipeline.submit({std::move(grab), 0, 75});
        pipeline.waitForAll();
        EXPECT_FALSE(watched.expired()) << "kept to compare the next grab with";
        pipeline.submit({makeScreenImage(8, 8, std::vector<std::uint32_t>(64, 0x336698)), 0, 75});
        pipeline.waitForAll();
        EXPECT_TRUE(watched.expired());
        const std::vector<CapturedFrame> frames = pipeline.takeReady();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].picture.at(0), 0xFF);  // a JPEG
        watched = pipeline.lastGrab().pixels;
        pipeline.discardAll();
        EXPECT_TRUE(watched.expired());
    }
}

// A frame repeats the one before when its grab holds the same pixels with the same grey and
// quality; it names how far back the picture is, and no picture is made for it.
TEST(CapturePipeline, AnUnchangedGrabWithTheSameSettingsRepeatsTheFrameBefore)
{
    const ScreenImage a = makeScreenImage(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    const ScreenImage aCopy = makeScreenImage(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    const ScreenImage aLastPixelOff = makeScreenImage(4, 2, {1, 2, 3, 4, 5, 6, 7, 9});
    const ScreenImage aFirstPixelOff = makeScreenImage(4, 2, {0x010000, 2, 3, 4, 5, 6, 7, 8});
    const ScreenImage wider = makeScreenImage(8, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    struct Step {
        const char* what;
        ScreenImage grab;
        int grey;
        int quality;
        std::size_t repeatsFramesBack;
    };
    const std::vector<Step> steps = {
        {"first", a, 0, 75, 0},
        {"same buffer", a, 0, 75, 1},
        {"same pixels", aCopy, 0, 75, 2},
        {"grey switched on", aCopy, 1, 75, 0},
        {"quality changed", aCopy, 1, 50, 0},
        {"same", a, 1, 50, 1},
        {"last pixel changed", aLastPixelOff, 1, 50, 0},
        {"first pixel changed", aFirstPixelOff, 1, 50, 0},
        {"same", aFirstPixelOff, 1, 50, 1},
        {"same pixels in another shape", makeScreenImage(8, 1, {0x010000, 2, 3, 4, 5, 6, 7, 8}), 1, 50, 0},
        {"failed grab", {}, 1, 50, 0},
        {"failed again", {}, 1, 50, 0},
        {"after a failed grab", wider, 1, 50, 0},
    };
    std::vector<ScreenImage> grabs;
    for (const Step& step : steps) grabs.push_back(step.grab);
    for (const bool onGrabThread : {false, true})
    for (int workers : {1, 2}) {
        SCOPED_TRACE(testing::Message() << workers << " workers, grab thread " << onGrabThread);
        std::atomic<int> made{0};
        FakeScreenGrab backend(grabs);
        CapturePipeline pipeline(workers, 8, {}, [&](const CaptureJob& job) {
            ++made;
            return makeCapturedFrame(job);
        });
        std::vector<CapturedFrame> frames;
        for (const Step& step : steps) {
            if (onGrabThread) {
                pipeline.submitGrabbing(backend, {{}, step.grey, step.quality, std::uint32_t(frames.size())});
            } else {
                pipeline.submit({step.grab, step.grey, step.quality, std::uint32_t(frames.size())});
            }
            // Taken at different moments, so that runs of repeats span several takes.
            if (&step == &steps[1] || &step == &steps[5]) {
                pipeline.waitForAll();
                for (CapturedFrame& f : pipeline.takeReady()) frames.push_back(std::move(f));
            }
        }
        pipeline.waitForAll();
        for (CapturedFrame& f : pipeline.takeReady()) frames.push_back(std::move(f));
        ASSERT_EQ(frames.size(), steps.size());
        int pictures = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(steps[i].what);
            EXPECT_EQ(frames[i].repeatsFramesBack, steps[i].repeatsFramesBack) << "frame " << i;
            EXPECT_EQ(frames[i].packed.empty(), steps[i].repeatsFramesBack > 0);
            pictures += steps[i].repeatsFramesBack == 0;
        }
        EXPECT_EQ(made.load(), pictures);
    }
}

// A start forgets the last grab: the first frame after it is made whatever it shows.
TEST(CapturePipeline, NoFrameRepeatsOneSubmittedBeforeDiscardAll)
{
    const ScreenImage a = makeScreenImage(2, 1, {1, 2});
    CapturePipeline pipeline(1, 8, {});
    pipeline.submit({a, 0, 75});
    pipeline.discardAll();
    pipeline.submit({a, 0, 75});
    pipeline.submit({a, 0, 75});
    pipeline.waitForAll();
    const std::vector<CapturedFrame> frames = pipeline.takeReady();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].repeatsFramesBack, 0u);
    EXPECT_FALSE(frames[0].packed.empty());
    EXPECT_EQ(frames[1].repeatsFramesBack, 1u);
}

// A backend with slow grabs: each grab waits until the test lets it go and returns the next of
// the prepared pictures; it tells that the screen is unchanged while the test says so.
class HeldGrab : public ScreenGrabBackend {
public:
    explicit HeldGrab(std::vector<ScreenImage> pictures) : pictures_(std::move(pictures)) {}
    ScreenImage grab() override
    {
        std::unique_lock lock(mutex_);
        const int mine = started_++;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ > mine; });
        return pictures_.at(mine);
    }
    bool unchangedSince(const ScreenImage&) override { return still; }
    bool slowGrabs() const override { return true; }
    void release()
    {
        const std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    void waitUntilStarted(int count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }
    int started()
    {
        const std::lock_guard lock(mutex_);
        return started_;
    }
    std::atomic<bool> still{false};

private:
    std::vector<ScreenImage> pictures_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int released_ = 0;
};

// The owner's thread goes on while a grab is taken; no tick asks for another meanwhile; frames
// come out in the order asked with the grab each was asked for; a still screen is not grabbed.
TEST(CapturePipeline, GrabsAskedOfTheGrabThreadAreTakenInTurnWhileTheOwnerGoesOn)
{
    const ScreenImage a = makeScreenImage(2, 1, {1, 2});
    const ScreenImage b = makeScreenImage(2, 1, {3, 4});
    HeldGrab backend({a, b, a, b});
    std::thread releaser;
    {
        CapturePipeline pipeline(2, 8, {});
        pipeline.submitGrabbing(backend, {{}, 0, 75, 0});
        EXPECT_FALSE(pipeline.hasRoom()) << "one grab asked";
        backend.waitUntilStarted(1);
        EXPECT_FALSE(pipeline.hasRoom()) << "one grab under way";
        EXPECT_TRUE(pipeline.takeReady().empty());
        backend.release();
        while (!pipeline.hasRoom()) std::this_thread::yield();
        pipeline.submitGrabbing(backend, {{}, 0, 75, 50});
        backend.release();
        pipeline.waitForAll();
        std::vector<CapturedFrame> frames = pipeline.takeReady();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].timeMs, 0u);
        EXPECT_EQ(frames[1].timeMs, 50u);
        EXPECT_EQ(frames[0].repeatsFramesBack + frames[1].repeatsFramesBack, 0u);
        EXPECT_NE(frames[0].picture, frames[1].picture);
        EXPECT_TRUE(pipeline.hasRoom());

        backend.still = true;
        pipeline.submitGrabbing(backend, {{}, 0, 75, 100});
        pipeline.waitForAll();
        frames = pipeline.takeReady();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].repeatsFramesBack, 1u);
        EXPECT_EQ(backend.started(), 2) << "the still screen was grabbed again";

        // Ends with a grab under way and one asked, let go while the pipeline ends.
        backend.still = false;
        pipeline.submitGrabbing(backend, {{}, 0, 75, 150});
        pipeline.submitGrabbing(backend, {{}, 0, 75, 200});
        backend.waitUntilStarted(3);
        releaser = std::thread([&] {
            backend.release();
            backend.release();
        });
    }
    releaser.join();
}

// A start while a grab is under way: neither it nor the grab asked after it comes out, and the
// next frame repeats neither.
TEST(CapturePipeline, GrabsAskedBeforeDiscardAllNeverComeOut)
{
    const ScreenImage a = makeScreenImage(2, 1, {1, 2});
    HeldGrab backend({a, a});
    CapturePipeline pipeline(1, 8, {});
    pipeline.submitGrabbing(backend, {{}, 0, 75, 0});
    backend.waitUntilStarted(1);
    pipeline.submitGrabbing(backend, {{}, 0, 75, 50});
    pipeline.discardAll();
    EXPECT_TRUE(pipeline.idle());
    backend.release();
    pipeline.submitGrabbing(backend, {{}, 0, 75, 0});
    backend.release();
    pipeline.waitForAll();
    const std::vector<CapturedFrame> frames = pipeline.takeReady();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].repeatsFramesBack, 0u);
    EXPECT_FALSE(frames[0].packed.empty());
    EXPECT_EQ(backend.started(), 2) << "the grab asked after the one under way was taken";
}

TEST(CapturePipeline, EndsWithFramesInFlight)
{
    HeldEncoder encoder;
    std::atomic<int> made{0};
    {
        CapturePipeline pipeline(2, 2, {}, [&](const CaptureJob& j) {
            CapturedFrame frame = encoder.make(j);
            ++made;
            return frame;
        });
        for (int q : {1, 2, 3, 4}) pipeline.submit({{}, 0, q});
        encoder.waitUntilStarted(2);
        for (int q : {1, 2, 3, 4}) encoder.release(q);
    }  // the running jobs end, the waiting ones may be dropped
    EXPECT_GE(made.load(), 2);
}

}  // namespace
}  // namespace zaq
