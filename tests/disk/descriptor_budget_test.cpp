#include "disk/descriptor_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace tessarine::disk {
namespace {

// Whatever the limit, what a walk may hold at once (its top, each walking
// thread's own, the held ones) fits in what the limit leaves beyond the
// descriptors in use and a reserve, with at least one thread walking; with
// no limit known, every thread walks.
TEST(DescriptorSharesTest, AWalkFitsInWhatTheLimitLeaves) {
  struct Case {
    std::string_view name;
    std::uint64_t limit;
    std::uint64_t in_use;
    std::size_t threads;
  };
  const Case cases[] = {{"16, 8 threads", 16, 4, 8},      {"16, 32 threads", 16, 4, 32},
                        {"40, a window's", 40, 30, 8},    {"64, a window's", 64, 30, 8},
                        {"256, 64 threads", 256, 10, 64}, {"1024, 8 threads", 1024, 20, 8},
                        {"a million", 1'048'576, 50, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DescriptorShares shares = descriptor_shares(c.limit, c.in_use, c.threads);
    EXPECT_GE(shares.threads, 1u);
    EXPECT_LE(shares.threads, c.threads);
    const std::uint64_t walk = 1 + shares.threads * kDescriptorsPerThread + shares.held;
    if (c.limit - c.in_use > kLeastReserve + 1 + kDescriptorsPerThread) {
      EXPECT_LE(walk + kLeastReserve, c.limit - c.in_use);
    }
  }
  EXPECT_EQ(descriptor_shares(1024, 20, 8).threads, 8u);
  EXPECT_EQ(descriptor_shares(0, 0, 8).threads, 8u);
}

}  // namespace
}  // namespace tessarine::disk
