#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace conveyor::imaging {

// The memory the pictures being decoded may hold together: the jobs of a
// batch, and the window's preview beside it. A picture says what it needs
// before it allocates it and waits until the others have given enough back;
// one that needs more than a picture may have is refused instead, so no
// number of jobs and no crafted file can make the process grow without
// bound.
class MemoryBudget {
 public:
  static constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // What one picture may hold while it is read, decoded and reduced: a
  // phone's 24-megapixel HEIC needs 150 MiB (libheif decodes it whole).
  static constexpr std::uint64_t kPictureLimit = 160 * kMiB;
  // What all of them may hold together: sixty-four jobs stay under 512 MiB.
  static constexpr std::uint64_t kSharedLimit = 384 * kMiB;

  explicit MemoryBudget(std::uint64_t total = kSharedLimit,
                        std::uint64_t perPicture = kPictureLimit);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The process's own.
  static MemoryBudget& Shared();

  // One picture's part of the budget, given back when it ends. Pictures are
  // served in the order they joined: the first of them is never kept
  // waiting by later ones (a batch writes in that order), and it may go
  // over the total when every other holder is itself waiting, so that
  // holders never wait on each other for ever.
  class Hold {
   public:
    Hold() = default;
    ~Hold() { Release(); }
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    enum class Result { kHeld, kTooLarge, kStopped };
    // Raises what it holds to `bytes` (it never lowers), waiting while the
    // others hold too much. kTooLarge (nothing changes) when `bytes` is
    // beyond what one picture may hold; kStopped when `stopped` said so
    // while it waited.
    Result Reserve(std::uint64_t bytes, const std::function<bool()>& stopped = {});
    void Release();
    std::uint64_t held() const { return held_; }

   private:
    friend class MemoryBudget;
    Hold(MemoryBudget* budget, std::uint64_t ticket) : budget_(budget), ticket_(ticket) {}
    MemoryBudget* budget_ = nullptr;
    std::uint64_t ticket_ = 0;
    std::uint64_t held_ = 0;
  };

  // A new picture's hold, holding nothing yet.
  Hold Join();

  std::uint64_t total() const { return total_; }
  std::uint64_t perPicture() const { return perPicture_; }
  // What the holders hold now, and the most they held at once.
  std::uint64_t used() const;
  std::uint64_t peak() const;
  // How many reservations are waiting now (for tests).
  int waiting() const;

 private:
  Hold::Result Reserve(Hold& hold, std::uint64_t bytes, const std::function<bool()>& stopped);
  void Release(Hold& hold);
  void Leave(std::uint64_t ticket);
  bool MayOvercommit(std::uint64_t ticket) const;

  const std::uint64_t total_;
  const std::uint64_t perPicture_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  std::uint64_t nextTicket_ = 1;
  // The holds alive, in the order they joined.
  struct Member {
    std::uint64_t ticket;
    std::uint64_t held;
    bool waiting;
  };
  Member* Find(std::uint64_t ticket);
  std::vector<Member> members_;
};

}  // namespace conveyor::imaging
