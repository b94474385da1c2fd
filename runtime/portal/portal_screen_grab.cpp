/*
 * The screen grab on Wayland: the desktop portal's ScreenCast and a PipeWire stream.
 *
 * A Wayland compositor lets no client read the screen; the portal asks the user (in the desktop's
 * own dialog) which monitor to share and hands out a PipeWire stream of it. With persist_mode 2 the
 * desktop returns a restore token that we keep in the user's config folder and pass the next time,
 * so that it asks once, not at every start (each token is good for one use: the newest one is kept).
 *
 * The stream runs on a PipeWire thread loop of its own. The compositor sends a frame only when the
 * screen changes, so the thread keeps the latest frame and a grab copies that one without waiting;
 * while no new frame has come, the screen is unchanged and the recorder needs no grab.
 * Frames are immutable buffers behind shared pointers: the stream thread copies each new picture
 * into a spare buffer and swaps it in under a short lock, and a grab lends the latest one as it is
 * (BGRx is the grab's own layout), so a grab costs a lock and a reference, and neither side ever
 * waits for the other's copy. Only memory buffers are offered (no DMA-BUF), in BGRx or BGRA, which
 * need no GPU.
 *
 * Nothing is asked until the program asks (askForSource), and nothing waits for the desktop: the
 * answer, the first frame and the end of the stream (the user stops sharing, the compositor or
 * PipeWire goes away) each reach the program from the event loop, so that it can tell the user.
 */
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "runtime/portal/desktop_portal.h"
#include "runtime/screen_grab.h"

namespace zaq {
namespace {

constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr unsigned kSourceMonitor = 1;
constexpr unsigned kCursorHidden = 1;
constexpr unsigned kPersistUntilRevoked = 2;

// One frame as the stream delivered it: rows top first, B, G, R, X, `stride` bytes apart.
struct Frame {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> pixels;
};

// The newest frame, shared between the stream thread (which publishes) and grabs (which read).
class LatestFrame {
public:
    std::shared_ptr<const Frame> get() const
    {
        const std::lock_guard lock(mutex_);
        return latest_;
    }
    // A buffer to fill: the frame before the latest one when no grab holds it any more. Only
    // latest_ is ever handed out, so once a frame is the spare its count can only go down.
    std::shared_ptr<Frame> spare()
    {
        const std::lock_guard lock(mutex_);
        if (spare_ && spare_.use_count() == 1) {
            return std::move(spare_);
        }
        return std::make_shared<Frame>();
    }
    void publish(std::shared_ptr<Frame> frame)
    {
        const std::lock_guard lock(mutex_);
        spare_ = std::move(latest_);
        latest_ = std::move(frame);
    }
    void clear()
    {
        const std::lock_guard lock(mutex_);
        latest_.reset();
        spare_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Frame> latest_;
    std::shared_ptr<Frame> spare_;
};

// ---- The PipeWire stream ----

// The SPA builder macros are C99 compound literals, which ISO C++ does not have; GCC and Clang
// accept them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
const spa_pod* videoFormats(spa_pod_builder* builder)
{
    const spa_rectangle preferredSize = SPA_RECTANGLE(1920, 1080);
    const spa_rectangle minSize = SPA_RECTANGLE(1, 1);
    const spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
    const spa_fraction preferredRate = SPA_FRACTION(60, 1);
    const spa_fraction minRate = SPA_FRACTION(0, 1);
    const spa_fraction maxRate = SPA_FRACTION(1000, 1);
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferredSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&preferredRate, &minRate, &maxRate)));
}

const spa_pod* memoryBuffers(spa_pod_builder* builder)
{
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_dataType, SPA_POD_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
}
#pragma GCC diagnostic pop

class PipeWireStream {
public:
    // Takes `fd` (the portal's PipeWire remote). Null when the stream cannot be set up. `changed`
    // is called on the stream's thread when the first frame has come and when the stream ends.
    static std::unique_ptr<PipeWireStream> connect(int fd, std::uint32_t node, LatestFrame& frames,
                                                   std::function<void()> changed)
    {
        static std::once_flag initialised;
        std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
        std::unique_ptr<PipeWireStream> stream(new PipeWireStream(frames, std::move(changed)));
        if (!stream->start(fd, node)) {
            return nullptr;
        }
        return stream;
    }

    ~PipeWireStream()
    {
        if (loop_) {
            pw_thread_loop_stop(loop_);  // joins the thread: no callback runs after this
        }
        if (stream_) {
            spa_hook_remove(&streamListener_);  // its disconnection is ours, not an end to report
            pw_stream_destroy(stream_);
        }
        if (core_) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
        }
        if (context_) {
            pw_context_destroy(context_);
        }
        if (loop_) {
            pw_thread_loop_destroy(loop_);
        }
    }
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    bool ended() const { return ended_; }
    bool hasFrame() const { return frameSeen_; }

