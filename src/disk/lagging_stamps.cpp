#include "disk/lagging_stamps.h"

#include <algorithm>

namespace tessarine::disk {

std::uint64_t entries_walked(const WalkCounters& walked) {
  constexpr auto relaxed = std::memory_order_relaxed;
  return walked.folder_count.load(relaxed) + walked.file_count.load(relaxed) +
         walked.hard_link_count.load(relaxed) + walked.cloud_skipped_folders.load(relaxed);
}

bool stamps_may_lag(const WalkContext& context) { return !context.lists_promptly; }

RereadBudget::RereadBudget(const WalkCounters& walked)
    : walked_(entries_walked(walked)),
      limit_(std::max(kRereadLeast, kRereadShare * walked_ + walked_ / kRereadGrowth)) {}

bool RereadBudget::take(std::uint64_t entries) {
  const std::uint64_t used = used_.fetch_add(entries, std::memory_order_relaxed) + entries;
  if (used > limit_) exceeded_.store(true, std::memory_order_relaxed);
  return !exceeded();
}

bool RereadBudget::room_after_next_round() const {
  const std::uint64_t used = used_.load(std::memory_order_relaxed);
  return used + 2 * std::max<std::uint64_t>(walked_, 1) <= limit_;
}

}  // namespace tessarine::disk
