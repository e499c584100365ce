#pragma once

#include <optional>
#include <string_view>

// Small enums that the walk, the progress watcher and the analytics records
// share. Their JSON values are the names below, spelled once here.
namespace tessarine::disk {

// Where a slow scan seems to be stuck, in this order.
enum class StuckIn { CloudFolder, ProtectedFolder, NetworkVolume, Removable, Other };

// Whether a scan start was a first scan of a target or a new scan of results
// already on screen.
enum class ScanKind { Initial, Rescan };

// "cloud_folder", "protected_folder", "network_volume", "removable", "other".
[[nodiscard]] std::string_view stuck_in_name(StuckIn value);
// "initial", "rescan".
[[nodiscard]] std::string_view scan_kind_name(ScanKind value);

// The value whose name is exactly `name` (case-sensitive, no trimming); none
// for any other text.
[[nodiscard]] std::optional<StuckIn> parse_stuck_in(std::string_view name);
[[nodiscard]] std::optional<ScanKind> parse_scan_kind(std::string_view name);

}  // namespace tessarine::disk
