// The area reduction's inner loops, written once with GCC's vector
// extensions and compiled for the baseline processor and, on x86, for AVX2
// as well; the widest the processor runs is chosen once. Everything is
// integer arithmetic, so every form gives the same bytes.

#include <atomic>
#include <cstring>

#include "imaging/AreaShares.h"

namespace conveyor::imaging {
namespace {

using U8x8 = std::uint8_t __attribute__((vector_size(8)));
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using U8x32 = std::uint8_t __attribute__((vector_size(32)));
using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using U32x8 = std::uint32_t __attribute__((vector_size(32)));

template <bool kFirst, bool kLast>
[[gnu::always_inline]] inline void AddRowBody(const std::uint8_t* __restrict row, int n,
                                              std::uint32_t weight, std::uint32_t* __restrict sums,
                                              int shift) {
  const std::uint32_t half = kLast ? std::uint32_t{1} << (shift - 1) : 0;
  const U8x16 zero = {};
  const auto add = [&](U32x8 value, std::uint32_t* at) {
    value *= weight;
    if constexpr (!kFirst) {
      U32x8 sum;
      std::memcpy(&sum, at, sizeof sum);
      value += sum;
    }
    if constexpr (kLast) value = (value + half) >> shift;
    std::memcpy(at, &value, sizeof value);
  };
  int i = 0;
#pragma GCC unroll 2
  for (; i + 16 <= n; i += 16) {
    U8x16 bytes;
    std::memcpy(&bytes, row + i, sizeof bytes);
    // Zero-extended by a byte shuffle (a conversion would go through scalars).
    add(reinterpret_cast<U32x8>(__builtin_shufflevector(
            bytes, zero, 0, 16, 16, 16, 1, 16, 16, 16, 2, 16, 16, 16, 3, 16, 16, 16, 4, 16, 16, 16,
            5, 16, 16, 16, 6, 16, 16, 16, 7, 16, 16, 16)),
        sums + i);
    add(reinterpret_cast<U32x8>(__builtin_shufflevector(
            bytes, zero, 8, 16, 16, 16, 9, 16, 16, 16, 10, 16, 16, 16, 11, 16, 16, 16, 12, 16, 16,
            16, 13, 16, 16, 16, 14, 16, 16, 16, 15, 16, 16, 16)),
        sums + i + 8);
  }
  for (; i < n; ++i) {
    std::uint32_t value = row[i] * weight;
    if constexpr (!kFirst) value += sums[i];
    if constexpr (kLast) value = (value + half) >> shift;
    sums[i] = value;
  }
}

// Two output pixels at a time: each tap loads four sums from either
// pixel's source (its three channels and one beyond, weighed but unused).
template <int kTaps>
[[gnu::always_inline]] inline void EmitRowBody(const std::uint32_t* __restrict sums,
                                               const AreaColumns& columns,
                                               std::uint8_t* __restrict out) {
  const int taps = kTaps > 0 ? kTaps : columns.taps;
  const int pairs = (columns.width + 1) / 2;
  const int shift = columns.shift;
  const std::uint32_t half = std::uint32_t{1} << (shift - 1);
  const std::uint32_t* lanes = columns.lanes.data();
  const int* first = columns.first.data();
  for (int p = 0; p < pairs; ++p, lanes += 8 * taps) {
    const std::uint32_t* a = sums + first[2 * p];
    const std::uint32_t* b = sums + first[2 * p + 1];
    U32x8 total = {};
    for (int k = 0; k < taps; ++k) {
      U32x4 left, right;
      std::memcpy(&left, a + k * kAreaChannels, sizeof left);
      std::memcpy(&right, b + k * kAreaChannels, sizeof right);
      U32x8 weight;
      std::memcpy(&weight, lanes + 8 * k, sizeof weight);
      total += __builtin_shufflevector(left, right, 0, 1, 2, 3, 4, 5, 6, 7) * weight;
    }
    // B, G, R of both pixels (the low bytes of lanes 0-2 and 4-6).
    const auto bytes = reinterpret_cast<U8x32>((total + half) >> shift);
    const U8x8 six = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 16, 20, 24, 28, 28);
    std::uint64_t packed;
    std::memcpy(&packed, &six, sizeof packed);
    std::uint8_t* at = out + static_cast<std::ptrdiff_t>(p) * 2 * kAreaChannels;
    if (p + 1 < pairs)
      std::memcpy(at, &packed, sizeof packed);  // the next pair overwrites the last two
    else
      std::memcpy(at, &packed, (columns.width - 2 * p) * kAreaChannels);
  }
}

template <int kTaps>
[[gnu::always_inline]] inline void EmitRowTaps(const std::uint32_t* sums,
                                               const AreaColumns& columns, std::uint8_t* out) {
  if constexpr (kTaps > 6) {
    EmitRowBody<0>(sums, columns, out);
  } else {
    if (columns.taps == kTaps)
      EmitRowBody<kTaps>(sums, columns, out);
    else
      EmitRowTaps<kTaps + 1>(sums, columns, out);
  }
}

using AddRowFn = void (*)(const std::uint8_t*, int, std::uint32_t, std::uint32_t*, int);
using EmitRowFn = void (*)(const std::uint32_t*, const AreaColumns&, std::uint8_t*);

struct Kernels {
  AddRowFn add[2][2];  // [first][last]
  EmitRowFn emit;
};

template <bool kFirst, bool kLast>
void AddRowBaseline(const std::uint8_t* row, int n, std::uint32_t weight, std::uint32_t* sums,
                    int shift) {
  AddRowBody<kFirst, kLast>(row, n, weight, sums, shift);
}
void EmitRowBaseline(const std::uint32_t* sums, const AreaColumns& columns, std::uint8_t* out) {
  EmitRowTaps<1>(sums, columns, out);
}
constexpr Kernels kBaseline = {{{AddRowBaseline<false, false>, AddRowBaseline<false, true>},
                                {AddRowBaseline<true, false>, AddRowBaseline<true, true>}},
                               EmitRowBaseline};

#if defined(__x86_64__) || defined(__i386__)
#define CONVEYOR_AREA_WIDER 1
template <bool kFirst, bool kLast>
[[gnu::target("avx2")]] void AddRowAvx2(const std::uint8_t* row, int n, std::uint32_t weight,
                                        std::uint32_t* sums, int shift) {
  AddRowBody<kFirst, kLast>(row, n, weight, sums, shift);
}
[[gnu::target("avx2")]] void EmitRowAvx2(const std::uint32_t* sums, const AreaColumns& columns,
                                         std::uint8_t* out) {
  EmitRowTaps<1>(sums, columns, out);
}
constexpr Kernels kAvx2 = {{{AddRowAvx2<false, false>, AddRowAvx2<false, true>},
                            {AddRowAvx2<true, false>, AddRowAvx2<true, true>}},
                           EmitRowAvx2};
#endif

const Kernels* Widest() {
#ifdef CONVEYOR_AREA_WIDER
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &kAvx2;
#endif
  return &kBaseline;
}

std::atomic<const Kernels*>& Chosen() {
  static std::atomic<const Kernels*> chosen{Widest()};
  return chosen;
}

}  // namespace

void AreaAddRow(const std::uint8_t* row, int n, std::uint32_t weight, std::uint32_t* sums,
                bool first, int lastShift) {
  Chosen()
      .load(std::memory_order_relaxed)
      ->add[first][lastShift > 0](row, n, weight, sums, lastShift);
}

void AreaEmitRow(const std::uint32_t* sums, const AreaColumns& columns, std::uint8_t* out) {
  Chosen().load(std::memory_order_relaxed)->emit(sums, columns, out);
}

void UseAreaIsa(AreaIsa isa) { Chosen().store(isa == AreaIsa::Baseline ? &kBaseline : Widest()); }

bool HasWiderAreaIsa() { return Widest() != &kBaseline; }

}  // namespace conveyor::imaging
