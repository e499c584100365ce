/*
 * Gives the fallback behaviour of a platform that knows folders by path alone: opening a folder
 * only records a path, and later calls hand that path to path_facts, link_facts or list_folder,
 * which the concrete platform supplies. Richer calls rest on simpler ones, read_open_folder on
 * list_open_folder and that on list_folder, so overriding a lower one changes those above it.
 * Questions the base cannot answer get a fixed value, such as 0, false, empty or null.
 */
#include "fs/platform.h"

#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "fs/path.h"

namespace tessarine::fs {

AdminTree::~AdminTree() {
  // Depth first with the child lists on a heap stack: a node is destroyed
  // only once its children are gone, so no destructor below this one has
  // anything left to free.
  if (children.empty()) return;
  std::vector<std::vector<AdminTree>> lists;
  lists.push_back(std::move(children));
  while (!lists.empty()) {
    std::vector<AdminTree>& list = lists.back();
    if (list.empty()) {
      lists.pop_back();
    } else if (!list.back().children.empty()) {
      // Taking the children leaves the node childless, so a later pass drops it through the branch
      // below. For a chain B over C the lists grow to [B], [C]; C goes, its empty list is popped,
      // then B goes. This push may relocate the lists, so `list` is dangling afterwards and is
      // fetched anew on each pass.
      lists.push_back(std::move(list.back().children));
    } else {
      list.pop_back();
    }
  }
}

Result<std::shared_ptr<OpenFolder>> Platform::open_folder(const OpenFolder* parent,
                                                         std::string_view name,
                                                         const FolderEntry*) {
  // Nothing is looked up here, so a missing folder still opens; the failure shows when its facts
  // or entries are read.
  if (parent == nullptr) return std::make_shared<OpenFolder>(std::string(name));
  if (name == ".") return std::make_shared<OpenFolder>(parent->path);
  if (name == "..") {
    // The folder that holds `parent`, by its path.
    const std::vector<std::string_view> parts = path::components(parent->path);
    // Dropping the last of fewer than two components would leave no path to open. With three, the
    // first two are joined.
    if (parts.size() < 2) return fail(std::string(kFolderChanged), Errc::NotFound);
    return std::make_shared<OpenFolder>(
        path::join_components(std::span(parts).first(parts.size() - 1)));
  }
  return std::make_shared<OpenFolder>(path::join(parent->path, name));
}

Result<FolderEntry> Platform::folder_facts(const OpenFolder& folder) {
  return path_facts(folder.path);
}

Result<FolderEntry> Platform::fresh_folder_facts(const OpenFolder& folder) {
  return folder_facts(folder);
}

std::uint64_t Platform::folder_stamp(const OpenFolder& folder) {
  const Result<FolderEntry> facts = folder_facts(folder);
  // A stamp of 0 can mean failed facts as well as an unknown stamp, so two zeros do not show that
  // a folder is unchanged.
  return facts ? facts->change_stamp : 0;
}

Result<FolderEntry> Platform::entry_facts(const OpenFolder& parent, std::string_view name) {
  return link_facts(path::join(parent.path, name));
}

Result<void> Platform::read_entry_facts(const OpenFolder& parent, std::string_view name,
                                        FolderEntry& facts) {
  Result<FolderEntry> now = entry_facts(parent, name);
  if (!now) return fail(std::move(now.error()));
  // The assignment below replaces the whole record, name included, so the caller's name is set
  // aside first. `name` may view facts.name, since it is not used after entry_facts returns.
  std::string kept = std::move(facts.name);
  facts = std::move(*now);
  facts.name = std::move(kept);
  return {};
}

Result<void> Platform::read_entry_facts(const OpenFolder& parent, const std::string& name,
                                        FolderEntry& facts) {
  // The explicit string_view selects the other overload; passing `name` as it is would call this
  // one again without end.
  return read_entry_facts(parent, std::string_view(name), facts);
}

bool Platform::first_read_tells_identity(const OpenFolder&) { return false; }

FolderLinks Platform::folder_links(const OpenFolder&) { return FolderLinks::Uncounted; }

Result<std::shared_ptr<OpenFolder>> Platform::open_folder_to_read(const OpenFolder& parent,
                                                                  std::string_view name,
                                                                  const FolderEntry& expected) {
  return open_folder(&parent, name, &expected);
}

Result<FolderListing> Platform::list_open_folder(const OpenFolder& folder) {
  Result<std::vector<FolderEntry>> entries = list_folder(folder.path);
  if (!entries) return fail(std::move(entries.error()));
  return FolderListing{std::move(*entries), {}};
}

Result<void> Platform::read_open_folder(const OpenFolder& folder, EntrySink& sink) {
  Result<FolderListing> listing = list_open_folder(folder);
  if (!listing) return fail(std::move(listing.error()));
  // The listing is complete before the sink sees anything, so a folder that cannot be read is
  // reported by the return value alone. Failed entries follow all the good ones.
  for (const FolderEntry& entry : listing->entries) sink.entry(entry, entry.name);
  for (EntryError& e : listing->errors) sink.entry_error(e.name, std::move(e.error));
  return {};
}

bool Platform::lists_promptly(const std::string&) { return false; }

std::vector<MountPoint> Platform::mount_points() { return {}; }

std::vector<std::string> Platform::mounted_folders() { return {}; }

std::unique_ptr<MountTableWatch> Platform::watch_mount_table() { return nullptr; }

std::uint64_t Platform::open_file_limit() { return 0; }

std::uint64_t Platform::open_descriptors() { return 0; }

bool Platform::keeps_file_indexes(const std::string&) { return true; }

bool Platform::reports_link_counts() { return true; }

// Code Other does not single out this shortage, so the message text is what identifies it and must
// match exactly.
bool is_descriptor_shortage(const Error& error) { return error.message() == kNoDescriptorLeft; }

ActionResult Platform::open_notification_settings() {
  return open_item(kNotificationSettingsAddress);
}

bool Platform::renames_without_replacing(const std::string&) { return true; }

std::vector<std::string> Platform::trash_folders(const std::string&) {
  const std::optional<std::string> home = home_folder();
  if (!home) return {};
  return {path::join(*home, ".Trash")};
}

std::vector<std::string> Platform::program_folders() { return {}; }

std::vector<std::string> Platform::volume_paths() {
  std::vector<std::string> paths;
  for (Volume& volume : volumes()) paths.push_back(std::move(volume.path));
  return paths;
}

TrashMove Platform::move_checked_to_trash(const TrashTarget& target) {
  using Kind = TrashRefusal::Kind;
  const Result<FolderEntry> now = link_facts(target.path);
  if (!now) {
    if (now.error().code() == Errc::NotFound) return std::unexpected(TrashRefusal{Kind::Missing, {}});
    return std::unexpected(TrashRefusal{Kind::Failed, now.error().chain(), now.error().failure_kind()});
  }
  // Tested before the kind, because a link is never is_dir: a folder replaced by a link would
  // otherwise be refused as Changed.
  if (now->is_symlink) return std::unexpected(TrashRefusal{Kind::Symlink, {}});
  const std::uint64_t inode = target.inodes.empty() ? 0 : target.inodes.back();
  // An index of 0 on either side is unknown and matches anything, leaving only the kind to
  // compare. Recorded 42 against 57 now is Changed; 42 against 0 passes.
  if (now->is_dir != target.is_dir || (inode != 0 && now->file_index != 0 && now->file_index != inode)) {
    return std::unexpected(TrashRefusal{Kind::Changed, {}});
  }
  if (ActionResult moved = move_to_recycle_bin(target.path); !moved) {
    return std::unexpected(TrashRefusal{Kind::Failed, std::move(moved.error())});
  }
  // The size comes from the facts read before the move, as the item has left its path by now.
  return now->is_dir ? now->size : 0;
}

std::atomic<std::uint64_t>& standard_listings() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

}  // namespace tessarine::fs
