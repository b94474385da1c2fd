#pragma once
// The player's state for one run. One instance, owned by PlayerWindow; user-interface thread only.
#include "format/frame_list.h"

namespace zaq {

// The playback periods in milliseconds, slowest first: the player's own 350, which the control
// window sets at start, then faster step by step (the + and − keys) down to the recorder's 50, at
// which a recording plays at the speed it was made.
inline constexpr int playbackPeriods[] = {350, 250, 150, 100, 50};

struct PlayerState {
    // The frames of the open recording; replaced as a whole by each opening.
    FrameList frameList;
    // Frames shown since playback was last started: the next tick shows frameIndex + 1.
    int frameIndex = 0;
    // The playback period in milliseconds; 0 until the control window is created, which sets it.
    int framePeriodMs = 0;
};

}  // namespace zaq
