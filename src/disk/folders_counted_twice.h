#pragma once

#include <cstddef>

#include "disk/size_tree.h"
#include "disk/walk_context.h"

// The pass that tells, once the walk's last look is done, the folders
// holding a folder that stands twice in the tree.
namespace tessarine::disk {

// Tells every folder that holds a folder whose identity stands twice in
// the tree below `top` as changed during the scan: a folder that left one
// folder for another and came back while each was read (a swap: X leaves A
// as Y comes into A from B, and both go back before B is read) is counted
// in both, and what left room for it in neither; every count agrees.
// Folders only (a file's names are the link ledger's), and only those that
// hold something: not a folder not read, whose node keeps what its
// parent's listing read, nor an empty one, whose double costs its entry
// alone and whose identity a file system may give more than one (btrfs
// numbers the empty folder that stands for a subvolume in each of its
// parent's snapshots 2, on the snapshots' device). Where identities may
// repeat (WalkContext::identities_may_repeat), two folders of one identity
// are one folder only where their reads agree too, and where they do, only
// where the two places, each reopened by its names from the top and asked
// for its identity anew, do not both still hold a folder of that identity
// with the same entries (by name, kind and size): a folder and its copy on
// two disks of one view are two folders, and tell nothing. One pass over
// the tree and a hash set of its folders, and two reads again for each pair
// that agrees on such a view; the deepest told first, since marking a
// folder copies its node and its children's slots. On a thread of the
// walk's pool, once the look's own tasks have ended (it takes a seat for
// its reads). Answers how many folders it told.
std::size_t tell_doubled_folders(WalkContext& context, NodeSlot& top);

}  // namespace tessarine::disk
