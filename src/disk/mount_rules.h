#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "disk/link_ledger.h"
#include "fs/platform.h"

// Which folders a walk does not enter because a file system, or a folder of
// this one (a bind mount), is mounted there: by the mount ids the system
// reports, and where it reports none, by the mount table.
namespace tessarine::disk {

// The mount table as the walk's fallback where the system reports no mount
// ids. A folder is a mount point when the table lists its own path (links
// resolved); the table is asked whenever a folder lies on another device
// than its parent (a mount, or a btrfs subvolume, which is walked) or has
// the identity of a mounted folder below the walk's top (a bind mount of
// this file system shows the identity of the folder it shows, on the
// parent's device), so that a device number used again, or a bind mount on
// the parent's device, is never taken for a plain folder.
//
// The table is read once per change the system tells of (a mount made
// during the walk), by the thread that asks first after it; where the
// system cannot tell, at each ask. Reading it touches no mounted file
// system. The identities of the folders mounted below the top are then
// looked up, one metadata read per mount point, outside any lock, by one
// thread while the others go on: until it has them all, every folder on the
// parent's device is asked about by its path, so a mount point on a server
// that no longer answers holds up that one thread and no other. Between
// changes a question costs a lookup, no system call. Shared by the walking
// threads and their listing jobs; any thread may call it.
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
  // last read (or cannot say), and then the identities of the folders
  // mounted below the top (unless another thread is reading them).
  void follow_changes();
  // Whether `identity` may be that of a folder mounted below the top: it is
  // one as the table was last read, or those identities are being read
  // again.
  [[nodiscard]] bool is_mounted_identity(const FileKey& identity);
  // Whether the table, followed to its last change (follow_changes), lists
  // the folder at `real_path` (links resolved).
  [[nodiscard]] bool lists_now(std::string_view real_path);

 private:
  // Reads the table into points_ when it changed (or the watch cannot
  // tell); whether it did. Require mutex_.
  bool read_points();
  // Reads the identities of the mounted folders below the top while they
  // are stale and no other thread reads them, holding no lock meanwhile.
  void read_identities();

  // Constant after construction.
  const std::shared_ptr<fs::Platform> platform_;
  const bool known_;
  const std::string real_top_;

  std::mutex mutex_;
  std::vector<std::string> points_;             // guarded by mutex_
  std::unique_ptr<fs::MountTableWatch> watch_;  // guarded by mutex_; null: none
  // The identities of the folders mounted below the top, as read for
  // `points_` unless `identities_stale_`.
  std::unordered_set<FileKey, FileKeyHash> mounted_;  // guarded by mutex_
  bool identities_stale_ = true;                      // guarded by mutex_
  bool reading_identities_ = false;                   // guarded by mutex_
};

// What decides whether a folder entry is a mount point; the pointers are
// the walk's (or those of a job's own copies), alive for the call.
struct MountRule {
  // The walk's mount (0 where the system reports none).
  std::uint64_t top_mount = 0;
  // The fallback without mount ids; null where no mount table is known.
  MountTable* table = nullptr;
  // The walk's devices where neither is known (empty: no such test).
  const std::vector<std::uint64_t>* devices = nullptr;

  // Has the mount table follow its changes (MountTable::follow_changes)
  // where the rule asks it, the system reporting no mount ids: once for a
  // folder read, or for a round of reads, before its entries are asked
  // about.
  void follow_changes() const {
    if (table != nullptr && top_mount == 0) table->follow_changes();
  }
};

// Whether the folder entry `e`, listed in the folder `parent` (null:
// unknown), is a mount point that the walk does not enter: by its mount id
// where the system reports one; otherwise by the mount table's entry for
// the folder itself (`real_path()` writes out its path, links resolved, or
// none), asked as MountTable says; where no table is known, by its device
// being none of the walk's.
template <class RealPath>
[[nodiscard, gnu::always_inline]] inline bool is_mount_point(const MountRule& rule,
                                                             const fs::FolderEntry& e,
                                                             const FileKey* parent,
                                                             RealPath&& real_path);

// is_mount_point where the entry's mount does not tell: out of line, so that
// the test by mount ids, made for every folder entry, is inlined alone.
template <class RealPath>
[[gnu::noinline]] bool is_mount_point_by_device(const MountRule& rule, const fs::FolderEntry& e,
                                                const FileKey* parent, RealPath&& real_path);

template <class RealPath>
bool is_mount_point(const MountRule& rule, const fs::FolderEntry& e, const FileKey* parent,
                    RealPath&& real_path) {
  if (e.mount_id != 0 && rule.top_mount != 0) return e.mount_id != rule.top_mount;
  return is_mount_point_by_device(rule, e, parent, std::forward<RealPath>(real_path));
}

template <class RealPath>
bool is_mount_point_by_device(const MountRule& rule, const fs::FolderEntry& e,
                              const FileKey* parent, RealPath&& real_path) {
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
