/*
 * Keeps a copy of the system's mount points and, from it, a set of the identities of the folders
 * mounted below the top. Both sit behind one mutex, which is released while the identities are
 * looked up. A change marks the set stale; one thread then rebuilds it, looping until no further
 * change came in between.
 */
#include "disk/mount_rules.h"

#include <algorithm>
#include <utility>

#include "fs/path.h"

namespace tessarine::disk {

MountTable::MountTable(std::shared_ptr<fs::Platform> platform, std::vector<std::string> points,
                       std::string real_top)
    : platform_(std::move(platform)), known_(!points.empty()), real_top_(std::move(real_top)) {
  if (!known_) return;
  {
    std::lock_guard lock(mutex_);
    // Watched, then read again: no change after the points given goes
    // unseen.
    watch_ = platform_->watch_mount_table();
    std::vector<std::string> now = platform_->mounted_folders();
    // An empty second read counts as a failure, so the points given stand.
    points_ = std::move(now.empty() ? points : now);
  }
  read_identities();
}

bool MountTable::read_points() {
  if (watch_ && !watch_->changed()) return false;
  // Kept as they were when the table cannot be read.
  if (std::vector<std::string> now = platform_->mounted_folders(); !now.empty()) {
    points_ = std::move(now);
  }
  identities_stale_ = true;
  return true;
}

void MountTable::follow_changes() {
  if (!known_) return;
  {
    std::lock_guard lock(mutex_);
    // The table is read first in any case; identities another thread left stale are still taken up
    // here.
    if (!read_points() && !identities_stale_) return;
  }
  read_identities();
}

void MountTable::read_identities() {
  std::vector<std::string> points;
  {
    std::lock_guard lock(mutex_);
    if (reading_identities_ || !identities_stale_) return;
    reading_identities_ = true;
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Cleared under the same lock that copies the points, so a change during the lookups sets it
      // again and the loop goes round once more.
      identities_stale_ = false;
      points = points_;
    }
    std::unordered_set<FileKey, FileKeyHash> mounted;
    for (const std::string& point : points) {
      if (fs::path::equal(point, real_top_) || !fs::path::lies_inside(point, real_top_)) continue;
      // The folder mounted there (what a listing of its parent shows).
      if (Result<fs::FolderEntry> facts = platform_->link_facts(point);
          facts && facts->has_identity) {
        mounted.insert(FileKey{facts->volume_serial, facts->file_index});
      }
    }
    std::lock_guard lock(mutex_);
    mounted_ = std::move(mounted);
    // The table changed again meanwhile: read for its new points.
    if (!identities_stale_) {
      reading_identities_ = false;
      return;
    }
  }
}

bool MountTable::is_mounted_identity(const FileKey& identity) {
  std::lock_guard lock(mutex_);
  // While the set is unsettled the answer is yes, which sends the caller on to ask by path.
  return identities_stale_ || reading_identities_ || mounted_.contains(identity);
}

bool MountTable::lists_now(std::string_view real_path) {
  // Before the lock, since it takes the non-recursive mutex_ itself.
  follow_changes();
  std::lock_guard lock(mutex_);
  return std::any_of(points_.begin(), points_.end(),
                     [&](const std::string& point) { return fs::path::equal(point, real_path); });
}

}  // namespace tessarine::disk
