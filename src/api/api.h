#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/drive_info.h"
#include "api/drive_metadata.h"
#include "api/measurement.h"
#include "api/progress_watcher.h"
#include "api/snapshot.h"
#include "base/thread_owner.h"
#include "disk/kinds.h"
#include "disk/scan.h"
#include "fs/platform.h"

// Api: the one shared state behind every native command. It owns the
// platform backend, the current scan and everything started with a scan (the
// storage measurement, the measurement context, the progress watcher), and
// the two callback slots the setup hook fills. Built once at start-up with
// new_api and shared by reference count; every function here may be called
// from any thread.
namespace tessarine::api {

// Outcome of a command's work that answers nothing or an English message the
// front end shows (or compares, for kPathDoesntExist).
using Outcome = std::expected<void, std::string>;

// Messages of the scan lifecycle. The front end compares kPathDoesntExist
// byte for byte.
inline constexpr std::string_view kPathDoesntExist = "path doesn't exist";
inline constexpr std::string_view kErrorCheckingPath = "error checking path: ";
inline constexpr std::string_view kNothingScanned = "nothing has been scanned yet";
inline constexpr std::string_view kScanRunning = "a scan is already running";
inline constexpr std::string_view kNoSuchPath = "no such path ";
inline constexpr std::string_view kIsAFile = " is a file, not a folder";
inline constexpr std::string_view kAlreadyInitialized =
    "tree already initialized from the same path";
// Moves to the Trash and walks exclude each other, so that neither loses the
// other's tree changes. The front end compares both byte for byte.
inline constexpr std::string_view kAlreadyMovingToTrash = "already moving files to the Trash";
inline constexpr std::string_view kWaitForScan = "wait until the scan finishes";

// The scan-finished callback slot: shared with the finish callback of every
// scan, so a callback stored after a scan was created is still the one that
// scan calls. The stored callback runs while `mutex` is held, so replacing it
// waits for a call in progress.
struct FinishSlot {
  std::mutex mutex;
  std::function<void()> callback;  // guarded by mutex; empty: nobody is told
};

// What tests replace; the application uses the defaults.
struct ApiOptions {
  std::shared_ptr<WatchClock> clock;  // null: steady time
  DiskSource disks;                   // empty: fs::list_disks
};

// The current scan. A small mutex is held only to copy or swap the pointer,
// never while anyone works on the scan, so readers do not wait for writers'
// work; a reader keeps what it loaded alive by its reference count.
class ScanSlot {
 public:
  [[nodiscard]] std::shared_ptr<disk::Scan> load() const {
    std::lock_guard lock(mutex_);
    return scan_;
  }
  std::shared_ptr<disk::Scan> exchange(std::shared_ptr<disk::Scan> scan) {
    std::lock_guard lock(mutex_);
    scan_.swap(scan);
    return scan;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<disk::Scan> scan_;  // guarded by mutex_
};

struct Api {
  // Constant after construction.
  std::shared_ptr<fs::Platform> platform;
  std::shared_ptr<FinishSlot> finish_slot;
  std::shared_ptr<WatchClock> clock;
  DiskSource disks;

  // The current scan: empty until the first scan start, never emptied again.
  // Readers load it without scan_lock; writers swap it under scan_lock.
  ScanSlot current_scan;

  // The storage measurement of the current scan's volume.
  std::mutex storage_mutex;
  std::shared_ptr<StorageJob> storage_job;  // guarded by storage_mutex

  // Serialises initialize_tree, rescan_subtree, get_tree and the closing step
  // of the administrator measurement. Lock order: scan_lock, then
  // storage_mutex or record_mutex.
  std::mutex scan_lock;
  std::optional<MeasurementContext> measurement;  // guarded by scan_lock
  // The snapshot get_tree made last of a complete scan, reused while that
  // scan's state object, disk::tree_edit_count() and the path asked to be
  // kept stay the same: a poll of an unchanged tree skips the pass over all
  // its nodes. Guarded by scan_lock.
  struct KeptSnapshot {
    disk::StatePtr state;
    std::uint64_t edits = 0;
    std::optional<std::string> keep;
    Snapshot snapshot;
  };
  std::optional<KeptSnapshot> kept_snapshot;

  // The sink for long-scan milestone records.
  std::mutex record_mutex;
  std::shared_ptr<const RecordSink> record_sink;  // guarded by record_mutex

  // Set and cleared by the Recycle Bin moves, which refuse to start while set.
  // A move sets it before it looks at the scan's state under scan_lock, and
  // scan starts read it under scan_lock, so a walk and a move never overlap.
  std::atomic<bool> trash_in_progress{false};

  // The owners of the threads started with scans: the walks, the drive
  // metadata and storage measurements, the progress watchers. Declared last,
  // so that they are stopped and joined before the state above goes (when a
  // test drops its Api; the application calls stop_background_work).
  ThreadOwner scan_threads;
  ThreadOwner side_threads;
  ThreadOwner watcher_threads;
};

// A new Api over `platform`: no scan, no storage job, no measurement, empty
// callback slots.
[[nodiscard]] std::shared_ptr<Api> new_api(std::shared_ptr<fs::Platform> platform,
                                           ApiOptions options = {});

// Replace the stored callback (an empty function empties the slot).
void set_scan_finished_callback(Api& api, std::function<void()> callback);
void set_scan_record_callback(Api& api, RecordSink callback);

// The finish callback every scan carries: calls the callback stored in the
// slot at the time of the call, under the slot's lock; nothing when empty.
[[nodiscard]] std::function<void()> notify_scan_finished(std::shared_ptr<FinishSlot> slot);

// Starts a scan of `path` and makes it current, cancelling the previous one.
// The root of the current scan (compared component by component) starts
// nothing and logs "tree already initialized from the same path", unless that
// scan ended in Error. Errors: "path doesn't exist"; "error checking path:
// <error>"; the scan thread could not be started (the new scan is then not
// made current, so the same root can be started again); "already moving
// files to the Trash" while a move runs. An error leaves Api as it was.
[[nodiscard]] Outcome initialize_tree(Api& api, const std::string& path);

// Walks the folder `path` of the current scan again, or its whole root when
// no path is given, into the same scan. Errors: "nothing has been scanned
// yet", "a scan is already running", "no such path <quoted path>", "<quoted
// path> is a file, not a folder", "already moving files to the Trash", or the
// scan thread could not be started. An error leaves Api as it was.
[[nodiscard]] Outcome rescan_subtree(Api& api, const std::optional<std::string>& path);

// For the analytics events sent at exit: the current scan's byte counter and
// the used bytes of its volume (once the storage job has a result), while it
// builds; none otherwise.
struct ScanInProgress {
  std::uint64_t scanned_bytes = 0;
  std::optional<std::uint64_t> volume_used_bytes;
};
[[nodiscard]] std::optional<ScanInProgress> scan_in_progress_info(Api& api);

// Restarts the storage measurement of the current scan's root. False (and
// nothing happens) when no scan exists.
bool refresh_storage(Api& api);

// How long the end of the program waits for the threads of stop_background_work.
inline constexpr std::chrono::milliseconds kStopLimit{1000};

// At the end of the program, after the event loop: cancels the walks in
// progress, stops the watchers, and joins them and the side threads. A walk
// answers within its cancel poll (100 ms) and the rest at once; a thread
// still running after `limit` is stuck in the kernel (a hung mount) and is
// left to the process's exit. Nothing starts afterwards: later scan starts
// fail. Not from one of these threads.
void stop_background_work(Api& api, std::chrono::milliseconds limit = kStopLimit);

}  // namespace tessarine::api
