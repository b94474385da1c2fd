#include "video/video_writing.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace zaq {
namespace {

// FFmpeg's libraries print to stderr by default, which would tear the progress bar. Their last
// error line is kept instead, and added to our own message when a call fails.
std::mutex logMutex;
std::string lastLibraryError;

void keepLibraryErrors(void* object, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_ERROR) {
        return;
    }
    char line[512];
    int prefix = 1;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const std::lock_guard lock(logMutex);
    lastLibraryError = text;
}

std::string takeLibraryError()
{
    const std::lock_guard lock(logMutex);
    std::string text;
    text.swap(lastLibraryError);
    return text;
}

std::string describe(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string described = text;
    const std::string library = takeLibraryError();
    if (!library.empty()) {
        described += " (" + library + ")";
    }
    return described;
}

AVCodecID codecId(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::Copy:
    case VideoCodec::Mjpeg: return AV_CODEC_ID_MJPEG;
    case VideoCodec::H264: return AV_CODEC_ID_H264;
    case VideoCodec::Vp9: return AV_CODEC_ID_VP9;
    case VideoCodec::Gif: return AV_CODEC_ID_GIF;
    }
    return AV_CODEC_ID_NONE;
}

const char* encoderName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H264: return "libx264";
    case VideoCodec::Vp9: return "libvpx-vp9";
    case VideoCodec::Mjpeg: return "mjpeg";
    case VideoCodec::Gif: return "gif";
    case VideoCodec::Copy: break;
    }
    return nullptr;
}

AVPixelFormat encoderPixels(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::Mjpeg: return AV_PIX_FMT_YUVJ420P;  // JPEG's own full range
    case VideoCodec::Gif: return AV_PIX_FMT_PAL8;
    default: return AV_PIX_FMT_YUV420P;                  // what every player takes
    }
}

// QImage's 32-bit pixels are B, G, R, A in memory on this little-endian platform. The alpha byte is
// ignored: a premultiplied picture dropped its alpha is that picture over black.
constexpr AVPixelFormat picturePixels = AV_PIX_FMT_BGR0;

// VP9's tile columns (as a power of two) for a picture `width` wide: each at least 256 pixels.
int vp9TileColumnsLog2(int width)
{
    int log2 = 0;
    while (log2 < 6 && (256 << (log2 + 1)) <= width) {
        ++log2;
    }
    return log2;
}

// A 5-bit channel widened to 8 bits (0 to 0, 31 to 255): the colour a lookup index stands for.
int expand5(int value) { return value << 3 | value >> 2; }

// 5 bits a channel: the GIF palette's lookup index.
inline unsigned colourIndex15(const std::uint8_t* bgr)
{
    return unsigned(bgr[2] >> 3) << 10 | unsigned(bgr[1] >> 3) << 5 | unsigned(bgr[0] >> 3);
}

// Frames of more pixels than this are encoded with fewer threads and a shorter look-ahead: each
// frame an encoder holds costs tens of megabytes at such sizes (below it, the encoders' defaults).
constexpr std::int64_t mostPixelsAtDefaults = std::int64_t(2560) * 1600;
// The most pixels of an H.264 or VP9 frame (see encodedSize).
constexpr std::int64_t mostEncodedPixels = std::int64_t(3840) * 2160;

}  // namespace

VideoSize encodedSize(VideoCodec codec, int width, int height)
{
    const std::int64_t pixels = std::int64_t(width) * height;
    if ((codec != VideoCodec::H264 && codec != VideoCodec::Vp9) || pixels <= mostEncodedPixels) {
        return {width, height};
    }
    const double scale = std::sqrt(double(mostEncodedPixels) / double(pixels));
    const auto side = [scale](int length) { return std::max(2, int(length * scale) & ~1); };
    return {side(width), side(height)};
}

bool containerKnown(const std::string& formatName)
{
    return av_guess_format(nullptr, formatName.c_str(), nullptr) != nullptr;
}

bool containerHolds(const std::string& formatName, VideoCodec codec)
{
    const AVOutputFormat* format = av_guess_format(nullptr, formatName.c_str(), nullptr);
    // Below 0: the container keeps no list; it will take the codec or say so when it starts.
    return format != nullptr && avformat_query_codec(format, codecId(codec), FF_COMPLIANCE_NORMAL) != 0;
}

