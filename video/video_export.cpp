#include "video/video_export.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "canvas/picture_decoding.h"
#include "video/frame_examination.h"
#include "video/gif_palette.h"

namespace zaq {
namespace {

using Outcome = VideoExportResult::Outcome;

// One frame, looked at: its picture when it has one, else why not.
struct ExportFrame {
    FrameReport report;
    QImage picture;       // decoded (not in copy mode)
    std::string missing;  // why the frame has no picture; empty when it has one
};

ExportFrame lookAt(ByteView packed, bool tooLarge, bool decode)
{
    ExportFrame frame{examineFrame(packed), {}, {}};
    const FrameReport& report = frame.report;
    if (tooLarge) {
        frame.missing = "is larger than any picture";
    } else if (report.state == FrameReport::State::Empty) {
        frame.missing = "is empty";
    } else if (report.state == FrameReport::State::Unreadable) {
        frame.missing = "is not a readable packed block";
    } else if (report.picture.size() > std::size_t(maxPictureFileBytes)) {
        frame.missing = "is larger than any picture";  // and than a packet may be
    } else if (decode) {
        frame.picture = decodePicture(report.picture);
        frame.report.picture = Bytes();  // the picture's file is no longer needed: a frame's worth
        if (frame.picture.isNull()) {
            frame.missing = "does not decode as a picture";
        }
    } else if (report.kind == PictureKind::Unknown ||
               (report.kind == PictureKind::Jpeg && (!report.geometry.width || !report.geometry.height))) {
        // Copy: not a picture, or a JPEG whose header is broken. Other kinds stop the copy.
        frame.missing = "does not decode as a picture";
    }
    return frame;
}

std::string sizeText(std::uint32_t width, std::uint32_t height)
{
    return std::to_string(width) + "×" + std::to_string(height);
}

// Why JPEG frame `position` cannot be copied beside frame 1; empty when it can.
std::string copyRefusal(std::size_t position, const FrameReport& frame, const PictureGeometry& first)
{
    const std::string name = "frame " + std::to_string(position);
    if (frame.kind != PictureKind::Jpeg) {
        return name + " is a " + std::string(pictureKindName(frame.kind)) + " picture, not a JPEG";
    }
    const PictureGeometry& a = frame.geometry;
    const PictureGeometry& b = first;
    if (a.width != b.width || a.height != b.height) {
        return name + " is " + sizeText(*a.width, *a.height) + ", frame 1 " +
               sizeText(*b.width, *b.height);
    }
    if (a.components != b.components) {
        const auto kind = [](const PictureGeometry& g) {
            return g.components == 1u ? std::string("grey") : std::string("colour");
        };
        return name + " is " + kind(a) + ", frame 1 " + kind(b);
    }
    return {};
}

// The writer on a thread of its own, so that encoding runs beside the unpacking and decoding of
// the next frames. Work is done in the order posted; a few pictures at most wait, so memory stays
// bounded. Where no thread can be started the work runs at once on the caller's thread.
class EncoderThread {
public:
    using Work = std::function<bool(VideoWriter&)>;

    explicit EncoderThread(std::unique_ptr<VideoWriter> writer) : writer_(std::move(writer))
    {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }

    ~EncoderThread()
    {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
            waiting_.clear();
            waitingBytes_ = 0;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    EncoderThread(const EncoderThread&) = delete;
    EncoderThread& operator=(const EncoderThread&) = delete;

    // Queues `work`, which holds `bytes` (of a picture) until done; false once the writer has
    // failed (error() then says why).
    bool post(Work work, std::size_t bytes = 0)
    {
        if (!thread_.joinable()) {
            failed_ = failed_ || !work(*writer_);
            return !failed_;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return failed_ || waiting_.empty() ||
                   (waiting_.size() < kMostWaiting && waitingBytes_ + bytes <= kMostWaitingBytes);
        });
        if (failed_) {
            return false;
        }
        waiting_.push_back({std::move(work), bytes});
        waitingBytes_ += bytes;
        changed_.notify_all();
        return true;
    }

    // Waits for the work queued, then ends the file, the last frame lasting until `end`; false
    // when anything failed.
    bool finish(std::int64_t end)
    {
        if (!post([end](VideoWriter& writer) { return writer.finish(end); })) {
            return false;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return failed_ || (waiting_.empty() && !busy_); });
        return !failed_;
    }

