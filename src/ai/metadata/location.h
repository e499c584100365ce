#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/path.h"

// Location texts: how an item's place is told to the AI backend without its
// full local path. "~" stands for the home folder, "/" separates, and the
// names of other users, of volumes, of servers and of shares are replaced by
// "<user>", "<volume>", "<server>" and "<share>". Two forms exist: the one of
// the rank and review records (describe_location) and the one of the explain
// item (explain_location); both put the same placeholders. Pure functions of
// their arguments; any thread.
namespace tessarine::ai {

// Names in a location or a child sample are cut to this many characters.
inline constexpr std::size_t kMaxNameChars = 80;

// `text` made valid UTF-8 (ill-formed sequences become U+FFFD), without its
// control characters (U+0000 to U+001F, U+007F to U+009F), cut to its first
// kMaxNameChars remaining characters.
[[nodiscard]] std::string clean_name(std::string_view text);

// Puts the placeholders into the parts of a path outside the home folder,
// visiting them from the first: the part after "home" or "Users" becomes
// "<user>", the part after "Volumes" "<volume>", the two after "media"
// "<user>" and "<volume>"; in the part after "gvfs", the name of a share
// mounted by the desktop ("smb-share:server=nas,share=films,user=bob"), the
// server (or host, domain), the share (or volume, prefix) and the user become
// "<server>", "<share>" and "<user>" ("smb-share:server=<server>,
// share=<share>,user=<user>"). Names compare exactly, and a replaced part is
// compared as replaced. Then, when `unc_server` is given and parts exist at
// it and after it, those two become "<server>" and "<share>".
void put_placeholders(std::vector<std::string>& parts, std::optional<std::size_t> unc_server);

// The location of the rank and review records. Under the home folder (by
// components): "~/" and the components below it. Elsewhere: "/" and the path's
// names (drive prefix and root dropped) after put_placeholders, with the first
// two names as server and share when the path starts with "//" (a network
// path under POSIX rules). Each name cleaned (clean_name); six names or more
// are written as the first, "/…/", and the last four.
[[nodiscard]] std::string describe_location(std::string_view path, std::string_view home,
                                            fs::path::Rules rules = fs::path::kNative);

// Whether the explain location counts `path` as lying in `home`, and where:
// the byte offset in the path text (every "\" made "/") at which the part
// below home starts. Characters compare after full Unicode lower-casing, one
// character against one, and the cut falls after as many characters as the
// home text has, followed by "/"; a path equal to home under ASCII case
// folding is home itself (offset at its end).
[[nodiscard]] std::optional<std::size_t> explain_home_offset(std::string_view path_text,
                                                             std::string_view home_text);

// The location of the explain item. Both texts as text with "\" made "/".
// Under home (explain_home_offset): "~" followed by the rest below home.
// Elsewhere: the path text with put_placeholders (server and share at parts 2
// and 3 when the text starts with "//" and has four parts or more). Split at
// every "/", empty parts kept; 19 parts or more keep the first 8, "…" and
// the last 8.
[[nodiscard]] std::string explain_location(std::string_view path, std::string_view home);

// The name under which a child of `parent` is told in an explain item:
// "<user>" when the parent's last component is exactly "home" or "Users";
// the child's clean_name with the placeholders the explain location would
// give it (a volume under "/media/<user>" or "/Volumes", a share under
// "//server" or a gvfs mount under "gvfs", ...) when the parent lies outside
// `home`; otherwise clean_name of the child's name.
[[nodiscard]] std::string explain_child_name(std::string_view parent, std::string_view child,
                                             std::string_view home,
                                             fs::path::Rules rules = fs::path::kNative);

}  // namespace tessarine::ai
