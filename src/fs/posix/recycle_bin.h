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

// Moves the item `target` names into the freedesktop Trash of its own file
// system, acting on descriptors only: the real root is opened once, each
// folder below it relative to its parent without following a link and
// checked against the inode the tree recorded (and the root's device), the
// item read on its parent's descriptor and checked the same way; the item
// must be none of target.keep_out nor lie in one (every folder above it,
// by "..", is compared: a way up that cannot be followed to "/" refuses the
// move), nor be one of target.holders nor a folder above the Trash it would
// go to; then its .trashinfo record is created exclusively and the item
// renamed from that parent into the Trash's files folder under the record's
// name (never over an existing entry, never copied: where the file system
// refuses RENAME_NOREPLACE as unsupported, as vfat through FUSE does, a
// folder is refused (FolderMoveUnsafe), and a file is renamed over an empty
// file made exclusively at the reserved name, so that a folder swapped in
// meanwhile fails the rename). The record names the path walked: the
// real root joined with the names. A name too long for its record gets a
// shorter unique name in the Trash (each try at least 16 bytes shorter, down
// to 32; then the move is refused). If what arrived in the Trash is not the
// item checked (swapped in the checked folder meanwhile), it is put back and
// the move refused as Changed. Any thread.
[[nodiscard]] TrashMove move_checked_to_trash(const TrashTarget& target);

// Whether the file system holding the folder `folder` renames with
// RENAME_NOREPLACE: a file made exclusively in `folder` (a hidden name of
// its own) is renamed so to another such name, then removed. The answer is
// kept for the file system (by the mount id Linux 6.8 and later never give
// again; on older kernels not kept) for the life of the process; true where
// no probe could be made (a read-only folder, no
// right to write there), which the move then tells. Any thread.
[[nodiscard]] bool renames_without_replacing(const std::string& folder);

// The freedesktop Trash folders that this user's items from the volume
// holding `path` may be in, in the order to look at them: the home Trash
// ($XDG_DATA_HOME/Trash; XDG_DATA_HOME, when unset or not absolute, is
// ~/.local/share), then in the top folder of that volume (its mount point,
// found by walking up from `path` while the device stays the same)
// `.Trash/$uid` and `.Trash-$uid`. Paths only; none need exist, and the
// volume's are left out when `path` cannot be read. Any thread.
[[nodiscard]] std::vector<std::string> trash_folders(const std::string& path);

}  // namespace tessarine::fs::posix
