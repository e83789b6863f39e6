#pragma once

#include <cstdint>
#include <vector>

namespace conveyor::test {

// A JPEG with four components as Adobe programs write them: inverted CMYK
// (255 = no ink) with an Adobe marker, stored as CMYK or as YCCK. Encoded
// with libjpeg directly, independently of the code under test.
std::vector<std::uint8_t> EncodeAdobeCmyk(int width, int height, std::uint8_t c, std::uint8_t m,
                                          std::uint8_t y, std::uint8_t k, bool ycck);

}  // namespace conveyor::test
