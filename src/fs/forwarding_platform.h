#pragma once

#include <memory>
#include <utility>

#include "fs/platform.h"

namespace tessarine::fs {

// A Platform that hands every operation to another one (the real platform by
// default). Derived platforms override only the operations they change: the
// administrator measurement, or in tests injected errors, gates and fake
// volume tables. The walk's own operations (open_folder, list_open_folder,
// lists_promptly) keep the base class's behaviour, so a derived platform that
// changes list_folder sees every listing of a walk, each through a reader
// under the deadline; a platform that keeps the real listing forwards them.
class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(std::shared_ptr<Platform> inner = make_platform())
      : inner_(std::move(inner)) {}

  std::optional<bool> drive_type(const std::string& path) override {
    return inner_->drive_type(path);
  }
  Result<CappedListing> list_folder_capped(const std::string& path,
                                               std::size_t limit) override {
    return inner_->list_folder_capped(path, limit);
  }
  std::optional<UnixSeconds> last_opened(const std::string& path) override {
    return inner_->last_opened(path);
  }
  Result<FolderEntry> path_facts(const std::string& path) override {
    return inner_->path_facts(path);
  }
  Result<std::vector<FolderEntry>> list_folder(const std::string& path) override {
    return inner_->list_folder(path);
  }
  ActionResult open_item(const std::string& path_or_url) override {
    return inner_->open_item(path_or_url);
  }
  ActionResult open_notification_settings() override {
    return inner_->open_notification_settings();
  }
  Result<std::vector<Measured>> measure_as_admin(
      const std::vector<AdminRequest>& folders) override {
    return inner_->measure_as_admin(folders);
  }
  std::vector<Volume> volumes() override { return inner_->volumes(); }
  std::optional<VolumeStorage> volume_storage(const std::string& path) override {
    return inner_->volume_storage(path);
  }
  Result<FolderEntry> link_facts(const std::string& path) override {
    return inner_->link_facts(path);
  }
  Result<std::string> canonicalize(const std::string& path) override {
    return inner_->canonicalize(path);
  }
  std::vector<Mount> mounts() override { return inner_->mounts(); }
  std::vector<std::string> mounted_folders() override { return inner_->mounted_folders(); }
  std::vector<std::string> volume_paths() override { return inner_->volume_paths(); }
  std::unique_ptr<MountTableWatch> watch_mount_table() override {
    return inner_->watch_mount_table();
  }
  std::uint64_t open_file_limit() override { return inner_->open_file_limit(); }
  std::uint64_t open_descriptors() override { return inner_->open_descriptors(); }
  bool keeps_file_indexes(const std::string& path) override {
    return inner_->keeps_file_indexes(path);
  }
  bool reports_link_counts() override { return inner_->reports_link_counts(); }
  bool renames_without_replacing(const std::string& folder) override {
    return inner_->renames_without_replacing(folder);
  }
  std::optional<std::uint64_t> mounted_volume_used_bytes(const std::string& mount_path) override {
    return inner_->mounted_volume_used_bytes(mount_path);
  }
  std::vector<std::string> firmlinks() override { return inner_->firmlinks(); }
  std::optional<std::string> app_path_for_bundle(const std::string& bundle_id) override {
    return inner_->app_path_for_bundle(bundle_id);
  }
  ActionResult move_to_recycle_bin(const std::string& path) override {
    return inner_->move_to_recycle_bin(path);
  }
  TrashMove move_checked_to_trash(const TrashTarget& target) override {
    return inner_->move_checked_to_trash(target);
  }
  std::vector<std::string> trash_folders(const std::string& path) override {
    return inner_->trash_folders(path);
  }
  std::vector<std::string> program_folders() override { return inner_->program_folders(); }
  std::vector<MountPoint> mount_points() override { return inner_->mount_points(); }
  // Forwarded whatever this platform opens: the inner platform reads a
  // folder it did not open itself by its path.
  Result<FolderEntry> folder_facts(const OpenFolder& folder) override {
    return inner_->folder_facts(folder);
  }
  Result<FolderEntry> fresh_folder_facts(const OpenFolder& folder) override {
    return inner_->fresh_folder_facts(folder);
  }
  Result<FolderEntry> entry_facts(const OpenFolder& parent, std::string_view name) override {
    return inner_->entry_facts(parent, name);
  }

 protected:
  Platform& inner() { return *inner_; }

 private:
  std::shared_ptr<Platform> inner_;
};

}  // namespace tessarine::fs
