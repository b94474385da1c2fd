#include "player/recording_loader.h"

#include <QMetaObject>

#include "encoder/picture_kind.h"
#include "format/frame_store.h"
#include "format/recording_reader.h"

namespace zaq {

RecordingLoader::RecordingLoader(QObject* parent) : QObject(parent) {}

RecordingLoader::~RecordingLoader()
{
    stopReading();
}

void RecordingLoader::stopReading()
{
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
        inbox_ = Arrivals();
        signalled_ = false;
    }
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void RecordingLoader::start(const std::string& path)
{
    stopReading();
    reading_ = true;
    unsigned generation = 0;
    {
        const std::lock_guard lock(mutex_);
        generation = generation_;
    }
    worker_ = std::jthread([this, path, generation](std::stop_token stop) { read(stop, path, generation); });
}

RecordingLoader::Arrivals RecordingLoader::take()
{
    Arrivals taken;
    {
        const std::lock_guard lock(mutex_);
        std::swap(taken, inbox_);
        signalled_ = false;
    }
    if (taken.ended) {
        reading_ = false;
    }
    return taken;
}

void RecordingLoader::read(std::stop_token stop, std::string path, unsigned generation)
{
    // Frames longer than any packed picture are not kept: they show as nothing anyway.
    RecordingReader reader(path, maxPackedFrameBytes, stop);
    // One store for the whole reading: each frame is written on this thread, outside the lock.
    StoreProblem none;
    const std::shared_ptr<FrameStore> store = unlinkedStores()(none);
    FrameList written([store](StoreProblem&) { return store; });
    for (;;) {
        std::optional<Bytes> frame = reader.nextFrame();
        // An empty frame needs no place in the store (millions of them cost a few bytes).
        const bool empty = frame && frame->empty();
        if (frame && !empty) {
            written.append(std::move(*frame));
        }
        const std::lock_guard lock(mutex_);
        if (generation != generation_) {
            return;
        }
        if (empty) {
            inbox_.frames.append(Bytes());
        } else if (frame) {
            inbox_.frames.appendList(written);
            written.clear();
        } else {
            inbox_.ended = true;
            inbox_.failed = reader.failed();
        }
        if (!signalled_) {
            signalled_ = true;
            QMetaObject::invokeMethod(this, &RecordingLoader::arrived, Qt::QueuedConnection);
        }
        if (!frame) {
            return;
        }
    }
}

}  // namespace zaq
