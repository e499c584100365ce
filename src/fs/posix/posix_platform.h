#pragma once

#include <cstdint>
#include <optional>

#include "fs/platform.h"

namespace tessarine::fs {

// The Linux platform. Listings read the folder with getdents64 and each entry's
// facts with fstatat relative to the folder's descriptor, never following a
// link. Every entry carries its identity (device, inode, link count), folders
// included, so that a walk can tell when it would leave its file system. Sizes
// are the bytes an entry occupies: its length, or its allocated blocks when
// fewer (sparse files), for folders as for files. Folders are opened
// relative to their parent's descriptor (open_folder), so no path longer
// than PATH_MAX is ever resolved whole and no link swapped in for a folder is
// followed.
//
// Holds no state; every operation may run on many threads at once. Errors are
// the operating system's own (errno_error), without added context, so that
// callers can show "<system message> (os error N)" as it is. A path that
// holds a NUL byte names no file: the operations on paths fail with "file name
// contained an unexpected NUL byte" (code InvalidArgument) rather than act on
// the text before the NUL.
class PosixPlatform final : public Platform {
 public:
  struct Options {
    // False: a walk's root path is opened without following a link in any
    // of its components (ELOOP where one stands), as the elevated
    // measurement needs.
    bool root_follows_links = true;
    // False: entries carry no mount id, as on kernels before 5.8, whose
    // statx does not report one (tests of the walk's fallback use it).
    bool mount_ids = true;
  };
  PosixPlatform() = default;
  explicit PosixPlatform(Options options) : options_(options) {}

