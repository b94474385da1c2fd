// The capture pipeline on its own, with frames made by a stand-in that the test holds busy at
// will: tick order whatever order the encoders finish in, the bound on waiting grabs, discarding
// and waiting for frames in flight.
#include "recorder/capture_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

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

// The grab goes back to its backend once its frame is made, before the frame is taken.
TEST(CapturePipeline, TheGrabIsReleasedWhenItsFrameIsMade)
{
    std::weak_ptr<const std::uint8_t> watched;
    {
        CapturePipeline pipeline(1, 1, {});
        ScreenImage grab = makeScreenImage(8, 8, std::vector<std::uint32_t>(64, 0x336699));
        watched = grab.pixels;
        pipeline.submit({std::move(grab), 0, 75});
        pipeline.waitForAll();
        EXPECT_TRUE(watched.expired());
        const std::vector<CapturedFrame> frames = pipeline.takeReady();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].picture.at(0), 0xFF);  // a JPEG
    }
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
