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
// manager's name for ManagedApp, the error text for Error, what the log says
// of the refusal for the last four kinds (never sent to the page), empty
// otherwise; `failure` is, for Error, the kind of the system's refusal (None
// otherwise).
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
    Subvolume,    // a btrfs subvolume itself (another device than its parent on the same mount)
    NoTrash,      // its file system has no Trash this user may use or make (the move finds it)
    FolderMoveUnsafe,  // a folder on a file system that cannot rename without replacing
    WayUpUnknown,      // the folders above it cannot be followed up to "/" (the move finds it)
    NoFreeTrashName,   // every name the move tried is taken in the Trash
    OtherItemInTrash,  // another item put in its place during the move reached the Trash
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
// "cross_device", "subvolume", "no_trash", "folder_move_unsafe",
// "way_up_unknown", "no_free_trash_name", "other_item_in_trash".
[[nodiscard]] std::string_view code_of(PathRule::Kind kind);

// The debug text for logs: the kind's name, or where the rule has a detail
// the name with it, as in ManagedApp { manager: "Steam" } or
// Error { message: "..." }.
[[nodiscard]] std::string debug_text(const PathRule& rule);

// The JSON `kind` of an error's failure: "permission_denied", "read_only",
// "busy", "no_space", "cross_device"; "other" for None.
[[nodiscard]] std::string_view failure_code(FailureKind failure);

// The Blocker object: {"code"}, plus "manager" for managed_app, or "message"
// (the system's text, as it is) for error, always followed by "kind"
// (failure_code). An error across file systems is {"code":"cross_device"},
// the one code of that refusal.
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

// Where an item or a Trash lies: its device and its mount (0 where the
// system reports none).
struct Place {
  std::uint64_t device = 0;
  std::uint64_t mount = 0;
  // The same mount: by the mount ids where both are known, else the device.
  [[nodiscard]] bool same_mount(const Place& other) const {
    return mount != 0 && other.mount != 0 ? mount == other.mount : device == other.device;
  }
};

// What one request (a check, a move, an AI review) knows of the machine,
// read once when the request starts: the user's folders (user_folders) and
// the identity of each that exists, of the folders above each of them and of
// the scan's root and the folders above it, all read on their resolved
// paths once; the mount points as the system's table names them (no volume
// is asked anything: no space query, nothing that waits on a server); and
// where the Trash folders a move would try lie. Every rule compares
// identities, so no other name for a protected folder (a link, a bind
// mount, a second mount of its file system) reaches it.
struct Snapshot {
  std::string root;  // the scan's root as the scan has it
  // The root with its links resolved; the error when it could not be.
  Result<std::string> real_root = std::string();
  UserFolders folders;
  std::vector<fs::FolderId> homes;    // the home folders
  std::vector<fs::FolderId> trash;    // the trash folders that exist
  std::vector<fs::FolderId> program;  // this program's folders that exist
  // Every folder that holds a trash folder (or, for one not made yet, the
  // folder it would be made in, and that folder itself), up to "/".
  std::vector<fs::FolderId> trash_holders;
  // Every folder that holds one of this program's folders, up to "/".
  std::vector<fs::FolderId> program_holders;
  // The root and every folder above it, the root first.
  std::vector<fs::FolderId> above_root;
  std::vector<std::string> mount_points;  // Platform::mounted_folders
  std::vector<std::string> volume_paths;  // Platform::volume_paths
  // Where the Trash folders a move tries lie: the home Trash (or the
  // folder it would be made in), and the top folder of the root's mount.
  std::optional<Place> home_trash;
  std::optional<Place> top_folder;
};
[[nodiscard]] Snapshot take_snapshot(fs::Platform& platform, std::string_view root);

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
// (HoldsMount, by the mount table read now), a folder on a file system that
// cannot rename without replacing (FolderMoveUnsafe, as the move refuses it,
// detail fs::kFolderNeedsRenameWithoutReplacing; asked of
// Platform::renames_without_replacing, which may make and remove a file of
// its own in the parent, once per file system) and the Steam library check.
// Never fails otherwise and changes nothing else; holds no lock; any thread.
// Every identity is compared with the request's Snapshot (the item itself,
// each folder from it up to "/", and the Trash the move would use: an item
// on another device than every Trash of its mount is CrossDevice, as the
// move would find; a btrfs subvolume itself is Subvolume).
[[nodiscard]] Verdict classify_path(fs::Platform& platform, const disk::Scan& scan,
                                    const Snapshot& snapshot, std::string_view path);
// The same with a Snapshot of its own.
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
