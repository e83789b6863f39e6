#include "imaging/AreaStream.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <map>
#include <vector>

#include "imaging/AreaShares.h"

namespace conveyor::imaging {

struct AreaStream::Impl {
  int sw, sh, dw, dh;
  std::uint8_t* dst;
  bool blocks = false;  // integer factors: plain block means
  int kx = 1, ky = 1;
  std::vector<Share> across;
  std::vector<Share> down;
  // For each output row, its shares in `down` (in order) as [first, last).
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::vector<int> missing;                      // source rows each output row still waits for
  std::vector<int> usersLeft;                    // output rows each source row still serves
  std::map<int, std::vector<float>> sums;        // horizontal sums of kept rows
  std::map<int, std::vector<std::uint8_t>> raw;  // kept rows of the block path
  std::vector<float> total;

  void Emit(int d);
};

AreaStream::AreaStream(int sw, int sh, int dw, int dh, std::uint8_t* dst) : impl_(new Impl) {
  Impl& m = *impl_;
  m.sw = sw, m.sh = sh, m.dw = dw, m.dh = dh, m.dst = dst;
  const double scaleX = 1.0 / (static_cast<double>(dw) / sw);
  const double scaleY = 1.0 / (static_cast<double>(dh) / sh);
  m.kx = static_cast<int>(std::lround(scaleX));
  m.ky = static_cast<int>(std::lround(scaleY));
  m.blocks = std::abs(scaleX - m.kx) < DBL_EPSILON && std::abs(scaleY - m.ky) < DBL_EPSILON;
  m.missing.assign(static_cast<std::size_t>(dh), 0);
  m.usersLeft.assign(static_cast<std::size_t>(sh), 0);
  if (m.blocks) {
    for (int d = 0; d < dh; ++d) {
      m.missing[static_cast<std::size_t>(d)] = m.ky;
      for (int y = 0; y < m.ky; ++y) m.usersLeft[static_cast<std::size_t>(d * m.ky + y)] = 1;
    }
    return;
  }
  m.across = AreaShares(sw, dw, kAreaChannels, scaleX);
  m.down = AreaShares(sh, dh, 1, scaleY);
  m.ranges.assign(static_cast<std::size_t>(dh), {0, 0});
  for (std::size_t i = 0; i < m.down.size();) {
    const int d = m.down[i].to;
    std::size_t j = i;
    while (j < m.down.size() && m.down[j].to == d) {
      ++m.usersLeft[static_cast<std::size_t>(m.down[j].from)];
      ++j;
    }
    m.ranges[static_cast<std::size_t>(d)] = {i, j};
    m.missing[static_cast<std::size_t>(d)] = static_cast<int>(j - i);
    i = j;
  }
  m.total.resize(static_cast<std::size_t>(dw) * kAreaChannels);
}

AreaStream::~AreaStream() { delete impl_; }

void AreaStream::Impl::Emit(int d) {
  const int width = dw * kAreaChannels;
  std::uint8_t* out = dst + static_cast<std::size_t>(d) * width;
  if (blocks) {
    std::vector<const std::uint8_t*> rows;
    for (int y = 0; y < ky; ++y) rows.push_back(raw.at(d * ky + y).data());
    AreaBlockRow(rows.data(), kx, ky, dw, out);
    for (int y = 0; y < ky; ++y) raw.erase(d * ky + y);
    return;
  }
  // In the order of the shares, as the whole-picture reduction adds them.
  const auto [first, last] = ranges[static_cast<std::size_t>(d)];
  float* __restrict sum = total.data();
  for (std::size_t i = first; i < last; ++i) {
    const Share& share = down[i];
    const float* row = sums.at(share.from).data();
    if (i == first) {
      for (int x = 0; x < width; ++x) sum[x] = share.part * row[x];
    } else {
      for (int x = 0; x < width; ++x) sum[x] += share.part * row[x];
    }
    if (--usersLeft[static_cast<std::size_t>(share.from)] == 0) sums.erase(share.from);
  }
  for (int x = 0; x < width; ++x) out[x] = AreaRounded(sum[x]);
}

void AreaStream::Push(int row, const std::uint8_t* pixels) {
  Impl& m = *impl_;
  if (row < 0 || row >= m.sh || m.usersLeft[static_cast<std::size_t>(row)] == 0) return;
  if (m.blocks) {
    m.raw[row].assign(pixels, pixels + static_cast<std::size_t>(m.sw) * kAreaChannels);
    const int d = row / m.ky;
    if (--m.missing[static_cast<std::size_t>(d)] == 0) m.Emit(d);
    return;
  }
  std::vector<float>& sum = m.sums[row];
  sum.assign(static_cast<std::size_t>(m.dw) * kAreaChannels, 0.f);
  AreaRowSums(pixels, m.across, sum.data());
  // The output rows this row serves: those whose shares name it.
  const auto first = std::lower_bound(m.down.begin(), m.down.end(), row,
                                      [](const Share& s, int r) { return s.from < r; });
  std::vector<int> served;
  for (auto it = first; it != m.down.end() && it->from == row; ++it) served.push_back(it->to);
  for (const int d : served)
    if (--m.missing[static_cast<std::size_t>(d)] == 0) m.Emit(d);
}

AreaStreamThread::AreaStreamThread(int sw, int sh, int dw, int dh, std::uint8_t* dst)
    : stream_(sw, sh, dw, dh, dst), rowBytes_(static_cast<std::size_t>(sw) * kAreaChannels) {
  for (Slot& slot : slots_) {
    slot.pixels.resize(rowBytes_ * kRowsPerSlot);
    slot.rows.reserve(kRowsPerSlot);
  }
  thread_ = std::thread([this] { Run(); });
}

AreaStreamThread::~AreaStreamThread() { Finish(); }

void AreaStreamThread::Push(int row, const std::uint8_t* pixels) {
  Slot& slot = slots_[filling_];
  std::copy_n(pixels, rowBytes_, slot.pixels.data() + slot.rows.size() * rowBytes_);
  slot.rows.push_back(row);
  if (slot.rows.size() == kRowsPerSlot) Publish();
}

void AreaStreamThread::Publish() {
  std::unique_lock lock(mutex_);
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
