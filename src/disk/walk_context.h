#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/keyed_hash.h"
#include "disk/descriptor_budget.h"
#include "disk/mount_rules.h"
#include "disk/scan.h"
#include "fs/platform.h"
#include "fs/task_group.h"
#include "timed_read/folder_reader.h"

// What one walk shares between its parts (the listing, the parallel and the
// deep walk, the finding again and the last look), below all of them: where
// it starts, what it treats apart, its budget of descriptors, its counts.
namespace tessarine::disk {

// Folders at or below a walk's top that the walk treats apart, by their
// names from the top down: mount points (the mount table's, read when the
// walk starts), which are not entered whether another file system or this
// one (a bind mount) is mounted there, so that no folder is counted twice
// through a mount; folders that are not listed at all; and folders on other
// devices whose size is known already, which become childless nodes of that
// size. Matching costs nothing per folder while nothing is marked below it.
class MarkedFolders {
 public:
  // What is marked of one folder; a value, which a job that may outlive
  // the walk keeps as its own.
  struct Marks {
    bool mount_point = false;
    bool skip = false;                         // not listed, its node unchanged
    std::optional<std::uint64_t> premeasured;  // a childless node of these bytes
  };
  struct Node : Marks {
    KeyedMap<std::string, std::unique_ptr<Node>> children;
  };
  // The node of `path` when it lies at or below `top` (compared component
  // by component), made on first use; null otherwise.
  Node* mark(std::string_view path, std::string_view top);
  // The top's node; null while nothing is marked.
  [[nodiscard]] const Node* top() const { return marked_ ? &root_ : nullptr; }
  // The node of `name` below `node` (which may be null); null when nothing
  // is marked at or below it.
  [[nodiscard]] static const Node* below(const Node* node, std::string_view name) {
    return node == nullptr || node->children.empty() ? nullptr : find(*node, name);
  }

 private:
  [[nodiscard]] static const Node* find(const Node& node, std::string_view name);

  Node root_;
  bool marked_ = false;
};

// Folders whose subfolders are being walked, by device and inode, each as
// often as it is: a folder met again below itself (a file system mounted
// into itself during the walk) is found here among its ancestors. Sharded,
// so that the walking threads seldom wait for each other, and most folders
// are known to be none of them without a lock.
class FoldersInProgress {
 public:
  void add(const FileKey& key);
  void remove(const FileKey& key);
  // Whether `key` is in progress. Exact for a key added before the call
  // (in happens-before order) and removed after it, as a folder's ancestors
  // are for the folder's listing; a key added or removed while it runs may
  // be missed.
  [[nodiscard]] bool contains(const FileKey& key) const;

 private:
  static constexpr std::size_t kShards = 64;
  static constexpr std::size_t kTallies = 1024;
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<FileKey, std::uint32_t, FileKeyHash> counts;  // guarded by mutex
  };
  // Its shard and its tally, from its hash.
  struct Place {
    Shard& shard;
    std::atomic<std::uint32_t>& tally;
  };
  Place place(const FileKey& key) const;
  mutable std::array<Shard, kShards> shards_;
  // How many keys in progress fall on each tally (by their hash): a key
  // whose tally is 0 is not in progress. Relaxed: a key's own add comes
  // before its remove in each tally's order, and nothing else is ordered by
  // them.
  mutable std::array<std::atomic<std::uint32_t>, kTallies> tallies_{};
};

