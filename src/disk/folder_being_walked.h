#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/shared_slot.h"
#include "disk/folder_paths.h"
#include "disk/kept_listing.h"
#include "disk/scan.h"
#include "disk/walk_context.h"
#include "fs/platform.h"

// The record the walk keeps of each folder it has listed while its
// subfolders are walked, shared by the listing into the tree, the parallel
// walker and the depth-first one; and how each subfolder's end is counted
// out of it.
namespace tessarine::disk {

// A listed folder whose subfolders are being walked, with the open folder
// they are opened from and those still to walk. Made when its listing is
// published, freed by child_done() when the last of its subfolders is done;
// the tasks of its subfolders (or the deep walk of its thread) hold it by
// pointer until then, and find the folders above theirs through it. Nothing
// in it grows with the depth.
struct FolderBeingWalked {
  // A subfolder still to be walked.
  struct ChildToWalk {
    std::size_t index = 0;  // of its slot among the node's children
    bool has_identity = false;
    FileKey identity;  // as this folder's listing reported it
    const MarkedFolders::Node* marks = nullptr;
    bool size_unknown = false;  // its entry came without its size (FolderEntry::size_unknown)
    bool kind_unknown = false;  // nor its kind (FolderEntry::kind_unknown)
    std::uint64_t change_stamp = 0;  // as this folder's listing read it (0: none)
    // How many subfolders its link count says it has (subfolders_hint).
    std::uint32_t subfolders = 0;
  };

