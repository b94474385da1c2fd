#pragma once
// The video kinds a recording can be written as, by name: what a build without FFmpeg's libraries
// still knows, so that it can say which outputs it cannot write. Pure; any thread.
#include <optional>
#include <string>

namespace zaq {

enum class VideoCodec { Copy, H264, Vp9, Mjpeg, Gif };

// "copy", "h264", "vp9", "mjpeg", "gif".
const char* videoCodecName(VideoCodec codec);

// The codec a file name's extension ("mkv", lower case, without the dot) stands for: mkv and avi
// copy the JPEG frames, mp4 is H.264, webm VP9, gif a GIF; nullopt for any other.
std::optional<VideoCodec> codecForExtension(const std::string& extension);

}  // namespace zaq