private:
    PipeWireStream(LatestFrame& frames, std::function<void()> changed)
        : frames_(frames), changed_(std::move(changed))
    {
    }

    bool start(int fd, std::uint32_t node)
    {
        loop_ = pw_thread_loop_new("zaq-screencast", nullptr);
        if (!loop_) {
            close(fd);
            return false;
        }
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) < 0) {
            close(fd);
            return false;
        }
        pw_thread_loop_lock(loop_);
        const bool connected = connectStream(fd, node);
        pw_thread_loop_unlock(loop_);
        return connected;
    }

    // With the loop locked.
    bool connectStream(int fd, std::uint32_t node)
    {
        core_ = pw_context_connect_fd(context_, fd, nullptr, 0);  // owns fd from here, also on failure
        if (!core_) {
            return false;
        }
        static const pw_core_events coreEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.error = onCoreError;
            return events;
        }();
        pw_core_add_listener(core_, &coreListener_, &coreEvents, this);

        stream_ = pw_stream_new(core_, "zaqrec screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream_) {
            return false;
        }
        static const pw_stream_events streamEvents = [] {
            pw_stream_events events{};
            events.version = PW_VERSION_STREAM_EVENTS;
            events.state_changed = onStateChanged;
            events.param_changed = onParamChanged;
            events.process = onProcess;
            return events;
        }();
        pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);

        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {videoFormats(&builder)};
        // DONT_RECONNECT: when the shared monitor goes, the stream ends rather than being linked to
        // some other video source.
        return pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                                 static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                                              | PW_STREAM_FLAG_DONT_RECONNECT),
                                 params, 1)
            == 0;
    }

    void end()
    {
        if (!ended_.exchange(true)) {
            frames_.clear();
            changed_();
        }
    }

    static void onCoreError(void* data, std::uint32_t id, int /*seq*/, int result, const char* /*message*/)
    {
        // A broken connection: PipeWire or the compositor's side of it is gone.
        if (id == PW_ID_CORE && result == -EPIPE) {
            static_cast<PipeWireStream*>(data)->end();
        }
    }

    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* /*error*/)
    {
        if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && old != state)) {
            static_cast<PipeWireStream*>(data)->end();
        }
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<PipeWireStream*>(data);
        if (id != SPA_PARAM_Format || !param) {
            return;
        }
        spa_video_info_raw format{};
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        self->formatKnown_ = spa_format_parse(param, &mediaType, &mediaSubtype) >= 0
            && mediaType == SPA_MEDIA_TYPE_video && mediaSubtype == SPA_MEDIA_SUBTYPE_raw
            && spa_format_video_raw_parse(param, &format) >= 0
            && (format.format == SPA_VIDEO_FORMAT_BGRx || format.format == SPA_VIDEO_FORMAT_BGRA)
            && format.size.width > 0 && format.size.height > 0 && format.size.width <= 16384
            && format.size.height <= 16384;
        self->format_ = format;
        std::uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {memoryBuffers(&builder)};
        pw_stream_update_params(self->stream_, params, 1);
    }

    static void onProcess(void* data)
    {
        auto* self = static_cast<PipeWireStream*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
        if (!buffer) {
            return;
        }
        // Only the newest of several waiting buffers matters.
        while (pw_buffer* newer = pw_stream_dequeue_buffer(self->stream_)) {
            pw_stream_queue_buffer(self->stream_, buffer);
            buffer = newer;
        }
        self->keep(*buffer->buffer);
        pw_stream_queue_buffer(self->stream_, buffer);
    }

    // Copies the buffer's picture as the latest frame, when it holds a whole one.
    void keep(const spa_buffer& buffer)
    {
        if (!formatKnown_ || buffer.n_datas < 1) {
            return;
        }
        const spa_data& plane = buffer.datas[0];
        if (!plane.data || !plane.chunk || (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) || plane.chunk->size == 0) {
            return;  // a buffer without a picture (nothing changed, or a damaged one)
        }
        const int width = static_cast<int>(format_.size.width);
        const int height = static_cast<int>(format_.size.height);
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        const std::size_t stride = plane.chunk->stride > 0 ? static_cast<std::size_t>(plane.chunk->stride) : rowBytes;
        const std::uint64_t offset = plane.chunk->offset;
        // Never trust the peer's numbers: the whole picture must lie inside the mapped memory.
        if (stride < rowBytes || offset + static_cast<std::uint64_t>(stride) * (height - 1) + rowBytes > plane.maxsize) {
            return;
        }
        const auto* source = static_cast<const std::uint8_t*>(plane.data) + offset;
        std::shared_ptr<Frame> frame = frames_.spare();
        frame->width = width;
        frame->height = height;
        frame->stride = rowBytes;
        frame->pixels.resize(rowBytes * static_cast<std::size_t>(height));
        if (stride == rowBytes) {
            std::memcpy(frame->pixels.data(), source, rowBytes * static_cast<std::size_t>(height));
        } else {
            for (int y = 0; y < height; ++y) {
                std::memcpy(frame->pixels.data() + rowBytes * static_cast<std::size_t>(y), source + stride * y, rowBytes);
            }
        }
        if (!ended_) {
            frames_.publish(std::move(frame));
            if (!frameSeen_.exchange(true)) {
                changed_();
            }
        }
    }

    LatestFrame& frames_;
    const std::function<void()> changed_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook coreListener_{};
    spa_hook streamListener_{};
    // Stream thread only.
    spa_video_info_raw format_{};
    bool formatKnown_ = false;
    std::atomic<bool> ended_{false};
    std::atomic<bool> frameSeen_{false};
};

