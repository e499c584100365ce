#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_writer.h"
#include "disk/scan.h"
#include "fs/path.h"
#include "fs/platform.h"

// The safety verdict on a path before it may be moved to the Trash: allowed,
// with what the size tree knows of it, or refused with the reason. The rules
// read the whole path from its volume root: names first (no input or
// output), then the size tree, then the file system through the Platform,
// then the managing-application check. The first rule that fires decides.
namespace tessarine::trash {

// Why a path may not be moved. The kinds are in this order; `detail` is the
// manager's name for ManagedApp and the error text for Error, empty otherwise;
// `failure` is, for Error, the kind of the system's refusal (None otherwise).
struct PathRule {
  enum class Kind {
    ScanRoot,    // the scanned root itself
    VolumeRoot,  // a volume's root or mount path, or on another volume than its parent
    System,      // an operating-system or system-wide location, or a trash folder
    AppBundle,   // a component is an application bundle (extension `app`)
    UserFolder,  // a home folder or one of its standard subfolders
    NotInScan,   // not absolute, `.` or `..`, outside the root, or not a node
    Missing,     // the item or its parent no longer exists
    Changed,     // the item no longer matches what the tree recorded
    Symlink,     // the item is a link, or is reached through one
    ManagedApp,  // an application manages it (detail: its name)
    Error,       // its facts could not be read (detail: the error text)
    HoldsMount,  // a folder with a file system mounted inside it, which a move would take along
    HoldsTrash,  // a folder that holds the Trash the move would use
    ProgramData,  // this program's own data folder, in one or holding one
    CrossDevice,  // the Trash lies on another subvolume or mount: a move would be a copy
  };
  Kind kind = Kind::NotInScan;
  std::string detail;
  FailureKind failure = FailureKind::None;

  friend bool operator==(const PathRule&, const PathRule&) = default;
};

[[nodiscard]] PathRule managed_app_rule(std::string manager);
[[nodiscard]] PathRule error_rule(std::string message, FailureKind failure = FailureKind::None);

// The JSON `code`: "scan_root", "volume_root", "system", "app_bundle",
// "user_folder", "not_in_scan", "missing", "changed", "symlink",
// "managed_app", "error", "holds_mount", "holds_trash", "program_data",
// "cross_device".
[[nodiscard]] std::string_view code_of(PathRule::Kind kind);

// The debug text for logs: the kind's name, or for ManagedApp and Error the
// name with the field, as in ManagedApp { manager: "Steam" }.
[[nodiscard]] std::string debug_text(const PathRule& rule);

// The JSON `kind` of an error's failure: "permission_denied", "read_only",
// "busy", "no_space", "cross_device"; empty for None.
[[nodiscard]] std::string_view failure_code(FailureKind failure);

// The Blocker object: {"code"}, plus "manager" for managed_app, or "message"
// (the system's text, as it is) for error, followed by "kind"
// (failure_code) when the failure is of a kind a user can act on.
void write_blocker(api::JsonWriter& out, const PathRule& rule);

// What an allowed path carries: the facts of its size-tree node, the
// item's own facts (identity included) as they were read for the verdict,
// and the scan's root with its links resolved (read once for the verdict).
struct Allowed {
  disk::NodeFacts node;
  fs::FolderEntry facts;
  std::string real_root;
};
using Verdict = std::expected<Allowed, PathRule>;

// The name rules alone, under the given component rules: a refusal, or none
// when the path goes on to the size tree. `root` is the scan's root.
[[nodiscard]] std::optional<PathRule> name_rule(std::string_view root, std::string_view path,
                                                fs::path::Rules rules = fs::path::kNative);

// The current user's own folders, which no name rule can know: the home
// folders (home_folder()), this user's trash folders (Platform::trash_folders
// of the scan root) and this program's data folders
// (Platform::program_folders, those that exist), each as given and, when it
// exists and differs, in its canonical form (so a home reached through a
// link is known by its real path too).
struct UserFolders {
  std::vector<std::string> homes;
  std::vector<std::string> trash;
  std::vector<std::string> program;
};
[[nodiscard]] UserFolders user_folders(fs::Platform& platform, std::string_view root);

// The rules for the user's own folders, under the given component rules:
// anything in or under one of the trash folders is System; a home folder, or
// one of its standard subfolders, is UserFolder, and what lies directly in its
// Library or AppData folder is System, wherever the home lies, as for the
// home folders the name rules know by their place (/home/<user>); a folder
// holding one of the trash folders (~/.local) is HoldsTrash, since moving it
// would move the Trash itself; this program's data folders, anything in them
// and any folder holding one are ProgramData. None when the path goes on.
[[nodiscard]] std::optional<PathRule> user_folder_rule(std::string_view path,
                                                       const UserFolders& folders,
                                                       fs::path::Rules rules = fs::path::kNative);

// Classifies `path` against `scan`: the path in its one spelling
// (path::normalized, so "a/" is "a" and never looks through a link named a),
// the name rules, the user's own folders (user_folder_rule), then the size
// tree (not a node: NotInScan), the volume list, the item's link facts
// (Missing, Error, Symlink, Changed), its parent (Missing, Error, Symlink
// when a link stands between the scan's root and the parent: the root's own
// path may pass through links, resolved here once; VolumeRoot when the parent
// lies on another device), a folder with a file system mounted inside it
// (HoldsMount, by the mount table read now) and the Steam library check.
// Never fails otherwise and changes nothing; holds no lock; any thread.
[[nodiscard]] Verdict classify_path(fs::Platform& platform, const disk::Scan& scan,
                                    std::string_view path);

// Whether `path` equals, component by component, the path of a listed volume.
// Where the folder `folder` inside the scan's root `root` would be if no link
// stood below the root: `real_root` (the root, links resolved) joined with
// the names below the root. None when `folder` is not inside `root`.
[[nodiscard]] std::optional<std::string> unaliased(std::string_view folder, std::string_view root,
                                                   std::string_view real_root);

[[nodiscard]] bool matches_volume_path(const std::vector<fs::Volume>& volumes,
                                       std::string_view path,
                                       fs::path::Rules rules = fs::path::kNative);

}  // namespace tessarine::trash