bool containerKeepsTimes(const std::string& formatName)
{
    const AVOutputFormat* format = av_guess_format(nullptr, formatName.c_str(), nullptr);
    // MP4 and QuickTime keep a length for every frame in their sample tables, though their muxer
    // does not say so.
    return format != nullptr && ((format->flags & AVFMT_VARIABLE_FPS) != 0 ||
                                 std::strcmp(format->name, "mp4") == 0 || std::strcmp(format->name, "mov") == 0);
}

struct VideoWriter::State {
    VideoSettings settings;
    std::string error;
    int errorCode = 0;
    AVRational timeBase{1, 20};  // of the frames' times: one frame of the rate
    int width = 0;                // the video's frame size
    int height = 0;
    AVFormatContext* container = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = nullptr;     // the encoder's input: the last picture written
    AVFrame* canvas = nullptr;    // a picture letterboxed to the video's size
    AVPacket* packet = nullptr;
    SwsContext* convert = nullptr;
    SwsContext* fit = nullptr;
    std::vector<std::uint8_t> paletteIndex;  // GIF: nearest palette entry of each 15-bit colour
    AVBufferRef* lastJpeg = nullptr;         // copy: the last frame, shared by the packets that repeat it
    AVPacket* held = nullptr;                // the last packet, written when the next comes
    std::int64_t lastPts = -1;               // of the last frame given
    // How long each frame given lasts (0 until the next is given), by its time, until its packet
    // is written: an encoder hands packets out later and reordered, and a container takes the
    // last one's length from the packet.
    std::map<std::int64_t, std::int64_t> lengths;

    ~State()
    {
        sws_freeContext(fit);
        sws_freeContext(convert);
        av_packet_free(&packet);
        av_packet_free(&held);
        av_buffer_unref(&lastJpeg);
        av_frame_free(&canvas);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        if (container != nullptr) {
            avio_closep(&container->pb);
            avformat_free_context(container);
        }
    }

    bool fail(const std::string& what, int code)
    {
        error = what + ": " + describe(code);
        errorCode = code;
        return false;
    }

    bool open(const std::string& formatName, const std::string& path);
    bool openEncoder();
    std::int64_t place(std::int64_t at);
    bool hold(AVPacket* next);
    bool writeHeld();
    bool drain();
    bool sendFrame(std::int64_t at);
    bool fillFrame(const std::uint8_t* pixels, int stride, int width, int height);
    const AVFrame* letterbox(const QImage& picture);
    void buildPaletteIndex();
};

