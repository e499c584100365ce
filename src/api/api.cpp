/*
 * Runs the life of a scan: starting one, walking part of it again, reporting its progress and
 * stopping its threads. Both scan starts hold scan_lock from the first check to the last store.
 * They refuse bad requests before starting anything, start the measurements and the walk, and only
 * then store the new job, watcher and context in Api, so a failed start changes none of these.
 * Progress queries and storage refreshes skip scan_lock and rely on counted copies of the current
 * scan.
 */
#include "api/api.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/log.h"
#include "fs/path.h"

namespace tessarine::api {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::api";

void replace_storage_job(Api& api, std::shared_ptr<StorageJob> job) {
  std::shared_ptr<StorageJob> old;
  {
    std::lock_guard lock(api.storage_mutex);
    old = std::exchange(api.storage_job, std::move(job));
  }
  // `old` is dropped here, outside the lock.
}

// Takes a counted copy of the record sink under its lock and starts the
// watcher with it.
void attach_progress_watcher(Api& api, const MeasurementContext& context,
                             std::shared_ptr<disk::Scan> scan, std::shared_ptr<StorageJob> job,
                             disk::ScanKind kind) {
  std::lock_guard lock(api.record_mutex);
  start_progress_watcher(api.watcher_threads, context, std::move(scan), std::move(job), kind,
                         api.record_sink, api.clock);
}

}  // namespace

std::shared_ptr<Api> new_api(std::shared_ptr<fs::Platform> platform, ApiOptions options) {
  auto api = std::make_shared<Api>();
  api->platform = std::move(platform);
  api->finish_slot = std::make_shared<FinishSlot>();
  api->clock = options.clock ? std::move(options.clock) : steady_watch_clock();
  api->disks = options.disks ? std::move(options.disks) : DiskSource(&fs::list_disks);
  return api;
}

void set_scan_finished_callback(Api& api, std::function<void()> callback) {
  // Declared before the lock, so it is destroyed after the mutex is released, and destroying the
  // old callback's captures does not hold up a scan that is finishing.
  std::function<void()> old;
  std::lock_guard lock(api.finish_slot->mutex);
  old = std::exchange(api.finish_slot->callback, std::move(callback));
}

void set_scan_record_callback(Api& api, RecordSink callback) {
  std::shared_ptr<const RecordSink> sink;
  // An empty callback is stored as a null pointer, not as a pointer to an empty function. The new
  // sink reaches the watchers started after this call.
  if (callback) sink = std::make_shared<const RecordSink>(std::move(callback));
  std::lock_guard lock(api.record_mutex);
  api.record_sink = std::move(sink);
}

std::function<void()> notify_scan_finished(std::shared_ptr<FinishSlot> slot) {
  // The closure owns the slot and not the Api, so it can still run after the Api is gone, and a
  // scan that holds it does not keep the Api alive.
  return [slot = std::move(slot)] {
    // The mutex is not recursive and stays held during the call, so the callback must not set the
    // scan-finished callback itself.
    std::lock_guard lock(slot->mutex);
    if (slot->callback) slot->callback();
  };
}

Outcome initialize_tree(Api& api, const std::string& path) {
  std::lock_guard scan_lock(api.scan_lock);

  if (const std::shared_ptr<disk::Scan> current = api.current_scan.load()) {
    const disk::StatePtr state = current->state.load();
    // A scan with no state yet counts as not failed, so asking for its root again starts nothing.
    const bool failed = state && state->kind == disk::TreeState::Kind::Error;
    if (!failed && fs::path::equal(current->root, path)) {
      log::warn(kLogTarget, kAlreadyInitialized, {{"path", path}});
      return {};
    }
  }

  // Tested after the same-root check, so asking again for the current root still succeeds while a
  // move runs.
  if (api.trash_in_progress.load(std::memory_order_acquire)) {
    return std::unexpected(std::string(kAlreadyMovingToTrash));
  }

  if (const Result<fs::FolderEntry> facts = api.platform->path_facts(path); !facts) {
    // A missing path gets the bare message the front end compares; other failures get the prefix
    // and the error chain.
    if (facts.error().code() == Errc::NotFound)
      return std::unexpected(std::string(kPathDoesntExist));
    return std::unexpected(std::string(kErrorCheckingPath) + facts.error().chain());
  }

  // The scan, context and job stay in local variables until the thread has started; an early
  // return just drops them.
  auto scan = disk::new_scan(path, notify_scan_finished(api.finish_slot), api.platform);
  MeasurementContext context =
      start_drive_metadata(api.side_threads, path, api.platform, api.disks);
  std::shared_ptr<StorageJob> job = start_storage_measurement(api.side_threads, path, api.platform);

  // A scan whose thread could not be started never becomes current: the
  // previous scan stays, and the same root can be asked for again.
  if (Result<void> started = disk::spawn_scan_thread(api.scan_threads, scan); !started) {
    log::warn(kLogTarget, "couldn't start the scan",
              {{"path", path}, {"error", started.error().chain()}});
    return std::unexpected(started.error().chain());
  }

  replace_storage_job(api, job);
  attach_progress_watcher(api, context, scan, job, disk::ScanKind::Initial);
  // Moved only now, because the watcher above was started from the same context.
  api.measurement = std::move(context);

  // The swap comes before the cancel, so current_scan does not hold a scan cancelled here. There
  // is no previous scan on the first start.
  if (std::shared_ptr<disk::Scan> previous = api.current_scan.exchange(std::move(scan))) {
    previous->cancelled.store(true, std::memory_order_release);
  }
  return {};
}