    // Why the writer failed. Only once post or finish reported the failure: the thread no longer
    // touches the writer then.
    const VideoWriter& writer() const { return *writer_; }

private:
    // A few pictures wait, fewer when they are large (one 8K picture is 127 MiB).
    static constexpr std::size_t kMostWaiting = 3;
    static constexpr std::size_t kMostWaitingBytes = std::size_t(64) << 20;

    struct Waiting {
        Work work;
        std::size_t bytes;
    };

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return;
            }
            Waiting next = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            lock.unlock();
            const bool done = next.work(*writer_);
            next.work = nullptr;  // what it held is freed before it counts as gone
            lock.lock();
            waitingBytes_ -= next.bytes;
            busy_ = false;
            if (!done) {
                failed_ = true;
                waiting_.clear();
                waitingBytes_ = 0;
            }
            changed_.notify_all();
        }
    }

    std::unique_ptr<VideoWriter> writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Waiting> waiting_;  // guarded by mutex_, as are the flags and the count
    std::size_t waitingBytes_ = 0;  // of the work waiting or being done
    bool busy_ = false;
    bool closing_ = false;
    bool failed_ = false;
    std::thread thread_;
};

// The packed bytes of the frame before, when it had a picture. A still screen records runs of
// frames with the same bytes: each shows the picture of the first of its run, which is unpacked
// and decoded once. Compared by length first, then bytes.
class PreviousFrame {
public:
    bool repeats(const Bytes& packed) const { return kept_ && packed == bytes_; }
    // Frames larger than this are not kept for the comparison: what they would cost in memory
    // beside the next frame outweighs a decode saved.
    void keep(Bytes&& packed)
    {
        kept_ = packed.size() <= kMostKept;
        bytes_ = kept_ ? std::move(packed) : Bytes();
    }
    void forget()
    {
        kept_ = false;
        bytes_ = Bytes();
    }

private:
    static constexpr std::size_t kMostKept = std::size_t(32) << 20;
    Bytes bytes_;
    bool kept_ = false;
};

// One pass that writes the file. `refusal` says why a copy was refused (then CopyRefused).
struct Pass {
    const VideoExportRequest& request;
    const VideoExportEvents& events;
    VideoCodec codec;
    const Palette* palette;
    double doneBefore;  // the share of the work done by earlier passes
    double share;       // this pass's share
    std::string refusal;
};

VideoExportResult writeFailure(const VideoWriter& writer)
{
    VideoExportResult result;
    result.outcome = Outcome::WriteFailed;
    result.error = writer.error();
    const int code = writer.errorCode();
    // FFmpeg's codes for system errors are the negated error numbers; its own are large tags.
    result.errorNumber = code < 0 && code > -4096 ? -code : 0;
    return result;
}

bool stopRequested(const VideoExportEvents& events)
{
    return events.stopRequested && events.stopRequested();
}

