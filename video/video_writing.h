#pragma once
// A video file written frame by frame through FFmpeg's libraries: JPEG frames copied as they are
// (Motion JPEG), or pictures encoded with H.264, VP9, Motion JPEG or GIF. The stream counts time in
// frames of its rate (1/fps), and each frame is placed on one of them: a frame may stand for
// several, lasting until the next one. A writer belongs to one thread at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <QImage>

#include "format/bytes.h"
#include "video/video_codecs.h"

namespace zaq {

// The GIF palette: 256 colours 0xAARRGGBB; see gif_palette.h.
using Palette = std::array<std::uint32_t, 256>;

struct VideoSettings {
    VideoCodec codec = VideoCodec::H264;
    double fps = 20;
    int crf = -1;       // H.264 and VP9: constant quality; -1 for the codec's default
    int width = 0;      // the pictures' size (the first picture's); larger for what the codec needs
    int height = 0;
    const Palette* palette = nullptr;  // GIF only
};

class VideoWriter {
public:
    // Opens the writer for the container that `formatName` names by its extension (OUT's name),
    // writing to the file at `path`. On failure error() is set and nothing else may be called.
    VideoWriter(const std::string& formatName, const std::string& path, const VideoSettings& settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Why the last call failed; empty while all is well.
    const std::string& error() const;
    // FFmpeg's code of that failure (AVERROR(errno) for a system error); 0 while all is well.
    int errorCode() const;

    // `at` is the frame number at which a frame shows, later than the frame before's (one that is
    // not is moved just after it). The frame lasts until the next one's `at`; the last until
    // finish's `end`. Frame numbers skipped keep their frame only in a container that keeps times
    // (containerKeepsTimes); the caller repeats frames for the others.
    //
    // Copy: one JPEG frame as one packet, byte for byte (the bytes are kept, not copied).
    bool writeJpeg(Bytes&& jpeg, std::int64_t at);
    // Encoding: one picture (QImage RGB32 or ARGB32_Premultiplied, shown over black), scaled to fit
    // the video's size, centred, with black bars, when its size differs.
    bool writePicture(const QImage& picture, std::int64_t at);
    // The last frame written once more.
    bool repeatLast(std::int64_t at);
    // Ends the streams and the container, the last frame lasting until `end`; the file is complete
    // when this succeeds.
    bool finish(std::int64_t end);

    // The size of the video's frames.
    int width() const;
    int height() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The size a picture of `width` × `height` is encoded at with `codec`: its own, but for H.264 and
// VP9 no more pixels than 4K (3840 × 2160): scaled down by one factor to fit that, even sides. Their
// encoders take a gigabyte and more for 8K frames, far more than the pictures themselves.
struct VideoSize {
    int width = 0;
    int height = 0;
};
VideoSize encodedSize(VideoCodec codec, int width, int height);

// Whether FFmpeg knows a container for `formatName`'s extension, and whether that container can
// hold `codec`.
bool containerKnown(const std::string& formatName);
bool containerHolds(const std::string& formatName, VideoCodec codec);
// Whether that container keeps a time for each frame (else frames follow at a constant rate).
bool containerKeepsTimes(const std::string& formatName);

}  // namespace zaq
