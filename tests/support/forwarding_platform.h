#pragma once

#include <memory>
#include <utility>

#include "fs/platform.h"

namespace tessarine::testing {

// A Platform that hands every operation to another one (the real platform by
// default). Tests derive from it and override only the operations they change:
// inject errors, hold a call at a gate, or answer from a fake volume table.
class ForwardingPlatform : public fs::Platform {
 public:
  explicit ForwardingPlatform(std::shared_ptr<fs::Platform> inner = fs::make_platform())
      : inner_(std::move(inner)) {}

  std::optional<bool> drive_type(const std::string& path) override {
    return inner_->drive_type(path);
  }
  Result<fs::CappedListing> list_folder_capped(const std::string& path,
                                               std::size_t limit) override {
    return inner_->list_folder_capped(path, limit);
  }
  std::optional<fs::UnixSeconds> last_opened(const std::string& path) override {
    return inner_->last_opened(path);
  }
  Result<fs::FolderEntry> path_facts(const std::string& path) override {
    return inner_->path_facts(path);
  }
  Result<std::vector<fs::FolderEntry>> list_folder(const std::string& path) override {
    return inner_->list_folder(path);
  }
  fs::ActionResult open_item(const std::string& path_or_url) override {
    return inner_->open_item(path_or_url);
  }
  fs::ActionResult open_notification_settings() override {
    return inner_->open_notification_settings();
  }
  Result<std::vector<fs::Measured>> measure_as_admin(
      const std::vector<std::string>& paths) override {
    return inner_->measure_as_admin(paths);
  }
  std::vector<fs::Volume> volumes() override { return inner_->volumes(); }
  std::optional<fs::VolumeStorage> volume_storage(const std::string& path) override {
    return inner_->volume_storage(path);
  }
  Result<fs::FolderEntry> link_facts(const std::string& path) override {
    return inner_->link_facts(path);
  }
  Result<std::string> canonicalize(const std::string& path) override {
    return inner_->canonicalize(path);
  }
  std::vector<fs::Mount> mounts() override { return inner_->mounts(); }
  std::optional<std::uint64_t> mounted_volume_used_bytes(const std::string& mount_path) override {
    return inner_->mounted_volume_used_bytes(mount_path);
  }
  std::vector<std::string> firmlinks() override { return inner_->firmlinks(); }
  std::optional<std::string> app_path_for_bundle(const std::string& bundle_id) override {
    return inner_->app_path_for_bundle(bundle_id);
  }
  fs::ActionResult move_to_recycle_bin(const std::string& path) override {
    return inner_->move_to_recycle_bin(path);
  }

 protected:
  fs::Platform& inner() { return *inner_; }

 private:
  std::shared_ptr<fs::Platform> inner_;
};

}  // namespace tessarine::testing
