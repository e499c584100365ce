#include "access/admin_measure.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "api/drive_metadata.h"
#include "base/log.h"
#include "disk/admin_merge.h"
#include "fs/path.h"

namespace tessarine::access {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tessarine_lib::access";

// Holds the scan's state at a Building value of its own; unless disarmed,
// puts back the state it found when it goes.
class Remeasuring {
 public:
  static Result<Remeasuring> begin(disk::Scan& scan) {
    disk::StatePtr before = scan.state.load();
    if (before && before->building()) return fail(std::string(api::kScanRunning));
    disk::StatePtr building = disk::make_state(disk::TreeState::Kind::Building);
    disk::StatePtr expected = before;
    if (!scan.state.compare_exchange(expected, building)) {
      return fail(std::string(api::kScanRunning));
    }
    return Remeasuring(scan, std::move(before), std::move(building));
  }
  Remeasuring(Remeasuring&& other) noexcept
      : scan_(other.scan_), before_(std::move(other.before_)), building_(std::move(other.building_)) {
    other.scan_ = nullptr;
  }
  Remeasuring(const Remeasuring&) = delete;
  Remeasuring& operator=(const Remeasuring&) = delete;
  Remeasuring& operator=(Remeasuring&&) = delete;
  ~Remeasuring() {
    if (scan_ == nullptr) return;
    disk::StatePtr expected = building_;
    (void)scan_->state.compare_exchange(expected, before_);
  }

  // Moves the state on to Complete; the guard then has nothing to undo.
  void complete() {
    disk::StatePtr expected = building_;
    (void)scan_->state.compare_exchange(expected, disk::make_state(disk::TreeState::Kind::Complete));
    scan_ = nullptr;
  }
  [[nodiscard]] disk::Scan& scan() const { return *scan_; }

 private:
  Remeasuring(disk::Scan& scan, disk::StatePtr before, disk::StatePtr building)
      : scan_(&scan), before_(std::move(before)), building_(std::move(building)) {}

  disk::Scan* scan_;
  disk::StatePtr before_;
  disk::StatePtr building_;
};

// Everything after the state change: measure, pick the root's entry, graft.
Result<void> measure_and_graft(Remeasuring& held) {
  disk::Scan& scan = held.scan();
  const Clock::time_point started = Clock::now();
  const std::shared_ptr<const fs::FolderEntry> root = scan.root_facts.load();
  if (!root) return fail(std::string(kAdminNotScanned));
  // The identity the walk read on the root it opened (device or volume
  // serial, inode or file index): the child measures only that very folder.
  // Where none could be read, none: the child then measures only a folder
  // of which it can read none either.
  auto measured = scan.platform->measure_as_admin(
      {root->has_identity
           ? fs::AdminRequest{scan.root, root->volume_serial, root->file_index, root->mount_id}
           : fs::AdminRequest{scan.root, 0, 0, 0}});
  if (!measured) return std::unexpected(measured.error());
  fs::Measured* entry = nullptr;
  for (fs::Measured& candidate : *measured) {
    if (candidate.path == scan.root) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) {
    return fail("the administrator scan returned no result for the selected disk or folder");
  }
  if (!entry->tree) return fail(std::string(admin_failure_message(entry->reason)));
  if (auto grafted = graft_admin_tree(scan, scan.root, entry->tree); !grafted) return grafted;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  scan.scan_duration_ms.store(static_cast<std::uint64_t>(elapsed.count()), std::memory_order_relaxed);
  held.complete();
  return {};
}

std::expected<void, std::string> message(const Error& error) {
  return std::unexpected(error.chain());
}

}  // namespace

std::string_view admin_failure_message(std::string_view reason) {
  if (reason == fs::kReasonChanged) return kAdminChangedSinceScan;
  if (reason == fs::kReasonLink) return kAdminLinkInTheWay;
  if (reason == fs::kReasonMissing) return kAdminFolderMissing;
  if (reason == fs::kReasonRefused) return kAdminRefused;
  return kAdminNotMeasured;
}

Result<void> graft_admin_tree(disk::Scan& scan, const std::string& root,
                              std::optional<fs::AdminTree>& tree) {
  const std::shared_ptr<const fs::FolderEntry> facts = scan.root_facts.load();
  const disk::NodePtr current = scan.tree.load();
  std::optional<std::string> fault;
  if (!tree || !facts || !current) {
    fault = "nothing to graft onto";
  } else if (!fs::path::equal(tree->name, root)) {
    fault = "the measured root is " + tessarine::quoted(tree->name) + ", not the scan's";
  } else if (facts->has_identity && tree->inode != facts->file_index) {
    // What this window recorded when its walk opened the root, against what
    // the child found at the folder it measured.
    fault = "the measured root is inode " + std::to_string(tree->inode) + ", the scanned one " +
            std::to_string(facts->file_index);
  } else {
    fault = disk::admin_tree_fault(*tree);
  }
  if (fault) {
    tree.reset();
    log::warn(kLogTarget, "the administrator's measurement is not grafted: " + *fault,
              {{"root", root}});
    return fail(std::string(kAdminNotMeasured));
  }
  // The root node keeps the tree's own rule (no inode of its own), so that
  // the measured root merges with it as the same folder.
  tree->inode = current->inode;
  if (!disk::graft_measured(scan, root, tree)) return fail(std::string(kAdminNotMeasured));
  return {};
}

Result<void> remeasure_scan(disk::Scan& scan) {
  auto held = Remeasuring::begin(scan);
  if (!held) return std::unexpected(held.error());
  return measure_and_graft(*held);
}

std::expected<void, std::string> measure_scan_as_admin(api::Api& api) {
  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return std::unexpected(std::string(api::kNothingScanned));
  std::optional<Remeasuring> held;
  {
    // A move sets trash_in_progress and then looks at the state under this
    // lock: it either sees Building or this sees the flag.
    std::lock_guard scan_lock(api.scan_lock);
    if (api.trash_in_progress.load(std::memory_order_acquire)) {
      return std::unexpected(std::string(api::kAlreadyMovingToTrash));
    }
    auto begun = Remeasuring::begin(*scan);
    if (!begun) return message(begun.error());
    held.emplace(std::move(*begun));
  }
  if (auto done = measure_and_graft(*held); !done) return message(done.error());
  held.reset();

  std::lock_guard scan_lock(api.scan_lock);
  if (api.current_scan.load() != scan) {
    return std::unexpected(std::string("the selected scan changed during administrator authentication"));
  }
  api.measurement = api::start_drive_metadata(api.side_threads, scan->root, api.platform, api.disks);
  std::shared_ptr<api::StorageJob> job = api::start_storage_measurement(api.side_threads, scan->root, api.platform);
  {
    std::lock_guard storage_lock(api.storage_mutex);
    api.storage_job.swap(job);
  }
  return {};
}

std::expected<void, std::string> run_admin_measurement(api::Api& api) {
  if (std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr) {
    return std::unexpected(std::string("not available in the App Store version"));
  }
  return measure_scan_as_admin(api);
}

}  // namespace tessarine::access
