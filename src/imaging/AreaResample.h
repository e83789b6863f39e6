#pragma once

#include <cstdint>

namespace conveyor::imaging {

// Reduces a packed 3-channel picture of sw x sh to dw x dh (dw <= sw,
// dh <= sh) by area averaging: every output pixel is the mean of the source
// area it covers, partly covered pixels weighted by how much. Rows are taken
// in the order they are stored. The bytes are those of OpenCV's INTER_AREA
// reduction: the same weights, the same single-precision sums in the same
// order, the same rounding (and its exact 2 x 2 average with rounding up at
// one half, and integer-factor means rounded to nearest even). Up to
// `threads` threads share the output rows; the bytes are the same.
void ResampleArea(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh,
                  int threads = 1);

}  // namespace conveyor::imaging
