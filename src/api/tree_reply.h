#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "api/measurement.h"
#include "api/snapshot.h"
#include "base/error.h"

// The answers to the front end's tree queries: the tree reply it polls while
// a scan runs and after, and the list of folders the walk could not read.
namespace tessarine::api {

// Why a scan failed; JSON strings in this order: "not_found",
// "permission_denied", "io_error", "crashed", "start_failed",
// "results_unreadable", "other". The tree reply uses only not_found,
// permission_denied, io_error, crashed and other.
enum class ScanFailureReason : std::uint8_t {
  NotFound,
  PermissionDenied,
  IoError,
  Crashed,
  StartFailed,
  ResultsUnreadable,
  Other
};
[[nodiscard]] std::string_view scan_failure_reason_value(ScanFailureReason reason);

// The `storage` of a tree reply. Bytes.
struct StorageSummary {
  std::uint64_t capacity_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t used_bytes = 0;         // capacity - free, 0 when free exceeds capacity
  std::uint64_t scanned_bytes = 0;      // the snapshot root's total in this reply
  std::uint64_t unaccounted_bytes = 0;  // used - scanned, 0 when scanned exceeds used
  std::string volume_name;

  friend bool operator==(const StorageSummary&, const StorageSummary&) = default;
};

struct TreeReply {
  bool completed = false;            // the scan is Complete or Error
  std::optional<std::string> error;  // Error: the message chain joined by ": "
  std::optional<ScanFailureReason> error_reason;
  std::optional<std::int32_t> error_os_code;
  TreeNode tree;
  std::optional<ScanMeasurements> scan_measurements;  // once completed
  std::optional<DriveKind> drive_kind;                // once the drive facts are in
  std::optional<StorageSummary> storage;              // not Error, and the storage job has a result
  bool storage_pending = false;                       // a storage job is held and still running
  // Completed, and the walk's last look could not check the scanned volume
  // for folders moved during the scan (disk::WalkCounters::moves_unchecked).
  bool moves_unchecked = false;
};

// The reply for the current scan; none while no scan has been started.
// Takes Api's scan lock. The first reply that sees the scan Complete or Error
// fills the measurement context's measurements; later replies repeat them.
// `keep`: the folder the front end shows, kept in the reply's tree however
// small (tree_snapshot's `keep`).
[[nodiscard]] std::optional<TreeReply> get_tree(
    Api& api, std::optional<std::string_view> keep = std::nullopt);

struct ScanErrorClass {
  ScanFailureReason reason = ScanFailureReason::Other;
  std::optional<std::int32_t> os_code;

  friend bool operator==(const ScanErrorClass&, const ScanErrorClass&) = default;
};
// A walk that faulted: crashed. Otherwise the first operating-system error in
// the chain: not_found, permission_denied or io_error by its kind, with its
// code. No operating-system error: io_error without a code for the folder
// reader's own failures (code TimedOut or Io: a listing past its deadline, a
// reader that stopped), else other.
[[nodiscard]] ScanErrorClass classify_scan_error(const Error& error);

inline constexpr std::size_t kUnreadableLimit = 500;

struct UnreadableEntry {
  std::string path;
  bool privacy_protected = false;
  // The folder vanished or was replaced while the scan reached it (see
  // SizeNode::changed_during_scan); its JSON carries the reason
  // "changed_during_scan".
  bool changed_during_scan = false;
  // No file descriptor came free to open it (SizeNode::out_of_descriptors);
  // its JSON carries the reason "out_of_descriptors".
  bool out_of_descriptors = false;
  // The walk's other reason (SizeNode::fault): its JSON carries the reason
  // "loop_of_links" or "read_error".
  disk::ReadFault fault = disk::ReadFault::None;

  friend bool operator==(const UnreadableEntry&, const UnreadableEntry&) = default;
};

// The unreadable folders under `path` (the current scan's root when none is
// given), the start folder included, in pre-order, at most 500. Empty when no
// scan has been started or the path is not in the tree. Takes no lock of Api.
[[nodiscard]] std::vector<UnreadableEntry> list_unreadable(Api& api,
                                                           const std::optional<std::string>& path);

}  // namespace tessarine::api
