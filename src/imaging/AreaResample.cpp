#include "imaging/AreaResample.h"

#include "imaging/AreaShares.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

namespace conveyor::imaging {
std::vector<Share> AreaShares(int sourceSize, int size, int stride, double scale) {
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

void AreaRowSums(const std::uint8_t* s, const std::vector<Share>& across, float* row) {
  for (const Share& a : across) {
    row[a.to] = row[a.to] + s[a.from] * a.part;
    row[a.to + 1] = row[a.to + 1] + s[a.from + 1] * a.part;
    row[a.to + 2] = row[a.to + 2] + s[a.from + 2] * a.part;
  }
}

void AreaBlockRow(const std::uint8_t* const* rows, int kx, int ky, int dw, std::uint8_t* out) {
  const int area = kx * ky;
  const float scale = 1.f / static_cast<float>(area);
  for (int dx = 0; dx < dw; ++dx) {
    for (int c = 0; c < kAreaChannels; ++c) {
      int sum = 0;
      for (int y = 0; y < ky; ++y) {
        const std::uint8_t* p = rows[y] + static_cast<std::size_t>(dx) * kx * kAreaChannels + c;
        for (int x = 0; x < kx; ++x) sum += p[x * kAreaChannels];
      }
      // 2 x 2 is averaged exactly, rounding one half up.
      out[dx * kAreaChannels + c] = area == 4 && kx == 2
                                        ? static_cast<std::uint8_t>((sum + 2) >> 2)
                                        : AreaRounded(static_cast<float>(sum) * scale);
    }
  }
}

namespace {

constexpr int kChannels = kAreaChannels;

// Integer factors: plain means of kx x ky blocks.
void ResampleBlocks(const std::uint8_t* src, int sw, std::uint8_t* dst, int dw, int dh, int kx,
                    int ky) {
  const std::size_t srcStride = static_cast<std::size_t>(sw) * kChannels;
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(ky));
  for (int dy = 0; dy < dh; ++dy) {
    for (int y = 0; y < ky; ++y)
      rows[static_cast<std::size_t>(y)] = src + (static_cast<std::size_t>(dy) * ky + y) * srcStride;
    AreaBlockRow(rows.data(), kx, ky, dw, dst + static_cast<std::size_t>(dy) * dw * kChannels);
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

  const std::vector<Share> across = AreaShares(sw, dw, kChannels, scaleX);
  const std::vector<Share> down = AreaShares(sh, dh, 1, scaleY);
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
        AreaRowSums(s, across, row);
      }
      if (share->to != current) {
        std::uint8_t* out = dst + static_cast<std::size_t>(current) * width;
        for (int i = 0; i < width; ++i) {
          out[i] = AreaRounded(sum[i]);
          sum[i] = share->part * row[i];
        }
        current = share->to;
      } else {
        for (int i = 0; i < width; ++i) sum[i] += share->part * row[i];
      }
    }
    std::uint8_t* out = dst + static_cast<std::size_t>(current) * width;
    for (int i = 0; i < width; ++i) out[i] = AreaRounded(sum[i]);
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
