#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/disks.h"
#include "fs/platform.h"

// Linux volume facts: the mounted volumes with their space, whether a path
// lies on a network volume, and the disk information service. Sources:
// /proc/self/mountinfo, statvfs, /sys/dev/block (SSD/HDD, removable) and
// udev's /dev/disk/by-label (labels, matched to a mount by the canonical path
// of its source device). Every function may be called from any
// thread; none keeps state between calls. A call may block for as long as a
// network volume takes to answer statvfs.
namespace tessarine::fs::posix {

// One line of mountinfo, decoded (octal escapes such as \040 resolved).
struct MountInfo {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string root;  // folder of the file system mounted here; "/" unless a bind mount
  std::string mount_point;
  std::string fs_type;  // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;   // "/dev/sda1", "server:/export", ...
};

// Where the system describes its mounts and block devices. Tests point these
// at files and folders of their own.
struct SystemFiles {
  std::string mountinfo = "/proc/self/mountinfo";
  std::string sys_dev_block = "/sys/dev/block";
  std::string disk_by_label = "/dev/disk/by-label";
  std::string udev_data = "/run/udev/data";  // b<major>:<minor>, lines "E:ID_FS_TYPE=..."
};

// Lines that cannot be parsed are skipped, and so are lines the kernel never
// writes: a NUL byte in a field, or an escape other than \001 to \377 (a
// lone backslash, \000, or a value beyond a byte such as \777).
[[nodiscard]] std::vector<MountInfo> parse_mountinfo(std::string_view text);

// The mounts that are volumes: the root file system, real block devices (a
// node under sys_dev_block) and network file systems; squashfs images are
// left out.
// A mount point mounted over again keeps only its last mount; a device
// mounted in several places keeps the mount that shows most of it (the
// shortest mounted root, so a whole device beats a bind mount of one of its
// folders or files), then the one with the fewest components, then the first
// of equals, as df shows it. Mount order is kept.
[[nodiscard]] std::vector<MountInfo> volume_mounts(const std::vector<MountInfo>& all,
                                                   const SystemFiles& files = {});

struct BlockFacts {
  DriveKind kind = DriveKind::Unknown;
  bool removable = false;
  // The disk may go away or stall as removable media do: it is removable, or
  // attached through USB, or an SD card.
  bool detachable = false;
};

// Kind and removability of the block device major:minor from
// sys_dev_block/M:m: a partition is judged by its disk's queue/rotational (1
// rotating, 0 solid-state) and removable; detachable also when the device's
// folder lies below a USB bus's (a component "usb<N>") or it is an MMC card
// whose device/type is "SD". Unknown and false when unreadable.
[[nodiscard]] BlockFacts block_device_facts(const std::string& sys_dev_block, std::uint32_t major,
                                            std::uint32_t minor);

// The volumes in mount order: name, mount path and space (statvfs, in units
// of f_frsize: total = used (f_blocks - f_bfree) + free, free = f_bavail, as
// df counts them, so the blocks reserved for root are left out of both and
// total - free is the space in use; both absent when statvfs fails). The name is the label, else the mount point's last component,
// followed by the path in parentheses; the bare path when both are empty
// (the root: "/").
[[nodiscard]] std::vector<Volume> list_volumes(const SystemFiles& files = {});

// Sorts for the drive list: "/" (or a drive root "C:\") first, the others by
// name in lower case (Unicode lower-casing), compared as bytes, ascending.
void sort_volumes(std::vector<Volume>& volumes);

// list_volumes, sorted.
[[nodiscard]] std::vector<Volume> volumes(const SystemFiles& files = {});

// The storage of the volume whose mount path equals `path` (component-wise);
// none for a folder below a mount point, and for a volume whose space is
// unknown, zero or inconsistent.
[[nodiscard]] std::optional<VolumeStorage> volume_storage(const std::string& path,
                                                          const SystemFiles& files = {});

// Whether `path` lies on a network file system (by the file-system table):
// judged by the mount with the longest mount path that contains it. None for a
// relative path or when the mounts cannot be read.
[[nodiscard]] std::optional<bool> drive_type_of(const std::string& path,
                                                const SystemFiles& files = {});

// Whether folders at `path` list promptly, so that a walk may list them on
// its own thread without a deadline: its file system is one of local disks
// or memory (ext2/3/4, xfs, btrfs, f2fs, FAT, exFAT, NTFS, HFS+, ZFS,
// bcachefs, tmpfs, ramfs, overlay, by statfs), on a block device that is not
// detachable (block_device_facts; a file system without one, as tmpfs, is
// not). False for anything else, and when statfs or stat fails.
[[nodiscard]] bool lists_promptly(const std::string& path, const SystemFiles& files = {});

// Whether the file system holding `path` keeps a file's inode number for as
// long as the file exists. False for FAT (msdos, vfat) and exFAT, kernel or
// FUSE drivers alike (is_fat_mount): they number inodes as files are looked
// up, and give a folder a new number once the kernel has forgotten it. True
// otherwise, and when the file system cannot be told.
[[nodiscard]] bool keeps_inode_numbers(const std::string& path, const SystemFiles& files = {});

// Whether a FUSE mount is a FAT or exFAT driver's, by whole names only (a
// server called "fathost" names no FAT): its type's subtype ("fuse.exfat",
// "fuse.fusefat"), or its source where the driver names itself there
// ("fusefat", "exfat-fuse"), or for a "fuseblk" mount on a block device the
// file system udev found on that device (ID_FS_TYPE "vfat" or "exfat").
[[nodiscard]] bool is_fat_mount(const MountInfo& mount, const SystemFiles& files = {});

// Every mount point of the mount table, in its order (a point mounted over
// again appears once per mount); empty when it cannot be read.
[[nodiscard]] std::vector<std::string> mounted_folders(const SystemFiles& files = {});

// The mount paths of list_volumes, in mount order, from the mount table and
// sys_dev_block alone: no volume is asked for its space.
[[nodiscard]] std::vector<std::string> volume_paths(const SystemFiles& files = {});

// The mount points of the mount table other than "/", those of the kernel's
// and the desktop's own file systems (proc, sysfs, cgroup, devpts, autofs
// triggers, the desktop's gvfs and document portal mounts, ...) and the
// system's own memory file systems (tmpfs or ramfs at /dev, /dev/shm, /proc,
// /run, /run/lock, /run/user/<uid>, /sys/fs/cgroup or /tmp), in mount order:
// any other mount point, whatever its file system (a memory file system or a
// squashfs image mounted under /mnt included), names a volume. A network file system's server is
// taken from its source: "server:/export" (nfs), "//server/share" (cifs,
// smb3), "user@host:/path" (sshfs), "https://host/path" (davfs); "[::1]"
// gives the address without brackets.
[[nodiscard]] std::vector<MountPoint> mount_points(const SystemFiles& files = {});

// The server's name in a network file system's source (see mount_points);
// empty when the source names none.
[[nodiscard]] std::string network_server(std::string_view source);

// fs::list_disks with these system files.
[[nodiscard]] std::vector<Disk> list_disks(const SystemFiles& files);

}  // namespace tessarine::fs::posix