Outcome rescan_subtree(Api& api, const std::optional<std::string>& path) {
  std::lock_guard scan_lock(api.scan_lock);

  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return std::unexpected(std::string(kNothingScanned));
  const disk::StatePtr state = scan->state.load();
  // A second walk into the same tree has to wait for the first. Since scan_lock is held, two
  // rescans cannot both pass this check.
  if (state && state->building()) return std::unexpected(std::string(kScanRunning));
  if (api.trash_in_progress.load(std::memory_order_acquire)) {
    return std::unexpected(std::string(kAlreadyMovingToTrash));
  }

  if (path) {
    // Looked up in the scanned tree, not on disk: none means the tree has no such path, true a
    // file, false a folder. A folder created since the last walk is therefore refused, and its
    // parent has to be walked instead.
    const std::optional<bool> is_file = disk::is_file_at(scan->tree, *path);
    if (!is_file) return std::unexpected(std::string(kNoSuchPath) + tessarine::quoted(*path));
    if (*is_file) return std::unexpected(tessarine::quoted(*path) + std::string(kIsAFile));
  }

  // The drive metadata follows the folder being walked, while the storage measurement below stays
  // with the scan's root, since storage_job describes the volume of the whole scan.
  MeasurementContext context =
      start_drive_metadata(api.side_threads, path ? *path : scan->root, api.platform, api.disks);
  std::shared_ptr<StorageJob> job =
      start_storage_measurement(api.side_threads, scan->root, api.platform);

  if (Result<void> started = disk::spawn_scan_thread(api.scan_threads, scan, path); !started) {
    log::warn(kLogTarget, "couldn't start the rescan",
              {{"path", path.value_or(scan->root)}, {"error", started.error().chain()}});
    return std::unexpected(started.error().chain());
  }

  // The same scan stays current, so unlike a first start nothing is swapped or cancelled here.
  replace_storage_job(api, job);
  attach_progress_watcher(api, context, scan, job, disk::ScanKind::Rescan);
  api.measurement = std::move(context);
  return {};
}

std::optional<ScanInProgress> scan_in_progress_info(Api& api) {
  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return std::nullopt;
  const disk::StatePtr state = scan->state.load();
  if (!state || !state->building()) return std::nullopt;

  ScanInProgress info;
  {
    std::lock_guard lock(api.storage_mutex);
    if (api.storage_job) {
      // The first test asks whether the job has answered, the second whether that answer holds a
      // value. If either fails, the used bytes stay none and the scanned bytes are still reported.
      if (const auto storage = api.storage_job->get(); storage && *storage) {
        info.volume_used_bytes = used_bytes(**storage);
      }
    }
  }
  // Relaxed: the counter orders nothing else.
  info.scanned_bytes = scan->scanned_bytes.load(std::memory_order_relaxed);
  return info;
}

bool refresh_storage(Api& api) {
  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return false;
  // The old job is replaced at once, so used bytes are missing from the progress info until the
  // new measurement answers.
  replace_storage_job(api, start_storage_measurement(api.side_threads, scan->root, api.platform));
  return true;
}

void stop_background_work(Api& api, std::chrono::milliseconds limit) {
  // One limit for all: the watchers answer at once and the walks within a
  // cancel poll, so only a thread stuck in the kernel ever uses it up.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto remaining = [deadline] {
    // Clamped at zero, because the difference turns negative once the deadline has passed. With a
    // limit of 1000 ms, watchers that take 300 ms leave about 700 ms for the walks, and the side
    // threads get what remains after those.
    return std::max(std::chrono::milliseconds::zero(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };
  std::size_t left = api.watcher_threads.stop_and_join(remaining());
  left += api.scan_threads.stop_and_join(remaining());
  left += api.side_threads.stop_and_join(remaining());
  if (left != 0) {
    log::warn(kLogTarget, "background threads still running at the end are left to the exit",
              {{"count", std::to_string(left)}});
  }
}

}  // namespace tessarine::api
