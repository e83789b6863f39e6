// The area reduction's inner loops, written with GCC's vector extensions and
// compiled for the baseline processor and, on x86, for AVX2 as well, where
// the 16-bit ones use the instructions made for them (multiply-high with
// rounding, multiply-add of pairs) that generic vectors cannot name. The
// widest form the processor runs is chosen once. Everything is integer
// arithmetic with the same formula in every form, so the bytes are the same.

#include <atomic>
#include <cstring>

#include "imaging/AreaShares.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set only where the x86 intrinsics header is included. It gates the AVX2 functions, their kernel
// table and the processor test alike, so any other architecture builds with the baseline table
// alone.
#define CONVEYOR_AREA_AVX2 1
#endif

namespace conveyor::imaging::area {
namespace {

using U8x8 = std::uint8_t __attribute__((vector_size(8)));
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using U8x32 = std::uint8_t __attribute__((vector_size(32)));
using U16x8 = std::uint16_t __attribute__((vector_size(16)));
using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using U32x8 = std::uint32_t __attribute__((vector_size(32)));

// Eight bytes zero-extended to 32 bits by a byte shuffle (a conversion
// would go through scalars).
#define CONVEYOR_WIDEN_BYTES(bytes, zero, o)                                                      \
  reinterpret_cast<U32x8>(__builtin_shufflevector(                                                \
      bytes, zero, o, 16, 16, 16, o + 1, 16, 16, 16, o + 2, 16, 16, 16, o + 3, 16, 16, 16, o + 4, \
      16, 16, 16, o + 5, 16, 16, 16, o + 6, 16, 16, 16, o + 7, 16, 16, 16))

// 32-bit sums ------------------------------------------------------------

template <bool kFirst, bool kLast>
[[gnu::always_inline]] inline void AddRowWide(const std::uint8_t* __restrict row, int n,
                                              std::uint32_t weight, std::uint32_t* __restrict sums,
                                              int shift) {
  // A shift of 0 reaches this function when the row is not the last one, so the rounding term is
  // formed only under kLast. Computing it regardless would shift by -1.
  const std::uint32_t half = kLast ? std::uint32_t{1} << (shift - 1) : 0;
  const U8x16 zero = {};
  // A first row overwrites the sums, so the caller need not clear them. A last row rounds and
  // shifts in the same pass. With weights 96 and 160, values 100 and 200 and a shift of 4, the sum
  // goes 9600, 41600, then (41600 + 8) >> 4 = 2600. The 32-bit lanes wrap silently, so the
  // weighted total plus the rounding term must stay below 2^32.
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
  // Counts bytes, not pixels: each channel byte has its own sum, so the row can be cut at any
  // multiple of 16 without regard to pixel borders.
  int i = 0;
#pragma GCC unroll 2
  for (; i + 16 <= n; i += 16) {
    U8x16 bytes;
    std::memcpy(&bytes, row + i, sizeof bytes);
    add(CONVEYOR_WIDEN_BYTES(bytes, zero, 0), sums + i);
    add(CONVEYOR_WIDEN_BYTES(bytes, zero, 8), sums + i + 8);
  }
  // The last 0 to 15 bytes go one by one, because a 16-byte load here would run past the row. The
  // formula must stay equal to the vector one, or the right edge would differ from the rest.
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
[[gnu::always_inline]] inline void EmitRowWide(const std::uint32_t* __restrict sums,
                                               const AreaColumns& columns,
                                               std::uint8_t* __restrict out) {
  // A positive kTaps makes the inner loop's length a compile-time constant that can be unrolled; 0
  // takes the count from the columns at run time.
  const int taps = kTaps > 0 ? kTaps : columns.taps;
  // Rounded up, so an odd width ends in a half-used pair: width 5 gives 3 pairs. The unused sixth
  // pixel is still computed, so the column tables need a readable first index and weights for it.
  const int pairs = (columns.width + 1) / 2;
  const int shift = columns.shift;
  const std::uint32_t half = std::uint32_t{1} << (shift - 1);
  const std::uint32_t* lanes = columns.lanes.data();
  const int* first = columns.first.data();
  for (int p = 0; p < pairs; ++p, lanes += 8 * taps) {
    // The entries of first are offsets in sums, not in pixels, since they are added without
    // multiplying by the channel count.
    const std::uint32_t* a = sums + first[2 * p];
    const std::uint32_t* b = sums + first[2 * p + 1];
    U32x8 total = {};
    for (int k = 0; k < taps; ++k) {
      U32x4 left, right;
      // Each load takes four sums where a pixel has three, so one element after the last tap's
      // pixel must be readable. Its product lands in lane 3 or 7, which is dropped below.
      std::memcpy(&left, a + k * kAreaChannels, sizeof left);
      std::memcpy(&right, b + k * kAreaChannels, sizeof right);
      U32x8 weight;
      // Each tap has eight 32-bit weights: four for the left pixel, then four for the right. With
      // weights 64 and 192, sums 100 and 200 and a shift of 8, a channel becomes (6400 + 38400 +
      // 128) >> 8 = 175.
      std::memcpy(&weight, lanes + 8 * k, sizeof weight);
      total += __builtin_shufflevector(left, right, 0, 1, 2, 3, 4, 5, 6, 7) * weight;
    }
    // B, G, R of both pixels (the low bytes of lanes 0-2 and 4-6).
    const auto bytes = reinterpret_cast<U8x32>((total + half) >> shift);
    // Keeps just the low byte of each lane without saturating, so weights and shift must bring
    // every total down to 0..255. The two bytes of index 28 are filler that makes up a full 8-byte
    // vector.
    const U8x8 six = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 16, 20, 24, 28, 28);
    std::uint8_t* at = out + static_cast<std::ptrdiff_t>(p) * 2 * kAreaChannels;
    // The 8-byte store stays inside the row because at least one more pixel, three bytes, follows
    // these six. The last pair has no such room and copies exactly what is left: 3 bytes for an
    // odd width, 6 for an even one.
    if (p + 1 < pairs)
      std::memcpy(at, &six, sizeof six);  // the next pair overwrites the last two
    else
      std::memcpy(at, &six, (columns.width - 2 * p) * kAreaChannels);
  }
}

// Turns the run-time tap count into a template argument by trying 1, 2, 3 and so on. A count of 3
// stops at EmitRowWide<3>; a count of 9 matches none up to 6 and ends in the run-time loop.
template <int kTaps>
[[gnu::always_inline]] inline void EmitRowWideTaps(const std::uint32_t* sums,
                                                   const AreaColumns& columns, std::uint8_t* out) {
  if constexpr (kTaps > 6) {
    EmitRowWide<0>(sums, columns, out);
  } else {
    if (columns.taps == kTaps)
      EmitRowWide<kTaps>(sums, columns, out);
    else
      EmitRowWideTaps<kTaps + 1>(sums, columns, out);
  }
}

// 16-bit sums --------------------------------------------------------------

// What a row adds to the sums: round(value * 2^7 * weight / 2^15), the
// processor's multiply-high with rounding; a weight of one is the value.
inline std::uint16_t NarrowTerm(std::uint32_t value, std::uint32_t weight) {
  // For byte values the shifted value is at most 255 * 128 = 32640, so the product fits 32 bits.
  // Value 3 with weight 10923 gives (384 * 10923 + 16384) >> 15 = 128, which is 1 in the scale of
  // the sums.
  return static_cast<std::uint16_t>(weight == 1u << kNarrowRowBits
                                        ? value << kNarrowSumBits
                                        : ((value << kNarrowSumBits) * weight + (1u << 14)) >> 15);
}

// The sums are added modulo 2^16 with no check. The row weights must keep each sum at or below
// 32767, because the AVX2 emitter reads them as signed numbers while the baseline one reads them
// as unsigned; above that limit the two would disagree.
[[gnu::always_inline]] inline void AddRowNarrowBaseline(const std::uint8_t* __restrict row, int n,
                                                        std::uint32_t weight,
                                                        std::uint16_t* __restrict sums,
                                                        bool first) {
  const U8x16 zero = {};
  const bool whole = weight == 1u << kNarrowRowBits;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // Loads only eight bytes into a cleared vector, so nothing past the row is read; the widening
    // takes its eight values from that lower half.
    U8x16 bytes = {};
    std::memcpy(&bytes, row + i, 8);
    U32x8 value = CONVEYOR_WIDEN_BYTES(bytes, zero, 0) << kNarrowSumBits;
    // The product needs more than 16 bits, so it is made in 32-bit lanes and narrowed only after
    // the shift, when the term fits again.
    if (!whole) value = (value * weight + (1u << 14)) >> 15;
    U16x8 term = __builtin_convertvector(value, U16x8);
    if (!first) {
      U16x8 sum;
      std::memcpy(&sum, sums + i, sizeof sum);
      term += sum;
    }
    std::memcpy(sums + i, &term, sizeof term);
  }
  for (; i < n; ++i)
    sums[i] = static_cast<std::uint16_t>((first ? 0 : sums[i]) + NarrowTerm(row[i], weight));
}

// Here the template argument counts pairs of taps, to match the weight layout the AVX2 form
// multiplies in pairs. An odd count is rounded up: 3 taps run as 2 pairs, so the fourth tap needs
// weights in the table, which must be zero to leave the result alone, and readable sums.
template <int kTwoTaps>
[[gnu::always_inline]] inline void EmitRowNarrowBaseline(const std::uint16_t* __restrict sums,
                                                         const AreaColumns& columns,
                                                         std::uint8_t* __restrict out) {
  const int twoTaps = kTwoTaps > 0 ? kTwoTaps : (columns.taps + 1) / 2;
  const int pairs = (columns.width + 1) / 2;
  const std::uint32_t half = std::uint32_t{1} << (columns.shift - 1);
  const std::int16_t* lanes = columns.pairs.data();
  const int* first = columns.first.data();
  for (int p = 0; p < pairs; ++p, lanes += 16 * twoTaps) {
    const std::uint16_t* a = sums + first[2 * p];
    const std::uint16_t* b = sums + first[2 * p + 1];
    U32x8 total = {};
    for (int k = 0; k < 2 * twoTaps; ++k) {
      // Every two taps own 16 weights: eight for the left pixel and eight for the right, with the
      // two taps alternating inside each eight. Tap 3 therefore finds its weights at offsets 17
      // and 25. One entry serves B, G and R here, so the table must repeat it for all three
      // channels to suit the AVX2 form.
      const std::int16_t* w = lanes + 16 * (k / 2) + k % 2;
      const auto left = static_cast<std::uint32_t>(w[0]), right = static_cast<std::uint32_t>(w[8]);
      const U32x8 weight = {left, left, left, 0, right, right, right, 0};
      const std::uint16_t* x = a + k * kAreaChannels;
      const std::uint16_t* y = b + k * kAreaChannels;
      const U32x8 value = {x[0], x[1], x[2], 0, y[0], y[1], y[2], 0};
      total += value * weight;
    }
    const auto bytes = reinterpret_cast<U8x32>((total + half) >> columns.shift);
    const U8x8 six = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 16, 20, 24, 28, 28);
    std::uint8_t* at = out + static_cast<std::ptrdiff_t>(p) * 2 * kAreaChannels;
    // The same overlap as in the wide form: full 8-byte stores until the last pair, which copies
    // only the pixels that exist.
    if (p + 1 < pairs)
      std::memcpy(at, &six, sizeof six);
    else
      std::memcpy(at, &six, (columns.width - 2 * p) * kAreaChannels);
  }
}