// ---- The portal session ----

QString readToken(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A token is a short printable string; anything else is not ours.
    const QByteArray token = file.read(4096).trimmed();
    for (const char c : token) {
        if (c < 0x21 || c > 0x7e) {
            return {};
        }
    }
    return QString::fromLatin1(token);
}

void writeToken(const QString& path, const QString& token)
{
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path())) {
        return;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(token.toLatin1());
        file.commit();
    }
}

// The node of the first stream in a Start answer's a(ua{sv}); 0 when there is none.
std::uint32_t firstStreamNode(const QVariant& streams)
{
    if (!streams.canConvert<QDBusArgument>()) {
        return 0;
    }
    const QDBusArgument argument = streams.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(ua{sv})")) {
        return 0;
    }
    std::uint32_t node = 0;
    argument.beginArray();
    while (!argument.atEnd()) {
        uint id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        if (node == 0) {
            node = id;
        }
    }
    argument.endArray();
    return node;
}

unsigned screenCastProperty(const char* name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                      QString::fromLatin1(kPortalPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QString::fromLatin1(kScreenCast) << QString::fromLatin1(name);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
        ? reply.arguments().front().value<QDBusVariant>().variant().toUInt()
        : 0;
}

class PortalScreenGrab final : public QObject, public ScreenGrabBackend {
    Q_OBJECT
public:
    explicit PortalScreenGrab(QString restoreTokenPath) : tokenPath_(std::move(restoreTokenPath)) {}
    ~PortalScreenGrab() override
    {
        stream_.reset();
        closeSession();
    }

    ScreenImage grab() override
    {
        const std::shared_ptr<const Frame> frame = frames_.get();
        if (!frame) {
            return {};
        }
        // Lent as it is: the image shares the frame's ownership, so the frame stays unchanged
        // (never reused as the spare) until the last copy of the image has gone.
        return {frame->width, frame->height, frame->stride,
                std::shared_ptr<const std::uint8_t>(frame, frame->pixels.data())};
    }

    // The compositor sends a frame only when it has drawn: while the latest frame is the one
    // `earlier` lends, the screen is as it was.
    bool unchangedSince(const ScreenImage& earlier) override
    {
        const std::shared_ptr<const Frame> frame = frames_.get();
        return frame && !earlier.empty() && earlier.pixels.get() == frame->pixels.data();
    }

    ScreenSource source() const override
    {
        if (!stream_ || stream_->ended()) {
            return ScreenSource::Absent;
        }
        return stream_->hasFrame() ? ScreenSource::Live : ScreenSource::Starting;
    }

    void askForSource(std::function<void(bool shared)> answered) override
    {
        waiting_.push_back(std::move(answered));
        if (waiting_.size() > 1) {
            return;  // the question is open: its answer goes to this caller too
        }
        stream_.reset();
        frames_.clear();
        closeSession();
        const QPointer<PortalScreenGrab> self(this);
        QVariantMap options{{QStringLiteral("session_handle_token"), portalToken()}};
        portalRequest(QString::fromLatin1(kScreenCast), QStringLiteral("CreateSession"), {options},
                      [self](const PortalResponse& answer) {
                          if (self) {
                              self->sessionCreated(answer);
                          }
                      });
    }

    void watchSource(std::function<void()> changed) override { changed_ = std::move(changed); }

private slots:
    void sessionClosed(const QVariantMap&) { ended(); }

private:
    bool asking() const { return !waiting_.empty(); }

    void sessionCreated(const PortalResponse& answer)
    {
        session_ = portalObjectPath(answer.results.value(QStringLiteral("session_handle")));
        if (!answer.succeeded() || session_.isEmpty()) {
            return ended();
        }
        QDBusConnection::sessionBus().connect(QString::fromLatin1(kPortalService), session_,
                                              QStringLiteral("org.freedesktop.portal.Session"),
                                              QStringLiteral("Closed"), this, SLOT(sessionClosed(QVariantMap)));
        QVariantMap options{{QStringLiteral("types"), kSourceMonitor},
                            {QStringLiteral("multiple"), false},
                            {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
        // The grab has never shown the pointer.
        if (screenCastProperty("AvailableCursorModes") & kCursorHidden) {
            options.insert(QStringLiteral("cursor_mode"), kCursorHidden);
        }
        if (const QString token = readToken(tokenPath_); !token.isEmpty()) {
            options.insert(QStringLiteral("restore_token"), token);
        }
        const QPointer<PortalScreenGrab> self(this);
        portalRequest(QString::fromLatin1(kScreenCast), QStringLiteral("SelectSources"),
                      {QVariant::fromValue(QDBusObjectPath(session_)), options}, [self](const PortalResponse& answer) {
                          if (self) {
                              self->sourcesSelected(answer);
                          }
                      });
    }

    void sourcesSelected(const PortalResponse& answer)
    {
        if (!answer.succeeded()) {
            return ended();
        }
        const QPointer<PortalScreenGrab> self(this);
        // No parent window: the dialog may come before the recorder's window is mapped.
        portalRequest(QString::fromLatin1(kScreenCast), QStringLiteral("Start"),
                      {QVariant::fromValue(QDBusObjectPath(session_)), QString(), QVariantMap()},
                      [self](const PortalResponse& answer) {
                          if (self) {
                              self->started(answer);
                          }
                      });
    }

    void started(const PortalResponse& answer)
    {
        if (const QString token = answer.results.value(QStringLiteral("restore_token")).toString(); !token.isEmpty()) {
            writeToken(tokenPath_, token);
        }
        const std::uint32_t node = firstStreamNode(answer.results.value(QStringLiteral("streams")));
        if (!answer.succeeded() || node == 0) {
            return ended();
        }
        QDBusMessage open = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                           QString::fromLatin1(kPortalPath),
                                                           QString::fromLatin1(kScreenCast),
                                                           QStringLiteral("OpenPipeWireRemote"));
        open << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap();
        auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(open), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this, node](QDBusPendingCallWatcher* call) {
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
            call->deleteLater();
            // The descriptor object closes its own copy; PipeWire takes a duplicate.
            const int fd = reply.isError() || !reply.value().isValid()
                ? -1
                : fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
            if (fd < 0) {
                return ended();
            }
            // Told on the stream's thread; looked at here, where the state is read afresh, so a
            // word from a stream that has since been replaced does no harm.
            const QPointer<PortalScreenGrab> self(this);
            stream_ = PipeWireStream::connect(fd, node, frames_, [self] {
                QMetaObject::invokeMethod(self, [self] { if (self) self->streamChanged(); }, Qt::QueuedConnection);
            });
            if (!stream_) {
                return ended();
            }
            answerWaiting(true);
        });
    }

    void streamChanged()
    {
        if (asking() || !stream_) {
            return;
        }
        if (stream_->ended()) {
            ended();
        } else if (changed_) {
            changed_();
        }
    }

    // The session is over or could not be made: grabs are empty until askForSource succeeds. Said
    // to the callers of askForSource while they wait, to the watcher when a share ended.
    void ended()
    {
        const bool wasShared = stream_ != nullptr;
        stream_.reset();
        frames_.clear();
        closeSession();
        if (asking()) {
            answerWaiting(false);
        } else if (wasShared && changed_) {
            changed_();
        }
    }

    void answerWaiting(bool shared)
    {
        const std::vector<std::function<void(bool)>> waiting = std::move(waiting_);
        waiting_.clear();
        for (const auto& answered : waiting) {
            answered(shared);
        }
    }

    void closeSession()
    {
        if (session_.isEmpty()) {
            return;
        }
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.disconnect(QString::fromLatin1(kPortalService), session_, QStringLiteral("org.freedesktop.portal.Session"),
                       QStringLiteral("Closed"), this, SLOT(sessionClosed(QVariantMap)));
        bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), session_,
                                                QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")),
                 QDBus::NoBlock);
        session_.clear();
    }

    QString tokenPath_;
    QString session_;
    std::vector<std::function<void(bool)>> waiting_;  // the callers of the open question
    std::function<void()> changed_;
    LatestFrame frames_;                     // outlives the stream, which writes into it
    std::unique_ptr<PipeWireStream> stream_;
};

}  // namespace

std::unique_ptr<ScreenGrabBackend> makePortalScreenGrab(const QString& restoreTokenPath)
{
    return std::make_unique<PortalScreenGrab>(restoreTokenPath);
}

}  // namespace zaq

#include "portal_screen_grab.moc"
