#include "disk/descriptor_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tessarine::disk {
namespace {

// Whatever the limit, what a walk may hold at once (its top, each walking
// thread's own, the held ones) fits in what the limit leaves beyond the
// descriptors in use and a reserve, which the walk never takes: where no
// thread's share fits beside it, no thread walks. With no limit known, every
// thread walks.
TEST(DescriptorSharesTest, AWalkFitsInWhatTheLimitLeavesBesideTheReserve) {
  struct Case {
    std::string_view name;
    std::uint64_t limit;
    std::uint64_t in_use;
    std::size_t threads;
    bool walks;
  };
  const Case cases[] = {{"16, 8 threads", 16, 4, 8, false},
                        {"16, 32 threads", 16, 4, 32, false},
                        {"28, a window's", 28, 25, 8, false},
                        {"40, a window's at its busiest", 40, 37, 8, false},
                        {"40, a window's", 40, 30, 8, false},
                        {"40, room for one", 40, 23, 8, true},
                        {"64, a window's", 64, 30, 8, true},
                        {"64, over the limit", 64, 70, 8, false},
                        {"256, 64 threads", 256, 10, 64, true},
                        {"1024, 8 threads", 1024, 20, 8, true},
                        {"a million", 1'048'576, 50, 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DescriptorShares shares = descriptor_shares(c.limit, c.in_use, c.threads);
    EXPECT_EQ(shares.threads != 0, c.walks);
    EXPECT_LE(shares.threads, c.threads);
    if (shares.threads == 0) {
      EXPECT_EQ(shares.held, 0u);
      continue;
    }
    const std::uint64_t walk = 1 + shares.threads * kDescriptorsPerThread + shares.held;
    EXPECT_LE(walk + kLeastReserve, c.limit - c.in_use);
  }
  EXPECT_EQ(descriptor_shares(1024, 20, 8).threads, 8u);
  EXPECT_EQ(descriptor_shares(0, 0, 8).threads, 8u);
}

// A budget that seats no thread answers a seat at once, not taken, however
// long the walk goes on.
TEST(DescriptorBudgetTest, ASeatlessBudgetAnswersAtOnce) {
  DescriptorBudget budget(DescriptorShares{0, 0}, timed_read::steady_read_clock());
  EXPECT_FALSE(budget.seats_any());
  const std::atomic<bool> cancelled{false};
  const DescriptorBudget::Seat seat(budget, &cancelled);
  EXPECT_FALSE(seat.taken());
}

}  // namespace
}  // namespace tessarine::disk
