#pragma once

#include <cstdint>
#include <vector>

namespace conveyor::imaging {

// ResampleArea fed one source row at a time, in either direction (a JPEG
// decoder delivers the top row first, our pictures store the bottom row
// first): each output row is written as soon as the rows it covers have
// come, and only those few rows are kept. The bytes are ResampleArea's.
class AreaStream {
 public:
  // Writes into dst, dw x dh packed 3-channel rows, in the same row order
  // as the source rows are numbered. dw <= sw and dh <= sh.
  AreaStream(int sw, int sh, int dw, int dh, std::uint8_t* dst);
  ~AreaStream();
  AreaStream(const AreaStream&) = delete;
  AreaStream& operator=(const AreaStream&) = delete;

  // Source row `row` (0 .. sh-1 in the numbering of dst's rows).
  void Push(int row, const std::uint8_t* pixels);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace conveyor::imaging
