#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/snapshot.h"
#include "fs/path.h"
#include "fs/platform.h"

// Well-known locations: the anonymised description of an item before
// anything about it reaches the AI backend. A signature holds none of the
// user's own names: "~/" stands for the home folder, "*/" for anywhere, and
// placeholders in angle brackets for private or varying names. Pure
// functions of their arguments, except the marker probes of the
// version-control test, which go through the Platform. Any thread.
namespace tessarine::ai {

// The result of match_known_location.
struct LocationMatch {
  std::string sig;
  bool personal = true;             // true exactly for the generic signature
  std::optional<std::string> rule;  // the rule id when a rule matched

  friend bool operator==(const LocationMatch&, const LocationMatch&) = default;
};

// `component` unchanged when it may stand in a signature: 1 to 80 bytes, no
// control character (U+0000 to U+001F, U+007F to U+009F), no "@". None
// otherwise; the caller then puts a placeholder in its place.
[[nodiscard]] std::optional<std::string> safe_component(std::string_view component);

// The extension of the path's last component in ASCII lower case when it is
// one of the 24 known ones (pdf, zip, ..., qcow2); none otherwise, also for a
// name that starts with its only dot and for an extension that is not UTF-8.
[[nodiscard]] std::optional<std::string> known_extension(std::string_view path,
                                                         fs::path::Rules rules = fs::path::kNative);

// "video" (mp4, mov), "diskImage" (dmg, iso), "archive" (zip), "virtualDisk"
// (qcow2) by known extension; none for any other file.
[[nodiscard]] std::optional<std::string_view> large_file_kind(
    std::string_view path, fs::path::Rules rules = fs::path::kNative);

// The signature, personal value and rule id of an item: a file or folder at
// `path`, with `home` the home folder of the AI work. Rules are tried in a
// fixed order (the two file rules; for folders, none inside a personal
// folder, then the shaped rules under home, the fixed home paths, and
// node_modules or .git anywhere); an item no rule matches gets the generic
// "<personal>/file" or "<personal>/folder" signature (with a known extension
// for files, and "~/<personal folder>/" in front when its first component
// below home is one of Documents, Desktop, Pictures, Downloads, Movies,
// Music). Never fails.
[[nodiscard]] LocationMatch match_known_location(std::string_view path, std::string_view home,
                                                 bool is_file,
                                                 fs::path::Rules rules = fs::path::kNative);

// True when `folder` holds ".git", ".hg" or ".svn" (tried in that order,
// links not followed): its metadata reads, or reading fails for any reason
// other than "not found" (access denied counts as a marker).
[[nodiscard]] bool folder_has_vcs_marker(fs::Platform& platform, std::string_view folder,
                                         fs::path::Rules rules = fs::path::kNative);

// True when `folder` or one of its ancestors that lie inside `limit` (by
// components, `limit` itself included) holds a marker, or else one of the
// first 24 sub-folders among `node`'s children (in snapshot order; files do
// not count) does. A folder outside `limit` is probed only through its
// sub-folders. At most three probes per folder probed.
[[nodiscard]] bool is_under_version_control(fs::Platform& platform, std::string_view folder,
                                            std::string_view limit, const api::TreeNode& node,
                                            fs::path::Rules rules = fs::path::kNative);

}  // namespace tessarine::ai
