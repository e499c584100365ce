#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_writer.h"
#include "api/tree_reply.h"
#include "fs/platform.h"

// The JSON forms of the tree queries' answers and the drive list. Keys are
// written in this fixed order; every number is an unsigned 64-bit decimal
// except error_os_code (signed 32-bit); an absent value is null. Names and
// paths (node names, unreadable paths, volume names and paths, the storage's
// volume name) are written in their text form (base/path_text.h).
namespace tessarine::api {

// name, self_size, total_size, unreadable_count, protected_count, unreadable,
// privacy_protected, then only where set: reason ("changed_during_scan",
// "out_of_descriptors", "loop_of_links" or "read_error", as for an
// unreadable entry; a read folder told as changed, or read in part, has it
// too), changed_unreadable_count, no_descriptor_count, changed_count,
// loop_count, partly_read_count (only where not 0); then is_file,
// file_count, files_size, hidden_count, hidden_size, children
// (recursively).
void write_tree_node(JsonWriter& out, const TreeNode& node);

// scan_duration_ms, scanned_bytes, volume_capacity_bytes, target_kind,
// drive_kind, removable, volume_used_bytes, unreadable_count, tail_ms,
// timed_out_folders, cloud_skipped_folders, file_system, folder_count,
// file_count, hard_link_count, standard_listing_count, listing_ms,
// slowest_listing_ms, largest_folder_entries, scan_threads.
void write_scan_measurements(JsonWriter& out, const ScanMeasurements& m);

// capacity_bytes, free_bytes, used_bytes, scanned_bytes, unaccounted_bytes,
// volume_name.
void write_storage_summary(JsonWriter& out, const StorageSummary& s);

// completed, error, error_reason, error_os_code, tree, scan_measurements,
// drive_kind, storage, storage_pending, and moves_unchecked (true) only where
// set.
void write_tree_reply(JsonWriter& out, const TreeReply& reply);

// path, privacy_protected, and reason where the scan knows it.
void write_unreadable_entry(JsonWriter& out, const UnreadableEntry& entry);

// name, path, total_bytes, free_bytes.
void write_volume(JsonWriter& out, const fs::Volume& volume);

// One object entry whose value is a TargetKind or a (possibly absent)
// DriveKind string.
void write_target_kind_entry(JsonWriter& out, std::string_view key, TargetKind kind);
void write_drive_kind_entry(JsonWriter& out, std::string_view key, std::optional<DriveKind> kind);

// Whole answers as JSON text: the reply or "null" while no scan has been
// started; an array of unreadable entries; an array of volumes.
[[nodiscard]] std::string tree_reply_json(const std::optional<TreeReply>& reply);
[[nodiscard]] std::string unreadable_json(const std::vector<UnreadableEntry>& entries);
[[nodiscard]] std::string volumes_json(const std::vector<fs::Volume>& volumes);

}  // namespace tessarine::api
