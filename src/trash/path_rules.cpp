#include "trash/path_rules.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>

#include "base/error.h"
#include "fs/steam_library.h"

namespace tessarine::trash {
namespace {

using Kind = PathRule::Kind;
namespace path = fs::path;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal as whole strings when only ASCII letter case differs.
bool matches(std::string_view component, std::string_view name) {
  if (component.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_lower(component[i]) != ascii_lower(name[i])) return false;
  }
  return true;
}

bool matches_any(std::string_view component, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (matches(component, name)) return true;
  }
  return false;
}

// System locations by their leading named components, in the order tried.
using Entry = std::initializer_list<std::string_view>;
const std::array<Entry, 24> kSystemEntries = {{
    {"System"},
    {"bin"},
    {"sbin"},
    {"etc"},
    {"dev"},
    {"proc"},
    {"sys"},
    {"boot"},
    {"lib"},
    {"lib32"},
    {"lib64"},
    {"libx32"},
    {"private", "etc"},
    {"private", "var", "db"},
    {"var", "db"},
    {"var", "lib"},
    {"Windows"},
    {"Program Files"},
    {"Program Files (x86)"},
    {"System Volume Information"},
    {"Recovery"},
    {"pagefile.sys"},
    {"hiberfil.sys"},
    {"swapfile.sys"},
}};

// Folders that are system locations themselves (their contents go on).
constexpr std::array<std::string_view, 16> kSystemTopLevel = {
    "Applications", "Library", "Users", "home",  "root", "Volumes", "opt", "var",
    "tmp",          "private", "mnt",   "media", "srv",  "snap",    "nix", "ProgramData"};
const std::array<std::pair<std::string_view, std::string_view>, 3> kSystemPairs = {{
    {"private", "var"},
    {"private", "tmp"},
    {"usr", "local"},
}};

constexpr std::array<std::string_view, 11> kUserSubfolders = {
    "Applications", "AppData", "Desktop",  "Documents", "Downloads", "Library",
    "Movies",       "Music",   "Pictures", "Public",    "Videos"};

constexpr std::array<std::string_view, 3> kTrashFolders = {".trash", ".trashes", "$recycle.bin"};
constexpr std::array<std::string_view, 2> kHomeParents = {"Users", "home"};
constexpr std::array<std::string_view, 2> kUserDataFolders = {"Library", "AppData"};
constexpr std::string_view kPosixTrashPrefix = ".Trash-";

bool is_trash_folder(std::string_view component) {
  if (matches_any(component, kTrashFolders)) return true;
  return component.starts_with(kPosixTrashPrefix);
}

// The text after the last `.`; none for `..` and for a name whose only `.`
// is its first character.
std::optional<std::string_view> extension(std::string_view component) {
  if (component == "..") return std::nullopt;
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

bool is_app_bundle(std::string_view component) {
  const std::optional<std::string_view> ext = extension(component);
  return ext && matches(*ext, "app");
}

bool leading_match(const std::vector<std::string_view>& named, const Entry& entry) {
  if (named.size() < entry.size()) return false;
  std::size_t i = 0;
  for (std::string_view name : entry) {
    if (!matches(named[i++], name)) return false;
  }
  return true;
}

PathRule rule(Kind kind) { return PathRule{kind, {}}; }

// A home folder or a path inside it, by the named components below the home:
// the home itself and its standard subfolders are UserFolder, what lies
// directly in its Library or AppData folder is System; anything else goes on.
std::optional<PathRule> home_rule(std::span<const std::string_view> below) {
  if (below.empty()) return rule(Kind::UserFolder);
  if (below.size() == 1 && matches_any(below[0], kUserSubfolders)) return rule(Kind::UserFolder);
  if (below.size() == 2 && matches_any(below[0], kUserDataFolders)) return rule(Kind::System);
  return std::nullopt;
}

}  // namespace

PathRule managed_app_rule(std::string manager) {
  return PathRule{Kind::ManagedApp, std::move(manager)};
}
PathRule error_rule(std::string message, FailureKind failure) {
  return PathRule{Kind::Error, std::move(message), failure};
}

std::string_view failure_code(FailureKind failure) {
  switch (failure) {
    case FailureKind::None:
      return "other";
    case FailureKind::PermissionDenied:
      return "permission_denied";
    case FailureKind::ReadOnly:
      return "read_only";
    case FailureKind::Busy:
      return "busy";
    case FailureKind::NoSpace:
      return "no_space";
    case FailureKind::CrossDevice:
      return "cross_device";
  }
  return {};
}

