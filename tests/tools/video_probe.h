#pragma once
// What ffprobe (Debian's, a reader independent of ours) says of a video file.
#include <string>

namespace zaq::test {

// The one video stream and the file, frames counted by decoding them all.
struct Probe {
    std::string codec;
    int width = 0;
    int height = 0;
    int frames = 0;
    double duration = 0;  // seconds
};

Probe probe(const std::string& video);

}  // namespace zaq::test
