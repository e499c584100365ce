#pragma once

#include <string>
#include <vector>

#include "fs/platform.h"

namespace tessarine::fs::posix {

// Moves the file or folder at `path` (a link itself, not its target) into the
// freedesktop Trash with its .trashinfo record: the home Trash under
// $XDG_DATA_HOME for items on the home folder's file system, else the
// volume's own trash folder. Only ever renames: an item that cannot be
// renamed into a trash folder on its own file system is not moved (nothing
// is copied, nothing is deleted). Fails with GIO's message. Any thread.
[[nodiscard]] ActionResult move_to_trash(const std::string& path);

// The freedesktop Trash folders that this user's items from the volume
// holding `path` may be in, in the order to look at them: the home Trash
// ($XDG_DATA_HOME/Trash; XDG_DATA_HOME, when unset or not absolute, is
// ~/.local/share), then in the top folder of that volume (its mount point,
// found by walking up from `path` while the device stays the same)
// `.Trash/$uid` and `.Trash-$uid`. Paths only; none need exist, and the
// volume's are left out when `path` cannot be read. Any thread.
[[nodiscard]] std::vector<std::string> trash_folders(const std::string& path);

}  // namespace tessarine::fs::posix
