#pragma once

// The area reduction in fixed point, shared by the whole-picture and the
// streamed forms. Separable: source rows are summed into column sums with
// the weights of the rows they cover (in any order: integer sums do not
// depend on it), then each output row is made from its column sums with the
// weights of the columns. Every weight is an exact area rounded to a
// multiple of 2^-bits, the weights of one output sample summing to exactly
// one, so the bytes are the same whatever the CPU, the vector width, the
// order of the rows and the cut of the bands.

#include <cstdint>
#include <functional>
#include <vector>

namespace conveyor::imaging {

inline constexpr int kAreaChannels = 3;

// One axis: output sample d covers `taps` source samples from first[d],
// weighted by weights[d * taps + k] in units of 2^-bits (those past its
// cover weigh 0; the window is moved back to end inside the source).
struct AreaAxis {
  int taps = 0;
  int bits = 0;
  std::vector<int> first;
  std::vector<std::uint32_t> weights;
};

// The weights of sourceSize samples reduced to size (1 <= size <=
// sourceSize): each output sample covers sourceSize / size of them, cut
// ones by the part they cover.
AreaAxis AreaWeights(int sourceSize, int size, int bits);

// The source samples output sample d covers, [first, last).
int AreaCoverFirst(int sourceSize, int size, int d);
int AreaCoverEnd(int sourceSize, int size, int d);

// The columns as the row kernels take them: output pixels in pairs, per
// pixel its first source value (pixel times channels); the weights per pair
// as the plan's width of sums takes them.
struct AreaColumns {
  int width = 0;  // output pixels
  int taps = 0;
  int shift = 0;  // the column sums' fraction bits plus the weights'
  std::vector<int> first;
  // 32-bit sums: per pair and tap eight lanes, the left pixel's weight four
  // times, then the right one's.
  std::vector<std::uint32_t> lanes;
  // 16-bit sums: per pair and two taps sixteen lanes, the left pixel's
  // (w0, w1) three times and (0, 0), then the right one's.
  std::vector<std::int16_t> pairs;
};

// Everything a reduction of sw x sh to dw x dh needs, made once. A
// reduction of a few source samples per output sample along either axis
// (every one a conversion makes) keeps 16-bit column sums, twice as many to
// a vector; longer ones 32-bit sums.
struct AreaPlan {
  int sw = 0, sh = 0, dw = 0, dh = 0;
  bool narrow = false;
  AreaAxis down;
  AreaColumns across;
  int sumShift = 0;  // 32-bit sums: from the rows' fraction bits to the sums'
};
AreaPlan MakeAreaPlan(int sw, int sh, int dw, int dh);

// The most taps along either axis that keep 16-bit sums within a quarter
// of a level of the exact mean; their rows' and columns' fraction bits.
inline constexpr int kNarrowTaps = 16;
inline constexpr int kNarrowRowBits = 15;
inline constexpr int kNarrowColumnBits = 14;
inline constexpr int kNarrowSumBits = 7;

// Output rows [firstRow, endRow) of a plan, made as their source rows come
// (each once, in any order) and written to dst (dw x dh packed pixels) as
// soon as the last of them has come, then handed to rowDone if there is
// one. Only the rows still open are kept.
class AreaReducer {
 public:
  using RowDone = std::function<void(int row, int width, const std::uint8_t* pixels)>;
  AreaReducer(const AreaPlan& plan, std::uint8_t* dst, int firstRow, int endRow,
              const RowDone* rowDone = nullptr);
  void Add(int sourceRow, const std::uint8_t* pixels);

 private:
  const AreaPlan& plan_;
  std::uint8_t* dst_;
  int firstRow_, endRow_;
  const RowDone* rowDone_;
  std::vector<int> missing_;  // per output row of the band: source rows still to come
  std::vector<int> slot_;     // per output row of the band: its sums, or -1
  std::vector<std::vector<std::uint32_t>> wide_;
  std::vector<std::vector<std::uint16_t>> narrow_;
  std::vector<int> free_;
};

// Adds weight x row (n values) into sums: the first row of an output row
// sets them; after its last (lastShift > 0) they are brought to the column
// sums' scale, (sum + half) >> lastShift.
void AreaAddRow(const std::uint8_t* row, int n, std::uint32_t weight, std::uint32_t* sums,
                bool first, int lastShift);
// One output row from its column sums (readable one value past the last).
void AreaEmitRow(const std::uint32_t* sums, const AreaColumns& columns, std::uint8_t* out);

// The same with 16-bit sums of 2^-7 levels: each row adds round(row x
// weight / 2^15) (weight 2^15: the row itself); there is no last step.
void AreaAddRowNarrow(const std::uint8_t* row, int n, std::uint32_t weight, std::uint16_t* sums,
                      bool first);
// Reads up to kNarrowPadding values past the last pixel's.
void AreaEmitRowNarrow(const std::uint16_t* sums, const AreaColumns& columns, std::uint8_t* out);
inline constexpr int kNarrowPadding = 16;

// The kernels, in the widest form the processor runs unless a test asked
// for the baseline one (the bytes are the same).
enum class AreaIsa { Baseline, Widest };
void UseAreaIsa(AreaIsa isa);
// Whether the processor has a form wider than the baseline.
bool HasWiderAreaIsa();

}  // namespace conveyor::imaging