  std::optional<bool> drive_type(const std::string& path) override;
  // Up to `limit` entries with their link facts (an entry whose facts cannot
  // be read carries its error); a failure to open or read the folder fails the
  // whole call. Does not count as a standard listing.
  Result<CappedListing> list_folder_capped(const std::string& path, std::size_t limit) override;
  std::optional<UnixSeconds> last_opened(const std::string& path) override;
  Result<FolderEntry> path_facts(const std::string& path) override;
  // Fails only when the folder cannot be opened. An entry whose facts cannot
  // be read (it vanished, or the system refused) is logged as a warning
  // "error reading entry: <error>" with the field `dir` and left out; a read
  // of the folder that fails part-way is logged the same way and ends the
  // listing with the entries read so far. Adds 1 to standard_listings() for
  // each folder opened.
  Result<std::vector<FolderEntry>> list_folder(const std::string& path) override;
  // With `parent`: openat(parent, name, O_DIRECTORY | O_NOFOLLOW | O_NOCTTY);
  // a link (ELOOP) or a non-folder (ENOTDIR) in its place fails with
  // kFolderChanged, and so does another folder than `expected` (device and
  // inode of the descriptor, by statx), or kFolderMountedOn one on another
  // mount than `expected`'s; the open folder keeps no path. Without: the
  // path, following links, opened piece by piece when it is longer than
  // PATH_MAX.
  Result<std::shared_ptr<OpenFolder>> open_folder(const OpenFolder* parent, std::string_view name,
                                                  const FolderEntry* expected) override;
  // By the file system's type (fstatfs): ext2/3/4, XFS, btrfs, tmpfs, F2FS.
  bool first_read_tells_identity(const OpenFolder& folder) override;
  // By the file system's type (fstatfs): subfolders counted on ext2/3/4,
  // XFS, tmpfs and F2FS; as reported on FUSE; uncounted elsewhere (btrfs).
  FolderLinks folder_links(const OpenFolder& folder) override;
  // openat as open_folder, without a statx: the first read_open_folder
  // checks the folder by its "." and ".." (their d_ino), and the mount and
  // device of its first entry, or else by the statx open_folder makes.
  // open_folder where `parent` is not this platform's, `expected` has no
  // identity, stamp or size, or lies on another device than `parent` (a
  // btrfs subvolume).
  Result<std::shared_ptr<OpenFolder>> open_folder_to_read(const OpenFolder& parent,
                                                          std::string_view name,
                                                          const FolderEntry& expected) override;
  // The statx of the open folder's descriptor, read when it was opened; for
  // a folder opened by open_folder_to_read, the facts expected of it.
  Result<FolderEntry> folder_facts(const OpenFolder& folder) override;
  Result<FolderEntry> fresh_folder_facts(const OpenFolder& folder) override;
  // The stamp of those facts, without a copy of them.
  std::uint64_t folder_stamp(const OpenFolder& folder) override;
  // statx (fstatat without it) of `name` relative to the folder's
  // descriptor, not following a link, not triggering an automount.
  Result<FolderEntry> entry_facts(const OpenFolder& parent, std::string_view name) override;
  Result<void> read_entry_facts(const OpenFolder& parent, std::string_view name,
                                FolderEntry& facts) override;
  // The name's own text handed to statx, without a copy.
  Result<void> read_entry_facts(const OpenFolder& parent, const std::string& name,
                                FolderEntry& facts) override;
  // getdents64 on the folder's descriptor, statx relative to it for each
  // entry (not following a link, not triggering an automount; fstatat where
  // the kernel has no statx), each handed to `sink` as it is read, with its
  // mount id where the kernel reports one. An entry whose facts cannot be
  // read is an entry error, except a folder (by the read's d_type) that
  // vanished between the read and its facts (renamed or removed meanwhile):
  // it is an entry with the inode the read gave, on this folder's device, no
  // size and link count 0 (not read), so that a walk looks for it again
  // rather than lose it. On a user-space file system (FUSE) a file of more
  // than one link is asked of the daemon anew (statx with
  // AT_STATX_FORCE_SYNC) rather than read from the attributes the kernel
  // keeps of that name. A read of the folder that fails part-way ends the
  // entries with read_failed. Adds 1 to standard_listings().
  Result<void> read_open_folder(const OpenFolder& folder, EntrySink& sink) override;
  // read_open_folder's entries collected; a read that fails part-way is
  // logged as for list_folder.
  Result<FolderListing> list_open_folder(const OpenFolder& folder) override;
  // posix::lists_promptly: true on the file systems of local disks and
  // memory, unless their disk is removable, on USB or an SD card.
  bool lists_promptly(const std::string& path) override;
  ActionResult open_item(const std::string& path_or_url) override;
  Result<std::vector<Measured>> measure_as_admin(const std::vector<AdminRequest>& folders) override;
  std::vector<Volume> volumes() override;
  std::optional<VolumeStorage> volume_storage(const std::string& path) override;
  Result<FolderEntry> link_facts(const std::string& path) override;
  Result<std::string> canonicalize(const std::string& path) override;
  std::vector<Mount> mounts() override;
  // posix::mounted_folders of /proc/self/mountinfo.
  std::vector<std::string> mounted_folders() override;
  // posix::volume_paths of /proc/self/mountinfo.
  std::vector<std::string> volume_paths() override;
  // poll(2) on /proc/self/mountinfo, which reports a change of the mount
  // table as POLLPRI once to each open file.
  std::unique_ptr<MountTableWatch> watch_mount_table() override;
  std::optional<std::uint64_t> mounted_volume_used_bytes(const std::string& mount_path) override;
  std::vector<std::string> firmlinks() override;
  std::optional<std::string> app_path_for_bundle(const std::string& bundle_id) override;
  ActionResult move_to_recycle_bin(const std::string& path) override;
  // posix::move_checked_to_trash: on descriptors, from the real root down.
  TrashMove move_checked_to_trash(const TrashTarget& target) override;
  // The freedesktop Trash folders (posix::trash_folders).
  std::vector<std::string> trash_folders(const std::string& path) override;
  // posix::renames_without_replacing.
  bool renames_without_replacing(const std::string& folder) override;
  // kProgramIdentifier in $XDG_CONFIG_HOME, $XDG_DATA_HOME and
  // $XDG_CACHE_HOME (~/.config, ~/.local/share and ~/.cache where unset or
  // not absolute); none without a home folder for those unset.
  std::vector<std::string> program_folders() override;
  // The desktop's notification settings panel (GNOME, KDE Plasma or Xfce),
  // when one is installed.
  ActionResult open_notification_settings() override;
  // posix::mount_points of /proc/self/mountinfo.
  std::vector<MountPoint> mount_points() override;
  // The soft RLIMIT_NOFILE.
  std::uint64_t open_file_limit() override;
  // The entries of /proc/self/fd, less the one that reads them.
  std::uint64_t open_descriptors() override;
  // posix::keeps_inode_numbers.
  bool keeps_file_indexes(const std::string& path) override;

 private:
  const Options options_;
};

// Raises this process's soft limit of open descriptors to its hard limit, as
// programs that open many files do: the default soft limit (often 1,024) is
// a guard for old programs that pass descriptors to select(), which this
// program never does. Call once at start-up, before other threads start.
// Failure leaves the limit as it was and is logged. Answers the hard limit
// (the most descriptors this process may ever have open), or nothing when
// it cannot be read or is unlimited.
std::optional<std::uint64_t> raise_open_file_limit();

}  // namespace tessarine::fs
