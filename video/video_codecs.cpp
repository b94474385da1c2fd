/*
 * Translates codecs to names and extensions to codecs by plain comparison, keeping no state.
 */
#include "video/video_codecs.h"

namespace zaq {

const char* videoCodecName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::Copy: return "copy";
    case VideoCodec::H264: return "h264";
    case VideoCodec::Vp9: return "vp9";
    case VideoCodec::Mjpeg: return "mjpeg";
    case VideoCodec::Gif: return "gif";
    }
    // Reached only by a value that matches no enumerator.
    return "";
}

std::optional<VideoCodec> codecForExtension(const std::string& extension)
{
    if (extension == "mkv" || extension == "avi") return VideoCodec::Copy;
    if (extension == "mp4") return VideoCodec::H264;
    if (extension == "webm") return VideoCodec::Vp9;
    if (extension == "gif") return VideoCodec::Gif;
    // Matching is exact, so "MKV" or ".mkv" ends here too.
    return std::nullopt;
}

}  // namespace zaq
