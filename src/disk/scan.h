#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/shared_slot.h"
#include "base/thread_owner.h"
#include "disk/link_ledger.h"
#include "disk/size_tree.h"
#include "fs/platform.h"
#include "timed_read/folder_reader.h"

// The scan record and what is done to its tree.
//
// A scan measures one root path into a tree of SizeNodes (disk/size_tree.h)
// while other threads read it, without a lock.
//
// Typical use (the Api layer):
//   auto scan = disk::new_scan(root, on_finished, platform);
//   disk::spawn_scan_thread(owner, scan);  // state becomes Building
//   ... readers: scan->state.load(), scan->tree.load(), scan->scanned_bytes ...
//   on_finished() runs on the scan thread when the walk has ended.
namespace tessarine::disk {

// The deadline of one folder listing.
inline constexpr std::uint64_t kListingTimeLimitMs = 20'000;

// The walk's counters from timed_out_folders to moves_unchecked. Each
// is changed with relaxed atomic adds (or a compare-and-swap maximum) and read
// at any time without a lock; nothing else is ordered by them.
struct WalkCounters {
  std::atomic<std::uint64_t> timed_out_folders{0};       // listings that timed out
  std::atomic<std::uint64_t> cloud_skipped_folders{0};   // entries marked not to be entered
  std::atomic<std::uint64_t> folder_count{0};            // folders listed successfully
  std::atomic<std::uint64_t> file_count{0};              // files counted, links de-duplicated
  std::atomic<std::uint64_t> hard_link_count{0};         // further links skipped
  std::atomic<std::uint64_t> listing_us{0};              // sum of successful listing times
  std::atomic<std::uint64_t> slowest_listing_us{0};      // longest successful listing
  std::atomic<std::uint64_t> largest_folder_entries{0};  // most entries in one listing
  // 1 when the walk's last look could not check its volume for folders moved
  // during the walk (see disk/lagging_stamps.h), else 0.
  std::atomic<std::uint64_t> moves_unchecked{0};

  void reset();
};

// One scan of one root path. Shared by reference count between the Api state,
// the scan thread, the progress watcher and commands. Build it with new_scan.
struct Scan {
  // Constant after construction.
  std::string root;
  std::function<void()> on_finished;  // called on the scan thread after every walk
  std::shared_ptr<fs::Platform> platform;
  // Deadline of one folder listing (kListingTimeLimitMs) and how often a
  // waiting listing looks at `cancelled`. Tests shorten them; set them before
  // the first spawn_scan_thread.
  std::uint64_t listing_time_limit_ms = kListingTimeLimitMs;
  std::uint64_t cancel_poll_ms = 100;
  // How many folder descriptors a walk keeps for opening subfolders (see
  // disk/descriptor_budget.h); none: descriptor_shares of the platform's
  // open file limit. Tests set a few, or none at all, to walk
  // depth first. Set it before the first spawn_scan_thread.
  std::optional<std::size_t> held_descriptors;
  // The folder readers' registry and the clock of listing deadlines: the
  // process's registry and the steady clock, unless a test gives its own.
  // Set them before the first spawn_scan_thread.
  std::shared_ptr<timed_read::ReaderRegistry> readers = timed_read::process_readers();
  std::shared_ptr<const timed_read::ReadClock> read_clock = timed_read::steady_read_clock();

  // Which node counts each hard-linked file of the tree. Every change of the
  // tree that takes nodes out of it goes through the scan (walks, rescans,
  // remove_child, graft_measured), so that it is told.
  LinkLedger linked_files;

  // Published values: load() once and read the snapshot.
  NodeSlot tree;                // the root node; named with the full root path
  SharedSlot<TreeState> state;  // Uninit until the first walk starts
  // The root folder as the last walk of the whole root found it: its
  // device, inode and mount id as Platform::folder_facts read them on the
  // folder opened, or, where it could not be listed, the device and inode
  // its path led to as the walk started (no identity where the platform
  // tells none for folders: Windows); null until then. The tree's root node has no identity
  // of its own: an administrator measurement is handed this one, so that
  // it measures the very folder the scan listed.
  SharedSlot<fs::FolderEntry> root_facts;