// What one walk shares between its folder tasks. Built by walk_tree; the
// references point into the Scan, which outlives the walk.
struct WalkContext {
  // Devices that belong to this walk, for a walk that knows no mount ids
  // and no mount table: a folder entry with an identity on another device is
  // then not entered (unless marked premeasured). Empty: no such test.
  std::vector<std::uint64_t> devices;
  // The walk's mount (the top's mount id; 0 where the system reports none):
  // a folder entry on another mount is a mount point, never entered, bind
  // mounts of this file system included, while a btrfs subvolume, which has
  // a device of its own on the same mount, is walked like any folder.
  std::uint64_t top_mount = 0;
  // Whether the first read of a folder of the walk's file system tells its
  // identity (Platform::first_read_tells_identity, asked once of the top),
  // so that a subfolder is opened for its listing by open_folder_to_read.
  bool first_read_tells_identity = false;
  // Whether a folder's link count on the top's device is two and one for
  // each folder it holds (Platform::folder_links, asked once of the top;
  // where the file system passes on what its daemon reports, as the top's
  // own count shows), so that the last look knows a read that missed some.
  bool links_count_subfolders = false;
  // Whether folder identities on the top's device are the file system's
  // daemon's to choose and need not be unique (FUSE: bindfs shows a tree
  // with file systems mounted inside it on its one device, each with the
  // inode numbers it keeps, so that an inner file system's root, or two
  // file systems side by side, show one; mergerfs passes each disk's
  // numbers on; sshfs numbers each path anew). Identities then decide
  // neither a cycle nor one folder under two names: a folder whose identity
  // is an ancestor's or a sibling's is walked, and a loop is told by its
  // listing (see walk_leaves_out, is_loop_of_links). Platform::folder_links,
  // asked once of the top: FolderLinks::AsReported.
  bool identities_may_repeat = false;
  // The fallback without mount ids (see MountTable); null where no mount
  // table is known.
  std::shared_ptr<MountTable> mount_table;
  MarkedFolders marked;
  // The top's path, spelt with the tree's names, and with its links
  // resolved (none when that failed); every other folder's is written out
  // from its parent's only when needed.
  std::string top_path;
  std::optional<std::string> real_top;
  // The walk's top folder, held open from its listing to the end of the
  // walk: a folder is never opened again from the top's path.
  std::shared_ptr<fs::OpenFolder> top_folder;
  // The walk's top folder by device and inode (when known), and its
  // ancestors' in the tree, sorted: a folder that is one of them is not
  // entered again.
  std::optional<FileKey> top_identity;
  std::vector<FileKey> outer_ancestors;
  // The outer ancestors' inodes as bits of a mask by their low six bits,
  // made once with them (outer_ancestor_bits), so that a listing's test of
  // its entries costs nothing more for a walk far down a deep tree.
  std::uint64_t outer_ancestor_mask = 0;
  // Where identities may repeat, the listings of the folders whose
  // subfolders are being walked, by their signatures (listing_signature):
  // a folder whose listing names what one of theirs names is looked for
  // among its own ancestors (a suspected loop of links, is_loop_of_links).
  FoldersInProgress listings_in_progress;
  FoldersInProgress in_progress;
  // How timed listings wait: the scan's deadline, cancel switch, readers'
  // registry and clock.
  timed_read::TimedListing timed;
  // Whether the walk's volume lists promptly (Platform::lists_promptly), so
  // that each walking thread lists its folders itself: a hand-off to a reader
  // thread and back costs more than listing a small folder on a local disk.
  bool lists_promptly = false;
  std::shared_ptr<fs::Platform> platform;
  std::shared_ptr<DescriptorBudget> descriptors;
  const std::atomic<bool>& cancelled;
  std::atomic<std::uint64_t>& scanned_bytes;
  WalkCounters& measurements;

  // Which node counts each hard-linked file (the scan's).
  LinkLedger& linked_files;
  // The tasks of the walk's folders, and the first C++ exception one threw
  // (the walk then stops as if cancelled, and walk_tree rethrows it).
  fs::TaskGroup tasks;
  std::atomic<bool> faulted{false};
  std::mutex fault_mutex;
  std::exception_ptr fault;  // guarded by fault_mutex

  WalkContext(std::shared_ptr<fs::Platform> platform, const std::atomic<bool>& cancelled,
              std::atomic<std::uint64_t>& scanned_bytes, WalkCounters& measurements,
              LinkLedger& linked_files);

  // The rules that tell a mount point among a folder's entries.
  [[nodiscard]] MountRule mount_rule() const {
    return MountRule{top_mount, mount_table.get(), &devices};
  }
  // Whether the walk stops starting folders: cancelled, or a task faulted.
  [[nodiscard]] bool stopping() const;
  // Keeps the first C++ exception of the walk's tasks; called in the handler
  // that caught it. The walk then stops as if cancelled, and walk_tree
  // rethrows it.
  void keep_fault();
};

// Whether the walk leaves the folder entry `e` out as a mount point, the
// one rule of the listing, the finding again and the last look: marked so
// when the walk started (`marks`: the entry's own, null: none), or told so
// by the walk's mount rules (`rule`: WalkContext::mount_rule, or a job's
// copy of what it points to) now (is_mount_point; `parent` is the identity
// of the folder it lies in, null where unknown, and `real_path` writes out
// its path with the top's links resolved, only when needed). A premeasured
// folder is none. The caller has had the rule follow the mount table's
// changes (MountRule::follow_changes) for the folder or the round.
template <class RealPath>
[[nodiscard, gnu::always_inline]] inline bool is_walk_mount_point(const MountRule& rule,
                                                                  const MarkedFolders::Marks* marks,
                                                                  const fs::FolderEntry& e,
                                                                  const FileKey* parent,
                                                                  RealPath&& real_path) {
  if (marks != nullptr && marks->premeasured) return false;
  if (marks != nullptr && marks->mount_point) return true;
  return is_mount_point(rule, e, parent, std::forward<RealPath>(real_path));
}

