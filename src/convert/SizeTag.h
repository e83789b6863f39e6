#pragma once

#include <cstdint>

namespace conveyor::convert {

// A picture size packed as width * 65536 + height. 0 asks for a plain copy.
using SizeTag = std::uint32_t;

constexpr SizeTag MakeSizeTag(std::uint32_t width, std::uint32_t height) {
  return width << 16 | (height & 0xFFFF);
}
constexpr std::uint32_t TagWidth(SizeTag tag) { return tag >> 16; }
constexpr std::uint32_t TagHeight(SizeTag tag) { return tag & 0xFFFF; }

}  // namespace conveyor::convert
