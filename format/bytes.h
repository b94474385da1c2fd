#pragma once
// The byte string: the unit of data exchange. An empty one is a valid value everywhere and is
// also what every failing format or file operation returns.
#include <cstdint>
#include <span>
#include <vector>

namespace zaq {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace zaq
