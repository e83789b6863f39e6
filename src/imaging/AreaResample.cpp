#include "imaging/AreaResample.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace conveyor::imaging {
namespace {

constexpr int kChannels = 3;

// One source sample's share of one output sample along an axis.
struct Share {
  int to;      // output index (times the channels along x)
  int from;    // source index (times the channels along x)
  float part;  // its weight
};

// The shares along one axis: whole source cells inside an output cell weigh
// 1/cell, the cut cells at either end what they cover of it.
std::vector<Share> Shares(int sourceSize, int size, int stride, double scale) {
  std::vector<Share> shares;
  shares.reserve(static_cast<std::size_t>(sourceSize) * 2 + 2);
  for (int d = 0; d < size; ++d) {
    const double start = d * scale;
    const double end = start + scale;
    const double cell = std::min(scale, sourceSize - start);
    int first = static_cast<int>(std::ceil(start));
    int last = static_cast<int>(std::floor(end));
    last = std::min(last, sourceSize - 1);
    first = std::min(first, last);
    if (first - start > 1e-3)
      shares.push_back(
          {d * stride, (first - 1) * stride, static_cast<float>((first - start) / cell)});
    for (int s = first; s < last; ++s)
      shares.push_back({d * stride, s * stride, static_cast<float>(1.0 / cell)});
    if (end - last > 1e-3)
      shares.push_back({d * stride, last * stride,
                        static_cast<float>(std::min(std::min(end - last, 1.0), cell) / cell)});
  }
  return shares;
}

inline std::uint8_t Rounded(float value) {
  // Round half to even, as the processor's conversion does.
#if defined(__SSE2__)
  const int rounded = _mm_cvtss_si32(_mm_set_ss(value));
#else
  const int rounded = static_cast<int>(std::lrintf(value));
#endif
  return static_cast<std::uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// Integer factors: plain means of kx x ky blocks.
void ResampleBlocks(const std::uint8_t* src, int sw, std::uint8_t* dst, int dw, int dh, int kx,
                    int ky) {
  const std::size_t srcStride = static_cast<std::size_t>(sw) * kChannels;
  const int area = kx * ky;
  const float scale = 1.f / static_cast<float>(area);
  for (int dy = 0; dy < dh; ++dy) {
    const std::uint8_t* rows = src + static_cast<std::size_t>(dy) * ky * srcStride;
    std::uint8_t* out = dst + static_cast<std::size_t>(dy) * dw * kChannels;
    for (int dx = 0; dx < dw; ++dx) {
      for (int c = 0; c < kChannels; ++c) {
        int sum = 0;
        for (int y = 0; y < ky; ++y) {
          const std::uint8_t* p =
              rows + y * srcStride + static_cast<std::size_t>(dx) * kx * kChannels + c;
          for (int x = 0; x < kx; ++x) sum += p[x * kChannels];
        }
        // 2 x 2 is averaged exactly, rounding one half up.
        out[dx * kChannels + c] = area == 4 && kx == 2 ? static_cast<std::uint8_t>((sum + 2) >> 2)
                                                       : Rounded(static_cast<float>(sum) * scale);
      }
    }
  }
}

}  // namespace

void ResampleArea(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh,
                  int threads) {
  const double scaleX = 1.0 / (static_cast<double>(dw) / sw);
  const double scaleY = 1.0 / (static_cast<double>(dh) / sh);
  const int kx = static_cast<int>(std::lround(scaleX));
  const int ky = static_cast<int>(std::lround(scaleY));
  if (std::abs(scaleX - kx) < DBL_EPSILON && std::abs(scaleY - ky) < DBL_EPSILON) {
    ResampleBlocks(src, sw, dst, dw, dh, kx, ky);
    return;
  }

  const std::vector<Share> across = Shares(sw, dw, kChannels, scaleX);
  const std::vector<Share> down = Shares(sh, dh, 1, scaleY);
  // Output rows [first, last) from the shares of those rows only: a band's
  // bytes do not depend on where the bands are cut.
  const auto band = [&](int first, int last) {
    const int width = dw * kChannels;
    std::vector<float> rowBuffer(static_cast<std::size_t>(width));
    std::vector<float> sumBuffer(static_cast<std::size_t>(width), 0.f);
    float* __restrict row = rowBuffer.data();
    float* __restrict sum = sumBuffer.data();
    auto share = std::lower_bound(down.begin(), down.end(), first,
                                  [](const Share& s, int to) { return s.to < to; });
    int lastSource = -1;
    int current = first;
    for (; share != down.end() && share->to < last; ++share) {
      // A source row cut between two output rows serves both; its
      // horizontal sums are the same both times.
      if (share->from != lastSource) {
        lastSource = share->from;
        const std::uint8_t* s = src + static_cast<std::size_t>(share->from) * sw * kChannels;
        std::fill(row, row + width, 0.f);
        for (const Share& a : across) {
          row[a.to] = row[a.to] + s[a.from] * a.part;
          row[a.to + 1] = row[a.to + 1] + s[a.from + 1] * a.part;
          row[a.to + 2] = row[a.to + 2] + s[a.from + 2] * a.part;
        }
      }
      if (share->to != current) {
        std::uint8_t* out = dst + static_cast<std::size_t>(current) * width;
        for (int i = 0; i < width; ++i) {
          out[i] = Rounded(sum[i]);
          sum[i] = share->part * row[i];
        }
        current = share->to;
      } else {
        for (int i = 0; i < width; ++i) sum[i] += share->part * row[i];
      }
    }
    std::uint8_t* out = dst + static_cast<std::size_t>(current) * width;
    for (int i = 0; i < width; ++i) out[i] = Rounded(sum[i]);
  };
  threads = std::clamp(threads, 1, std::max(1, dh / 64));
  if (threads == 1) {
    band(0, dh);
    return;
  }
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t)
    helpers.emplace_back(band, dh * t / threads, dh * (t + 1) / threads);
  band(0, dh / threads);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace conveyor::imaging
