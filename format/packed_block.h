#pragma once
// The packed block: magic 0D 0F 3E 03, the unpacked length (u32, little-endian), one zlib stream.
// Both operations are pure and reentrant: safe on any thread at the same time.
#include "format/bytes.h"

namespace zaq {

// The packed block of `data`, or an empty byte string when packing fails.
Bytes packBlock(ByteView data);

// The bytes packed in `block`, or an empty byte string when it is not a readable packed block.
Bytes unpackBlock(ByteView block);

}  // namespace zaq