// Picks the fixed-size emitter whose number of tap pairs matches, or the run-time one beyond
// kNarrowTaps. Emit supplies the instruction set, so both forms share this search.
template <int kTwoTaps, template <int> class Emit, class Sums>
[[gnu::always_inline]] inline void EmitRowNarrowTaps(const Sums* sums, const AreaColumns& columns,
                                                     std::uint8_t* out) {
  if constexpr (kTwoTaps > kNarrowTaps / 2) {
    Emit<0>::Run(sums, columns, out);
  } else {
    if ((columns.taps + 1) / 2 == kTwoTaps)
      Emit<kTwoTaps>::Run(sums, columns, out);
    else
      EmitRowNarrowTaps<kTwoTaps + 1, Emit>(sums, columns, out);
  }
}

// A function template cannot be passed as a template argument, so a class template carries it to
// EmitRowNarrowTaps.
template <int kTwoTaps>
struct NarrowBaseline {
  [[gnu::always_inline]] static void Run(const std::uint16_t* sums, const AreaColumns& columns,
                                         std::uint8_t* out) {
    EmitRowNarrowBaseline<kTwoTaps>(sums, columns, out);
  }
};

#ifdef CONVEYOR_AREA_AVX2

[[gnu::target("avx2")]] void AddRowNarrowAvx2(const std::uint8_t* __restrict row, int n,
                                              std::uint32_t weight, std::uint16_t* __restrict sums,
                                              bool first) {
  // A weight of one, 2^15, does not fit a signed 16-bit lane and would turn into -32768, negating
  // the row. Such rows skip the multiplication and add the shifted value itself.
  const __m256i w = _mm256_set1_epi16(static_cast<short>(weight));
  const bool whole = weight == 1u << kNarrowRowBits;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i value = _mm256_slli_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i))),
        kNarrowSumBits);
    // This instruction computes (a * b + 2^14) >> 15 on signed lanes, the same rounding as
    // NarrowTerm. Values reach at most 32640, so they stay positive.
    __m256i term = whole ? value : _mm256_mulhrs_epi16(value, w);
    auto* at = reinterpret_cast<__m256i*>(sums + i);
    if (!first) term = _mm256_add_epi16(term, _mm256_loadu_si256(at));
    _mm256_storeu_si256(at, term);
  }
  // NarrowTerm finishes the last 0 to 15 bytes with the same rounding as the vector loop.
  for (; i < n; ++i)
    sums[i] = static_cast<std::uint16_t>((first ? 0 : sums[i]) + NarrowTerm(row[i], weight));
}

