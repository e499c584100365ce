/*
 * Watches a running scan from a side thread, recording its byte counter over time and sending a
 * record when a time milestone is reached. start_progress_watcher collects the inputs and starts
 * the thread, which calls tick() until it returns false: on a stop request, when the samples are
 * gone, or when the scan is no longer building. Samples and the milestone are shared through
 * ProgressSamples under its mutex. The drive and storage facts come from cells that other threads
 * fill, and are used only if they are there when a record is made.
 */
#include "api/progress_watcher.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>

#include "base/log.h"
#include "base/panic.h"
#include "disk/stuck_location.h"
#include "timed_read/folder_reader.h"

namespace tessarine::api {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::api";

class SteadyWatchClock final : public WatchClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any wake;  // woken only by the stop request
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake-up goes back to waiting; just the timeout or a
    // stop request ends it. The mutex is local and guards nothing, but the wait needs a lock.
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
  }
};

// Indexed by milestone level, with 0 as a filler for level 0: level 2 gives 5 minutes.
constexpr std::uint64_t kMilestoneMinutes[] = {0, 1, 5, 15};

std::uint64_t elapsed_ms(WatchClock::Instant from, WatchClock::Instant to) {
  // A negative difference would turn into a huge unsigned number. It can occur in record(), where
  // a listing may have begun after now was taken.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

std::shared_ptr<WatchClock> steady_watch_clock() {
  static const auto clock = std::make_shared<SteadyWatchClock>();
  return clock;
}

std::uint64_t milestone_level(std::uint64_t elapsed) {
  // Lower bounds are inclusive: 59,999 ms is level 0, 60,000 ms level 1, and 300,000 ms level 2.
  if (elapsed < 60'000) return 0;
  if (elapsed < 300'000) return 1;
  if (elapsed < 900'000) return 2;
  return 3;
}

ProgressWatcher::ProgressWatcher(Inputs inputs, bool network)
    : in_(std::move(inputs)), network_(network) {}

bool ProgressWatcher::tick(std::stop_token stop) {
  // Sleeping comes first, so a scan that ends within one tick leaves no sample. The strong
  // reference to the samples is taken after the sleep; held across it, it would keep them alive
  // when the context is dropped.
  if (!in_.clock->sleep_for(kProgressTick, std::move(stop))) return false;

  const std::shared_ptr<ProgressSamples> samples = in_.samples.lock();
  if (!samples) return false;
  const disk::StatePtr state = in_.scan->state.load();
  if (!state || !state->building()) return false;

  // Relaxed: the counter orders nothing else.
  const std::uint64_t bytes = in_.scan->scanned_bytes.load(std::memory_order_relaxed);
  const WatchClock::Instant now = in_.clock->now();
  const std::uint64_t elapsed = elapsed_ms(in_.start, now);

  std::uint64_t reached = 0;
  {
    std::lock_guard lock(samples->mutex);
    // Counts of 100, 100 and 250 on three ticks leave two samples, the first and the third. The
    // first tick is stored even at 0 bytes.
    if (samples->samples.empty() || samples->samples.back().scanned_bytes != bytes) {
      samples->samples.push_back({elapsed, bytes});
    }
    const std::uint64_t level = milestone_level(elapsed);
    // Fires once per level. If a tick comes late and the time jumps from under 1 minute to 6,
    // level 2 is reported and level 1 is passed over.
    if (level > samples->milestone) {
      samples->milestone = level;
      reached = level;
    }
  }
  // Runs after the lock is released, so a slow sink does not hold up others who need the samples.
  if (reached != 0 && in_.sink && *in_.sink) {
    (*in_.sink)(record(kMilestoneMinutes[reached], bytes, now));
  }
  return true;
}

StillRunningRecord ProgressWatcher::record(std::uint64_t elapsed_min, std::uint64_t bytes,
                                           WatchClock::Instant now) const {
  StillRunningRecord r;
  r.elapsed_min = elapsed_min;
  r.scanned_bytes = bytes;
  r.kind = in_.kind;
  r.timed_out_folders = in_.scan->counters.timed_out_folders.load(std::memory_order_relaxed);
  r.cloud_skipped_folders =
      in_.scan->counters.cloud_skipped_folders.load(std::memory_order_relaxed);

  bool removable = false;
  if (in_.drive_metadata) {
    if (const auto info = in_.drive_metadata->get()) {
      r.drive_kind = info->drive_kind;
      r.target_kind = info->target_kind;
      removable = info->removable.value_or(false);
    }
  }
  if (in_.storage) {
    // Two things can be absent: the cell while the measurement runs, and the storage inside it
    // once finished without one. Either way the field keeps its default.
    if (const auto storage = in_.storage->get(); storage && *storage) {
      r.volume_used_bytes = used_bytes(**storage);
    }
  }
  if (const auto busy = timed_read::earliest_busy_listing()) {
    // Whole seconds, rounded down: 2,999 ms gives 2.
    r.stuck_secs = elapsed_ms(busy->since, now) / 1000;
    r.stuck_in = disk::classify_stuck_location(busy->path, network_, removable);
  }
  return r;
}

void start_progress_watcher(ThreadOwner& owner, const MeasurementContext& context,
                            std::shared_ptr<disk::Scan> scan, std::shared_ptr<StorageJob> storage,
                            disk::ScanKind kind, std::shared_ptr<const RecordSink> sink,
                            std::shared_ptr<WatchClock> clock) {
  if (!clock) clock = steady_watch_clock();
  // The initializers run in order, so the clock is read for the start time before it is moved into
  // the last field. Time starts here on the caller's thread, and a delay in starting the watcher
  // counts as elapsed.
  ProgressWatcher::Inputs inputs{
      .path = context.path,
      .start = clock->now(),
      .samples = context.samples,
      .scan = std::move(scan),
      .drive_metadata = context.drive_metadata,
      .storage = std::move(storage),
      .sink = std::move(sink),
      .kind = kind,
      .clock = std::move(clock),
  };
  // A watcher that cannot be started is dropped: no samples and no milestone
  // records for this scan start.
  (void)owner.start(
      "tessarine-scan-progress", [inputs = std::move(inputs)](std::stop_token stop) mutable {
        try {
          // Asked on the watcher's thread, so a slow answer does not hold up the scan start, and
          // before inputs is moved from on the next line. An unknown drive type counts as not
          // being a network drive.
          const bool network = inputs.scan->platform->drive_type(inputs.path).value_or(false);
          ProgressWatcher watcher(std::move(inputs), network);
          while (watcher.tick(stop)) {
          }
        } catch (...) {
          // A fault of the program: the watcher ends, reported like a panic.
          const std::exception_ptr fault = std::current_exception();
          log::warn(kLogTarget, "the scan progress watcher failed",
                    {{"error", panicking::payload_text(fault).value_or("unknown")}});
          panicking::report_caught(fault);
        }
      });
}

}  // namespace tessarine::api
