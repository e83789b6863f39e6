#include "imaging/MemoryBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace conveyor::imaging {
namespace {

using Result = MemoryBudget::Hold::Result;

// Until `budget` has `count` reservations waiting (no time limit: a hang is
// the failure, and ctest's timeout says it).
void UntilWaiting(const MemoryBudget& budget, int count) {
  while (budget.waiting() != count) std::this_thread::yield();
}

TEST(MemoryBudget, HoldsWhatItIsAskedWithinItsLimits) {
  MemoryBudget budget(100, 60);
  MemoryBudget::Hold a = budget.Join();
  MemoryBudget::Hold b = budget.Join();
  EXPECT_EQ(a.Reserve(40), Result::kHeld);
  EXPECT_EQ(a.Reserve(20), Result::kHeld);  // never lowered
  EXPECT_EQ(a.held(), 40u);
  EXPECT_EQ(b.Reserve(60), Result::kHeld);
  EXPECT_EQ(budget.used(), 100u);
  // More than one picture may have is refused at once, whatever is free.
  EXPECT_EQ(b.Reserve(61), Result::kTooLarge);
  EXPECT_EQ(b.held(), 60u);
  a.Release();
  EXPECT_EQ(budget.used(), 60u);
  EXPECT_EQ(budget.peak(), 100u);
  {
    MemoryBudget::Hold moved = std::move(b);
    EXPECT_EQ(moved.held(), 60u);
  }
  EXPECT_EQ(budget.used(), 0u);  // given back when it ends
}

TEST(MemoryBudget, ALaterPictureWaitsUntilMemoryIsGivenBack) {
  MemoryBudget budget(100, 100);
  MemoryBudget::Hold first = budget.Join();
  ASSERT_EQ(first.Reserve(70), Result::kHeld);
  std::atomic<bool> held{false};
  std::thread later([&] {
    MemoryBudget::Hold hold = budget.Join();
    EXPECT_EQ(hold.Reserve(50), Result::kHeld);
    held = true;
    EXPECT_LE(budget.used(), 100u);
  });
  UntilWaiting(budget, 1);
  EXPECT_FALSE(held);
  first.Release();
  later.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(budget.peak(), 70u);
}

// Two holders each wait for more than the other leaves free: the first of
// them goes ahead rather than both waiting for ever.
TEST(MemoryBudget, TheFirstGoesAheadWhenEveryOtherHolderWaits) {
  MemoryBudget budget(100, 100);
  MemoryBudget::Hold first = budget.Join();
  MemoryBudget::Hold second = budget.Join();
  ASSERT_EQ(first.Reserve(30), Result::kHeld);
  ASSERT_EQ(second.Reserve(60), Result::kHeld);
  std::thread secondGrows([&] { EXPECT_EQ(second.Reserve(90), Result::kHeld); });
  UntilWaiting(budget, 1);
  // Nobody can give anything back now but the first itself.
  EXPECT_EQ(first.Reserve(80), Result::kHeld);
  EXPECT_EQ(budget.used(), 140u);
  first.Release();
  secondGrows.join();
  EXPECT_EQ(budget.used(), 90u);
}

// The same wait by a later holder is not let through: only the first.
TEST(MemoryBudget, ALaterHolderDoesNotGoAheadOfTheFirst) {
  MemoryBudget budget(100, 100);
  MemoryBudget::Hold first = budget.Join();
  MemoryBudget::Hold second = budget.Join();
  ASSERT_EQ(first.Reserve(60), Result::kHeld);
  ASSERT_EQ(second.Reserve(30), Result::kHeld);
  std::thread secondGrows([&] { EXPECT_EQ(second.Reserve(80), Result::kHeld); });
  UntilWaiting(budget, 1);
  EXPECT_EQ(budget.used(), 90u);  // still waiting: the first is at work
  first.Release();
  secondGrows.join();
  EXPECT_EQ(budget.peak(), 90u);
}

TEST(MemoryBudget, AWaitEndsWhenTheWorkIsStopped) {
  MemoryBudget budget(100, 100);
  MemoryBudget::Hold first = budget.Join();
  ASSERT_EQ(first.Reserve(100), Result::kHeld);
  std::atomic<bool> stop{false};
  std::thread later([&] {
    MemoryBudget::Hold hold = budget.Join();
    EXPECT_EQ(hold.Reserve(10, [&] { return stop.load(); }), Result::kStopped);
    EXPECT_EQ(hold.held(), 0u);
  });
  UntilWaiting(budget, 1);
  stop = true;
  later.join();
  EXPECT_EQ(budget.used(), 100u);
  EXPECT_EQ(budget.waiting(), 0);
}

}  // namespace
}  // namespace conveyor::imaging