// Per pair of pixels and two taps: both taps' B, G, R as (tap 0, tap 1)
// pairs, one pixel in each half, multiplied by the weights and added in
// pairs: B, G, R sums of each pixel in 32 bits, shifted to levels.
template <int kTwoTaps>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i NarrowPairAvx2(
    const std::uint16_t* a, const std::uint16_t* b, const std::int16_t* lanes, int twoTaps,
    __m256i interleave, __m256i half, int shift) {
  __m256i total = _mm256_setzero_si256();
  for (int k = 0; k < (kTwoTaps > 0 ? kTwoTaps : twoTaps); ++k) {
    // Each 8-element load covers two pixels of three sums plus two elements beyond them, so those
    // two must be readable even after the last tap. They end up in the fourth 32-bit lane of each
    // half, which the caller's shuffle discards.
    const __m256i values = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 6 * k))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 6 * k)), 1);
    total = _mm256_add_epi32(
        total,
        _mm256_madd_epi16(_mm256_shuffle_epi8(values, interleave),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 16 * k))));
  }
  return _mm256_srli_epi32(_mm256_add_epi32(total, half), shift);
}

template <int kTwoTaps>
[[gnu::target("avx2")]] void EmitRowNarrowAvx2(const std::uint16_t* __restrict sums,
                                               const AreaColumns& columns,
                                               std::uint8_t* __restrict out) {
  const int twoTaps = kTwoTaps > 0 ? kTwoTaps : (columns.taps + 1) / 2;
  const int pairs = (columns.width + 1) / 2;
  const int shift = columns.shift;
  // Turns B0 G0 R0 B1 G1 R1 into B0 B1 G0 G1 R0 R1, so that multiply-add yields B0 * w0 + B1 * w1
  // in one 32-bit lane. The shuffle works within each 128-bit half, hence the repeated pattern.
  const __m256i interleave = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, 12, 13, 14, 15,
                                              0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, 12, 13, 14, 15);
  // The low byte of lanes 0-2 of either half to bytes 0-2 and 3-5, or, for
  // a second pair, to bytes 6-8 and 9-11.
  constexpr char _ = -1;
  // A shuffle index with its top bit set writes zero, so the pieces fill disjoint bytes and can be
  // joined with a plain OR.
  const __m256i first2 = _mm256_setr_epi8(0, 4, 8, _, _, _, _, _, _, _, _, _, _, _, _, _,  //
                                          _, _, _, 0, 4, 8, _, _, _, _, _, _, _, _, _, _);
  const __m256i second2 = _mm256_setr_epi8(_, _, _, _, _, _, 0, 4, 8, _, _, _, _, _, _, _,  //
                                           _, _, _, _, _, _, _, _, _, 0, 4, 8, _, _, _, _);
  const __m256i half = _mm256_set1_epi32(1 << (shift - 1));
  const std::int16_t* lanes = columns.pairs.data();
  const int* first = columns.first.data();
  const std::ptrdiff_t rowBytes = std::ptrdiff_t{columns.width} * kAreaChannels;
  // Width 7 has 21 bytes and 4 pairs. The double step runs once, since 16 <= 21 but 12 + 16 > 21;
  // then one pair is stored as 8 bytes at offset 12, and the last pixel as 3 bytes at offset 18.
  int p = 0;
  // Two pairs at a time while a 16-byte store stays inside the row (the next
  // pairs overwrite its last four bytes).
  for (; p + 1 < pairs && std::ptrdiff_t{p} * 6 + 16 <= rowBytes; p += 2) {
    const __m256i one = NarrowPairAvx2<kTwoTaps>(sums + first[2 * p], sums + first[2 * p + 1],
                                                 lanes, twoTaps, interleave, half, shift);
    // The weights are laid out pair after pair, so the pointer must move on between the two calls
    // as well as after them.
    lanes += 16 * twoTaps;
    const __m256i two = NarrowPairAvx2<kTwoTaps>(sums + first[2 * p + 2], sums + first[2 * p + 3],
                                                 lanes, twoTaps, interleave, half, shift);
    lanes += 16 * twoTaps;
    // The lower half now holds bytes 0-2 and 6-8, the upper half 3-5 and 9-11. ORing the halves
    // gives 12 finished bytes followed by four zeros.
    const __m256i both =
        _mm256_or_si256(_mm256_shuffle_epi8(one, first2), _mm256_shuffle_epi8(two, second2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::ptrdiff_t{p} * 6),
                     _mm_or_si128(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1)));
  }
  // Takes the pairs the double step could not, including every pair of a row shorter than 16
  // bytes.
  for (; p < pairs; ++p, lanes += 16 * twoTaps) {
    const __m256i one = NarrowPairAvx2<kTwoTaps>(sums + first[2 * p], sums + first[2 * p + 1],
                                                 lanes, twoTaps, interleave, half, shift);
    const __m256i bytes = _mm256_shuffle_epi8(one, first2);
    const __m128i six =
        _mm_or_si128(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    std::uint8_t* at = out + std::ptrdiff_t{p} * 6;
    if (p + 1 < pairs)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), six);  // the next pair overwrites two
    else
      std::memcpy(at, &six, static_cast<std::size_t>(columns.width - 2 * p) * kAreaChannels);
  }
}

