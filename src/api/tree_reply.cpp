#include "api/tree_reply.h"

#include <mutex>

#include "disk/walk.h"
#include "fs/platform.h"

namespace tessarine::api {
namespace {

// Fills the context's measurements once; later calls keep the cached value.
void finalize(MeasurementContext& context, const disk::Scan& scan, const Snapshot& snapshot,
              const std::shared_ptr<StorageJob>& storage_job) {
  if (context.finalized) return;
  ScanMeasurements& m = context.measurements;

  if (context.drive_metadata) {
    if (const auto info = context.drive_metadata->get()) {
      m.volume_capacity_bytes = info->volume_capacity_bytes;
      m.target_kind = info->target_kind;
      m.drive_kind = info->drive_kind;
      m.removable = info->removable;
      m.file_system = info->file_system;
    }
  }

  // Relaxed loads: the counters order nothing else, and the scan has ended.
  constexpr auto relaxed = std::memory_order_relaxed;
  m.scan_duration_ms = scan.scan_duration_ms.load(relaxed);
  m.scanned_bytes = snapshot.path_total;
  if (storage_job) {
    if (const auto storage = storage_job->get(); storage && *storage) {
      m.volume_used_bytes = used_bytes(**storage);
    }
  }
  m.unreadable_count = snapshot.root.unreadable_count;
  m.timed_out_folders = scan.counters.timed_out_folders.load(relaxed);
  m.cloud_skipped_folders = scan.counters.cloud_skipped_folders.load(relaxed);
  m.folder_count = scan.counters.folder_count.load(relaxed);
  m.file_count = scan.counters.file_count.load(relaxed);
  m.hard_link_count = scan.counters.hard_link_count.load(relaxed);
  const std::uint64_t listings = fs::standard_listings().load(relaxed);
  const std::uint64_t base = scan.standard_listing_base.load(relaxed);
  m.standard_listing_count = listings > base ? listings - base : 0;
  m.listing_ms = scan.counters.listing_us.load(relaxed) / 1000;
  m.slowest_listing_ms = scan.counters.slowest_listing_us.load(relaxed) / 1000;
  m.largest_folder_entries = scan.counters.largest_folder_entries.load(relaxed);
  m.scan_threads = disk::walk_pool_threads();

  if (m.scanned_bytes && *m.scanned_bytes != 0 && context.samples) {
    std::lock_guard lock(context.samples->mutex);
    const std::vector<ProgressSample>& samples = context.samples->samples;
    if (!samples.empty()) {
      const std::uint64_t bytes = *m.scanned_bytes;
      const std::uint64_t threshold = bytes - bytes / 100;
      std::uint64_t tail = 0;
      for (const ProgressSample& s : samples) {
        if (s.scanned_bytes >= threshold) {
          tail = m.scan_duration_ms > s.elapsed_ms ? m.scan_duration_ms - s.elapsed_ms : 0;
          break;
        }
      }
      m.tail_ms = tail;
    }
  }
  context.finalized = true;
}

// The snapshot of the scan's tree. For a complete scan (`complete_state`
// not null) the one kept from the last call while the tree is unchanged
// since (see Api::kept_snapshot), else a new one, kept in turn. A requested
// path's total is always measured afresh. Called under scan_lock.
Snapshot snapshot_of(Api& api, const disk::Scan& scan, const disk::StatePtr& complete_state,
                     std::optional<std::string_view> path, std::optional<std::string_view> keep) {
  if (!complete_state) {
    api.kept_snapshot.reset();
    return tree_snapshot(scan.tree, {}, path, keep);
  }
  // Read before the tree: a change published after this read is seen by the
  // next call's read, which then makes a new snapshot.
  const std::uint64_t edits = disk::tree_edit_count();
  if (!path && api.kept_snapshot && api.kept_snapshot->state == complete_state &&
      api.kept_snapshot->edits == edits && api.kept_snapshot->keep == keep) {
    return api.kept_snapshot->snapshot;
  }
  Snapshot snapshot = tree_snapshot(scan.tree, {}, path, keep);
  api.kept_snapshot = Api::KeptSnapshot{
      complete_state, edits, keep ? std::optional<std::string>(*keep) : std::nullopt, snapshot};
  return snapshot;
}

}  // namespace

std::string_view scan_failure_reason_value(ScanFailureReason reason) {
  switch (reason) {
    case ScanFailureReason::NotFound:
      return "not_found";
    case ScanFailureReason::PermissionDenied:
      return "permission_denied";
    case ScanFailureReason::IoError:
      return "io_error";
    case ScanFailureReason::Crashed:
      return "crashed";
    case ScanFailureReason::StartFailed:
      return "start_failed";
    case ScanFailureReason::ResultsUnreadable:
      return "results_unreadable";
    case ScanFailureReason::Other:
      break;
  }
  return "other";
}

ScanErrorClass classify_scan_error(const Error& error) {
  if (disk::is_scan_panicked(error)) return {ScanFailureReason::Crashed, std::nullopt};
  const OsError* os = error.os_error();
  if (os == nullptr) {
    // The folder reader's own failures (a listing past its deadline, a reader
    // that stopped) are I/O errors that carry no system code.
    for (const Error* e = &error; e != nullptr; e = e->cause()) {
      if (e->code() == Errc::TimedOut || e->code() == Errc::Io) {
        return {ScanFailureReason::IoError, std::nullopt};
      }
    }
    return {ScanFailureReason::Other, std::nullopt};
  }
  ScanErrorClass out;
  switch (os->kind) {
    case Errc::NotFound:
      out.reason = ScanFailureReason::NotFound;
      break;
    case Errc::AccessDenied:
      out.reason = ScanFailureReason::PermissionDenied;
      break;
    default:
      out.reason = ScanFailureReason::IoError;
      break;
  }
  out.os_code = static_cast<std::int32_t>(os->code);
  return out;
}

std::optional<TreeReply> get_tree(Api& api, std::optional<std::string_view> keep) {
  std::lock_guard scan_lock(api.scan_lock);

  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return std::nullopt;

  TreeReply reply;
  const disk::StatePtr state = scan->state.load();
  const bool failed = state && state->kind == disk::TreeState::Kind::Error;
  const bool complete = state && state->kind == disk::TreeState::Kind::Complete;
  reply.completed = failed || complete;
  reply.moves_unchecked =
      complete && scan->counters.moves_unchecked.load(std::memory_order_relaxed) != 0;
  if (failed) {
    reply.error = state->error.chain();
    const ScanErrorClass c = classify_scan_error(state->error);
    reply.error_reason = c.reason;
    reply.error_os_code = c.os_code;
  }

  MeasurementContext* context = api.measurement ? &*api.measurement : nullptr;
  std::optional<std::string_view> measured_path;
  if (complete && context != nullptr && !context->finalized) measured_path = context->path;
  Snapshot snapshot = snapshot_of(api, *scan, complete ? state : nullptr, measured_path, keep);

  {
    std::lock_guard storage_lock(api.storage_mutex);
    const std::shared_ptr<StorageJob>& job = api.storage_job;
    reply.storage_pending = job && !job->filled();
    if (job && !failed) {
      if (const auto storage = job->get(); storage && *storage) {
        const fs::VolumeStorage& s = **storage;
        StorageSummary summary;
        summary.capacity_bytes = s.capacity;
        summary.free_bytes = s.free;
        summary.used_bytes = used_bytes(s);
        summary.scanned_bytes = snapshot.root.total_size;
        summary.unaccounted_bytes = summary.used_bytes > summary.scanned_bytes
                                        ? summary.used_bytes - summary.scanned_bytes
                                        : 0;
        summary.volume_name = s.volume_name;
        reply.storage = std::move(summary);
      }
    }
    if (context != nullptr && context->drive_metadata) {
      if (const auto info = context->drive_metadata->get()) reply.drive_kind = info->drive_kind;
    }
    if (reply.completed && context != nullptr) {
      finalize(*context, *scan, snapshot, job);
      reply.scan_measurements = context->measurements;
    }
  }
  reply.tree = std::move(snapshot.root);
  return reply;
}

std::vector<UnreadableEntry> list_unreadable(Api& api, const std::optional<std::string>& path) {
  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return {};
  const std::string& start = path ? *path : scan->root;
  std::vector<UnreadableEntry> out;
  for (disk::UnreadableFolder& f : disk::collect_unreadable(scan->tree, start, kUnreadableLimit)) {
    out.push_back({std::move(f.path), f.privacy_protected, f.changed_during_scan,
                   f.out_of_descriptors, f.fault});
  }
  return out;
}

}  // namespace tessarine::api
