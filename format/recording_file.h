#pragma once
// The recording file: one packed block of the frames joined by FrameSeparator.
#include <array>
#include <cstdint>

#include "format/bytes.h"
#include "format/frame_list.h"

namespace zaq {

// The arrows "←↑→↓" in GBK.
inline constexpr std::array<std::uint8_t, 8> FrameSeparator = {0xA1, 0xFB, 0xA1, 0xFC,
                                                               0xA1, 0xFA, 0xA1, 0xFD};

Bytes joinFrames(const FrameList& list);
FrameList splitFrames(ByteView data);
Bytes encodeRecording(const FrameList& list);
FrameList decodeRecording(ByteView file);

}  // namespace zaq
