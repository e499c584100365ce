#include "fs/platform.h"

namespace tessarine::fs {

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

std::vector<std::string> Platform::mount_points() { return {}; }

ActionResult Platform::open_notification_settings() {
  return open_item(kNotificationSettingsAddress);
}

std::atomic<std::uint64_t>& standard_listings() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

}  // namespace tessarine::fs
