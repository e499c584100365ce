#include "fs/platform.h"

#include <cstdlib>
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
      lists.push_back(std::move(list.back().children));
    } else {
      list.pop_back();
    }
  }
}

Result<std::shared_ptr<OpenFolder>> Platform::open_folder(const OpenFolder*,
                                                         const std::string& path,
                                                         std::string_view, const FolderEntry*) {
  return std::make_shared<OpenFolder>(path);
}

Result<FolderListing> Platform::list_open_folder(const OpenFolder& folder) {
  Result<std::vector<FolderEntry>> entries = list_folder(folder.path);
  if (!entries) return fail(std::move(entries.error()));
  return FolderListing{std::move(*entries), {}};
}

bool Platform::lists_promptly(const std::string&) { return false; }

std::vector<MountPoint> Platform::mount_points() { return {}; }

ActionResult Platform::open_notification_settings() {
  return open_item(kNotificationSettingsAddress);
}

std::vector<std::string> Platform::trash_folders(const std::string&) {
  const std::optional<std::string> home = home_folder();
  if (!home) return {};
  return {path::join(*home, ".Trash")};
}

std::optional<std::string> home_folder() {
  for (const char* variable : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && path::is_absolute(value)) return std::string(value);
  }
  return std::nullopt;
}

std::atomic<std::uint64_t>& standard_listings() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

}  // namespace tessarine::fs
