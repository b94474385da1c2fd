// Any bytes as a recording file, read as the player and zaqtool read it: frame by frame with the
// streaming reader, frames no longer than a packed picture kept, each unpacked up to a limit. No
// crash, no undefined behaviour, no memory beyond the limits; and for inputs small enough to
// unpack whole, the reader's frames join back to the unpacked file (less a final separator,
// which splitting drops), as splitting it does.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "format/packed_block.h"
#include "format/recording_file.h"
#include "format/recording_reader.h"

namespace {

void checkJoin(const zaq::FrameList& frames, zaq::ByteView joined)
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
    // Smaller limits than the programs' keep runs quick; the fuzzer's RSS limit catches any
    // reading that holds more.
    constexpr std::uint64_t mostFrame = 16 << 20;
    constexpr std::uint64_t mostPicture = 64 << 20;
    const zaq::ByteView input(data, size);

    // Up to 64 KiB of input unpacks to at most about 66 MB: small enough to compare whole.
    const bool compare = size <= (64 << 10);
    zaq::FrameList frames;
    zaq::RecordingReader reader(input, compare ? zaq::RecordingReader::noFrameLimit : mostFrame);
    while (std::optional<zaq::Bytes> frame = reader.nextFrame()) {
        if (reader.frameLength() < frame->size() || (reader.frameTooLarge() && !frame->empty())) {
            std::abort();
        }
        zaq::tryUnpackBlock(*frame, mostPicture);
        if (compare) {
            frames.append(std::move(*frame));
        }
    }
    if (reader.outcome() == zaq::RecordingReader::Outcome::Reading) {
        std::abort();
    }
    if (compare && zaq::hasPackedBlockHeader(input) && zaq::littleEndian32(data + 4) != 0) {
        const std::optional<zaq::Bytes> joined = zaq::tryUnpackBlock(input);
        if (joined.has_value() != !reader.failed()) {
            std::abort();
        }
        if (joined) {
            checkJoin(frames, *joined);
        }
    }

    checkJoin(zaq::splitFrames(input), input);
    return 0;
}
