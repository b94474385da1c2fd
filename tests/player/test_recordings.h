#pragma once
// Recordings made on the fly for the player's tests.
#include <vector>

#include "format/bytes.h"
#include "format/frame_list.h"
#include "format/packed_block.h"
#include "format/recording_file.h"

namespace zaq::test {

// The bytes of a recording file whose frames are the given frames packed one by one.
inline Bytes recordingOf(const std::vector<Bytes>& pictures)
{
    FrameList frames;
    for (const Bytes& picture : pictures) {
        frames.append(packBlock(picture));
    }
    return encodeRecording(frames);
}

}  // namespace zaq::test
