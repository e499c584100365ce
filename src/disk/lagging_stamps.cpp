/*
 * Fixes a reading allowance from the walk's counters when the budget is made, then charges each
 * later read to one shared total that decides when the rounds end.
 */
#include "disk/lagging_stamps.h"

#include <algorithm>

namespace tessarine::disk {

std::uint64_t entries_walked(const WalkCounters& walked) {
  constexpr auto relaxed = std::memory_order_relaxed;
  return walked.folder_count.load(relaxed) + walked.file_count.load(relaxed) +
         walked.hard_link_count.load(relaxed) + walked.cloud_skipped_folders.load(relaxed);
}

bool stamps_may_lag(const WalkContext& context) { return !context.lists_promptly; }

// With 80000 entries walked the limit is 160000 + 10000 = 170000; with 1000 it would be 2125, so
// the least, 4096, holds.
RereadBudget::RereadBudget(const WalkContext& context)
    : counters_(context.measurements),
      bounded_(stamps_may_lag(context)),
      walked_(entries_walked(context.measurements)),
      limit_(std::max(kRereadLeast, kRereadShare * walked_ + walked_ / kRereadGrowth)) {}

bool RereadBudget::last_round(int round) const {
  if (round + 1 >= kLastLookRounds) return true;
  if (!bounded_) return false;
  // Another round after this one reads what the walk listed again.
  const std::uint64_t used = used_.load(std::memory_order_relaxed);
  // Twice, for this round and the one after: with 80000 walked, round 0 needs 160000 of 170000 and
  // is not last, while round 1 needs 240000 and is.
  return used + 2 * std::max<std::uint64_t>(walked_, 1) > limit_;
}

bool RereadBudget::take(std::uint64_t entries) {
  if (!bounded_) return true;
  const std::uint64_t used = used_.fetch_add(entries, std::memory_order_relaxed) + entries;
  if (used > limit_) exceeded_.store(true, std::memory_order_relaxed);
  return !exceeded();
}

void RereadBudget::take_walked_since(std::uint64_t before) {
  // The subtraction is unsigned, so without this test a lower count would wrap into a huge charge.
  if (const std::uint64_t after = entries_walked(counters_); after > before) take(after - before);
}

}  // namespace tessarine::disk