// The AVX2 counterpart of NarrowBaseline, giving EmitRowNarrowTaps the same Run interface.
template <int kTwoTaps>
struct NarrowAvx2 {
  [[gnu::always_inline]] static void Run(const std::uint16_t* sums, const AreaColumns& columns,
                                         std::uint8_t* out) {
    EmitRowNarrowAvx2<kTwoTaps>(sums, columns, out);
  }
};

#endif

// The forms ----------------------------------------------------------------

using AddRowFn = void (*)(const std::uint8_t*, int, std::uint32_t, std::uint32_t*, int);
using EmitRowFn = void (*)(const std::uint32_t*, const AreaColumns&, std::uint8_t*);
using AddNarrowFn = void (*)(const std::uint8_t*, int, std::uint32_t, std::uint16_t*, bool);
using EmitNarrowFn = void (*)(const std::uint16_t*, const AreaColumns&, std::uint8_t*);

// One complete set of inner loops for an instruction set. Both sets read the same sums and column
// tables, so a row added by one can be emitted by the other.
struct Kernels {
  AddRowFn add[2][2];  // [first][last]
  EmitRowFn emit;
  AddNarrowFn addNarrow;
  EmitNarrowFn emitNarrow;
};

template <bool kFirst, bool kLast>
void AddBaseline(const std::uint8_t* row, int n, std::uint32_t weight, std::uint32_t* sums,
                 int shift) {
  AddRowWide<kFirst, kLast>(row, n, weight, sums, shift);
}
void EmitBaseline(const std::uint32_t* sums, const AreaColumns& columns, std::uint8_t* out) {
  EmitRowWideTaps<1>(sums, columns, out);
}
void AddNarrowBaseline(const std::uint8_t* row, int n, std::uint32_t weight, std::uint16_t* sums,
                       bool first) {
  AddRowNarrowBaseline(row, n, weight, sums, first);
}
void EmitNarrowBaseline(const std::uint16_t* sums, const AreaColumns& columns, std::uint8_t* out) {
  EmitRowNarrowTaps<1, NarrowBaseline>(sums, columns, out);
}
// The outer index is first and the inner one last. All four adders have the same type, so a
// swapped pair would compile and quietly produce wrong sums.
constexpr Kernels kBaseline = {{{AddBaseline<false, false>, AddBaseline<false, true>},
                                {AddBaseline<true, false>, AddBaseline<true, true>}},
                               EmitBaseline,
                               AddNarrowBaseline,
                               EmitNarrowBaseline};

