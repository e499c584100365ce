#pragma once

#include "disk/folder_being_walked.h"
#include "disk/walk_context.h"

// The walk in breadth: the subfolders of a listed folder whose open folder
// is held are listed in parallel on the walk's pool, in batches of
// siblings, each batch a task.
namespace tessarine::disk {

// Starts the tasks of `walked`'s children, which own it from then on: it
// may be freed before this returns.
void walk_children(WalkContext& context, const WalkStart& start, FolderBeingWalked* walked);

// Walks the subfolders of a folder just listed (opened from `from`): in
// parallel from its held open folder, or depth first on this thread when it
// holds none.
void walk_below(WalkContext& context, const WalkStart& start, FolderBeingWalked* walked,
                const OpenedFrom& from);

}  // namespace tessarine::disk