// Whether the walk leaves out the folder entry `e` of a folder it reads,
// the one rule of the listing and the last look: a mount point
// (is_walk_mount_point, whose arguments these are), or the folder it lies
// in or one above it (`is_ancestor(key)`: met again below itself through a
// mount made after the mount table was read; where identities may repeat,
// WalkContext::identities_may_repeat, none is, and the caller's test
// answers false). A premeasured folder is kept, as a childless node of its
// size, and so is a folder marked not to be listed, as its node stands.
// Inlined where it is called, for every folder entry: its tests are few
// and cheap, and what they call rarely needed.
template <class IsAncestor, class RealPath>
[[nodiscard, gnu::always_inline]] inline bool walk_leaves_out(
    const WalkContext& context, const MarkedFolders::Marks* marks, const fs::FolderEntry& e,
    const FileKey* parent, IsAncestor&& is_ancestor, RealPath&& real_path) {
  if (marks != nullptr && marks->premeasured) return false;
  if (is_walk_mount_point(context.mount_rule(), marks, e, parent,
                          std::forward<RealPath>(real_path))) {
    return true;
  }
  return e.has_identity && is_ancestor(FileKey{e.volume_serial, e.file_index});
}

// The mask of WalkContext::outer_ancestor_mask for `keys`.
[[nodiscard]] inline std::uint64_t outer_ancestor_bits(const std::vector<FileKey>& keys) {
  std::uint64_t mask = 0;
  for (const FileKey& key : keys) mask |= std::uint64_t{1} << (key.index & 63);
  return mask;
}

// Expected facts for opening a folder of the walk known by `identity`: that
// device and inode, on the walk's mount; with `change_stamp`, its entry's in
// its parent's listing, where the walk's file system tells a folder's
// identity by its first read (see open_and_list).
// Inline: the walk makes one for each folder it opens.
[[nodiscard]] inline std::optional<fs::FolderEntry> expected_facts(
    const WalkContext& context, const std::optional<FileKey>& identity,
    std::uint64_t change_stamp = 0) {
  std::optional<fs::FolderEntry> out;
  if (!identity) return out;
  // Made in the record returned, not moved into it.
  fs::FolderEntry& expected = out.emplace();
  expected.has_identity = true;
  expected.is_dir = true;
  expected.volume_serial = identity->device;
  expected.file_index = identity->index;
  expected.mount_id = context.top_mount;
  if (context.first_read_tells_identity) expected.change_stamp = change_stamp;
  return out;
}

// Where a walk starts: the scan's root, or a folder of its tree.
// Where a walk of a folder below the root starts: it is opened relative to
// its parent (opened by path, as the root is), without following a link, and
// must still be the folder of its node's inode on the root's device. (Not
// nested in WalkStart: clang cannot default-construct a nested class with
// member initializers inside the optional of its enclosing class.)
struct WalkBelowRoot {
  std::string parent_path;
  std::string name;
  std::uint64_t inode = 0;  // 0: unknown, not checked
  // Its device as the walk recorded it (a btrfs subvolume's own); 0: the
  // root's.
  std::uint64_t device = 0;
  // The nodes between the root and the folder, from the top: their inodes
  // and devices (0: unknown; the root's).
  std::vector<std::uint64_t> ancestor_inodes;
  std::vector<std::uint64_t> ancestor_devices;
};

struct WalkStart {
  using BelowRoot = WalkBelowRoot;
  // The folder's path, spelt with the tree's names, and its slot.
  std::string path;
  NodeSlot* slot = nullptr;
  // Set for a folder below the root.
  std::optional<BelowRoot> below_root;
};

// The process-wide pool that runs walks. configure_walk_pool sets its thread
// count before first use (default: one per logical processor; 0 keeps the
// default); later calls have no effect.
void configure_walk_pool(std::size_t threads);
// Number of threads that run the walk.
[[nodiscard]] std::size_t walk_pool_threads();

}  // namespace tessarine::disk