#ifdef CONVEYOR_AREA_AVX2
// The shared body is always inlined, so it is compiled with this wrapper's AVX2 target; the same
// source inlined into AddBaseline uses the baseline instructions.
template <bool kFirst, bool kLast>
[[gnu::target("avx2")]] void AddAvx2(const std::uint8_t* row, int n, std::uint32_t weight,
                                     std::uint32_t* sums, int shift) {
  AddRowWide<kFirst, kLast>(row, n, weight, sums, shift);
}
[[gnu::target("avx2")]] void EmitAvx2(const std::uint32_t* sums, const AreaColumns& columns,
                                      std::uint8_t* out) {
  EmitRowWideTaps<1>(sums, columns, out);
}
[[gnu::target("avx2")]] void EmitNarrowAvx2(const std::uint16_t* sums, const AreaColumns& columns,
                                            std::uint8_t* out) {
  EmitRowNarrowTaps<1, NarrowAvx2>(sums, columns, out);
}
// Must be reached only after the processor test in Widest, as these functions would fault on a
// processor without AVX2.
constexpr Kernels kAvx2 = {
    {{AddAvx2<false, false>, AddAvx2<false, true>}, {AddAvx2<true, false>, AddAvx2<true, true>}},
    EmitAvx2,
    AddRowNarrowAvx2,
    EmitNarrowAvx2};
