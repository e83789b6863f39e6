// The row callback of the picture targets: a decoder hands over exactly the
// rows it announced, each once, in order, or the run stops on the spot.
#pragma once

#include <cstdint>

namespace fuzz {

struct Rows {
  int height;
  int next = 0;
};

inline void Row(void* user, int y, const std::uint8_t*) {
  auto& rows = *static_cast<Rows*>(user);
  if (y != rows.next || y >= rows.height) __builtin_trap();
  ++rows.next;
}

}  // namespace fuzz
