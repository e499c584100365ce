#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/path.h"
#include "fs/platform.h"

// Location texts: how an item's place is told to the AI backend without its
// full local path. "~" stands for the home folder, "/" separates, and the
// names of other users, of volumes, of servers and of shares are replaced by
// "<user>", "<volume>", "<server>" and "<share>". Two forms exist: the one of
// the rank and review records (describe_location) and the one of the explain
// item (explain_location); both, and the child names told beside them, go
// through the one placeholder pass (put_placeholders), so every request
// hides the same names. Pure functions of their arguments; any thread.
namespace tessarine::ai {

// Names in a location or a child sample are cut to this many characters.
inline constexpr std::size_t kMaxNameChars = 80;

// The mount points whose names are private (fs::Platform::mount_points).
using MountTable = std::span<const fs::MountPoint>;

// `text` made valid UTF-8 (ill-formed sequences become U+FFFD), without its
// control characters (U+0000 to U+001F, U+007F to U+009F), cut to its first
// kMaxNameChars remaining characters.
[[nodiscard]] std::string clean_name(std::string_view text);

// The one placeholder pass over the parts of a whole path (its text split at
// the separators, from the first; empty parts, such as the root's, are
// passed over when parts are matched to mount points). `home_parts` is the
// number of leading parts that are the home folder's when the path lies at
// or under it, none otherwise.
//  - Everywhere: the part after "home" or "Users" becomes "<user>".
//  - Outside the home folder only: the part after "Volumes" "<volume>", the
//    two after "media" "<user>" and "<volume>"; in the part after "gvfs", the
//    name of a share mounted by the desktop
//    ("smb-share:server=nas,share=films,user=bob"), the server (or host,
//    domain), the share (or volume, prefix) and the user become "<server>",
//    "<share>" and "<user>"; when `unc_server` is given and parts exist at it
//    and after it, those two become "<server>" and "<share>".
//  - A part that names a mount point of `mounts` (the path runs through it)
//    becomes "<volume>", or "<share>" for a network file system; a part of a
//    network mount point's path that equals its server's name becomes
//    "<server>", also in a path that only leads towards the mount point. A
//    part the rules above replaced keeps their placeholder (a user's home
//    mounted from a server stays "<user>").
// Names compare exactly; the name rules see a part replaced at an earlier
// index as replaced, the mount points the parts as given.
void put_placeholders(std::vector<std::string>& parts, std::optional<std::size_t> home_parts,
                      std::optional<std::size_t> unc_server, MountTable mounts);

// The location of the rank and review records. Under the home folder (by
// components): "~/" and the components below it. Elsewhere: "/" and the path's
// names (drive prefix and root dropped), with the first two names as server
// and share when the path starts with "//" (a network path under POSIX
// rules). The names go through put_placeholders, then each is cleaned
// (clean_name); six names or more are written as the first, "/…/", and the
// last four.
[[nodiscard]] std::string describe_location(std::string_view path, std::string_view home,
                                            MountTable mounts,
                                            fs::path::Rules rules = fs::path::kNative);

// The name under which a child of the folder `parent` is told in a review
// record: the last name of the child's path as describe_location treats it;
// "<user>" when the child is the home folder itself, wherever it lies.
[[nodiscard]] std::string record_child_name(std::string_view parent, std::string_view child,
                                            std::string_view home, MountTable mounts,
                                            fs::path::Rules rules = fs::path::kNative);

// Whether the explain location counts `path` as lying in `home`, and where:
// the byte offset in the path text (every "\" made "/") at which the part
// below home starts. Characters compare after full Unicode lower-casing, one
// character against one, and the cut falls after as many characters as the
// home text has, followed by "/"; a path equal to home under ASCII case
// folding is home itself (offset at its end).
[[nodiscard]] std::optional<std::size_t> explain_home_offset(std::string_view path_text,
                                                             std::string_view home_text);

// The location of the explain item. Both texts as text with "\" made "/",
// split at every "/", empty parts kept, through put_placeholders (server and
// share at parts 2 and 3 when the text starts with "//" and has four parts or
// more). Under home (explain_home_offset): "~" followed by the parts below
// home. Elsewhere: the parts joined. 19 parts or more (counting an empty
// first part below home) keep the first 8, "…" and the last 8.
[[nodiscard]] std::string explain_location(std::string_view path, std::string_view home,
                                           MountTable mounts);

// The name under which a child of `parent` is told in an explain item: the
// child's name with the placeholder the explain location of the child's path
// would give it (put_placeholders: "<user>" for every child of a folder
// "home" or "Users", a volume under "/media/<user>" or "/Volumes", a share
// under "//server", a gvfs mount, a mount point), cleaned (clean_name);
// "<user>" when the child is the home folder itself (explain_home_offset).
[[nodiscard]] std::string explain_child_name(std::string_view parent, std::string_view child,
                                             std::string_view home, MountTable mounts);

}  // namespace tessarine::ai
