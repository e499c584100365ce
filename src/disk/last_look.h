#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/scan.h"
#include "fs/platform.h"

// The walk's last look at every folder it listed, so that a folder moved
// while the walk ran is neither lost nor counted twice without a word.
//
// Each folder's change stamp was taken on its own descriptor before its
// entries were read. A move changes the stamps of both folders it touches,
// and whichever was listed first shows a new one afterwards. The last look
// takes every folder's stamp again, in parallel, each relative to its
// parent's descriptor (a folder with subfolders is opened, checked to be the
// folder the walk recorded; a folder without is only looked up): no path is
// resolved whole. A folder whose stamp moved is read again and its
// subfolders compared with the tree's: files written meanwhile change
// nothing and tell nothing; a subfolder gone leaves the tree, one renamed
// takes its new name, and a new one is walked, so that the tree is the tree
// as it stands at the end. Rounds repeat while a round found subfolders
// moved, at most kLastLookRounds times; a folder whose subfolders still
// moved in the last round is told as changed during the scan
// (SizeNode::changed_during_scan), what it holds counted as found.
//
// A file system whose stamps are coarse (FAT keeps the modification time
// to 2 seconds) may show one stamp before and after a move made within the
// same tick: such a move goes unseen, as it would without the look.
namespace tessarine::disk {

inline constexpr int kLastLookRounds = 3;

// One folder on the way from the walk's top down to a folder: its name and
// identity as the tree records them.
struct LookStep {
  std::string name;
  FileKey identity;
};

// New subfolders of one folder, for the walk to walk: the folder by its
// steps below the top (empty: the top itself), the slots from the top's down
// to its own (one more than the steps), and the indexes of the new folders'
// placeholders among its children.
struct NewFolders {
  std::vector<LookStep> steps;
  std::vector<NodeSlot*> slots;
  std::vector<std::size_t> children;
};

// What the last look asks of the walk. All may be called from any thread
// of the pool.
struct LastLookHooks {
  // Whether the walk would enter the folder entry `entry` of the folder at
  // `steps` (not a mount point, not marked to be left alone).
  std::function<bool(const std::vector<LookStep>& steps, const fs::FolderEntry& entry)> enters;
  // Walks the new subfolders; returns when they are all walked. Called
  // once a round, on the thread that called run_last_look.
  std::function<void(std::vector<NewFolders>)> walk;
  // Takes one of the walk's held descriptors (false: none is left) and
  // gives one back.
  std::function<bool()> take_descriptor;
  std::function<void()> give_descriptor;
  // The folder `node` has left the tree, with all it held.
  std::function<void(const SizeNode& node)> dropped;
};

// Looks at every folder of the tree in `top_slot` again, as above, and mends
// the tree. `top` is the walk's top folder, still open; `top_identity` its
// device and inode. Stops early when `cancelled` is set. Called on a thread
// of the walk's pool (it starts tasks and waits for them). Answers how many
// folders it told as changed.
std::size_t run_last_look(fs::Platform& platform, const std::shared_ptr<fs::OpenFolder>& top,
                          const FileKey& top_identity, NodeSlot& top_slot,
                          const std::atomic<bool>& cancelled, const LastLookHooks& hooks);

}  // namespace tessarine::disk
