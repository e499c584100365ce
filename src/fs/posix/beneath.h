#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/platform.h"
#include "fs/posix/fd.h"

// Reaching a file that a scan recorded without ever resolving a path again:
// the scan's root is opened once, then each folder below it relative to its
// parent's descriptor, never following a link, and each is compared with what
// the tree recorded for it. What the caller then does with the last folder's
// descriptor acts on the folder it checked, whatever is renamed or swapped
// above it meanwhile.
namespace tessarine::fs::posix {

// What a file must still be: the device it lies on and its inode (0: not
// known, any inode is accepted).
struct Identity {
  dev_t device = 0;
  std::uint64_t inode = 0;
};

// Whether `seen` is the file `expected` names. Every identity comparison of
// the descriptor walk and of the Trash goes through here, so that file
// systems whose inode numbers are not stable can be given their own rule.
[[nodiscard]] bool same_file(const struct stat& seen, const Identity& expected);

// A refusal with its kind and, for Failed, the system's text for `err` and
// the kind of failure it is (FailureKind).
[[nodiscard]] TrashRefusal refusal(TrashRefusal::Kind kind, int err = 0);

// Opens the absolute path `real_path` (already free of links) without
// following a link in any of its components (open_no_follow). An O_PATH
// descriptor of the folder, or Symlink when a link stands anywhere on the way
// (the path is no longer the resolved one), Missing, Changed (not a folder),
// or Failed.
[[nodiscard]] std::expected<Fd, TrashRefusal> open_real_folder(std::string_view real_path);

// Opens `name` in the folder `parent` as a folder, not following a link
// (O_PATH, so a folder that can be searched but not read is reached too),
// and checks it against `expected`. Symlink for a link, Missing, Changed for
// anything but that folder, or Failed.
[[nodiscard]] std::expected<Fd, TrashRefusal> open_checked_folder(int parent, const std::string& name,
                                                                  const Identity& expected);

// The facts of `name` in `parent`, not following a link: Missing, Symlink,
// OtherVolume (another device than `expected`'s), Changed (another kind
// than `is_dir`, or another inode than a known `inode`), or Failed.
[[nodiscard]] std::expected<struct stat, TrashRefusal> checked_item(int parent, const std::string& name,
                                                                    const Identity& expected,
                                                                    bool is_dir);

// The mount points the mount table names strictly inside the folder at
// `real_path` (links resolved), read now: a move of the folder would take
// those file systems along.
[[nodiscard]] std::vector<std::string> mounts_inside(std::string_view real_path);

}  // namespace tessarine::fs::posix