#endif

const Kernels* Widest() {
#ifdef CONVEYOR_AREA_AVX2
  // The support query depends on processor data that this call fills in. Calling it here keeps the
  // query valid even when a static initializer is the first user.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &kAvx2;
#endif
  return &kBaseline;
}

// A function-local static is initialized once, on first use, even with several threads arriving
// together. It is returned by reference so that UseAreaIsa can replace the choice.
std::atomic<const Kernels*>& Chosen() {
  static std::atomic<const Kernels*> chosen{Widest()};
  return chosen;
}

// Relaxed order is enough: the pointer leads only to constant tables, so no other writes have to
// become visible with it.
const Kernels& Current() { return *Chosen().load(std::memory_order_relaxed); }

}  // namespace
}  // namespace conveyor::imaging::area

namespace conveyor::imaging {

// Rows of one output line must come in order, with first set on the opening row and a positive
// lastShift on the closing one. A single row may be both: value 200, weight 256 and shift 8 give
// (51200 + 128) >> 8 = 200.
void AreaAddRow(const std::uint8_t* row, int n, std::uint32_t weight, std::uint32_t* sums,
                bool first, int lastShift) {
  area::Current().add[first][lastShift > 0](row, n, weight, sums, lastShift);
}

void AreaEmitRow(const std::uint32_t* sums, const AreaColumns& columns, std::uint8_t* out) {
  area::Current().emit(sums, columns, out);
}

// Takes no closing shift: the sums keep their fraction bits, and AreaEmitRowNarrow removes all the
// scaling at once with the columns' shift.
void AreaAddRowNarrow(const std::uint8_t* row, int n, std::uint32_t weight, std::uint16_t* sums,
                      bool first) {
  area::Current().addNarrow(row, n, weight, sums, first);
}

void AreaEmitRowNarrow(const std::uint16_t* sums, const AreaColumns& columns, std::uint8_t* out) {
  area::Current().emitNarrow(sums, columns, out);
}

// Applies to the whole process from the next kernel call on. Anything but Baseline repeats the
// processor test, so asking for the wider form where it is not supported leaves the baseline in
// use.
void UseAreaIsa(AreaIsa isa) {
  area::Chosen().store(isa == AreaIsa::Baseline ? &area::kBaseline : area::Widest());
}

// False means UseAreaIsa has only one form to choose from. It tests the processor, not the current
// choice, so the answer does not change after switching to Baseline.
bool HasWiderAreaIsa() { return area::Widest() != &area::kBaseline; }

}  // namespace conveyor::imaging
