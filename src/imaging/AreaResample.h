#pragma once

#include <cstdint>

namespace conveyor::imaging {

// Reduces a packed 3-channel picture of sw x sh to dw x dh (dw <= sw,
// dh <= sh) by area averaging: every output pixel is the mean of the source
// area it covers, partly covered pixels weighted by how much. Rows are taken
// in the order they are stored. Fixed-point integer arithmetic: the bytes
// are the same on every processor and for any number of threads; they are
// within one level of the exact mean rounded (so of OpenCV's INTER_AREA)
// for reductions up to 8192 times along a row and 32768 times down the
// columns. Up to `threads` threads share the output rows.
void ResampleArea(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh,
                  int threads = 1);

}  // namespace conveyor::imaging