std::string_view code_of(Kind kind) {
  switch (kind) {
    case Kind::ScanRoot:
      return "scan_root";
    case Kind::VolumeRoot:
      return "volume_root";
    case Kind::System:
      return "system";
    case Kind::AppBundle:
      return "app_bundle";
    case Kind::UserFolder:
      return "user_folder";
    case Kind::NotInScan:
      return "not_in_scan";
    case Kind::Missing:
      return "missing";
    case Kind::Changed:
      return "changed";
    case Kind::Symlink:
      return "symlink";
    case Kind::ManagedApp:
      return "managed_app";
    case Kind::Error:
      return "error";
    case Kind::HoldsMount:
      return "holds_mount";
    case Kind::HoldsTrash:
      return "holds_trash";
    case Kind::ProgramData:
      return "program_data";
    case Kind::CrossDevice:
      return "cross_device";
    case Kind::Subvolume:
      return "subvolume";
    case Kind::NoTrash:
      return "no_trash";
    case Kind::FolderMoveUnsafe:
      return "folder_move_unsafe";
    case Kind::WayUpUnknown:
      return "way_up_unknown";
    case Kind::NoFreeTrashName:
      return "no_free_trash_name";
    case Kind::OtherItemInTrash:
      return "other_item_in_trash";
  }
  return "error";
}

std::string debug_text(const PathRule& r) {
  const auto with_message = [&r](std::string_view name) {
    return r.detail.empty() ? std::string(name)
                            : std::string(name) + " { message: " + quoted(r.detail) + " }";
  };
  switch (r.kind) {
    case Kind::ScanRoot:
      return "ScanRoot";
    case Kind::VolumeRoot:
      return "VolumeRoot";
    case Kind::System:
      return "System";
    case Kind::AppBundle:
      return "AppBundle";
    case Kind::UserFolder:
      return "UserFolder";
    case Kind::NotInScan:
      return "NotInScan";
    case Kind::Missing:
      return "Missing";
    case Kind::Changed:
      return "Changed";
    case Kind::Symlink:
      return "Symlink";
    case Kind::ManagedApp:
      return "ManagedApp { manager: " + quoted(r.detail) + " }";
    case Kind::Error:
      return "Error { message: " + quoted(r.detail) + " }";
    case Kind::HoldsMount:
      return "HoldsMount";
    case Kind::HoldsTrash:
      return "HoldsTrash";
    case Kind::ProgramData:
      return "ProgramData";
    case Kind::CrossDevice:
      return "CrossDevice";
    case Kind::Subvolume:
      return "Subvolume";
    case Kind::NoTrash:
      return "NoTrash";
    case Kind::FolderMoveUnsafe:
      return with_message("FolderMoveUnsafe");
    case Kind::WayUpUnknown:
      return with_message("WayUpUnknown");
    case Kind::NoFreeTrashName:
      return with_message("NoFreeTrashName");
    case Kind::OtherItemInTrash:
      return with_message("OtherItemInTrash");
  }
  return {};
}

void write_blocker(api::JsonWriter& out, const PathRule& r) {
  // A refusal across file systems has one code, whichever step found it.
  const bool crossed = r.kind == Kind::Error && r.failure == FailureKind::CrossDevice;
  out.begin_object();
  out.key("code").value(code_of(crossed ? Kind::CrossDevice : r.kind));
  if (r.kind == Kind::ManagedApp) out.key("manager").value(r.detail);
  if (r.kind == Kind::Error && !crossed) {
    out.key("message").value(r.detail);
    out.key("kind").value(failure_code(r.failure));
  }
  out.end_object();
}

