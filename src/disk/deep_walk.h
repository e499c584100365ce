#pragma once

#include "disk/folder_being_walked.h"
#include "disk/walk_context.h"

// The walk in depth, where the walk's share of held descriptors is all
// taken: one thread walks a subtree with one open folder, its cursor.
namespace tessarine::disk {

// Walks the subtree of `first`, whose open folder the walk's share could not
// hold, depth first on this thread with one open folder (the cursor): down
// into each subfolder that has subfolders of its own and holds none either,
// and back up through "..", each step checked to be the folder the walk
// recorded, so every step costs one opening however deep the tree and
// however few descriptors there are. A subfolder whose open folder can be
// held again is walked in parallel (walk_children). A folder that cannot be
// reached back up through ".." (it moved meanwhile) is opened again from
// above (open_again_from_above); failing that, its remaining subfolders are
// given up as changed. Where no descriptor comes free for a subfolder within the
// budget's wait, the cursor is let go and its folder opened again from above
// before the subfolder is tried once more; failing that, the subfolder is
// unreadable for want of descriptors. Cancellation and C++ exceptions end it
// as in walk_siblings. `from` is the open folder `first` was opened from, to
// open it again in one step where its listing kept no descriptor (null:
// from above).
void walk_deep(WalkContext& context, const WalkStart& start, FolderBeingWalked* first,
               const OpenedFrom& from);

}  // namespace tessarine::disk
