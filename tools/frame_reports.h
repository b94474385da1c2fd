#pragma once
// What zaqtool's looking commands share: reading a recording strictly (what each frame holds is
// told by frame_examination.h). Every size read from a file is checked before use.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "format/bytes.h"
#include "video/frame_examination.h"

namespace zaq::tool {

// One frame as the recording stores it: its bytes, empty when it is longer than any frame that
// holds a picture (maxPackedFrameBytes), and then only its length is known.
struct StoredFrame {
    std::size_t position = 0;  // from 1
    Bytes bytes;
    std::uint64_t length = 0;
};

// Reads the recording in `path` frame by frame and hands each frame to `use`, in order; memory
// holds one frame, besides what is held back. Stricter than the player: a file that is not a
// readable recording is reported (as `command`) and gives false. The 8-byte empty recording has
// no frames. Frames are held back until about `holdBytes` of them are read or the file is read
// whole, so that a damaged file that small is reported before `use` sees any of its frames; a
// larger one can fail after some. A progress bar shows on a terminal while a large file is read.
// `use` may take the frame's bytes.
using FrameUse = std::function<void(StoredFrame&)>;
bool readFrames(std::string_view command, const std::string& path, const FrameUse& use,
                std::uint64_t holdBytes = std::uint64_t(16) << 20);

}  // namespace zaq::tool
