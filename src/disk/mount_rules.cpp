#include "disk/mount_rules.h"

#include <algorithm>
#include <utility>

#include "fs/path.h"

namespace tessarine::disk {

MountTable::MountTable(std::shared_ptr<fs::Platform> platform, std::vector<std::string> points,
                       std::string real_top)
    : platform_(std::move(platform)), known_(!points.empty()), real_top_(std::move(real_top)) {
  if (!known_) return;
  std::lock_guard lock(mutex_);
  // Watched before the identities are read, so that no change between the
  // two goes unseen.
  watch_ = platform_->watch_mount_table();
  points_ = std::move(points);
  read();
}

void MountTable::follow_changes() {
  if (!known_) return;
  std::lock_guard lock(mutex_);
  if (!watch_ || watch_->changed()) {
    if (std::vector<std::string> now = platform_->mounted_folders(); !now.empty()) {
      points_ = std::move(now);
    }
    read();
  }
}

bool MountTable::is_mounted_identity(const FileKey& identity) {
  std::lock_guard lock(mutex_);
  return std::find(mounted_.begin(), mounted_.end(), identity) != mounted_.end();
}

bool MountTable::lists_now(std::string_view real_path) {
  std::lock_guard lock(mutex_);
  if (std::vector<std::string> now = platform_->mounted_folders(); !now.empty()) {
    points_ = std::move(now);
    read();
  }
  return std::any_of(points_.begin(), points_.end(),
                     [&](const std::string& point) { return fs::path::equal(point, real_path); });
}

void MountTable::read() {
  std::vector<FileKey> mounted;
  for (const std::string& point : points_) {
    if (fs::path::equal(point, real_top_) || !fs::path::lies_inside(point, real_top_)) continue;
    // The folder mounted there (what a listing of its parent shows).
    if (Result<fs::FolderEntry> facts = platform_->link_facts(point); facts && facts->has_identity) {
      mounted.push_back(FileKey{facts->volume_serial, facts->file_index});
    }
  }
  mounted_ = std::move(mounted);
}

}  // namespace tessarine::disk
