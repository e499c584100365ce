#pragma once

#include <string>

#include "fs/platform.h"

namespace tessarine::fs::posix {

// Moves the file or folder at `path` (a link itself, not its target) into the
// freedesktop Trash with its .trashinfo record: the home Trash under
// $XDG_DATA_HOME for items on the home folder's file system, else the
// volume's own trash folder. Only ever renames: an item that cannot be
// renamed into a trash folder on its own file system is not moved (nothing
// is copied, nothing is deleted). Fails with GIO's message. Any thread.
[[nodiscard]] ActionResult move_to_trash(const std::string& path);

}  // namespace tessarine::fs::posix
