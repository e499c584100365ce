#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/api.h"
#include "base/error.h"
#include "disk/scan.h"
#include "fs/platform.h"

// The administrator re-measurement: the current scan's root measured again
// by the elevated child (the platform's measure_as_admin) and merged into
// the scan's tree. Runs on the calling thread for as long as the prompt and
// the child take; no lock is held meanwhile.
namespace tessarine::access {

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
// measure_as_admin, grafts the tree and moves the state to Complete, setting
// scan_duration_ms to the whole operation's time. Any failure puts back the
// state it found and changes nothing else.
[[nodiscard]] Result<void> remeasure_scan(disk::Scan& scan);

// Whether `tree` (named with the measured root) is the scan's root, compared
// as paths; then grafts it with graft_measured. False changes nothing.
[[nodiscard]] bool graft_admin_tree(disk::Scan& scan, const std::string& root,
                                    std::optional<fs::AdminTree>& tree);

}  // namespace tessarine::access
