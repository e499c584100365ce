#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/link_ledger.h"
#include "fs/platform.h"

// Which folders a walk does not enter because a file system, or a folder of
// this one (a bind mount), is mounted there: by the mount ids the system
// reports, and where it reports none, by the mount table.
namespace tessarine::disk {

// The mount table as the walk's fallback where the system reports no mount
// ids. A folder is a mount point when the table lists its own path (links
// resolved); the table is asked again whenever a folder lies on another
// device than its parent (a mount, or a btrfs subvolume, which is walked) or
// has the identity of a mounted folder below the walk's top (a bind mount of
// this file system shows the identity of the folder it shows, on the
// parent's device), and read again whenever the system says it changed (a
// mount made during the walk), so that a device number used again, or a
// bind mount on the parent's device, is never taken for a plain folder.
// Shared by the walking threads and their listing jobs; any thread may call
// it.
class MountTable {
 public:
  // `points`: the mount points read at the start (empty: none known, and
  // then none is read again); `real_top`: the walk's top, links resolved,
  // below which the identities of mounted folders are kept.
  MountTable(std::shared_ptr<fs::Platform> platform, std::vector<std::string> points,
             std::string real_top);
  // Whether the table was read at all.
  [[nodiscard]] bool known() const { return known_; }
  // Reads the table again when the system says it changed since it was
  // last read (or cannot say).
  void follow_changes();
  // Whether `identity` is that of a folder mounted below the top, as the
  // table was last read.
  [[nodiscard]] bool is_mounted_identity(const FileKey& identity);
  // Whether the table, read again now, lists the folder at `real_path`
  // (links resolved).
  [[nodiscard]] bool lists_now(std::string_view real_path);

 private:
  // Reads the table, and the identities of the folders mounted below the
  // top (kept as they were when it cannot be read). Require mutex_.
  void read();

  // Constant after construction.
  const std::shared_ptr<fs::Platform> platform_;
  const bool known_;
  const std::string real_top_;

  std::mutex mutex_;
  std::vector<std::string> points_;        // guarded by mutex_
  std::vector<FileKey> mounted_;           // guarded by mutex_
  std::unique_ptr<fs::MountTableWatch> watch_;  // guarded by mutex_; null: none
};

// What decides whether a folder entry is a mount point; the pointers are
// the walk's, alive for the call.
struct MountRule {
  // The walk's mount (0 where the system reports none).
  std::uint64_t top_mount = 0;
  // The fallback without mount ids; null where no mount table is known.
  MountTable* table = nullptr;
  // The walk's devices where neither is known (empty: no such test).
  const std::vector<std::uint64_t>* devices = nullptr;
};

// Whether the folder entry `e`, listed in the folder `parent` (null:
// unknown), is a mount point that the walk does not enter: by its mount id
// where the system reports one; otherwise by the mount table's entry for
// the folder itself (`real_path()` writes out its path, links resolved, or
// none), asked as MountTable says; where no table is known, by its device
// being none of the walk's.
template <class RealPath>
[[nodiscard]] bool is_mount_point(const MountRule& rule, const fs::FolderEntry& e,
                                  const FileKey* parent, RealPath&& real_path);

template <class RealPath>
bool is_mount_point(const MountRule& rule, const fs::FolderEntry& e, const FileKey* parent,
                    RealPath&& real_path) {
  if (e.mount_id != 0 && rule.top_mount != 0) return e.mount_id != rule.top_mount;
  if (!e.has_identity) return false;
  const bool other_device = parent == nullptr || e.volume_serial != parent->device;
  if (rule.table != nullptr && rule.table->known()) {
    if (!other_device && !rule.table->is_mounted_identity(FileKey{e.volume_serial, e.file_index})) {
      return false;
    }
    const std::optional<std::string> path = real_path();
    // A folder the table cannot be asked about is taken for a mount.
    return !path || rule.table->lists_now(*path);
  }
  if (!other_device || rule.devices == nullptr || rule.devices->empty()) return false;
  for (std::uint64_t device : *rule.devices) {
    if (device == e.volume_serial) return false;
  }
  return true;
}

}  // namespace tessarine::disk
