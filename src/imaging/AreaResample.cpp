#include "imaging/AreaResample.h"

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "imaging/AreaShares.h"

namespace conveyor::imaging {
namespace {

// Fraction bits of the column sums plus those of the column weights: the
// largest sum, 255 << kSumBits, stays below 2^32 with its rounding half.
constexpr int kSumBits = 24;

// Along an axis, output sample d spans [d * sourceSize, (d + 1) * sourceSize)
// and source sample i spans [i * size, (i + 1) * size): every overlap is an
// integer and those of one output sample add up to sourceSize.
int Taps(int sourceSize, int size) {
  int taps = 0;
  for (int d = 0; d < size; ++d)
    taps = std::max(taps, AreaCoverEnd(sourceSize, size, d) - AreaCoverFirst(sourceSize, size, d));
  return taps;
}

// Rounding each weight to 2^-bits moves an output sample by at most
// (taps - 1) / 2 * 255 * 2^-bits levels: the fewest bits, from `least`,
// that keep that at or under a quarter of a level.
int BitsFor(int taps, int least, int most) {
  int bits = least;
  while (bits < most && taps - 1 > (1 << (bits - 9))) ++bits;
  return bits;
}

AreaColumns MakeColumns(const AreaAxis& axis, int width, int sumBits, bool narrow) {
  AreaColumns columns;
  columns.width = width;
  columns.taps = axis.taps;
  columns.shift = sumBits + axis.bits;
  const int pairs = (width + 1) / 2;
  const auto taps = static_cast<std::size_t>(axis.taps);
  const std::size_t twoTaps = (taps + 1) / 2;
  columns.first.resize(static_cast<std::size_t>(pairs) * 2);
  if (narrow)
    columns.pairs.assign(static_cast<std::size_t>(pairs) * twoTaps * 16, 0);
  else
    columns.lanes.assign(static_cast<std::size_t>(pairs) * taps * 8, 0);
  for (int d = 0; d < pairs * 2; ++d) {
    // An odd width's last pair repeats the last pixel, weighed 0.
    const auto at = static_cast<std::size_t>(std::min(d, width - 1));
    columns.first[static_cast<std::size_t>(d)] = axis.first[at] * kAreaChannels;
    if (d >= width) continue;
    const std::size_t pair = at / 2, side = at % 2;
    for (std::size_t k = 0; k < taps; ++k) {
      const std::uint32_t weight = axis.weights[at * taps + k];
      if (narrow) {
        for (std::size_t c = 0; c < kAreaChannels; ++c)
          columns.pairs[(pair * twoTaps + k / 2) * 16 + side * 8 + c * 2 + k % 2] =
              static_cast<std::int16_t>(weight);
      } else {
        std::fill_n(
            columns.lanes.begin() + static_cast<std::ptrdiff_t>((pair * taps + k) * 8 + side * 4),
            4, weight);
      }
    }
  }
  return columns;
}

}  // namespace

int AreaCoverFirst(int sourceSize, int size, int d) {
  return static_cast<int>(static_cast<std::int64_t>(d) * sourceSize / size);
}

int AreaCoverEnd(int sourceSize, int size, int d) {
  return static_cast<int>((static_cast<std::int64_t>(d + 1) * sourceSize + size - 1) / size);
}

AreaAxis AreaWeights(int sourceSize, int size, int bits) {
  AreaAxis axis;
  axis.taps = Taps(sourceSize, size);
  axis.bits = bits;
  const auto taps = static_cast<std::size_t>(axis.taps);
  axis.first.resize(static_cast<std::size_t>(size));
  axis.weights.assign(static_cast<std::size_t>(size) * taps, 0);
  const std::int64_t S = sourceSize, D = size;
  for (int d = 0; d < size; ++d) {
    const int first = AreaCoverFirst(sourceSize, size, d);
    const int end = AreaCoverEnd(sourceSize, size, d);
    const int start = std::min(first, sourceSize - axis.taps);
    axis.first[static_cast<std::size_t>(d)] = start;
    // Cumulative rounding: the weights add up to exactly 2^bits, and each
    // is within one unit of its area.
    std::uint64_t covered = 0, previous = 0;
    for (int i = first; i < end; ++i) {
      covered +=
          static_cast<std::uint64_t>(std::min((i + 1) * D, (d + 1) * S) - std::max(i * D, d * S));
      const std::uint64_t rounded =
          ((covered << bits) + static_cast<std::uint64_t>(S / 2)) / static_cast<std::uint64_t>(S);
      axis.weights[static_cast<std::size_t>(d) * taps + static_cast<std::size_t>(i - start)] =
          static_cast<std::uint32_t>(rounded - previous);
      previous = rounded;
    }
  }
  return axis;
}

AreaPlan MakeAreaPlan(int sw, int sh, int dw, int dh) {
  AreaPlan plan;
  plan.sw = sw, plan.sh = sh, plan.dw = dw, plan.dh = dh;
  const int columnTaps = Taps(sw, dw), rowTaps = Taps(sh, dh);
  plan.narrow = columnTaps <= kNarrowTaps && rowTaps <= kNarrowTaps;
  if (plan.narrow) {
    plan.down = AreaWeights(sh, dh, kNarrowRowBits);
    plan.across = MakeColumns(AreaWeights(sw, dw, kNarrowColumnBits), dw, kNarrowSumBits, true);
    return plan;
  }
  // The rows' weights may take up to 24 bits (255 << 24 fits 32); the
  // columns' take what the sums leave: 16 keep those 8 bits of fraction.
  const int columnBits = BitsFor(columnTaps, 16, 22);
  const int rowBits = BitsFor(rowTaps, 20, 24);
  const int sumBits = kSumBits - columnBits;
  plan.down = AreaWeights(sh, dh, rowBits);
  plan.across = MakeColumns(AreaWeights(sw, dw, columnBits), dw, sumBits, false);
  plan.sumShift = rowBits - sumBits;
  return plan;
}

AreaReducer::AreaReducer(const AreaPlan& plan, std::uint8_t* dst, int firstRow, int endRow,
                         const RowDone* rowDone)
    : plan_(plan), dst_(dst), firstRow_(firstRow), endRow_(endRow), rowDone_(rowDone) {
  missing_.resize(static_cast<std::size_t>(endRow - firstRow));
  slot_.assign(missing_.size(), -1);
  for (int d = firstRow; d < endRow; ++d)
    missing_[static_cast<std::size_t>(d - firstRow)] =
        AreaCoverEnd(plan.sh, plan.dh, d) - AreaCoverFirst(plan.sh, plan.dh, d);
}

void AreaReducer::Add(int sourceRow, const std::uint8_t* pixels) {
  const AreaPlan& p = plan_;
  // The output rows this row overlaps: one, or two when it is cut.
  const std::int64_t j = sourceRow;
  const int lowest = std::max(firstRow_, static_cast<int>(j * p.dh / p.sh));
  const int highest = std::min(endRow_ - 1, static_cast<int>(((j + 1) * p.dh - 1) / p.sh));
  const int values = p.sw * kAreaChannels;
  for (int d = lowest; d <= highest; ++d) {
    const auto at = static_cast<std::size_t>(d - firstRow_);
    int& slot = slot_[at];
    const bool first = slot < 0;
    if (first) {
      if (free_.empty()) {
        // Zeroed past the row: the column kernels read there.
        if (p.narrow)
          narrow_.emplace_back(static_cast<std::size_t>(values) + kNarrowPadding, 0);
        else
          wide_.emplace_back(static_cast<std::size_t>(values) + 1, 0u);
        free_.push_back(static_cast<int>(p.narrow ? narrow_.size() : wide_.size()) - 1);
      }
      slot = free_.back();
      free_.pop_back();
    }
    const bool last = --missing_[at] == 0;
    const std::uint32_t weight =
        p.down.weights[static_cast<std::size_t>(d) * static_cast<std::size_t>(p.down.taps) +
                       static_cast<std::size_t>(sourceRow -
                                                p.down.first[static_cast<std::size_t>(d)])];
    std::uint8_t* out = dst_ + static_cast<std::size_t>(d) * p.dw * kAreaChannels;
    const auto index = static_cast<std::size_t>(slot);
    if (p.narrow) {
      AreaAddRowNarrow(pixels, values, weight, narrow_[index].data(), first);
      if (last) AreaEmitRowNarrow(narrow_[index].data(), p.across, out);
    } else {
      AreaAddRow(pixels, values, weight, wide_[index].data(), first, last ? p.sumShift : 0);
      if (last) AreaEmitRow(wide_[index].data(), p.across, out);
    }
    if (last) {
      free_.push_back(slot);
      slot = -1;
      if (rowDone_ != nullptr) (*rowDone_)(d, p.dw, out);
    }
  }
}

void ResampleArea(const std::uint8_t* src, int sw, int sh, std::uint8_t* dst, int dw, int dh,
                  int threads) {
  const AreaPlan plan = MakeAreaPlan(sw, sh, dw, dh);
  // Output rows [first, end) from their source rows only; a row cut by two
  // bands is read by both.
  const auto band = [&](int first, int end) {
    AreaReducer reducer(plan, dst, first, end);
    const int last = AreaCoverEnd(sh, dh, end - 1);
    for (int row = AreaCoverFirst(sh, dh, first); row < last; ++row)
      reducer.Add(row, src + static_cast<std::size_t>(row) * sw * kAreaChannels);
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
