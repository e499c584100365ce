#pragma once

#include <vector>

#include "disk/tree_mends.h"
#include "disk/walk_context.h"

// The walk of the folders the last look found new.
namespace tessarine::disk {

// Walks the new subfolders a round's mends found (`added`), depth first
// from each folder that holds them, through a record of it and of the
// folders above it made for the purpose (each freed once its subfolders
// are done and this walk of the tree has left it, as the walk's own are,
// when it takes their late changes into its node). A record is made once
// for each folder on the way down to any of them, and each folder that
// holds some is opened from the nearest open one above it (one
// FolderCursor), so that the work is that of the folders on the way,
// whatever their depth. The slots are found as each folder is reached,
// after the walks before it replaced whatever nodes their late changes
// touched. Returns when they are all walked.
void walk_new_folders(WalkContext& context, const WalkStart& start,
                      const std::vector<NewFolders>& added);

}  // namespace tessarine::disk