std::optional<PathRule> name_rule(std::string_view root, std::string_view p, path::Rules rules) {
  // 1, 2: absolute, without `.` or `..` components.
  if (!path::is_absolute(p, rules)) return rule(Kind::NotInScan);
  for (std::string_view c : path::components(p, rules)) {
    if (c == "." || c == "..") return rule(Kind::NotInScan);
  }
  // 3, 4: inside the scan's root, and not the root itself.
  if (!path::lies_inside(p, root, rules)) return rule(Kind::NotInScan);
  if (path::equal(p, root, rules)) return rule(Kind::ScanRoot);

  const std::vector<std::string_view> named = path::named_components(p, rules);
  // 5: a volume's root.
  if (named.empty()) return rule(Kind::VolumeRoot);
  // 6: /usr and everything below it, except what lies inside /usr/local.
  if (matches(named[0], "usr") && !(named.size() >= 3 && matches(named[1], "local"))) {
    return rule(Kind::System);
  }
  // 7: system locations by their leading components.
  for (const Entry& entry : kSystemEntries) {
    if (leading_match(named, entry)) return rule(Kind::System);
  }
  // 8: anything in or under a trash or Recycle Bin folder.
  for (std::string_view c : named) {
    if (is_trash_folder(c)) return rule(Kind::System);
  }
  // 9: application bundles, at any depth.
  for (std::string_view c : named) {
    if (is_app_bundle(c)) return rule(Kind::AppBundle);
  }
  // 10: system folders themselves.
  if (named.size() == 2) {
    for (const auto& [first, second] : kSystemPairs) {
      if (matches(named[0], first) && matches(named[1], second)) return rule(Kind::System);
    }
  }
  if (named.size() == 1 && matches_any(named[0], kSystemTopLevel)) return rule(Kind::System);
  // 11: home folders and their standard subfolders.
  // (A lone "Users" or "home" was refused by step 10.)
  if (matches_any(named[0], kHomeParents) && named.size() >= 2) {
    return home_rule(std::span(named).subspan(2));
  }
  return std::nullopt;
}

UserFolders user_folders(fs::Platform& platform, std::string_view root) {
  UserFolders folders;
  auto add = [&platform](std::vector<std::string>& list, std::string folder) {
    const Result<std::string> canonical = platform.canonicalize(folder);
    list.push_back(std::move(folder));
    if (canonical && !path::equal(*canonical, list.back())) list.push_back(*canonical);
  };
  if (std::optional<std::string> home = fs::home_folder()) add(folders.homes, std::move(*home));
  for (std::string& trash : platform.trash_folders(std::string(root))) {
    add(folders.trash, std::move(trash));
  }
  // Only those that exist: a folder holds nothing of the program's where it
  // keeps nothing there (a user may well clear ~/.cache).
  for (std::string& program : platform.program_folders()) {
    if (platform.link_facts(program)) add(folders.program, std::move(program));
  }
  return folders;
}

std::optional<PathRule> user_folder_rule(std::string_view p, const UserFolders& folders,
                                         path::Rules rules) {
  for (const std::string& trash : folders.trash) {
    if (path::lies_inside(p, trash, rules)) return rule(Kind::System);
  }
  for (const std::string& home : folders.homes) {
    const std::optional<std::vector<std::string_view>> below = path::strip_prefix(p, home, rules);
    if (!below) continue;
    if (std::optional<PathRule> refused = home_rule(*below)) return refused;
  }
  // Moving a folder that holds the Trash would move the Trash into itself,
  // or take it along where the move used another.
  for (const std::string& trash : folders.trash) {
    if (path::lies_inside(trash, p, rules)) return rule(Kind::HoldsTrash);
  }
  for (const std::string& program : folders.program) {
    if (path::lies_inside(p, program, rules) || path::lies_inside(program, p, rules)) {
      return rule(Kind::ProgramData);
    }
  }
  return std::nullopt;
}

bool matches_volume_path(const std::vector<fs::Volume>& volumes, std::string_view p,
                         path::Rules rules) {
  for (const fs::Volume& volume : volumes) {
    if (path::equal(volume.path, p, rules)) return true;
  }
  return false;
}

std::optional<std::string> unaliased(std::string_view folder, std::string_view root,
                                     std::string_view real_root) {
  const std::optional<std::vector<std::string_view>> below = path::strip_prefix(folder, root);
  if (!below) return std::nullopt;
  std::string out(real_root);
  for (std::string_view name : *below) path::append(out, name);
  return out;
}