bool VideoWriter::State::open(const std::string& formatName, const std::string& path)
{
    static std::once_flag logging;
    std::call_once(logging, [] { av_log_set_callback(keepLibraryErrors); });

    // Counting in frames of the rate, not in milliseconds, tells players the rate (a millisecond
    // time base reads as 1000 frames a second) and keeps the encoder's decode times whole frames
    // apart.
    const AVRational rate = av_d2q(settings.fps, 100000);
    timeBase = av_inv_q(rate);
    width = settings.width;
    height = settings.height;
    if (settings.codec == VideoCodec::H264) {
        // 4:2:0 H.264 takes even sizes only: an odd side gets one black line more.
        width += width & 1;
        height += height & 1;
    }

    const AVOutputFormat* format = av_guess_format(nullptr, formatName.c_str(), nullptr);
    if (format == nullptr) {
        error = "no video container is known for this file name";
        return false;
    }
    int code = avformat_alloc_output_context2(&container, format, nullptr, path.c_str());
    if (code < 0) {
        return fail("cannot set up the container", code);
    }
    stream = avformat_new_stream(container, nullptr);
    packet = av_packet_alloc();
    held = av_packet_alloc();
    if (stream == nullptr || packet == nullptr || held == nullptr) {
        return fail("cannot set up the container", AVERROR(ENOMEM));
    }
    stream->time_base = timeBase;
    stream->avg_frame_rate = rate;
    stream->r_frame_rate = rate;
    if (settings.codec == VideoCodec::Copy) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_MJPEG;
        stream->codecpar->width = width;
        stream->codecpar->height = height;
    } else if (!openEncoder()) {
        return false;
    }

    if ((code = avio_open(&container->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        return fail("cannot open for writing", code);
    }
    AVDictionary* options = nullptr;
    if (std::strcmp(format->name, "mp4") == 0 || std::strcmp(format->name, "mov") == 0) {
        av_dict_set(&options, "movflags", "+faststart", 0);  // playable while it downloads
    }
    code = avformat_write_header(container, &options);
    av_dict_free(&options);
    if (code < 0) {
        return fail("cannot start the container", code);
    }
    return true;
}

bool VideoWriter::State::openEncoder()
{
    const char* name = encoderName(settings.codec);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) {
        error = std::string("this FFmpeg has no ") + name + " encoder";
        return false;
    }
    encoder = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    if (encoder == nullptr || frame == nullptr) {
        return fail("cannot set up the encoder", AVERROR(ENOMEM));
    }
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = encoderPixels(settings.codec);
    encoder->time_base = timeBase;
    encoder->framerate = av_inv_q(timeBase);
    encoder->sample_aspect_ratio = {1, 1};
    if (encoder->pix_fmt == AV_PIX_FMT_YUV420P) {
        // swscale converts with the BT.601 matrix into the limited range: say so to players.
        encoder->colorspace = AVCOL_SPC_SMPTE170M;
        encoder->color_range = AVCOL_RANGE_MPEG;
    }
    if (container->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = nullptr;
    const bool large = std::int64_t(width) * height > mostPixelsAtDefaults;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    switch (settings.codec) {
    case VideoCodec::H264:
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set_int(&options, "crf", settings.crf >= 0 ? settings.crf : 23, 0);
        if (large) {
            // Each thread and each frame looked ahead holds frames: a 4K video keeps to a few
            // hundred megabytes whatever the number of cores.
            encoder->thread_count = std::min(cores, 2);
            av_dict_set(&options, "x264-params", "rc-lookahead=2:sync-lookahead=0:bframes=1", 0);
        }
        break;
    case VideoCodec::Vp9:
        // Constant quality (no bit rate), at a speed that keeps up with long recordings: every
        // core, through rows and tile columns (one per 256 pixels of width, as VP9 allows).
        encoder->bit_rate = 0;
        encoder->thread_count = cores;
        if (large) {
            av_dict_set_int(&options, "lag-in-frames", 0, 0);  // frames held to look ahead
        }
        av_dict_set_int(&options, "crf", settings.crf >= 0 ? settings.crf : 32, 0);
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set_int(&options, "cpu-used", 4, 0);
        av_dict_set_int(&options, "row-mt", 1, 0);
        av_dict_set_int(&options, "tile-columns", vp9TileColumnsLog2(width), 0);
        break;
    case VideoCodec::Mjpeg:
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = FF_QP2LAMBDA * 3;  // near the recorder's own JPEG quality
        break;
    case VideoCodec::Gif:
        buildPaletteIndex();
        break;
    case VideoCodec::Copy: break;
    }
    int code = avcodec_open2(encoder, codec, &options);
    av_dict_free(&options);
    if (code < 0) {
        return fail(std::string("cannot start the ") + name + " encoder", code);
    }
    if ((code = avcodec_parameters_from_context(stream->codecpar, encoder)) < 0) {
        return fail("cannot set up the stream", code);
    }
    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    if ((code = av_frame_get_buffer(frame, 0)) < 0) {
        return fail("cannot allocate a frame", code);
    }
    if (width != settings.width || height != settings.height) {
        // The lines the codec adds stay black.
        const ptrdiff_t strides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2],
                                      frame->linesize[3]};
        av_image_fill_black(frame->data, strides, encoder->pix_fmt, encoder->color_range, width,
                            height);
    }
    return true;
}

void VideoWriter::State::buildPaletteIndex()
{
    // The nearest opaque entry by squared distance, for each 15-bit colour.
    paletteIndex.assign(std::size_t(1) << 15, 0);
    const Palette& palette = *settings.palette;
    for (unsigned c = 0; c < paletteIndex.size(); ++c) {
        const int r = expand5(int(c >> 10 & 31)), g = expand5(int(c >> 5 & 31)), b = expand5(int(c & 31));
        int best = 0;
        int bestDistance = 1 << 30;
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t p = palette[std::size_t(i)];
            if (p >> 24 != 0xFF) {
                continue;
            }
            const int dr = int(p >> 16 & 0xFF) - r, dg = int(p >> 8 & 0xFF) - g, db = int(p & 0xFF) - b;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        paletteIndex[c] = std::uint8_t(best);
    }
}