  // Measurements of the last walk, reset at each walk start. Relaxed atomics.
  std::atomic<std::uint64_t> scan_duration_ms{0};  // wall time of the last walk
  std::atomic<std::uint64_t> scanned_bytes{0};     // bytes counted so far
  WalkCounters counters;
  // fs::standard_listings() when the last walk started.
  std::atomic<std::uint64_t> standard_listing_base{0};

  // Set by the owner when this scan is replaced; the walk stops at the next
  // folder and abandons a listing in progress.
  std::atomic<bool> cancelled{false};
};

// A new scan: state Uninit, root node an empty folder named `root`, counters
// 0, not cancelled. Starts nothing.
[[nodiscard]] std::shared_ptr<Scan> new_scan(std::string root, std::function<void()> on_finished,
                                             std::shared_ptr<fs::Platform> platform);

// Starts a walk of the whole root (no subtree) or of the folder at `subtree`
// on a new scan thread held by `owner`, and returns without waiting for it.
// - If the state is not Building, moves it to a new Building value by
//   compare-and-swap, resets the measurements, takes a new
//   standard_listing_base, and the thread walks.
// - If a walk is already running (or the state changed concurrently) nothing
//   in the tree changes; the thread logs "error rebuilding: tree already
//   building or state changed concurrently" and still calls on_finished.
// A stop request from the owner sets `cancelled`, so the walk ends at the
// next folder and the owner's join is short.
// Fails only when the thread cannot be started: then the state is put back by
// compare-and-swap, on_finished has been called, and the error is returned.
// Safe from any thread; callers serialise starts (Api's scan lock).
[[nodiscard]] Result<void> spawn_scan_thread(ThreadOwner& owner, const std::shared_ptr<Scan>& scan,
                                             std::optional<std::string> subtree = std::nullopt);

// The scan thread's body: runs walk_scan (when `started`), turns a fault into
// state Error(ScanPanicked), logs "error rebuilding: <error>" for a failure,
// and calls on_finished. Exposed for tests and for callers that must run a
// scan on a thread they own; `building` is the state value this walk set.
void run_scan(const std::shared_ptr<Scan>& scan, const std::optional<std::string>& subtree,
              const StatePtr& building, bool started);

// Walks the root (no subtree) into `tree`, or the folder at `subtree` in
// place, and publishes the scan's final state by compare-and-swap from
// `building` (a state changed meanwhile is left alone): Complete when the
// walk succeeded, or below the root when its folder could not be read for
// want of access; else Error with the walk's error. Fails only with "no
// such path <quoted path>" when the subtree is not in the tree.
[[nodiscard]] Result<void> walk_scan(Scan& scan, const std::optional<std::string>& subtree,
                                     const StatePtr& building);

// Tree descents. Each walks down from `slot` (normally the root slot `tree`):
// the node's name (the full root path) is stripped from `path` as a leading
// run of components, then each remaining component is matched against the
// children's names in order with the platform's path comparison (separators
// and a trailing separator do not matter). The first child that leads to the
// path wins. Safe from any thread while a walk runs.

// Rescans the found folder of the scan's tree: walks it again into that
// node's slot, replacing the node, and publishes the scan's final state (see
// walk_scan). The folder is opened relative to its parent, which is opened
// by path as the root is, without following a link, and must still be the
// folder the node stands for (its device and inode); otherwise it is left
// out of the tree like a folder that vanished, but only when its parent is
// reached: when a folder between the root and it is not the one the tree
// holds any more, the state becomes an error (kFolderUnreachable) and the
// tree is left as it was. The root's own path walks the whole tree. Returns whether it was found (when not, nothing is walked and
// the state is left alone).
// A folder above the rescanned one cannot be reached by its path (gone,
// renamed, a link now, or a loop): the rescan ends in error with this
// message (and what was found), leaving the tree as it was, since the folder
// may still exist.
inline constexpr std::string_view kFolderUnreachable =
    "a folder above the rescanned one cannot be reached";

bool rescan_node(Scan& scan, std::string_view path, const StatePtr& building);

// Facts of a node found by lookup_node.
struct NodeFacts {
  std::uint64_t inode = 0;
  std::uint64_t device = 0;  // SizeNode::device
  std::uint64_t total_size = 0;  // own_bytes plus the children's totals
  bool is_file = false;
  // A file node's size as listed (its total is 0 where the file is counted
  // at another of its names); 0 for a folder.
  std::uint64_t file_size = 0;
};
[[nodiscard]] std::optional<NodeFacts> lookup_node(const NodeSlot& slot, std::string_view path);

// Whether the node at `path` is a file node; none when there is no such node.
[[nodiscard]] std::optional<bool> is_file_at(const NodeSlot& slot, std::string_view path);

// What remove_child took out of the tree.
struct Removed {
  bool found = false;  // a child of that name was there
  // Its total size, less the files it counted that stay linked elsewhere in
  // the tree (now counted there): what leaves the disk with it.
  std::uint64_t freed_bytes = 0;
};

// Removes the child named exactly `name` from the folder at `parent_path` of
// the scan's tree by publishing a copy of the parent without it (the other
// children keep their order and slots' current nodes); hard-linked files it
// counted that have names elsewhere in the tree are counted there from then
// on. The child's own folder entry (SizeNode::entry_bytes), which the walk
// counted in the parent's files_size, leaves the parent too (at most what the
// parent counts) and is part of freed_bytes. None when the parent is not in
// the tree. Callers make sure no walk writes the tree at the same time
// (moves are refused while a walk runs).
std::optional<Removed> remove_child(Scan& scan, std::string_view parent_path,
                                    std::string_view name);

// Grafts an administrator measurement into the scan's tree: takes the tree
// out of `measured` (it can be taken once; an empty holder finds nothing),
// merges it with the found node (merge_admin_tree, disk/admin_merge.h) and
// stores the result into that node's slot with one exchange. The nodes
// replaced leave the scan's LinkLedger, and every linked name the
// measurement reports enters it, so a file with names inside and outside the
// graft, or met both by the walk and by the measurement, is counted once
// (and still counted after either name leaves the tree). So does every file
// of unknown link count it counted (Windows listings): one the tree counts
// outside the graft is taken out of the grafted figures, the others are
// counted where the measurement counted them, and forgotten with those
// nodes. Where listings report link counts (Linux) no measurement has such
// files, and what one reports of them is ignored. Returns whether the node
// was found. Callers hold the scan's state at Building so no walk writes the
// tree.
bool graft_measured(Scan& scan, std::string_view path, std::optional<fs::AdminTree>& measured);

// How many times remove_child and graft_measured have changed a tree in this
// process, counted after each change is published. Walks change a tree only
// under a Building state, so a finished scan's tree is unchanged while its
// state object and this count stay the same: what is built from it may be
// kept that long (read the count before reading the tree).
[[nodiscard]] std::uint64_t tree_edit_count();

// An unreadable folder found by collect_unreadable.
struct UnreadableFolder {
  std::string path;  // `path` joined with the names below it
  bool privacy_protected = false;
  bool changed_during_scan = false;  // SizeNode::changed_during_scan
  bool out_of_descriptors = false;   // SizeNode::out_of_descriptors
  ReadFault fault = ReadFault::None;  // SizeNode::fault

  friend bool operator==(const UnreadableFolder&, const UnreadableFolder&) = default;
};
// Pre-order from the node at `path` (itself included): every unreadable node,
// and every folder the walk tells as changed during the scan (read, but its
// subfolders not settled), as not looked at again for want of
// descriptors (read, but not checked at the walk's end) or as read in part
// (an entry not looked up, ReadFault::ReadError), at most `limit` of them, a
// folder before its children and children in tree order. Empty when the
// path is not in the tree.
[[nodiscard]] std::vector<UnreadableFolder> collect_unreadable(const NodeSlot& slot,
                                                               std::string_view path,
                                                               std::size_t limit);

}  // namespace tessarine::disk
