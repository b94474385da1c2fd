// Any bytes as a packed block: no crash, no undefined behaviour, and whatever unpacks packs back.
#include <cstdlib>
#include <optional>

#include "format/packed_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const zaq::ByteView block(data, size);
    const std::optional<zaq::Bytes> out = zaq::tryUnpackBlock(block);
    if (zaq::unpackBlock(block) != out.value_or(zaq::Bytes())) {
        std::abort();
    }
    if (out && !zaq::hasPackedBlockHeader(block)) {
        std::abort();
    }
    if (out && !out->empty() && zaq::unpackBlock(zaq::packBlock(*out)) != *out) {
        std::abort();
    }
    return 0;
}
