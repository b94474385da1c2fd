#pragma once
// Little-endian field reads for checking BMP headers in tests.
#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

namespace zaq::test {

inline std::uint32_t u16At(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8);
}

inline std::uint32_t u32At(const Bytes& bytes, std::size_t at)
{
    return u16At(bytes, at) | (u16At(bytes, at + 2) << 16);
}

}  // namespace zaq::test