std::int64_t VideoWriter::State::place(std::int64_t at)
{
    const std::int64_t pts = std::max(at, lastPts + 1);
    if (const auto last = lengths.find(lastPts); last != lengths.end()) {
        last->second = pts - lastPts;
    }
    lengths[pts] = 0;
    lastPts = pts;
    return pts;
}

bool VideoWriter::State::hold(AVPacket* next)
{
    if (!writeHeld()) {
        return false;
    }
    av_packet_move_ref(held, next);
    return true;
}

bool VideoWriter::State::writeHeld()
{
    if (held->data == nullptr) {
        return true;
    }
    // A length still unknown is left to the container, which takes it from the next time.
    if (const auto length = lengths.find(held->pts); length != lengths.end()) {
        held->duration = length->second;
        lengths.erase(length);
    }
    av_packet_rescale_ts(held, timeBase, stream->time_base);
    held->stream_index = stream->index;
    const int code = av_interleaved_write_frame(container, held);  // takes the packet's data
    return code >= 0 || fail("cannot write", code);
}

bool VideoWriter::State::drain()
{
    for (;;) {
        const int code = avcodec_receive_packet(encoder, packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
            return true;
        }
        if (code < 0) {
            return fail("cannot encode", code);
        }
        if (!hold(packet)) {
            return false;
        }
    }
}

bool VideoWriter::State::sendFrame(std::int64_t at)
{
    frame->pts = place(at);
    if (settings.codec == VideoCodec::Mjpeg) {
        frame->quality = encoder->global_quality;
    }
    const int code = avcodec_send_frame(encoder, frame);
    return (code >= 0 || fail("cannot encode", code)) && drain();
}

const AVFrame* VideoWriter::State::letterbox(const QImage& picture)
{
    if (canvas == nullptr) {
        canvas = av_frame_alloc();
        if (canvas == nullptr) {
            fail("cannot allocate a frame", AVERROR(ENOMEM));
            return nullptr;
        }
        canvas->format = picturePixels;
        canvas->width = width;
        canvas->height = height;
        if (const int code = av_frame_get_buffer(canvas, 0); code < 0) {
            fail("cannot allocate a frame", code);
            return nullptr;
        }
    }
    for (int y = 0; y < height; ++y) {
        std::memset(canvas->data[0] + std::ptrdiff_t(y) * canvas->linesize[0], 0, std::size_t(width) * 4);
    }
    // Fitted into the first picture's size by one factor, centred; the codec's extra lines (odd
    // sizes) stay outside.
    const int areaWidth = settings.width, areaHeight = settings.height;
    const double scale = std::min(double(areaWidth) / picture.width(), double(areaHeight) / picture.height());
    const int fitWidth = std::clamp(int(picture.width() * scale + 0.5), 1, areaWidth);
    const int fitHeight = std::clamp(int(picture.height() * scale + 0.5), 1, areaHeight);
    std::uint8_t* at = canvas->data[0] + std::ptrdiff_t((areaHeight - fitHeight) / 2) * canvas->linesize[0] +
                       std::ptrdiff_t((areaWidth - fitWidth) / 2) * 4;
    if (fitWidth == picture.width() && fitHeight == picture.height()) {
        for (int y = 0; y < fitHeight; ++y) {
            std::memcpy(at + std::ptrdiff_t(y) * canvas->linesize[0], picture.constScanLine(y),
                        std::size_t(fitWidth) * 4);
        }
        return canvas;
    }
    fit = sws_getCachedContext(fit, picture.width(), picture.height(), picturePixels, fitWidth,
                               fitHeight, picturePixels, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (fit == nullptr) {
        fail("cannot scale the picture", AVERROR(EINVAL));
        return nullptr;
    }
    const std::uint8_t* source[4] = {picture.constBits()};
    const int sourceStride[4] = {int(picture.bytesPerLine())};
    std::uint8_t* target[4] = {at};
    const int targetStride[4] = {canvas->linesize[0]};
    sws_scale(fit, source, sourceStride, 0, picture.height(), target, targetStride);
    return canvas;
}

bool VideoWriter::State::fillFrame(const std::uint8_t* pixels, int stride, int w, int h)
{
    if (settings.codec == VideoCodec::Gif) {
        std::memcpy(frame->data[1], settings.palette->data(), AVPALETTE_SIZE);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* in = pixels + std::ptrdiff_t(y) * stride;
            std::uint8_t* out = frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0];
            for (int x = 0; x < w; ++x, in += 4) {
                out[x] = paletteIndex[colourIndex15(in)];
            }
        }
        return true;
    }
    convert = sws_getCachedContext(convert, w, h, picturePixels, w, h, encoder->pix_fmt,
                                   SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (convert == nullptr) {
        return fail("cannot convert the picture", AVERROR(EINVAL));
    }
    const std::uint8_t* source[4] = {pixels};
    const int sourceStride[4] = {stride};
    sws_scale(convert, source, sourceStride, 0, h, frame->data, frame->linesize);
    return true;
}

