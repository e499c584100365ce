#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "fs/platform.h"
#include "timed_read/folder_reader.h"

// How many descriptors one walk may have open at once, and how it waits for
// them.
//
// A walk's descriptors are of three kinds: its top, open from its listing to
// the end; those kept for listed folders whose subfolders are still to be
// opened (at most `held` of them, however many threads walk); and each
// walking thread's own: the folder it walks depth first from (its cursor),
// the one it opens next, and at most one more it opened again from above.
// The number of threads that walk at once (their seats) is chosen so that
// all of these fit in what the process limit leaves, so that no thread waits
// for a descriptor another walking thread keeps for ever. Where the rest of
// the program takes what the walk counted on, an opening waits a bounded
// time for a descriptor to come back, and then fails with
// kNoDescriptorInTime: the walk lets go of its cursor and opens the folder
// again from above, and where even that fails, counts the folder with the
// unreadable ones for that reason.
namespace tessarine::disk {

// The failure of an opening that found no descriptor free within the
// budget's wait (code Other); see is_out_of_descriptors.
inline constexpr std::string_view kNoDescriptorInTime =
    "no file descriptor came free in time to open the folder";
// How long an opening waits for a descriptor to come back.
inline constexpr std::chrono::milliseconds kDescriptorWait{2000};
// How long the openings of one walk wait for descriptors in all: a
// shortage that lasts (another part of the process keeps what the walk
// counted on) ends the waits, and each opening short of one from then on
// fails at once, so that the walk ends, telling what it could not open.
inline constexpr std::chrono::milliseconds kDescriptorWaitPerWalk{10000};
// The descriptors each walking thread may have open at once besides the
// walk's top and held ones: its cursor, the folder it opens next, and one
// opened again from above.
inline constexpr std::size_t kDescriptorsPerThread = 3;

[[nodiscard]] bool is_out_of_descriptors(const Error& error);

// How a walk shares its descriptors: how many threads walk at once, and how
// many descriptors listed folders keep for their subfolders.
struct DescriptorShares {
  std::size_t threads = 1;
  std::size_t held = 0;
};

// The least a walk leaves to the rest of the program of what the limit
// leaves free: the web view takes about ten at once while a walk runs (its
// memory monitor opens seven files on each look, and each message it sends
// through shared memory takes two), and a message it cannot send is lost.
inline constexpr std::uint64_t kLeastReserve = 12;

// The shares of a walk on `threads` threads under a process limit of
// `open_file_limit` descriptors (0: none known), `in_use` of them open
// already: what is left beyond a reserve for the rest of the program (a
// quarter of it, at least kLeastReserve and at most 64) goes first to the top, then
// kDescriptorsPerThread to each thread (fewer threads walk at once where it
// cannot be had for all; none where it cannot be had for one, and the reserve
// is never taken), and half of the rest to the held ones (at most 65,536).
[[nodiscard]] DescriptorShares descriptor_shares(std::uint64_t open_file_limit,
                                                 std::uint64_t in_use, std::size_t threads);

// One walk's budget. Shared with the listing jobs, which may outlive the
// walk on an abandoned reader. Any thread may call it.
class DescriptorBudget {
 public:
  // `clock` measures the wait for a descriptor: at most `wait` for one
  // opening, and at most `total` for all of them together.
  DescriptorBudget(DescriptorShares shares, std::shared_ptr<const timed_read::ReadClock> clock,
                   std::chrono::milliseconds wait = kDescriptorWait,
                   std::chrono::milliseconds total = kDescriptorWaitPerWalk);

  // A thread's seat in the walk, given back when it goes. Taking one waits
  // while every seat is taken (a seat comes back when a walking thread's
  // task ends, which waits for no seat) until `cancelled` (may be null) or
  // the walk has ended; then the seat is not taken (taken() false). Where
  // the shares seat no thread at all, no seat is taken, at once.
  class Seat {
   public:
    Seat(DescriptorBudget& budget, const std::atomic<bool>* cancelled);
    ~Seat();
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    [[nodiscard]] bool taken() const { return taken_; }

   private:
    DescriptorBudget& budget_;
    bool taken_ = false;
  };

  // Counts one more held descriptor when the share allows it.
  [[nodiscard]] bool take_held();
  // Gives back one that take_held counted.
  void give_held() { held_.fetch_sub(1, std::memory_order_relaxed); }
  // `folder`, counted as held (take_held) until its last copy goes.
  [[nodiscard]] static std::shared_ptr<fs::OpenFolder> held_folder(
      std::shared_ptr<fs::OpenFolder> folder, std::shared_ptr<DescriptorBudget> budget);

  // Runs `open` until it succeeds or fails for another reason than a
  // shortage of descriptors (fs::is_descriptor_shortage). A shortage is
  // waited out for at most the budget's wait, and not at all once the
  // walk's openings have waited its total, then fails with
  // kNoDescriptorInTime; a walk cancelled meanwhile (`cancelled`, may be
  // null) or ended fails with timed_read::kScanCancelled (code Interrupted).
  template <class Open>
  auto open(const std::atomic<bool>* cancelled, Open&& open) -> decltype(open());

  // The walk has ended: waits for a seat or a descriptor give up.
  void end();
  [[nodiscard]] std::size_t held_limit() const { return shares_.held; }
  // Whether any thread may walk: none where the limit leaves no more than
  // the rest of the program's reserve.
  [[nodiscard]] bool seats_any() const { return shares_.threads != 0; }

 private:
  // Whether a shortage that began at `since` may be waited out for another
  // while, after waiting one (`attempt`: how many were waited before).
  [[nodiscard]] bool wait_more(std::chrono::steady_clock::time_point since, unsigned attempt) const;
  // Counts a wait that began at `since` and has ended into the total.
  void waited_since(std::chrono::steady_clock::time_point since);
  [[nodiscard]] bool stopping(const std::atomic<bool>* cancelled) const;

  // Constant after construction.
  const DescriptorShares shares_;
  const std::shared_ptr<const timed_read::ReadClock> clock_;
  const std::chrono::milliseconds wait_;
  const std::chrono::milliseconds total_;

  std::mutex mutex_;                 // guards nothing but the wait for a seat
  std::condition_variable seat_free_;
  // Relaxed counts and flag; nothing else is ordered by them.
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> seated_{0};
  std::atomic<std::size_t> waiting_{0};
  std::atomic<bool> ended_{false};
  // How long the openings have waited in all, counted as each wait ends.
  std::atomic<std::chrono::steady_clock::rep> waited_{0};
};

template <class Open>
auto DescriptorBudget::open(const std::atomic<bool>* cancelled, Open&& open) -> decltype(open()) {
  auto opened = open();
  if (opened || !fs::is_descriptor_shortage(opened.error())) return opened;
  const std::chrono::steady_clock::time_point since = clock_->now();
  for (unsigned attempt = 0; !opened && fs::is_descriptor_shortage(opened.error()); ++attempt) {
    if (stopping(cancelled)) {
      waited_since(since);
      return fail(timed_read::kScanCancelled, Errc::Interrupted);
    }
    if (!wait_more(since, attempt)) {
      waited_since(since);
      return fail(std::string(kNoDescriptorInTime), Errc::Other);
    }
    opened = open();
  }
  waited_since(since);
  return opened;
}

}  // namespace tessarine::disk
