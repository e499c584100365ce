/*
 * Turns scan replies, unreadable entries and volumes into JSON text by streaming them into a
 * JsonWriter. The string-returning functions at the end create a writer, pass it down to the
 * write_ functions and take the finished text out of it. Those functions append to the one writer
 * in call order and keep no state of their own, so the order of the statements is the order of the
 * keys. A function that writes a whole object leaves it balanced, so a caller can place it right
 * after key() or as an array element.
 */
#include "api/api_json.h"

namespace tessarine::api {
namespace {

// Why a folder is told apart, where the scan knows more than that it could
// not read it: it changed while the scan reached it, no file descriptor
// came free to open it, it is a folder above it met again through a loop
// of links, or it (or an entry it lists) could not be read for another
// reason than access. Nothing is written for any other folder: one that
// only an administrator could read.
void write_reason(JsonWriter& out, bool changed_during_scan, bool out_of_descriptors,
                  disk::ReadFault fault) {
  // The first match wins, so at most one reason key is written. An entry with both
  // out_of_descriptors and ReadError set is told as "out_of_descriptors"; other fault values fall
  // through and write no key at all.
  if (changed_during_scan) {
    out.key("reason").value("changed_during_scan");
  } else if (out_of_descriptors) {
    out.key("reason").value("out_of_descriptors");
  } else if (fault == disk::ReadFault::LoopOfLinks) {
    out.key("reason").value("loop_of_links");
  } else if (fault == disk::ReadFault::ReadError) {
    out.key("reason").value("read_error");
  }
}

// A count the page reads as 0 when absent; written only when it is not, so
// a tree with no such folder costs nothing more.
void write_count_if_any(JsonWriter& out, std::string_view key, std::uint64_t count) {
  if (count != 0) out.key(key).value(count);
}

}  // namespace

void write_tree_node(JsonWriter& out, const TreeNode& node) {
  out.begin_object();
  // Goes through path() and not value(): value() would replace ill-formed bytes by U+FFFD, and two
  // different names could then come out the same.
  out.key("name").path(node.name);
  out.key("self_size").value(node.self_size);
  out.key("total_size").value(node.total_size);
  out.key("unreadable_count").value(node.unreadable_count);
  out.key("protected_count").value(node.protected_count);
  out.key("unreadable").value(node.unreadable);
  out.key("privacy_protected").value(node.privacy_protected);
  write_reason(out, node.changed_during_scan, node.out_of_descriptors, node.fault);
  write_count_if_any(out, "changed_unreadable_count", node.changed_unreadable_count);
  write_count_if_any(out, "no_descriptor_count", node.no_descriptor_count);
  write_count_if_any(out, "changed_count", node.changed_count);
  write_count_if_any(out, "loop_count", node.loop_count);
  write_count_if_any(out, "partly_read_count", node.partly_read_count);
  out.key("is_file").value(node.is_file);
  out.key("file_count").value(node.file_count);
  out.key("files_size").value(node.files_size);
  out.key("hidden_count").value(node.hidden_count);
  out.key("hidden_size").value(node.hidden_size);
  out.key("children").begin_array();
  // Writes the tree depth first, with one level of call stack per level of folders. A node without
  // children still gets an empty array. The commas between children come from the writer's own
  // state, so the loop needs no case for the first or last one.
  for (const TreeNode& child : node.children) write_tree_node(out, child);
  out.end_array();
  out.end_object();
}

void write_target_kind_entry(JsonWriter& out, std::string_view key, TargetKind kind) {
  out.key(key).value(target_kind_value(kind));
}

void write_drive_kind_entry(JsonWriter& out, std::string_view key, std::optional<DriveKind> kind) {
  // The key is written before the branch, so both branches must write a value; a skipped one would
  // leave the next key directly behind the colon. An empty optional gives null, while
  // DriveKind::Unknown gives the string "unknown".
  out.key(key);
  if (kind) {
    out.value(drive_kind_value(*kind));
  } else {
    out.null();
  }
}

void write_scan_measurements(JsonWriter& out, const ScanMeasurements& m) {
  out.begin_object();
  out.key("scan_duration_ms").value(m.scan_duration_ms);
  // Optional fields go through the writer's template overload, which writes null when they are
  // empty. The key is therefore present either way, and a count of 0 stays distinct from an absent
  // one.
  out.key("scanned_bytes").value(m.scanned_bytes);
  out.key("volume_capacity_bytes").value(m.volume_capacity_bytes);
  write_target_kind_entry(out, "target_kind", m.target_kind);
  // The field is a plain DriveKind that converts to a filled optional, so this entry is a string
  // here and not null.
  write_drive_kind_entry(out, "drive_kind", m.drive_kind);
  out.key("removable").value(m.removable);
  out.key("volume_used_bytes").value(m.volume_used_bytes);
  out.key("unreadable_count").value(m.unreadable_count);
  out.key("tail_ms").value(m.tail_ms);
  out.key("timed_out_folders").value(m.timed_out_folders);
  out.key("cloud_skipped_folders").value(m.cloud_skipped_folders);
  // Spelled out by hand because the optional holds an enum: it must become its string first, and
  // the writer has no overload for the enum itself.
  out.key("file_system");
  if (m.file_system) {
    out.value(file_system_kind_value(*m.file_system));
  } else {
    out.null();
  }
  out.key("folder_count").value(m.folder_count);
  out.key("file_count").value(m.file_count);
  out.key("hard_link_count").value(m.hard_link_count);
  out.key("standard_listing_count").value(m.standard_listing_count);
  out.key("listing_ms").value(m.listing_ms);
  out.key("slowest_listing_ms").value(m.slowest_listing_ms);
  out.key("largest_folder_entries").value(m.largest_folder_entries);
  out.key("scan_threads").value(m.scan_threads);
  out.end_object();
}

void write_storage_summary(JsonWriter& out, const StorageSummary& s) {
  out.begin_object();
  out.key("capacity_bytes").value(s.capacity_bytes);
  out.key("free_bytes").value(s.free_bytes);
  out.key("used_bytes").value(s.used_bytes);
  out.key("scanned_bytes").value(s.scanned_bytes);
  out.key("unaccounted_bytes").value(s.unaccounted_bytes);
  out.key("volume_name").path(s.volume_name);
  out.end_object();
}

void write_tree_reply(JsonWriter& out, const TreeReply& reply) {
  out.begin_object();
  out.key("completed").value(reply.completed);
  out.key("error").value(reply.error);
  out.key("error_reason");
  if (reply.error_reason) {
    out.value(scan_failure_reason_value(*reply.error_reason));
  } else {
    out.null();
  }
  out.key("error_os_code").value(reply.error_os_code);
  out.key("tree");
  // The nested writer opens its own object, which becomes the value of the key just written.
  // Nothing may be written between the two calls.
  write_tree_node(out, reply.tree);
  out.key("scan_measurements");
  if (reply.scan_measurements) {
    write_scan_measurements(out, *reply.scan_measurements);
  } else {
    out.null();
  }
  write_drive_kind_entry(out, "drive_kind", reply.drive_kind);
  out.key("storage");
  if (reply.storage) {
    write_storage_summary(out, *reply.storage);
  } else {
    out.null();
  }
  out.key("storage_pending").value(reply.storage_pending);
  if (reply.moves_unchecked) out.key("moves_unchecked").value(true);
  out.end_object();
}

void write_unreadable_entry(JsonWriter& out, const UnreadableEntry& entry) {
  out.begin_object();
  out.key("path").path(entry.path);
  out.key("privacy_protected").value(entry.privacy_protected);
  write_reason(out, entry.changed_during_scan, entry.out_of_descriptors, entry.fault);
  out.end_object();
}

void write_volume(JsonWriter& out, const fs::Volume& volume) {
  out.begin_object();
  out.key("name").path(volume.name);
  out.key("path").path(volume.path);
  out.key("total_bytes").value(volume.total_bytes);
  out.key("free_bytes").value(volume.free_bytes);
  out.end_object();
}

std::string tree_reply_json(const std::optional<TreeReply>& reply) {
  // The bare word null is a complete JSON text, so a caller can parse the result the same way with
  // or without a reply.
  if (!reply) return "null";
  JsonWriter out;
  // Only sets aside room at the start to save early regrowth; a longer reply still grows the
  // string.
  out.reserve(4096);
  write_tree_reply(out, *reply);
  // Moves the text out of the writer, which is a local that ends here and is not written to again.
  return out.take();
}

std::string unreadable_json(const std::vector<UnreadableEntry>& entries) {
  JsonWriter out;
  out.begin_array();
  // An empty list skips the loop and yields "[]", not "null".
  for (const UnreadableEntry& e : entries) write_unreadable_entry(out, e);
  out.end_array();
  return out.take();
}

std::string volumes_json(const std::vector<fs::Volume>& volumes) {
  JsonWriter out;
  out.begin_array();
  // With two volumes, the first object follows the bracket without a comma, its end sets the
  // writer's comma flag, and the second begins with one: [{...},{...}].
  for (const fs::Volume& v : volumes) write_volume(out, v);
  out.end_array();
  return out.take();
}

}  // namespace tessarine::api
