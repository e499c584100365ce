#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.h"
#include "base/error.h"
#include "disk/scan.h"
#include "fs/platform.h"

// The administrator re-measurement: the current scan's root measured again
// by the elevated child (the platform's measure_as_admin) and merged into
// the scan's tree. Runs on the calling thread for as long as the prompt and
// the child take; no lock is held meanwhile.
namespace tessarine::access {

// The messages of a measurement that did not graft, which the page shows in
// the user's words: the scan has no identity of its root to hand over (its
// walk never opened it), and why the child could not measure the root
// (Measured::reason): another folder stands at its path now, a link stands
// at it or on the way, it no longer exists, the system refused to open it,
// or anything else (or an older child that did not say).
inline constexpr std::string_view kAdminNotScanned = "admin_not_scanned";
inline constexpr std::string_view kAdminChangedSinceScan = "admin_changed_since_scan";
inline constexpr std::string_view kAdminLinkInTheWay = "admin_link_in_the_way";
inline constexpr std::string_view kAdminFolderMissing = "admin_folder_missing";
inline constexpr std::string_view kAdminRefused = "admin_refused";
inline constexpr std::string_view kAdminNotMeasured = "admin_not_measured";

// The message for a Measured::reason (kAdminNotMeasured for an empty or
// unknown one).
[[nodiscard]] std::string_view admin_failure_message(std::string_view reason);

// The work of measure_admin_only: "not available in the App Store version"
// when APP_SANDBOX_CONTAINER_ID is present (even empty), else what
// measure_scan_as_admin answers. Success or the message.
[[nodiscard]] std::expected<void, std::string> run_admin_measurement(api::Api& api);

// Re-measures the current scan and, if it is still current afterwards,
// restarts its drive facts and storage measurement. Messages: "nothing has
// been scanned yet", "already moving files to the Trash" (checked under
// scan_lock together with the state change, so a move and a re-measurement
// never overlap), the chain of remeasure_scan's error, or "the selected scan
// changed during administrator authentication" (the old scan keeps the graft).
[[nodiscard]] std::expected<void, std::string> measure_scan_as_admin(api::Api& api);

// Moves the scan's state to Building (refused with "a scan is already
// running" when it is Building or changes meanwhile), measures its root with
// measure_as_admin (handing it the identity Scan::root_facts recorded, all
// 0 where that tells none; with no root facts, kAdminNotScanned), fails with admin_failure_message of the reason
// when the root could not be measured, grafts the tree and moves the state
// to Complete, setting
// scan_duration_ms to the whole operation's time. Any failure puts back the
// state it found and changes nothing else.
[[nodiscard]] Result<void> remeasure_scan(disk::Scan& scan);

// Grafts `tree` (named with the measured root) with graft_measured when it
// is the scan's root as a walk would have made it: the same path, a folder
// whose inode (the one the child found at the folder it measured) is the one
// Scan::root_facts recorded when this process's walk opened the root (where
// the platform tells folder identities), and a shape a walk makes
// (disk::admin_tree_fault). Anything else is logged with why and fails with
// kAdminNotMeasured, changing nothing; `tree` is consumed either way.
[[nodiscard]] Result<void> graft_admin_tree(disk::Scan& scan, const std::string& root,
                                            std::optional<fs::AdminTree>& tree);

}  // namespace tessarine::access
