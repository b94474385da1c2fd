#pragma once
// The recording file: one packed block of the frames joined by FrameSeparator. All operations are
// pure and may run on any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "format/bytes.h"
#include "format/frame_list.h"

namespace zaq {

// The arrows "←↑→↓" in GBK.
inline constexpr std::array<std::uint8_t, 8> FrameSeparator = {0xA1, 0xFB, 0xA1, 0xFC,
                                                               0xA1, 0xFA, 0xA1, 0xFD};

// The frames with a separator after every frame but the last.
Bytes joinFrames(const FrameList& list);

// The pieces of `data` between separators, left to right. A separator at the start or two in a
// row give empty elements; one at the very end does not. A frame that holds the separator bytes
// by chance is cut in two: stored files rely on exactly this rule.
FrameList splitFrames(ByteView data);
// The same without copying: the elements are slices of `data`, which they keep alive.
FrameList splitFrames(std::shared_ptr<const Bytes> data);

// packBlock(joinFrames(list)): the content of a recording file.
Bytes encodeRecording(const FrameList& list);

// splitFrames(unpackBlock(file)), read frame by frame with RecordingReader, so that the unpacked
// recording is never held whole; an empty list for a file that is not a readable recording.
FrameList decodeRecording(ByteView file);
// The same, but nullopt for a file that is not a readable recording (for callers that must tell
// it from the empty recording).
std::optional<FrameList> tryDecodeRecording(ByteView file);

}  // namespace zaq