namespace {

std::optional<fs::FolderId> identity_of(const fs::FolderEntry& facts) {
  if (!facts.has_identity || facts.file_index == 0) return std::nullopt;
  return fs::FolderId{facts.volume_serial, facts.file_index};
}

bool contains(const std::vector<fs::FolderId>& ids, const std::optional<fs::FolderId>& id) {
  return id && std::ranges::find(ids, *id) != ids.end();
}

// The identities of the folder at the resolved path `real` and of every
// folder above it, `real` first, appended to `out`; from `skip` on (0: the
// folder itself) only.
void add_ancestors(fs::Platform& platform, std::string_view real, std::vector<fs::FolderId>& out,
                   std::size_t skip = 0) {
  const std::vector<std::string_view> parts = path::components(real);
  for (std::size_t kept = parts.size() - std::min(skip, parts.size()); kept >= 1; --kept) {
    const std::string prefix = path::join_components(std::span(parts).first(kept));
    if (const Result<fs::FolderEntry> facts = platform.path_facts(prefix)) {
      if (std::optional<fs::FolderId> id = identity_of(*facts)) out.push_back(*id);
    }
  }
}

// The folder `p` with its links resolved, or where it does not exist (yet),
// the nearest folder above it that does; whether it was `p` itself.
std::optional<std::pair<std::string, bool>> nearest_existing(fs::Platform& platform,
                                                             std::string_view p) {
  const std::vector<std::string_view> parts = path::components(p);
  for (std::size_t kept = parts.size(); kept >= 1; --kept) {
    const std::string prefix = path::join_components(std::span(parts).first(kept));
    if (Result<std::string> real = platform.canonicalize(prefix)) {
      return std::pair{std::move(*real), kept == parts.size()};
    }
  }
  return std::nullopt;
}

std::optional<Place> place_of(fs::Platform& platform, const std::string& p) {
  const Result<fs::FolderEntry> facts = platform.path_facts(p);
  if (!facts || !facts->has_identity) return std::nullopt;
  return Place{facts->volume_serial, facts->mount_id};
}

// The rules of user_folder_rule on identities: `item` with the folders from
// its parent up to "/" (`chain`, the parent first), its name and its parent's.
std::optional<PathRule> identity_rule(const Snapshot& snapshot, const std::optional<fs::FolderId>& item,
                                      const std::vector<fs::FolderId>& chain, std::string_view name,
                                      std::string_view parent_name) {
  const auto any_in = [&chain](const std::vector<fs::FolderId>& ids) {
    return std::ranges::any_of(chain, [&ids](const fs::FolderId& id) { return contains(ids, id); });
  };
  if (contains(snapshot.trash, item) || any_in(snapshot.trash)) return rule(Kind::System);
  if (contains(snapshot.homes, item)) return rule(Kind::UserFolder);
  if (!chain.empty() && contains(snapshot.homes, chain[0]) && matches_any(name, kUserSubfolders)) {
    return rule(Kind::UserFolder);
  }
  if (chain.size() >= 2 && contains(snapshot.homes, chain[1]) &&
      matches_any(parent_name, kUserDataFolders)) {
    return rule(Kind::System);
  }
  if (contains(snapshot.trash_holders, item)) return rule(Kind::HoldsTrash);
  if (contains(snapshot.program, item) || any_in(snapshot.program) ||
      contains(snapshot.program_holders, item)) {
    return rule(Kind::ProgramData);
  }
  return std::nullopt;
}

// What the move will find: an item that no Trash of its mount shares a
// device with (a btrfs subvolume's own, the Trash in another) cannot be
// renamed there, and is never copied. None when a Trash will take it, or
// when no Trash of its mount is known (the move then says why).
std::optional<PathRule> cross_device_rule(const Snapshot& snapshot, const fs::FolderEntry& item,
                                          const fs::FolderEntry& parent) {
  if (!item.has_identity || !parent.has_identity) return std::nullopt;
  const Place folder{parent.volume_serial, parent.mount_id};
  bool tried = false;
  for (const std::optional<Place>& trash : {snapshot.home_trash, snapshot.top_folder}) {
    if (!trash || !trash->same_mount(folder)) continue;
    if (trash->device == item.volume_serial) return std::nullopt;
    tried = true;
  }
  if (tried) return rule(Kind::CrossDevice);
  return std::nullopt;
}

bool equals_any(const std::vector<std::string>& paths, std::string_view p) {
  return std::ranges::any_of(paths, [p](const std::string& q) { return path::equal(q, p); });
}

}  // namespace