// Reads the frames and writes the file; `refused` is set when a copy cannot go on.
VideoExportResult writePass(Pass& pass, const ExportFramesMaker& make, bool& refused)
{
    const VideoExportRequest& r = pass.request;
    const VideoExportEvents& events = pass.events;
    const bool copy = pass.codec == VideoCodec::Copy;
    // Frames with times go on the nearest frame of the rate asked for (one taken already: the
    // next free one), and last until the next; a container without times gets the last picture
    // again for each frame between.
    const double periodMs = 1000.0 / r.fps;
    const bool fillGaps = !containerKeepsTimes(r.formatName);

    std::unique_ptr<ExportFrames> frames = make();
    std::unique_ptr<EncoderThread> encoder;
    PictureGeometry first;
    VideoSize area;  // the video's picture area
    PreviousFrame previous;
    std::size_t position = 0;
    std::size_t waiting = 0;  // untimed frames before the first picture, which shows for them too
    std::size_t withoutPicture = 0;
    bool timed = false;
    std::int64_t lastAt = -1;  // the frame number of the last frame written
    std::int64_t end = 0;      // timed: the frame number at which the last frame ends
    VideoExportResult result;
    const auto failed = [&] { return writeFailure(encoder->writer()); };
    const auto report = [&] {
        if (events.progress) {
            events.progress(pass.doneBefore + pass.share * frames->fraction(), position);
        }
    };
    const auto repeatUntil = [&](std::int64_t at) {
        for (std::int64_t gap = lastAt + 1; gap < at; ++gap) {
            if (!encoder->post([gap](VideoWriter& w) { return w.repeatLast(gap); })) {
                return false;
            }
        }
        return true;
    };

    while (std::optional<Bytes> packed = frames->next()) {
        if (stopRequested(events)) {
            result.outcome = Outcome::Stopped;
            return result;
        }
        ++position;
        const std::optional<std::int64_t> time = frames->timeMs();
        if (position == 1) {
            timed = time.has_value();
        }
        std::int64_t at = std::int64_t(position) - 1;
        if (timed) {
            at = std::max<std::int64_t>(std::llround(double(std::max<std::int64_t>(time.value_or(0), 0)) / periodMs),
                                        lastAt + 1);
            end = std::max(end, at + 1);
        }
        const bool repeated = !frames->frameTooLarge() && previous.repeats(*packed);
        ExportFrame frame;
        if (!repeated) {
            frame = lookAt(*packed, frames->frameTooLarge(), !copy);
        }
        if (!frame.missing.empty()) {
            if (events.frameMissing) {
                events.frameMissing(position, frame.missing, encoder != nullptr);
            }
            ++withoutPicture;
            previous.forget();
            if (!timed) {
                // The previous picture shows again; with times it lasts longer instead.
                if (encoder && !encoder->post([at](VideoWriter& w) { return w.repeatLast(at); })) {
                    return failed();
                }
                waiting += encoder ? 0 : 1;
                lastAt = encoder ? at : lastAt;
            }
            report();
            continue;
        }
        if (copy && !repeated) {
            pass.refusal = copyRefusal(position, frame.report, encoder ? first : frame.report.geometry);
            if (!pass.refusal.empty()) {
                refused = true;
                return result;
            }
        }
        if (!encoder) {
            VideoSettings settings;
            settings.codec = pass.codec;
            settings.fps = r.fps;
            settings.crf = r.crf;
            const VideoSize size =
                copy ? VideoSize{int(*frame.report.geometry.width), int(*frame.report.geometry.height)}
                     : encodedSize(pass.codec, frame.picture.width(), frame.picture.height());
            settings.width = size.width;
            settings.height = size.height;
            if (!copy && (size.width != frame.picture.width() || size.height != frame.picture.height()) &&
                events.scaledDown) {
                events.scaledDown(frame.picture.width(), frame.picture.height(), size.width, size.height);
            }
            settings.palette = pass.palette;
            auto writer = std::make_unique<VideoWriter>(r.formatName, r.path, settings);
            if (!writer->error().empty()) {
                return writeFailure(*writer);
            }
            encoder = std::make_unique<EncoderThread>(std::move(writer));
            first = frame.report.geometry;
            area = size;
            // The first picture shows from the start, also for the frames before it.
            at = 0;
        }
        if (timed && fillGaps && !repeatUntil(at)) {
            return failed();
        }
        bool posted = false;
        if (repeated) {
            posted = encoder->post([at](VideoWriter& w) { return w.repeatLast(at); });
        } else if (copy) {
            posted = encoder->post([jpeg = std::move(frame.report.picture), at](VideoWriter& w) mutable {
                return w.writeJpeg(std::move(jpeg), at);
            });
        } else {
            QImage picture = std::move(frame.picture);
            const VideoSize own = encodedSize(pass.codec, picture.width(), picture.height());
            if (own.width != picture.width() || own.height != picture.height()) {
                // Made small here rather than by the writer, so that no picture of that size waits.
                picture = picture.scaled(area.width, area.height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            }
            const auto bytes = std::size_t(picture.sizeInBytes());
            posted = encoder->post([picture = std::move(picture), at](VideoWriter& w) {
                return w.writePicture(picture, at);
            }, bytes);
        }
        if (!posted) {
            return failed();
        }
        previous.keep(std::move(*packed));
        lastAt = at;
        for (; waiting > 0; --waiting) {
            const std::int64_t again = ++lastAt;
            if (!encoder->post([again](VideoWriter& w) { return w.repeatLast(again); })) {
                return failed();
            }
        }
        report();
    }
    if (stopRequested(events)) {
        result.outcome = Outcome::Stopped;
        return result;
    }
    if (const std::string why = frames->failure(); !why.empty()) {
        result.outcome = Outcome::ReadFailed;
        result.error = why;
        return result;
    }
    if (!encoder) {
        result.outcome = position == 0 ? Outcome::NoFrames : Outcome::NoPictures;
        return result;
    }
    // The last frame lasts one frame; with times until the recording's end where that is known.
    end = std::max(end, lastAt + 1);
    if (const std::optional<std::int64_t> recordingEnd = frames->endMs(); timed && recordingEnd) {
        end = std::max<std::int64_t>(end, std::llround(double(*recordingEnd) / periodMs));
    }
    if (timed && fillGaps && !repeatUntil(end)) {
        return failed();
    }
    if (!encoder->finish(end)) {
        return failed();
    }
    result.codec = pass.codec;
    result.frames = position;
    result.withoutPicture = withoutPicture;
    return result;
}

// Pass one of a GIF: the colours of every picture.
VideoExportResult gatherPalette(const ExportFramesMaker& make, const VideoExportEvents& events, double share,
                                PaletteBuilder& palette)
{
    std::unique_ptr<ExportFrames> frames = make();
    VideoExportResult result;
    std::size_t position = 0;
    PreviousFrame previous;
    QImage picture;  // the previous frame's, while `previous` holds its bytes
    while (std::optional<Bytes> packed = frames->next()) {
        if (stopRequested(events)) {
            result.outcome = Outcome::Stopped;
            return result;
        }
        if (frames->frameTooLarge() || !previous.repeats(*packed)) {
            ExportFrame frame = lookAt(*packed, frames->frameTooLarge(), true);
            picture = std::move(frame.picture);
            if (frame.missing.empty()) {
                previous.keep(std::move(*packed));
            } else {
                previous.forget();
            }
        }
        if (!picture.isNull()) {
            palette.add(picture);
        }
        if (events.progress) {
            events.progress(share * frames->fraction(), ++position);
        }
    }
    if (stopRequested(events)) {
        result.outcome = Outcome::Stopped;
    } else if (const std::string why = frames->failure(); !why.empty()) {
        result.outcome = Outcome::ReadFailed;
        result.error = why;
    }
    return result;
}

class ListFrames final : public ExportFrames {
public:
    ListFrames(std::shared_ptr<const FrameList> frames, std::shared_ptr<const std::vector<std::uint32_t>> times,
               std::optional<std::int64_t> endMs)
        : frames_(std::move(frames)), times_(std::move(times)), endMs_(endMs)
    {
    }

    std::optional<Bytes> next() override
    {
        if (next_ > frames_->count()) {
            return std::nullopt;
        }
        return frames_->item(next_++);
    }
    std::optional<std::int64_t> timeMs() const override
    {
        if (times_->size() != frames_->count() || next_ < 2) {
            return std::nullopt;
        }
        return (*times_)[next_ - 2];
    }
    std::optional<std::int64_t> endMs() const override { return endMs_; }
    double fraction() const override
    {
        return frames_->count() == 0 ? 1 : double(next_ - 1) / double(frames_->count());
    }

private:
    std::shared_ptr<const FrameList> frames_;
    std::shared_ptr<const std::vector<std::uint32_t>> times_;
    std::optional<std::int64_t> endMs_;
    std::size_t next_ = 1;
};

}  // namespace

