#pragma once

#include "disk/folder_being_walked.h"
#include "disk/walk_context.h"

// The walk below a listed folder, in breadth or in depth, each handing
// over to the other as descriptors come and go. In breadth: the subfolders
// of a listed folder whose open folder is held are listed in parallel on
// the walk's pool, in batches of siblings, each batch a task. In depth,
// where the walk's share of held descriptors is all taken: one thread walks
// a subtree with one open folder, its cursor.
namespace tessarine::disk {

// Starts the tasks of `walked`'s children, which own it from then on: it
// may be freed before this returns.
void walk_children(WalkContext& context, const WalkStart& start, FolderBeingWalked* walked);

// Walks the subfolders of a folder just listed (opened from `from`): in
// parallel from its held open folder, or depth first on this thread when it
// holds none.
void walk_below(WalkContext& context, const WalkStart& start, FolderBeingWalked* walked,
                const OpenedFrom& from);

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