Snapshot take_snapshot(fs::Platform& platform, std::string_view root) {
  Snapshot snapshot;
  snapshot.root = std::string(root);
  snapshot.real_root = platform.canonicalize(snapshot.root);
  snapshot.folders = user_folders(platform, root);
  for (const std::string& home : snapshot.folders.homes) {
    if (const Result<fs::FolderEntry> facts = platform.path_facts(home)) {
      if (std::optional<fs::FolderId> id = identity_of(*facts)) snapshot.homes.push_back(*id);
    }
  }
  for (const std::string& trash : snapshot.folders.trash) {
    const std::optional<std::pair<std::string, bool>> real = nearest_existing(platform, trash);
    if (!real) continue;
    if (real->second) {
      if (const Result<fs::FolderEntry> facts = platform.path_facts(real->first)) {
        if (std::optional<fs::FolderId> id = identity_of(*facts)) snapshot.trash.push_back(*id);
      }
    }
    // A Trash not made yet would be made in the folder found.
    add_ancestors(platform, real->first, snapshot.trash_holders);
  }
  for (const std::string& program : snapshot.folders.program) {
    const Result<std::string> real = platform.canonicalize(program);
    if (!real) continue;
    if (const Result<fs::FolderEntry> facts = platform.path_facts(*real)) {
      if (std::optional<fs::FolderId> id = identity_of(*facts)) snapshot.program.push_back(*id);
    }
    add_ancestors(platform, *real, snapshot.program_holders, 1);
  }
  if (snapshot.real_root) add_ancestors(platform, *snapshot.real_root, snapshot.above_root);
  snapshot.mount_points = platform.mounted_folders();
  snapshot.volume_paths = platform.volume_paths();
  if (!snapshot.folders.trash.empty()) {
    if (const auto real = nearest_existing(platform, snapshot.folders.trash.front())) {
      snapshot.home_trash = place_of(platform, real->first);
    }
  }
  if (snapshot.real_root) {
    // The mount the root lies on: the longest mount point that holds it.
    const std::string* top = nullptr;
    for (const std::string& point : snapshot.mount_points) {
      if (path::lies_inside(*snapshot.real_root, point) &&
          (top == nullptr || path::components(point).size() > path::components(*top).size())) {
        top = &point;
      }
    }
    if (top != nullptr) snapshot.top_folder = place_of(platform, *top);
  }
  return snapshot;
}

Verdict classify_path(fs::Platform& platform, const disk::Scan& scan, std::string_view given) {
  return classify_path(platform, scan, take_snapshot(platform, scan.root), given);
}

