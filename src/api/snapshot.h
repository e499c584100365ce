#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/scan.h"

// The pruned snapshot of a size tree: what the front end and the AI insights
// see of a scan. At most 16 levels below the root and 64 children a node;
// children smaller than the lesser of a thousandth of the root's total and
// 32 MiB are folded into their parent's hidden counts, except those that hold
// an unreadable folder or one that was unreadable in an earlier pass, and
// those on the way down to a path the caller asks to keep.
namespace tessarine::api {

inline constexpr std::uint64_t kDefaultMaxDepth = 16;
inline constexpr std::uint64_t kDefaultMaxChildren = 64;
inline constexpr std::uint64_t kMaxMinSize = 33'554'432;  // 32 MiB

// One node of the snapshot. Sizes in bytes.
struct TreeNode {
  std::string name;              // the native name; for the snapshot's root the full root path
  std::uint64_t self_size = 0;   // total_size minus the kept children's totals
  std::uint64_t total_size = 0;  // files_size plus every child's total
  std::uint64_t unreadable_count = 0;  // unreadable nodes in the subtree, this one included
  std::uint64_t protected_count = 0;   // of those, the privacy-protected ones
  // Of the unreadable ones, those that changed while the scan reached them
  // (vanished or replaced), and those no file descriptor came free for.
  std::uint64_t changed_unreadable_count = 0;
  std::uint64_t no_descriptor_count = 0;
  // Folders in the subtree told as changed during the scan, this one
  // included, read or not: a read one's size is included as found.
  std::uint64_t changed_count = 0;
  // Of the unreadable ones (and none of those above), those not entered as
  // a folder above them met again through a loop of links
  // (disk::ReadFault::LoopOfLinks).
  std::uint64_t loop_count = 0;
  // Folders in the subtree read in part, this one included: an entry of
  // theirs could not be looked up (disk::ReadFault::ReadError on a read
  // folder), and their sizes lack it.
  std::uint64_t partly_read_count = 0;
  bool unreadable = false;
  bool privacy_protected = false;
  // The node's own reason (disk::SizeNode's flags of the same names); a read
  // folder can be told as changed too.
  bool changed_during_scan = false;
  bool out_of_descriptors = false;
  disk::ReadFault fault = disk::ReadFault::None;
  bool is_file = false;
  std::uint64_t file_count = 0;    // files folded into this folder
  std::uint64_t files_size = 0;    // their bytes; 0 when file_count is 0
  std::uint64_t hidden_count = 0;  // children not in `children`
  std::uint64_t hidden_size = 0;   // their total size
  std::vector<TreeNode> children;  // kept children in snapshot order

  friend bool operator==(const TreeNode&, const TreeNode&) = default;
};

// Limits a caller may give; absent values take the defaults (16 and 64).
struct SnapshotLimits {
  std::optional<std::uint64_t> max_depth;
  std::optional<std::uint64_t> max_children;
};

struct Snapshot {
  TreeNode root;
  // The total size of the node at the requested path; absent when no path was
  // asked for or the tree has no node there.
  std::optional<std::uint64_t> path_total;
};

// A snapshot of the tree in `root_slot` (a Scan's `tree`). Takes no lock on
// the tree and never waits for the walk: each node is read once through its
// slot, and the totals come from exactly the nodes read, so a parent's total
// is always its files_size plus its children's totals. `keep`: a path whose
// node, and every node above it, the snapshot keeps however small, within
// the depth limit, so that the folder the front end shows stays shown when
// what it held has gone; a path with no node in the tree keeps nothing.
// Children are kept in this order: the one on the way to `keep` first, then
// those holding an unreadable folder, then those holding a marked
// (unreadable now or before) folder, then by total size descending, then by
// name. Runs on the caller's thread; costs one pass over the whole tree plus
// the kept nodes.
[[nodiscard]] Snapshot tree_snapshot(const disk::NodeSlot& root_slot, SnapshotLimits limits = {},
                                     std::optional<std::string_view> path = std::nullopt,
                                     std::optional<std::string_view> keep = std::nullopt);

}  // namespace tessarine::api