ExportFramesMaker listFrames(FrameList frames, std::vector<std::uint32_t> times, std::optional<std::int64_t> endMs)
{
    auto shared = std::make_shared<const FrameList>(std::move(frames));
    auto sharedTimes = std::make_shared<const std::vector<std::uint32_t>>(std::move(times));
    return [shared, sharedTimes, endMs] { return std::make_unique<ListFrames>(shared, sharedTimes, endMs); };
}

VideoExportResult exportVideo(const VideoExportRequest& request, const ExportFramesMaker& frames,
                              const VideoExportEvents& events)
{
    Palette palette{};
    double doneBefore = 0;
    double share = 1;
    if (request.codec == VideoCodec::Gif) {
        // Two passes: the colours first, then the file.
        PaletteBuilder builder;
        share = 0.5;
        VideoExportResult gathered = gatherPalette(frames, events, share, builder);
        if (gathered.outcome != Outcome::Done) {
            return gathered;
        }
        palette = builder.build();
        doneBefore = share;
    }
    Pass pass{request, events, request.codec, &palette, doneBefore, share, {}};
    for (;;) {
        bool refused = false;
        VideoExportResult result = writePass(pass, frames, refused);
        if (!refused) {
            return result;
        }
        if (events.copyRefused) {
            events.copyRefused(pass.refusal);
        }
        pass.codec = VideoCodec::Mjpeg;
        pass.refusal.clear();
    }
}

}  // namespace zaq