VideoWriter::VideoWriter(const std::string& formatName, const std::string& path,
                         const VideoSettings& settings)
    : s_(std::make_unique<State>())
{
    s_->settings = settings;
    s_->open(formatName, path);
}

VideoWriter::~VideoWriter() = default;

const std::string& VideoWriter::error() const { return s_->error; }
int VideoWriter::errorCode() const { return s_->errorCode; }
int VideoWriter::width() const { return s_->width; }
int VideoWriter::height() const { return s_->height; }

bool VideoWriter::writeJpeg(Bytes&& jpeg, std::int64_t at)
{
    auto owned = std::make_unique<Bytes>(std::move(jpeg));
    AVBufferRef* buffer = av_buffer_create(
        owned->data(), owned->size(), [](void* bytes, std::uint8_t*) { delete static_cast<Bytes*>(bytes); },
        owned.get(), AV_BUFFER_FLAG_READONLY);
    if (buffer == nullptr) {
        return s_->fail("cannot write", AVERROR(ENOMEM));
    }
    owned.release();  // the buffer's now
    av_buffer_unref(&s_->lastJpeg);
    s_->lastJpeg = buffer;
    return repeatLast(at);
}

bool VideoWriter::writePicture(const QImage& picture, std::int64_t at)
{
    State& s = *s_;
    if (const int code = av_frame_make_writable(s.frame); code < 0) {
        return s.fail("cannot allocate a frame", code);
    }
    const bool fits = picture.width() == s.width && picture.height() == s.height;
    const AVFrame* source = nullptr;
    if (!fits && (source = s.letterbox(picture)) == nullptr) {
        return false;
    }
    const bool filled = fits ? s.fillFrame(picture.constBits(), int(picture.bytesPerLine()),
                                           picture.width(), picture.height())
                             : s.fillFrame(source->data[0], source->linesize[0], s.width, s.height);
    return filled && s.sendFrame(at);
}

bool VideoWriter::repeatLast(std::int64_t at)
{
    State& s = *s_;
    if (s.settings.codec != VideoCodec::Copy) {
        return s.sendFrame(at);
    }
    s.packet->buf = av_buffer_ref(s.lastJpeg);
    if (s.packet->buf == nullptr) {
        return s.fail("cannot write", AVERROR(ENOMEM));
    }
    s.packet->data = s.lastJpeg->data;
    s.packet->size = int(s.lastJpeg->size);
    s.packet->pts = s.packet->dts = s.place(at);
    s.packet->flags |= AV_PKT_FLAG_KEY;
    return s.hold(s.packet);
}

bool VideoWriter::finish(std::int64_t end)
{
    State& s = *s_;
    if (s.lastPts >= 0) {
        s.lengths[s.lastPts] = std::max<std::int64_t>(1, end - s.lastPts);
    }
    if (s.encoder != nullptr) {
        const int code = avcodec_send_frame(s.encoder, nullptr);
        if (code < 0) {
            return s.fail("cannot encode", code);
        }
        if (!s.drain()) {
            return false;
        }
    }
    if (!s.writeHeld()) {
        return false;
    }
    int code = av_write_trailer(s.container);
    if (code < 0) {
        return s.fail("cannot finish the file", code);
    }
    // Closing drops a write error of the last buffer: it is looked at first.
    avio_flush(s.container->pb);
    if (s.container->pb->error < 0) {
        return s.fail("cannot write", s.container->pb->error);
    }
    if ((code = avio_closep(&s.container->pb)) < 0) {
        return s.fail("cannot write", code);
    }
    return true;
}

}  // namespace zaq
