#pragma once

#include <cstdint>
#include <vector>

namespace conveyor::test {

// Bytes from a fixed linear congruential sequence: noise that compresses
// badly, the same on every run.
inline std::vector<std::uint8_t> Noise(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> b(n);
  for (auto& v : b) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(seed >> 24);
  }
  return b;
}

}  // namespace conveyor::test
