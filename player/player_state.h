#pragma once
// The player's state for one run. One instance, owned by PlayerWindow; user-interface thread only.
#include "format/frame_list.h"

namespace zaq {

struct PlayerState {
    // The frames of the open recording; replaced as a whole by each opening.
    FrameList frameList;
    // Frames shown since playback was last started: the next tick shows frameIndex + 1.
    int frameIndex = 0;
    // The playback period in milliseconds; 0 until the control window is created, which sets it.
    int framePeriodMs = 0;
};

}  // namespace zaq
