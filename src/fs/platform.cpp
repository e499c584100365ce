#include "fs/platform.h"

#include "fs/path.h"

namespace tessarine::fs {

Result<std::shared_ptr<OpenFolder>> Platform::open_folder(const OpenFolder* parent,
                                                         std::string_view name,
                                                         const FolderEntry*) {
  return std::make_shared<OpenFolder>(parent != nullptr ? path::join(parent->path, name)
                                                        : std::string(name));
}

Result<FolderListing> Platform::list_open_folder(const OpenFolder& folder) {
  Result<std::vector<FolderEntry>> entries = list_folder(folder.path);
  if (!entries) return fail(std::move(entries.error()));
  return FolderListing{std::move(*entries), {}};
}

Result<void> Platform::read_open_folder(const OpenFolder& folder, EntrySink& sink) {
  Result<FolderListing> listing = list_open_folder(folder);
  if (!listing) return fail(std::move(listing.error()));
  for (const FolderEntry& entry : listing->entries) sink.entry(entry, entry.name);
  for (EntryError& e : listing->errors) sink.entry_error(e.name, std::move(e.error));
  return {};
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
