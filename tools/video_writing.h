#pragma once
// A video file written frame by frame through FFmpeg's libraries: JPEG frames copied as they are
// (Motion JPEG), or pictures encoded with H.264, VP9, Motion JPEG or GIF. Every frame lasts 1/fps.
// A writer belongs to one thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <QImage>

#include "format/bytes.h"

namespace zaq::tool {

enum class VideoCodec { Copy, H264, Vp9, Mjpeg, Gif };

// "copy", "h264", "vp9", "mjpeg", "gif".
const char* videoCodecName(VideoCodec codec);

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

    // Copy: one JPEG frame as one packet, byte for byte (the bytes are kept, not copied).
    bool writeJpeg(Bytes&& jpeg);
    // Encoding: one picture (QImage RGB32 or ARGB32_Premultiplied, shown over black), scaled to fit
    // the video's size, centred, with black bars, when its size differs.
    bool writePicture(const QImage& picture);
    // The last frame written once more.
    bool repeatLast();
    // Ends the streams and the container; the file is complete when this succeeds.
    bool finish();

    // The size of the video's frames.
    int width() const;
    int height() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Whether FFmpeg knows a container for `formatName`'s extension, and whether that container can
// hold `codec`.
bool containerKnown(const std::string& formatName);
bool containerHolds(const std::string& formatName, VideoCodec codec);

}  // namespace zaq::tool