Verdict classify_path(fs::Platform& platform, const disk::Scan& scan, const Snapshot& snapshot,
                      std::string_view given) {
  const std::string normal = path::normalized(given);
  const std::string_view p = normal;
  // 1-11: the names alone.
  if (std::optional<PathRule> refused = name_rule(scan.root, p)) {
    return std::unexpected(std::move(*refused));
  }
  // The user's own home and trash folders, wherever they lie, by their names.
  if (std::optional<PathRule> refused = user_folder_rule(p, snapshot.folders)) {
    return std::unexpected(std::move(*refused));
  }
  // 12: a node of the size tree (files under the large-file size never are).
  const std::optional<disk::NodeFacts> node = disk::lookup_node(scan.tree, p);
  if (!node) return std::unexpected(rule(Kind::NotInScan));
  const std::string item(p);
  // 13: a listed volume's mount path.
  if (equals_any(snapshot.volume_paths, p)) return std::unexpected(rule(Kind::VolumeRoot));
  // 14, 15: the item itself, not following a final link.
  const Result<fs::FolderEntry> facts = platform.link_facts(item);
  if (!facts) {
    if (facts.error().code() == Errc::NotFound) return std::unexpected(rule(Kind::Missing));
    return std::unexpected(error_rule(facts.error().chain(), facts.error().failure_kind()));
  }
  if (facts->is_symlink) return std::unexpected(rule(Kind::Symlink));
  // 16: kind, a file's size and the identity still as the tree recorded them.
  const bool kind_differs = facts->is_dir ? node->is_file : !node->is_file;
  const bool size_differs = node->is_file && facts->size != node->file_size;
  // Where the file system hands out new inode numbers for the same item
  // (vfat, exFAT), the path and the kind are the identity.
  const bool identity_differs = node->inode != 0 && facts->file_index != 0 &&
                                node->inode != facts->file_index &&
                                platform.keeps_file_indexes(item);
  if (kind_differs || size_differs || identity_differs) {
    return std::unexpected(rule(Kind::Changed));
  }
  // 17, 18: the parent, which must not be reached through a link.
  const std::vector<std::string_view> parts = path::components(p);
  if (parts.size() < 2) return std::unexpected(rule(Kind::VolumeRoot));
  const std::string parent = path::join_components(std::span(parts).first(parts.size() - 1));
  // The root's own path may pass through links (resolved once for the
  // request); below it none may.
  const Result<std::string>& real_root = snapshot.real_root;
  const Result<std::string> canonical =
      real_root ? platform.canonicalize(parent) : Result<std::string>(real_root);
  if (!canonical) {
    if (canonical.error().code() == Errc::NotFound) return std::unexpected(rule(Kind::Missing));
    return std::unexpected(error_rule(canonical.error().chain(), canonical.error().failure_kind()));
  }
  const std::optional<std::string> expected = unaliased(parent, scan.root, *real_root);
  if (!expected || !path::equal(*canonical, *expected)) return std::unexpected(rule(Kind::Symlink));
  // The user's own folders by identity, whatever name reached them: the
  // item, and every folder from its parent up to "/".
  {
    std::vector<fs::FolderId> chain;
    const std::vector<std::string_view> below =
        path::strip_prefix(parent, scan.root).value_or(std::vector<std::string_view>{});
    for (std::size_t kept = below.size(); kept >= 1; --kept) {
      std::string folder = scan.root;
      for (std::string_view name : std::span(below).first(kept)) path::append(folder, name);
      if (const Result<fs::FolderEntry> above = platform.link_facts(folder)) {
        if (std::optional<fs::FolderId> id = identity_of(*above)) chain.push_back(*id);
      }
    }
    chain.insert(chain.end(), snapshot.above_root.begin(), snapshot.above_root.end());
    const std::string_view parent_name = parts.size() >= 2 ? parts[parts.size() - 2] : "";
    if (std::optional<PathRule> refused =
            identity_rule(snapshot, identity_of(*facts), chain, parts.back(), parent_name)) {
      return std::unexpected(std::move(*refused));
    }
  }
  // 19: an item on another device than its parent is a mount, or on the
  // same mount a btrfs subvolume of its own.
  const Result<fs::FolderEntry> parent_facts = platform.link_facts(parent);
  if (parent_facts && parent_facts->has_identity && facts->has_identity) {
    const bool other_mount = parent_facts->mount_id != 0 && facts->mount_id != 0 &&
                             parent_facts->mount_id != facts->mount_id;
    if (other_mount) return std::unexpected(rule(Kind::VolumeRoot));
    if (parent_facts->volume_serial != facts->volume_serial) {
      const bool same_mount = parent_facts->mount_id != 0 && facts->mount_id != 0;
      return std::unexpected(rule(same_mount ? Kind::Subvolume : Kind::VolumeRoot));
    }
  }
  const std::string real_item = unaliased(p, scan.root, *real_root).value_or(item);
  if (equals_any(snapshot.volume_paths, real_item) || equals_any(snapshot.mount_points, real_item)) {
    return std::unexpected(rule(Kind::VolumeRoot));
  }
  // A folder with a file system mounted inside it: the scan left that out,
  // and a move would take it along (and emptying the Trash delete it).
  if (facts->is_dir) {
    for (const std::string& point : snapshot.mount_points) {
      if (path::lies_inside(point, real_item) && !path::equal(point, real_item)) {
        return std::unexpected(rule(Kind::HoldsMount));
      }
    }
  }
  // No Trash of the item's own file system can take it by a rename.
  if (parent_facts) {
    if (std::optional<PathRule> refused = cross_device_rule(snapshot, *facts, *parent_facts)) {
      return std::unexpected(std::move(*refused));
    }
  }
  // A folder where the file system cannot rename without replacing: the
  // move refuses it with this same reason, so the check tells it first.
  if (facts->is_dir && !platform.renames_without_replacing(parent)) {
    return std::unexpected(
        PathRule{Kind::FolderMoveUnsafe, std::string(fs::kFolderNeedsRenameWithoutReplacing)});
  }
  // 20: a folder that a known application manages.
  if (std::optional<std::string> manager = fs::detect_steam_library(platform, p)) {
    return std::unexpected(managed_app_rule(std::move(*manager)));
  }
  return Allowed{*node, *facts, *real_root};
}

}  // namespace tessarine::trash
