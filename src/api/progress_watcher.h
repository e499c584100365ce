#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "api/drive_info.h"
#include "api/measurement.h"
#include "base/thread_owner.h"
#include "disk/kinds.h"
#include "disk/scan.h"

// The scan progress watcher: one thread `tessarine-scan-progress` per scan
// start, held by Api's thread owner. Every tick (250 ms) while the scan
// builds, it records the scan's byte count into the start's ProgressSamples
// (from which the tree reply computes tail_ms), and when the scan has run 1,
// 5 and 15 minutes it hands one StillRunningRecord each to the record sink.
// It ends at the first tick at which the scan no longer builds or its
// measurement context has been dropped.
namespace tessarine::api {

inline constexpr std::chrono::milliseconds kProgressTick{250};

// What the watcher hands to the record sink at a milestone.
struct StillRunningRecord {
  std::optional<std::uint64_t> volume_used_bytes;  // once the storage job has a result
  std::optional<std::uint64_t> stuck_secs;         // oldest listing in progress; absent when none
  std::optional<std::uint64_t> timed_out_folders;  // always present
  std::optional<std::uint64_t> cloud_skipped_folders;  // always present
  std::uint64_t elapsed_min = 0;                       // 1, 5 or 15
  std::uint64_t scanned_bytes = 0;
  disk::ScanKind kind = disk::ScanKind::Initial;
  DriveKind drive_kind = DriveKind::Unknown;
  TargetKind target_kind = TargetKind::Unknown;
  std::optional<disk::StuckIn> stuck_in;  // absent together with stuck_secs

  friend bool operator==(const StillRunningRecord&, const StillRunningRecord&) = default;
};

// The sink for milestone records; called on the watcher thread with no lock
// held.
using RecordSink = std::function<void(const StillRunningRecord&)>;

// Time for the watcher's ticks and milestones: steady time in the
// application, manual time in tests. Instants share the steady clock's epoch,
// so they compare with the folder readers' start times.
class WatchClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~WatchClock() = default;
  [[nodiscard]] virtual Instant now() = 0;
  // Waits `duration`; false, at once, when `stop` is requested first.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// The real clock: std::chrono::steady_clock, and a wait on a condition
// variable that the stop request wakes.
[[nodiscard]] std::shared_ptr<WatchClock> steady_watch_clock();

// The state of one watcher. The thread runs tick() until it answers false;
// tests drive tick() themselves with a manual clock.
class ProgressWatcher {
 public:
  struct Inputs {
    std::string path;  // the context's path
    WatchClock::Instant start;
    std::weak_ptr<ProgressSamples> samples;
    std::shared_ptr<disk::Scan> scan;
    std::shared_ptr<DriveMetadataJob> drive_metadata;
    std::shared_ptr<StorageJob> storage;
    std::shared_ptr<const RecordSink> sink;  // may be null
    disk::ScanKind kind = disk::ScanKind::Initial;
    std::shared_ptr<WatchClock> clock;
  };

  // `network`: whether the path lies on a network volume (asked once, before
  // the first tick).
  ProgressWatcher(Inputs inputs, bool network);

  // Sleeps one tick, then samples and checks the milestones. False when the
  // watcher should end: `stop` was requested, the samples are gone or the
  // scan is not building.
  bool tick(std::stop_token stop = {});

 private:
  [[nodiscard]] StillRunningRecord record(std::uint64_t elapsed_min, std::uint64_t bytes,
                                          WatchClock::Instant now) const;

  Inputs in_;
  bool network_;
};

// The milestone level of an elapsed time: 0 below 1 minute, 1 below 5, 2
// below 15, 3 from 15 minutes on.
[[nodiscard]] std::uint64_t milestone_level(std::uint64_t elapsed_ms);

// Starts the thread `tessarine-scan-progress` for this scan start, held by
// `owner`: asks the platform whether the context's path is on a network
// volume, then ticks until the watcher ends or the owner asks it to stop. The
// start instant is taken here. A thread that cannot be started is dropped
// silently (no samples, no records).
void start_progress_watcher(ThreadOwner& owner, const MeasurementContext& context,
                            std::shared_ptr<disk::Scan> scan, std::shared_ptr<StorageJob> storage,
                            disk::ScanKind kind, std::shared_ptr<const RecordSink> sink,
                            std::shared_ptr<WatchClock> clock);

}  // namespace tessarine::api