  FolderBeingWalked* parent = nullptr;  // null for the walk's top
  NodeSlot* slot = nullptr;
  NodePtr node;  // as published: holds the children's slots, and the folder's name
  std::optional<FileKey> identity;   // in WalkContext::in_progress while set
  // Its listing where identities may repeat, kept for the folders below to
  // be compared with (is_loop_of_links); its signature is in
  // WalkContext::listings_in_progress while set. Null elsewhere.
  std::unique_ptr<const KeptListing> listing;
  // Its path, where its subfolders are listed through readers (a volume
  // that does not list promptly); null elsewhere.
  std::shared_ptr<const SharedPath> path;
  std::vector<ChildToWalk> to_walk;  // dropped once every child has opened
  // The open folder its children are opened relative to, held (one of the
  // walk's held descriptors, or the walk's top) until every child has opened
  // (or given up), so that a chain of folders holds two descriptors at a
  // time rather than one per level. Null when the walk's share was all
  // taken as it was listed: then the thread that listed it walks its
  // subtree depth first (walk_deep).
  SharedSlot<fs::OpenFolder> held_folder;
  // The open folder such a deep walk starts from, when the listing kept it;
  // taken at once by the thread that listed it.
  std::shared_ptr<fs::OpenFolder> cursor;
  // Children not yet opened (or given up): the last lets go of
  // held_folder and to_walk (release_parent_folder).
  std::atomic<std::size_t> children_unopened{0};
  // Children not yet done: the last frees this record (child_done).
  std::atomic<std::size_t> children_not_done{0};
  std::atomic<bool> any_child_vanished{false};  // a child's slot was emptied
  // The entry bytes of the children that left the tree (a file system was
  // mounted on them after the listing), which leave the node's files_size
  // with them. Relaxed; ordered by any_child_vanished.
  std::atomic<std::uint64_t> vanished_bytes{0};
  // The entry bytes of the children listed without their size and measured
  // when they were opened, which join the node's files_size when it is done
  // (its node was published without them). Relaxed; ordered by
  // children_not_done, as each child adds them before it is done.
  std::atomic<std::uint64_t> found_bytes{0};
};

// A folder about to be listed: the walk's top, or child `index` of `parent`.
struct FolderToList {
  FolderBeingWalked* parent = nullptr;
  std::size_t index = 0;
  NodeSlot* slot = nullptr;
  const MarkedFolders::Node* marks = nullptr;
  std::optional<FileKey> identity;  // its device and inode, when known
  bool size_unknown = false;        // its entry in the parent's listing came without its size
  bool kind_unknown = false;        // nor its kind: perhaps a file deleted since
  std::uint64_t change_stamp = 0;   // its entry's in the parent's listing (0: none)
  std::uint32_t subfolders = 0;     // as its entry's link count tells (subfolders_hint)
};

// The parent's open folder a subfolder was opened from, so that a folder
// that changed can be looked for again in it, or opened again in one step;
// null for the walk's top.
using OpenedFrom = std::shared_ptr<const fs::OpenFolder>;

// The order WalkContext::outer_ancestors is sorted in.
[[nodiscard]] inline bool key_less(const FileKey& a, const FileKey& b) {
  return a.device != b.device ? a.device < b.device : a.index < b.index;
}

// How many subfolders the folder entry `e` has by its link count, where the
// file system counts them in it (each one's "..", besides the folder's own
// entry and "."), as a capacity for its listing and nothing more: 0 where
// the count says nothing of the kind (btrfs reports 1), and never more
// than about 100 KiB of entries, which a wrong count (or a larger folder,
// which grows its listing as before) cannot make much larger.
[[nodiscard]] inline std::uint32_t subfolders_hint(const fs::FolderEntry& e) {
  constexpr std::uint64_t kMost = 1024;
  if (!e.is_dir || e.link_count <= 2) return 0;
  return static_cast<std::uint32_t>(std::min(e.link_count - 2, kMost));
}

// The child `k` of `parent` as a folder to list. Inline, as are the two
// below where they let go of less than the last child: they come with
// every folder.
[[nodiscard]] inline FolderToList folder_at(FolderBeingWalked* parent, std::size_t k) {
  const FolderBeingWalked::ChildToWalk& child = parent->to_walk[k];
  std::optional<FileKey> identity;
  if (child.has_identity) identity = child.identity;
  return FolderToList{parent,
                      k,
                      &parent->node->children[child.index],
                      child.marks,
                      identity,
                      child.size_unknown,
                      child.kind_unknown,
                      child.change_stamp,
                      child.subfolders};
}

// A record of the folder in `slot`, published as `node` (holding its
// children's slots and its name), below `parent` (null: the walk's top),
// known by `identity`, with its subfolders `to_walk` still to walk (each
// counted as neither opened nor done) and its listing kept as `listing`
// (null: none kept). The one place a record is made, whichever walk makes
// it: it is in WalkContext::in_progress by its identity, and its listing
// in WalkContext::listings_in_progress by its signature, until
// last_child_done frees it, so that the rules that know a folder met again
// below itself (the listing's test of its entries, loop_of_links.h) see
// every folder above the one they judge. Its open folder is the caller's
// to set. Inline: the walk makes one for each folder that holds folders.
[[nodiscard, gnu::always_inline]] inline std::unique_ptr<FolderBeingWalked> walk_record(
    WalkContext& context, FolderBeingWalked* parent, NodeSlot* slot, NodePtr node,
    std::optional<FileKey> identity, std::vector<FolderBeingWalked::ChildToWalk> to_walk,
    std::unique_ptr<const KeptListing> listing) {
  auto out = std::make_unique<FolderBeingWalked>();
  out->parent = parent;
  out->slot = slot;
  out->node = std::move(node);
  out->identity = identity;
  if (!context.lists_promptly && out->node) {
    out->path = shared_path_of(context, parent, out->node->name);
  }
  out->to_walk = std::move(to_walk);
  out->children_unopened.store(out->to_walk.size(), std::memory_order_relaxed);
  out->children_not_done.store(out->to_walk.size(), std::memory_order_relaxed);
  if (out->identity) context.in_progress.add(*out->identity);
  if (listing) context.listings_in_progress.add(FileKey{0, listing->signature});
  out->listing = std::move(listing);
  return out;
}

// What release_parent_folder does when the last child of `parent` lets go.
void last_child_released(FolderBeingWalked* parent);

// One child of `parent` has been opened or given up: it lets go of the
// parent's open folder, which the last child closes. No child needs its
// entry in the parent's to_walk then either.
inline void release_parent_folder(FolderBeingWalked* parent) {
  // The last release comes after every child's use of the folder and of its
  // entry.
  if (parent != nullptr && parent->children_unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    last_child_released(parent);
  }
}

// What child_done does from the folder `walked` whose last child is done.
void last_child_done(WalkContext& context, FolderBeingWalked* walked);

// One subfolder of `walked` is done. When it was the last, `walked` is done
// too: its vanished children leave its node and the entry bytes measured
// late join it, it leaves the folders in progress, and it is freed; then its
// parent is told, and so on up.
inline void child_done(WalkContext& context, FolderBeingWalked* walked) {
  if (walked != nullptr && walked->children_not_done.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    last_child_done(context, walked);
  }
}

// The children [begin, end) of `parent` are given up unlisted: its folder
// can no longer be reached (it moved while the walk was below it, or no
// descriptor came free to open it again). Each is an unreadable node that
// says which.
void give_up_children(WalkContext& context, FolderBeingWalked* parent, std::size_t begin,
                      std::size_t end, const Error& why);

}  // namespace tessarine::disk
