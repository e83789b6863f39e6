/*
 * Feeds source rows to an area reducer, either on the caller's thread or through a ring of slots
 * drained by a worker. In the threaded form the producer hands over a slot when it is full, or
 * part-filled at the finish, and the worker pushes its rows in the order they were filled. The
 * mutex covers the count of ready slots and the finished flag; a slot's contents belong to one
 * side at a time.
 */
#include "imaging/AreaStream.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "imaging/AreaShares.h"

namespace conveyor::imaging {

namespace {
thread_local const AreaRowsTo::Sink* t_sink = nullptr;
}  // namespace

AreaRowsTo::AreaRowsTo(Sink sink) : sink_(std::move(sink)), previous_(t_sink) { t_sink = &sink_; }
AreaRowsTo::~AreaRowsTo() { t_sink = previous_; }
const AreaRowsTo::Sink* AreaRowsTo::Current() {
  // An empty sink counts as none, so it also hides an outer one until it is destroyed.
  return t_sink != nullptr && *t_sink ? t_sink : nullptr;
}

struct AreaStream::Impl {
  Impl(int sw, int sh, int dw, int dh, std::uint8_t* dst)
      : plan(MakeAreaPlan(sw, sh, dw, dh)),
        reducer(plan, dst, 0, dh, AreaRowsTo::Current()),
        taken(static_cast<std::size_t>(sh), false) {}
  // Declared before the reducer, which is built from it and refers to it.
  AreaPlan plan;
  AreaReducer reducer;
  std::vector<bool> taken;  // a row pushed twice counts once
};

AreaStream::AreaStream(int sw, int sh, int dw, int dh, std::uint8_t* dst)
    : impl_(new Impl(sw, sh, dw, dh, dst)) {}

AreaStream::~AreaStream() { delete impl_; }

void AreaStream::Push(int row, const std::uint8_t* pixels) {
  Impl& m = *impl_;
  if (row < 0 || row >= m.plan.sh || m.taken[static_cast<std::size_t>(row)]) return;
  m.taken[static_cast<std::size_t>(row)] = true;
  m.reducer.Add(row, pixels);
}

// The stream is built on the calling thread, so it takes that thread's sink although the worker
// calls it.
AreaStreamThread::AreaStreamThread(int sw, int sh, int dw, int dh, std::uint8_t* dst)
    : stream_(sw, sh, dw, dh, dst), rowBytes_(static_cast<std::size_t>(sw) * kAreaChannels) {
  for (Slot& slot : slots_) {
    slot.pixels.resize(rowBytes_ * kRowsPerSlot);
    slot.rows.reserve(kRowsPerSlot);
  }
  thread_ = std::thread([this] { Run(); });
}

AreaStreamThread::~AreaStreamThread() { Finish(); }

std::uint8_t* AreaStreamThread::NextRow() {
  Slot& slot = slots_[filling_];
  return slot.pixels.data() + slot.rows.size() * rowBytes_;
}

void AreaStreamThread::Push(int row, const std::uint8_t* pixels) {
  Slot& slot = slots_[filling_];
  std::uint8_t* into = slot.pixels.data() + slot.rows.size() * rowBytes_;
  if (pixels != into) std::copy_n(pixels, rowBytes_, into);
  slot.rows.push_back(row);
  if (slot.rows.size() == kRowsPerSlot) Publish();
}

void AreaStreamThread::Publish() {
  std::unique_lock lock(mutex_);
  // At a count of 4 the next slot to fill is still the worker's, so the producer blocks until it
  // falls to 3.
  ++ready_;
  changed_.notify_all();
  // The next slot to fill must be one the thread has given back.
  changed_.wait(lock, [this] { return ready_ < kSlots; });
  filling_ = (filling_ + 1) % kSlots;
}

void AreaStreamThread::Finish() {
  if (!thread_.joinable()) return;
  if (!slots_[filling_].rows.empty()) Publish();
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void AreaStreamThread::Run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return ready_ > 0 || finished_; });
      if (ready_ == 0) return;  // finished, and every slot consumed
    }
    Slot& slot = slots_[consuming_];
    for (std::size_t i = 0; i < slot.rows.size(); ++i)
      stream_.Push(slot.rows[i], slot.pixels.data() + i * rowBytes_);
    // Must come before the count drops: from then on the producer may write into this slot without
    // the lock.
    slot.rows.clear();
    consuming_ = (consuming_ + 1) % kSlots;
    {
      std::lock_guard lock(mutex_);
      --ready_;
    }
    changed_.notify_all();
  }
}

}  // namespace conveyor::imaging
