#pragma once
// What the quality benchmarks measure a reduced picture against: the exact
// area average of a full-size decode in double precision, and the PSNR and
// largest error of 8-bit values against a reference.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/Picture.h"

namespace conveyor::bench {

// Each output value the mean of the source area it covers, partly covered
// pixels weighted by their share, over `level[v]` for each stored value v
// (the value itself, or it in linear light).
inline std::vector<double> AreaAverage(const imaging::Picture& src, int dw, int dh,
                                       const double (&level)[256]) {
  const double sx = static_cast<double>(src.width) / dw, sy = static_cast<double>(src.height) / dh;
  std::vector<double> across(static_cast<std::size_t>(dw) * src.height * 3);
  for (int y = 0; y < src.height; ++y) {
    const std::uint8_t* row = src.row(y);
    for (int x = 0; x < dw; ++x) {
      const double from = x * sx, to = (x + 1) * sx;
      double sum[3] = {0, 0, 0};
      for (int i = static_cast<int>(from); i < src.width && i < to; ++i) {
        const double w = std::min<double>(i + 1, to) - std::max<double>(i, from);
        for (int c = 0; c < 3; ++c) sum[c] += w * level[row[i * 3 + c]];
      }
      for (int c = 0; c < 3; ++c)
        across[(static_cast<std::size_t>(y) * dw + x) * 3 + c] = sum[c] / sx;
    }
  }
  std::vector<double> out(static_cast<std::size_t>(dw) * dh * 3);
  for (int y = 0; y < dh; ++y) {
    const double from = y * sy, to = (y + 1) * sy;
    for (int i = static_cast<int>(from); i < src.height && i < to; ++i) {
      const double w = (std::min<double>(i + 1, to) - std::max<double>(i, from)) / sy;
      for (std::size_t k = 0; k < static_cast<std::size_t>(dw) * 3; ++k)
        out[static_cast<std::size_t>(y) * dw * 3 + k] +=
            w * across[static_cast<std::size_t>(i) * dw * 3 + k];
    }
  }
  return out;
}

struct Error {
  double psnr = 0, largest = 0;
};

// PSNR (dB; 99 when equal) and largest error (levels) of `got` against
// `reference`, value by value.
template <class Reference, class Got>
Error Against(const Reference& reference, const Got& got) {
  double squares = 0, largest = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double d = got[i] - static_cast<double>(reference[i]);
    squares += d * d;
    largest = std::max(largest, std::abs(d));
  }
  const double mse = squares / static_cast<double>(got.size());
  return {mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0, largest};
}

}  // namespace conveyor::bench
