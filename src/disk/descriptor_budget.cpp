/*
 * Splits the descriptors the process limit leaves free between walking threads and listed folders,
 * and keeps count of both while a walk runs. The shares are worked out once and stay constant;
 * seats and held folders are then claimed by raising an atomic count and lowering it again if it
 * was already full. Waits for a seat sleep on the condition variable, while waits for a descriptor
 * sleep in short pauses between tries. Ending the walk stops both.
 */
#include "disk/descriptor_budget.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tessarine::disk {
namespace {

// How long a thread short of descriptors sleeps before its next try: the
// walk's other threads give theirs back within a listing or so.
std::chrono::milliseconds shortage_pause(unsigned attempt) {
  // Doubles from 1 ms and levels off: attempts 0 to 4 give 1, 2, 4, 8 and 16 ms, later ones 20.
  // The inner min keeps the shift in range however high `attempt` goes.
  return std::chrono::milliseconds(std::min(1u << std::min(attempt, 5u), 20u));
}

// How often a thread waiting for a seat looks whether the walk was
// cancelled.
constexpr std::chrono::milliseconds kSeatPoll{50};

}  // namespace

// Recognised by its text, since the code Other does not single it out: the failure must carry
// kNoDescriptorInTime unaltered.
bool is_out_of_descriptors(const Error& error) { return error.message() == kNoDescriptorInTime; }

DescriptorShares descriptor_shares(std::uint64_t open_file_limit, std::uint64_t in_use,
                                   std::size_t threads) {
  constexpr std::uint64_t kMostHeld = 65'536;
  threads = std::max<std::size_t>(threads, 1);
  if (open_file_limit == 0) return {threads, static_cast<std::size_t>(kMostHeld)};
  const std::uint64_t free = open_file_limit > in_use ? open_file_limit - in_use : 0;
  // With 256 allowed, 20 in use and 8 threads: 236 are free, 59 reserved, 176 left after the top;
  // 8 seats take 24, and half of the remaining 152 gives 76 held.
  const std::uint64_t reserve = std::clamp<std::uint64_t>(free / 4, kLeastReserve, 64);
  // The top's descriptor comes first.
  const std::uint64_t walk = free > reserve + 1 ? free - reserve - 1 : 0;
  // No thread walks where the walk's own would come out of the reserve.
  const std::uint64_t seated = std::min<std::uint64_t>(walk / kDescriptorsPerThread, threads);
  const std::uint64_t rest = walk > seated * kDescriptorsPerThread
                                 ? walk - seated * kDescriptorsPerThread
                                 : 0;
  return {static_cast<std::size_t>(seated), static_cast<std::size_t>(std::min(rest / 2, kMostHeld))};
}

DescriptorBudget::DescriptorBudget(DescriptorShares shares,
                                   std::shared_ptr<const timed_read::ReadClock> clock,
                                   std::chrono::milliseconds wait,
                                   std::chrono::milliseconds total)
    : shares_(shares), clock_(std::move(clock)), wait_(wait), total_(total) {}

DescriptorBudget::Seat::Seat(DescriptorBudget& budget, const std::atomic<bool>* cancelled)
    : budget_(budget) {
  // With no seats to come back, waiting would last until the walk is cancelled or ended.
  if (budget_.shares_.threads == 0) return;
  const auto try_take = [&] {
    if (budget_.seated_.fetch_add(1, std::memory_order_acq_rel) < budget_.shares_.threads) {
      return true;
    }
    budget_.seated_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  };
  if (try_take()) {
    taken_ = true;
    return;
  }
  std::unique_lock lock(budget_.mutex_);
  budget_.waiting_.fetch_add(1, std::memory_order_acq_rel);
  // The lock is held from the try to the wait, so a notification sent under it cannot fall between
  // them.
  while (!(taken_ = try_take()) && !budget_.stopping(cancelled)) {
    budget_.seat_free_.wait_for(lock, kSeatPoll);
  }
  budget_.waiting_.fetch_sub(1, std::memory_order_acq_rel);
}

DescriptorBudget::Seat::~Seat() {
  if (!taken_) return;
  budget_.seated_.fetch_sub(1, std::memory_order_acq_rel);
  if (budget_.waiting_.load(std::memory_order_acquire) != 0) {
    // Under the lock, so that a waiter between its try and its wait is not
    // missed.
    std::lock_guard lock(budget_.mutex_);
    budget_.seat_free_.notify_one();
  }
}

bool DescriptorBudget::take_held() {
  if (held_.fetch_add(1, std::memory_order_relaxed) < shares_.held) return true;
  held_.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

std::shared_ptr<fs::OpenFolder> DescriptorBudget::held_folder(
    std::shared_ptr<fs::OpenFolder> folder, std::shared_ptr<DescriptorBudget> budget) {
  struct Held {
    std::shared_ptr<fs::OpenFolder> folder;
    std::shared_ptr<DescriptorBudget> budget;
    ~Held() {
      // Closed before the count drops, so that another thread cannot take the place while this
      // descriptor is still open.
      folder.reset();
      if (budget) budget->give_held();
    }
  };
  auto held = std::make_shared<Held>();
  held->folder = std::move(folder);
  held->budget = std::move(budget);
  fs::OpenFolder* raw = held->folder.get();
  // Shares ownership of `held` but points at the folder; `raw` is read first because `held` is
  // moved from here.
  return std::shared_ptr<fs::OpenFolder>(std::move(held), raw);
}

void DescriptorBudget::end() {
  ended_.store(true, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  seat_free_.notify_all();
}

bool DescriptorBudget::stopping(const std::atomic<bool>* cancelled) const {
  return ended_.load(std::memory_order_relaxed) ||
         (cancelled != nullptr && cancelled->load(std::memory_order_relaxed));
}

bool DescriptorBudget::wait_more(std::chrono::steady_clock::time_point since,
                                 unsigned attempt) const {
  const std::chrono::steady_clock::duration waiting = clock_->now() - since;
  const std::chrono::steady_clock::duration before(waited_.load(std::memory_order_relaxed));
  // `before` holds only waits that have ended: with 9,500 ms of a 10,000 ms total used, a new
  // shortage gets 500 ms.
  if (waiting >= wait_ || before + waiting >= total_) return false;
  std::this_thread::sleep_for(shortage_pause(attempt));
  return true;
}

void DescriptorBudget::waited_since(std::chrono::steady_clock::time_point since) {
  waited_.fetch_add((clock_->now() - since).count(), std::memory_order_relaxed);
}

}  // namespace tessarine::disk
