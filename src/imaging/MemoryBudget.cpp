/*
 * Keeps count of the bytes several holders have reserved and blocks a raise until it fits under
 * the total. Nothing is allocated here; callers state sizes. Waiters share one condition variable,
 * signalled when a hold gives bytes back, leaves, or starts waiting, and each then tests its own
 * request again. The member list, in joining order, decides who may exceed the total.
 */
#include "imaging/MemoryBudget.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace conveyor::imaging {

// Capped at the total, so an accepted request fits once the others hold nothing: a total of 100
// with perPicture 160 gives 100.
MemoryBudget::MemoryBudget(std::uint64_t total, std::uint64_t perPicture)
    : total_(total), perPicture_(std::min(perPicture, total)) {}

MemoryBudget& MemoryBudget::Shared() {
  static MemoryBudget budget;
  return budget;
}

MemoryBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      ticket_(other.ticket_),
      held_(std::exchange(other.held_, 0)) {}

MemoryBudget::Hold& MemoryBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    ticket_ = other.ticket_;
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

MemoryBudget::Hold::Result MemoryBudget::Hold::Reserve(std::uint64_t bytes,
                                                       const std::function<bool()>& stopped) {
  if (budget_ == nullptr) return Result::kStopped;
  return budget_->Reserve(*this, bytes, stopped);
}

// Also ends the membership: a later Reserve returns kStopped, and a second Release does nothing.
void MemoryBudget::Hold::Release() {
  if (budget_ == nullptr) return;
  budget_->Release(*this);
  budget_->Leave(ticket_);
  budget_ = nullptr;
}

MemoryBudget::Hold MemoryBudget::Join() {
  const std::lock_guard lock(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  members_.push_back({ticket, 0, false});
  return Hold(this, ticket);
}

MemoryBudget::Member* MemoryBudget::Find(std::uint64_t ticket) {
  for (Member& member : members_)
    if (member.ticket == ticket) return &member;
  return nullptr;
}

// The first hold may take what it asks when no other holder can give
// anything back: every one that holds something waits too.
bool MemoryBudget::MayOvercommit(std::uint64_t ticket) const {
  if (members_.empty() || members_.front().ticket != ticket) return false;
  // With a total of 384, the first holding 100 and two others 140 each, a raise to 150 makes 430;
  // it passes only while both others wait.
  return std::all_of(members_.begin() + 1, members_.end(),
                     [](const Member& m) { return m.held == 0 || m.waiting; });
}

MemoryBudget::Hold::Result MemoryBudget::Reserve(Hold& hold, std::uint64_t bytes,
                                                 const std::function<bool()>& stopped) {
  if (bytes > perPicture_) return Hold::Result::kTooLarge;
  std::unique_lock lock(mutex_);
  Member* self = Find(hold.ticket_);
  if (self == nullptr || bytes <= self->held) return Hold::Result::kHeld;
  const auto fits = [&] {
    const std::uint64_t more = bytes - self->held;
    return used_ + more <= total_ || MayOvercommit(self->ticket);
  };
  if (!fits()) {
    self->waiting = true;
    // The first hold may now go ahead of everyone waiting.
    changed_.notify_all();
    while (!fits()) {
      // Runs with the mutex held, so the callback must not call into this budget. It is polled,
      // hence the timed wait below.
      if (stopped && stopped()) {
        self = Find(hold.ticket_);
        self->waiting = false;
        changed_.notify_all();
        return Hold::Result::kStopped;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(50));
      // Joins and leaves during the wait can move the members, so the old pointer may be stale;
      // fits captures self by reference and sees the new one.
      self = Find(hold.ticket_);
    }
    self->waiting = false;
  }
  used_ += bytes - self->held;
  peak_ = std::max(peak_, used_);
  self->held = hold.held_ = bytes;
  return Hold::Result::kHeld;
}

void MemoryBudget::Release(Hold& hold) {
  const std::lock_guard lock(mutex_);
  if (Member* self = Find(hold.ticket_)) {
    used_ -= self->held;
    self->held = 0;
  }
  hold.held_ = 0;
  changed_.notify_all();
}

void MemoryBudget::Leave(std::uint64_t ticket) {
  const std::lock_guard lock(mutex_);
  // The order of the rest is kept, so when the first leaves, the next oldest gains its right to
  // overcommit.
  std::erase_if(members_, [ticket](const Member& m) { return m.ticket == ticket; });
  changed_.notify_all();
}

std::uint64_t MemoryBudget::used() const {
  const std::lock_guard lock(mutex_);
  return used_;
}

std::uint64_t MemoryBudget::peak() const {
  const std::lock_guard lock(mutex_);
  return peak_;
}

int MemoryBudget::waiting() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(members_.begin(), members_.end(), [](const Member& m) { return m.waiting; }));
}

}  // namespace conveyor::imaging
