#pragma once

#include <atomic>
#include <cstdint>

#include "disk/walk_context.h"

// Volumes whose change stamps may lag behind the moves made beneath them,
// and how much reading the walk's last look spends there instead of
// trusting them.
//
// A user-space file system (FUSE) keeps the attributes it was last given
// for a while (libfuse's attr_timeout, 1 s by default), and so do network
// clients (NFS's actimeo, SMB's cache=): a folder moved by another client
// of the share, by its server, or in the folder a FUSE mount shows, leaves
// the stamps read through the mount unchanged, while a listing read anew
// shows the move. So on such a volume the last look reads the listing of
// every folder again instead of comparing stamps.
namespace tessarine::disk {

// The most rounds the last look makes.
inline constexpr int kLastLookRounds = 4;

// How many times the entries the walk itself listed the last look may read
// again on a volume whose stamps may lag: one round over every folder, and
// a second that finds them as the first left them (or tells what still
// moves). A round that would read beyond that and what kRereadGrowth adds
// stops, and the volume is told as not checked for folders moved during
// the scan (Scan::counters' moves_unchecked).
inline constexpr std::uint64_t kRereadShare = 2;
// What the rounds may read beyond that, for the folders they find added
// (walked, and read again by the next round): this share of the entries the
// walk listed (an eighth), so that a few folders made once the walk was
// done never cost the check, while folders that keep arriving still go
// beyond it.
inline constexpr std::uint64_t kRereadGrowth = 8;
// The least budget of entries, so that a small tree whose entries the walk
// counted few of (a walk of empty folders) still gets its two rounds.
inline constexpr std::uint64_t kRereadLeast = 4096;

// Whether the change stamps the walk reads may lag behind moves made on its
// volume: wherever the volume is not known to list promptly
// (WalkContext::lists_promptly, Platform::lists_promptly: the file systems
// of local disks and memory), which leaves out the network and user-space
// file systems, and also removable disks and file systems the walk cannot
// tell, whose stamps may be coarse.
[[nodiscard]] bool stamps_may_lag(const WalkContext& context);

// The entries the walk's counters hold: folders (those not entered too),
// files and further names of linked files.
[[nodiscard]] std::uint64_t entries_walked(const WalkCounters& walked);

// The last look's rounds, and what they may read again: the one budget
// every round asks. Where stamps are trusted (stamps_may_lag false) a round
// reads only the folders whose stamps moved, unbounded, and the look makes
// kLastLookRounds rounds at most. Where they may lag, every folder is read
// in each round, and the entries read, the folders walked as new included,
// are bounded by kRereadShare times the entries the walk listed
// (entries_walked when the look starts) and a kRereadGrowth-th of them more
// (kRereadLeast at least): the round after which another would not fit is
// the last. Shared by the look's threads; any thread may call it.
class RereadBudget {
 public:
  explicit RereadBudget(const WalkContext& context);

  // Whether every folder is read again in each round, rather than only
  // those whose stamps moved.
  [[nodiscard]] bool reads_every_folder() const { return bounded_; }
  // Whether the round `round` (the first is 0), about to start, is the
  // last.
  [[nodiscard]] bool last_round(int round) const;
  // Takes `entries` read again; whether they were within the budget. Once
  // one call has gone beyond it, every later one fails too.
  bool take(std::uint64_t entries);
  // Takes the entries the walk's counters gained since they held `before`
  // (entries_walked): the folders a round walked as new.
  void take_walked_since(std::uint64_t before);
  // Whether a read went beyond the budget: the look stops, and the volume
  // is told as not checked for folders moved during the scan.
  [[nodiscard]] bool exceeded() const { return exceeded_.load(std::memory_order_relaxed); }

 private:
  // Constant after construction.
  const WalkCounters& counters_;
  const bool bounded_;
  const std::uint64_t walked_;
  const std::uint64_t limit_;
  // Relaxed: nothing else is ordered by them.
  std::atomic<std::uint64_t> used_{0};
  std::atomic<bool> exceeded_{false};
};

}  // namespace tessarine::disk
