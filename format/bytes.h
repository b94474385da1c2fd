#pragma once
// The byte string: the unit of data exchange. An empty one is a valid value everywhere and is
// also what every failing format or file operation returns.
#include <cstdint>
#include <span>
#include <vector>

namespace zaq {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Little-endian integers as files store them; the caller has checked that the bytes are there.
inline std::uint32_t littleEndian16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

inline std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return littleEndian16(p) | littleEndian16(p + 2) << 16;
}

inline std::uint64_t littleEndian64(const std::uint8_t* p)
{
    return littleEndian32(p) | std::uint64_t(littleEndian32(p + 4)) << 32;
}

}  // namespace zaq
