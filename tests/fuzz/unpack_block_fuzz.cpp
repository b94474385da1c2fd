// Any bytes as a packed block, unpacked as the programs unpack frames (up to a limit): no crash, no
// undefined behaviour, no memory beyond the limit, and whatever unpacks packs back.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "format/packed_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The programs pass the largest picture file; a smaller limit keeps each run quick, and the
    // fuzzer's RSS limit catches any block that takes memory beyond it.
    constexpr std::uint64_t mostOutput = 64 << 20;
    const zaq::ByteView block(data, size);
    bool tooLarge = false;
    const std::optional<zaq::Bytes> out = zaq::tryUnpackBlock(block, mostOutput, tooLarge);
    if (out && (tooLarge || !zaq::hasPackedBlockHeader(block) || out->size() > mostOutput)) {
        std::abort();
    }
    if (out) {
        const std::optional<zaq::Bytes> start = zaq::unpackBlockStart(block, 16);
        const std::size_t n = std::min<std::size_t>(16, out->size());
        if (!start || !std::equal(start->begin(), start->end(), out->begin(), out->begin() + long(n))) {
            std::abort();
        }
    }
    if (out && !out->empty() && zaq::unpackBlock(zaq::packBlock(*out)) != *out) {
        std::abort();
    }
    return 0;
}
