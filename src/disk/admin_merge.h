#pragma once

#include "disk/scan.h"
#include "fs/platform.h"

namespace tessarine::disk {

// The node that takes the place of `current` (which may be null) when the
// administrator's measured node `measured` is grafted in:
// 1. `measured` is unreadable, `current` a readable folder with the same
//    inode: `current` itself, unchanged with its subtree (what the child
//    could not read stays as the scan saw it);
// 2. same inode otherwise: a node from `measured` whose was_unreadable is
//    current's unreadable or, if that is false, current's was_unreadable;
//    each measured child merges with current's child of the same name;
// 3. no current node or another inode: a node from `measured` with
//    was_unreadable false, its children merged with nothing.
// Children of `current` without a namesake among the measured ones are
// dropped. Consumes `measured`.
[[nodiscard]] NodePtr merge_admin_tree(fs::AdminTree&& measured, const NodePtr& current);

}  // namespace tessarine::disk
