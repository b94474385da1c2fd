#pragma once
// FrameDecoder: unpacks, decodes and scales the frames the player is about to show, on a worker
// thread of its own, so that the user-interface thread only paints. One request is worked on at
// a time; a new request replaces a waiting one and abandons the one in progress (a JPEG stops
// within a few rows). Requests and results belong to the user-interface thread; the worker never
// touches a widget.
#include <QImage>
#include <QObject>
#include <QSize>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "format/bytes.h"

namespace zaq {

struct DecodedFrame {
    long long index = 0;  // the position the request named
    Bytes packed;         // the frame as stored, to tell a later frame with the same bytes
    Bytes picture;        // the unpacked frame
    QImage decoded;       // null when the frame holds no picture that decodes
    QImage scaled;        // for the requested area; null when the picture needs no scaling
};

class FrameDecoder : public QObject {
    Q_OBJECT
public:
    explicit FrameDecoder(QObject* parent = nullptr);
    ~FrameDecoder() override;

    // Decodes the packed frame for position `index`, scaled as the canvas's FitCentred draws it
    // in an area of `area` (logical pixels) at `ratio` device pixels to one.
    void request(long long index, Bytes packed, QSize area, qreal ratio);
    // Drops the waiting request and abandons the one in progress.
    void cancel();
    // The position last requested and not yet delivered or cancelled; nullopt when idle.
    std::optional<long long> pending() const { return pending_; }
    // How many frames were delivered so far; for tests and diagnostics.
    long long deliveredCount() const { return delivered_; }

signals:
    // Queued to the user-interface thread.
    void decoded(const zaq::DecodedFrame& frame);

private:
    struct Request {
        long long index;
        Bytes packed;
        QSize area;
        qreal ratio;
    };
    void work(std::stop_token stop);
    void deliver(DecodedFrame frame);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<Request> waiting_;
    std::atomic<bool> abandon_{false};
    std::optional<long long> pending_;  // user-interface thread only
    long long delivered_ = 0;           // user-interface thread only
    std::jthread worker_;
};

}  // namespace zaq
