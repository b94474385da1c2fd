/*
 * Hands one frame at a time from the user-interface thread to a worker and brings the result back
 * as a queued call. A single slot under the mutex carries the request, and a condition variable
 * wakes the worker. An atomic flag cuts short work that was overtaken, and the pending position
 * decides at delivery whether a result still counts.
 */
#include "player/frame_decoder.h"

#include <QMetaObject>
#include <new>

#include "canvas/picture_canvas.h"
#include "canvas/picture_decoding.h"
#include "encoder/picture_kind.h"
#include "format/packed_block.h"

namespace zaq {

// worker_ is declared last, so the mutex, slot and flag exist before the thread starts.
FrameDecoder::FrameDecoder(QObject* parent)
    : QObject(parent)
    , worker_([this](std::stop_token stop) { work(stop); })
{
}

FrameDecoder::~FrameDecoder()
{
    abandon_ = true;
    worker_.request_stop();
    wake_.notify_all();
    worker_.join();
}

void FrameDecoder::request(long long index, Bytes packed, QSize area, qreal ratio)
{
    pending_ = index;
    {
        const std::lock_guard lock(mutex_);
        waiting_ = Request{index, std::move(packed), area, ratio};
        // Raised under the lock that work() holds when it lowers the flag; raised after unlocking,
        // it could abandon this very request and leave pending_ set.
        abandon_ = true;
    }
    wake_.notify_all();
}

void FrameDecoder::cancel()
{
    pending_.reset();
    const std::lock_guard lock(mutex_);
    waiting_.reset();
    abandon_ = true;
}

void FrameDecoder::work(std::stop_token stop)
{
    for (;;) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return waiting_.has_value(); })) {
                return;
            }
            request = std::move(*waiting_);
            waiting_.reset();
            abandon_ = false;
        }
        DecodedFrame frame;
        frame.index = request.index;
        try {
            // A frame that would unpack to more than any picture shown is not unpacked at all.
            frame.picture = tryUnpackBlock(request.packed, maxPictureFileBytes).value_or(Bytes());
            frame.packed = std::move(request.packed);
            frame.decoded = decodePicture(frame.picture, &abandon_);
            if (abandon_) {
                continue;
            }
            const QRect target = fitCentred(request.area.width(), request.area.height(),
                                            frame.decoded.width(), frame.decoded.height());
            if (!frame.decoded.isNull() && !target.isEmpty() && target.size() != frame.decoded.size()) {
                // A target of 800 × 600 at ratio 1.5 is scaled to 1200 × 900 pixels, which the
                // ratio set below draws as 800 × 600 again.
                frame.scaled = frame.decoded.scaled(target.size() * request.ratio, Qt::IgnoreAspectRatio,
                                                    Qt::SmoothTransformation);
                frame.scaled.setDevicePixelRatio(request.ratio);
            }
        } catch (const std::bad_alloc&) {
            // The empty frame still goes on to delivery, so that pending_ clears.
            frame = DecodedFrame{request.index, {}, {}, {}, {}};
        }
        if (abandon_) {
            continue;
        }
        QMetaObject::invokeMethod(this, [this, frame = std::move(frame)]() mutable { deliver(std::move(frame)); },
                                  Qt::QueuedConnection);
    }
}

void FrameDecoder::deliver(DecodedFrame frame)
{
    // A result that a later request or a cancel overtook is dropped.
    if (pending_ != frame.index) {
        return;
    }
    // Cleared before the signal, since a slot may call request() and set it anew.
    pending_.reset();
    ++delivered_;
    emit decoded(frame);
}

}  // namespace zaq
