// Any bytes as a recording file, and as joined frames: no crash, no undefined behaviour, and the
// frames join back to what was split (less a final separator, which splitting drops).
#include <algorithm>
#include <cstdlib>

#include "format/packed_block.h"
#include "format/recording_file.h"

namespace {

void checkSplit(const zaq::FrameList& frames, zaq::ByteView joined)
{
    const auto& S = zaq::FrameSeparator;
    if (joined.size() >= S.size() && std::equal(S.begin(), S.end(), joined.end() - S.size())) {
        joined = joined.first(joined.size() - S.size());
    }
    const zaq::Bytes rejoined = zaq::joinFrames(frames);
    if (!std::equal(rejoined.begin(), rejoined.end(), joined.begin(), joined.end())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const zaq::ByteView input(data, size);

    const zaq::FrameList frames = zaq::decodeRecording(input);
    checkSplit(frames, zaq::unpackBlock(input));
    for (std::size_t i = 1; i <= frames.count(); ++i) {
        zaq::unpackBlock(frames.item(i));
    }

    checkSplit(zaq::splitFrames(input), input);
    return 0;
}
