#pragma once
// The packed block: magic 0D 0F 3E 03, the unpacked length (u32, little-endian), one zlib stream.
// All operations are pure and reentrant: safe on any thread at the same time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/bytes.h"

namespace zaq {

inline constexpr std::array<std::uint8_t, 4> PackedBlockMagic = {0x0D, 0x0F, 0x3E, 0x03};
inline constexpr std::size_t PackedBlockHeaderSize = 8;

// The packed block of `data`, or an empty byte string when packing fails. Data of 4 GiB or more
// is stored with its length modulo 2^32 (the field has 32 bits).
Bytes packBlock(ByteView data);

// The bytes packed in `block`, or an empty byte string when it is not a readable packed block.
Bytes unpackBlock(ByteView block);

// The packed block of a picture just encoded (a frame's JPEG): as packBlock, but with the data in
// stored blocks when a sample of it says that deflate would not shrink it, at the speed of a copy
// instead of a search for matches that are not there. Empty when memory runs out.
Bytes packPictureBlock(ByteView picture);

// The machine's physical memory in bytes.
std::uint64_t physicalMemoryBytes();

// As unpackBlock, but tells a failure (nullopt) from a block that holds no bytes (an empty value).
// Memory holds what the stream really produces; the stated length never reserves any (a block
// that is not plainly packed is inflated twice: first through a small window to learn its length).
// A block whose field is 0 unpacks only to nothing (never to 4 GiB or more by the modulo rule).
// No block unpacks to more than `mostOutput` bytes: by default the machine's physical memory, so
// that a hostile stream (deflate expands up to 1032 times) fails instead of exhausting memory.
std::optional<Bytes> tryUnpackBlock(ByteView block, std::uint64_t mostOutput = physicalMemoryBytes());
// The same, and on failure tells whether it was for `mostOutput` alone: the block would have
// gone on unpacking beyond it.
std::optional<Bytes> tryUnpackBlock(ByteView block, std::uint64_t mostOutput, bool& tooLarge);

// What tryUnpackBlockStart gives: the first bytes, and the length of all.
struct UnpackedStart {
    Bytes start;
    std::uint64_t length = 0;
};
// The first `count` bytes packed in `block` and the length it unpacks to, judged as tryUnpackBlock
// judges the whole block (nullopt and `tooLarge` alike), but holding no more than `count` bytes of
// a large block: the rest is inflated through a small window and only counted. For looking at a
// picture's header without holding the picture.
std::optional<UnpackedStart> tryUnpackBlockStart(ByteView block, std::size_t count, std::uint64_t mostOutput,
                                                 bool& tooLarge);

// The first `count` bytes packed in `block` (all of them when it holds fewer), inflating no more
// than that; nullopt when it is not a packed block or its stream fails before. The length field
// is not looked at. What comes after those bytes is not checked.
std::optional<Bytes> unpackBlockStart(ByteView block, std::size_t count);

// The longest packed block of `dataBytes` bytes: the header and the room that packing offers the
// stream (the data, a thousandth more and 1024 bytes), which a stream of incompressible data
// never needs. A longer frame cannot hold a picture of that many bytes as packing makes it.
constexpr std::uint64_t packedBlockBound(std::uint64_t dataBytes)
{
    return PackedBlockHeaderSize + dataBytes + dataBytes / 1000 + 1024;
}

// Whether `bytes` begins with the magic number and has room for the length field.
bool hasPackedBlockHeader(ByteView bytes);

// Whether deflate cannot shrink `block`: a packed block's stream is entropy-coded, deflate's own
// output or, where deflate could not shrink the data (a JPEG's entropy-coded bytes), the data in
// stored blocks. (Deflating a packed screen JPEG again at level 6 makes it 0.01 % larger.) Only
// a stream that deflate shrank far below its data (a plain picture of few colours) may still hold
// repeats, and is small. Looks at the header and the length only.
bool packedBlockIsEntropyCoded(ByteView block);

// Whether some output length n with low <= n <= high is acceptable for a block whose length field
// is `stated`: n <= 2 * stated (in 64 bits), or n >= 2^32 with n mod 2^32 == stated (data of 4 GiB
// or more, whose length the field holds modulo 2^32). With low == high it judges one length.
bool unpackedLengthAcceptable(std::uint32_t stated, std::uint64_t low, std::uint64_t high);

// The most bytes that `remainingInput` more bytes of a zlib stream can still inflate to, inflate's
// own held bytes included: an upper bound for judging a stream before it ends.
std::uint64_t mostUnpackedFrom(std::uint64_t remainingInput);

}  // namespace zaq
