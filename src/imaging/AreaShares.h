#pragma once

// The pieces of the area reduction that the whole-picture and the streamed
// forms share, so that both give the same bytes.

#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>

namespace conveyor::imaging {

inline constexpr int kAreaChannels = 3;

// One source sample's share of one output sample along an axis.
struct Share {
  int to;      // output index (times the channels along x)
  int from;    // source index (times the channels along x)
  float part;  // its weight
};

// The shares along one axis: whole source cells inside an output cell weigh
// 1/cell, the cut cells at either end what they cover of it.
std::vector<Share> AreaShares(int sourceSize, int size, int stride, double scale);

// Round half to even, as the processor's conversion does, then clamp.
inline std::uint8_t AreaRounded(float value) {
#if defined(__SSE2__)
  const int rounded = _mm_cvtss_si32(_mm_set_ss(value));
#else
  const int rounded = static_cast<int>(std::lrintf(value));
#endif
  return static_cast<std::uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// The horizontal sums of one source row into `sums` (zeroed by the caller).
void AreaRowSums(const std::uint8_t* source, const std::vector<Share>& across, float* sums);

// One output row of an integer-factor reduction from its ky source rows.
void AreaBlockRow(const std::uint8_t* const* rows, int kx, int ky, int dw, std::uint8_t* out);

}  // namespace conveyor::imaging
