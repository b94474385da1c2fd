#pragma once
// What ffprobe (Debian's, a reader independent of ours) says of a video file.
#include <string>
#include <vector>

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

// How the one video stream keeps time: its frame rate as ffprobe states it ("20/1"), its packets'
// decode times in seconds in the order stored, and what `ffmpeg -v warning -i VIDEO -f null -`
// prints while decoding it all (nothing for a clean file; see timing() for one line left out).
struct Timing {
    std::string frameRate;
    std::vector<double> decodeTimes;
    std::string warnings;
};

Timing timing(const std::string& video);

}  // namespace zaq::test
