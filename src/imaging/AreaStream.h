#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/PixelBytes.h"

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

// While one lives, the AreaStreams made on this thread hand each output row
// to `sink` as soon as it is written into dst, with its index there and its
// width in pixels (an
// AreaStreamThread's stream calls it on its own thread, and is finished
// before it returns). A JPEG's rows come top row first, so its reduced
// rows can be used as they are made: encoded while the rest is decoded.
// An empty sink hands nothing on: streams made under it write dst alone.
class AreaRowsTo {
 public:
  using Sink = std::function<void(int row, int width, const std::uint8_t* pixels)>;
  explicit AreaRowsTo(Sink sink);
  ~AreaRowsTo();
  // The sink the streams made now on this thread would call; null if none.
  static const Sink* Current();
  AreaRowsTo(const AreaRowsTo&) = delete;
  AreaRowsTo& operator=(const AreaRowsTo&) = delete;

 private:
  Sink sink_;
  const Sink* previous_;
};

// An AreaStream run on a thread of its own: Push copies the row into a
// small ring and returns, so a decoder and the reduction overlap on two
// cores. Finish (or the destructor) waits until every pushed row is in.
class AreaStreamThread {
 public:
  AreaStreamThread(int sw, int sh, int dw, int dh, std::uint8_t* dst);
  ~AreaStreamThread();
  AreaStreamThread(const AreaStreamThread&) = delete;
  AreaStreamThread& operator=(const AreaStreamThread&) = delete;

  // Push copies nothing when `pixels` is NextRow(): where the next row
  // pushed would be copied to, for a decoder to write it there.
  void Push(int row, const std::uint8_t* pixels);
  std::uint8_t* NextRow();
  void Finish();

 private:
  static constexpr int kRowsPerSlot = 16;
  static constexpr int kSlots = 4;
  struct Slot {
    formats::PixelBytes pixels;  // kRowsPerSlot rows, written before they are read
    std::vector<int> rows;
  };
  void Run();
  void Publish();

  AreaStream stream_;
  std::size_t rowBytes_;
  Slot slots_[kSlots];
  int filling_ = 0;    // the slot Push writes into (the producer's own)
  int ready_ = 0;      // slots handed over and not yet consumed
  int consuming_ = 0;  // the next slot the thread takes
  bool finished_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace conveyor::imaging
