#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The disk information service: which disks are mounted where, what kind of
// drive holds them and which file system they carry. The platform folders
// implement list_disks(); the kinds are shared with the scan measurements and
// the analytics records.
namespace tessarine::fs {

// Solid-state or rotating; one byte, JSON strings "ssd", "hdd", "unknown".
enum class DriveKind : std::uint8_t { Ssd, Hdd, Unknown };

// The file system of a volume; JSON strings in this order: "ntfs", "refs",
// "fat", "exfat", "apfs", "hfs", "ext", "btrfs", "xfs", "network", "other".
enum class FileSystemKind : std::uint8_t {
  Ntfs,
  Refs,
  Fat,
  Exfat,
  Apfs,
  Hfs,
  Ext,
  Btrfs,
  Xfs,
  Network,
  Other
};

// The kind of a file-system type name as the system reports it ("ext4",
// "vfat", "nfs4", ...), compared in ASCII lower case; `Other` for an empty
// or unknown name.
[[nodiscard]] inline FileSystemKind file_system_kind_of(std::string_view name) {
  struct Row {
    std::string_view name;
    FileSystemKind kind;
  };
  static constexpr Row kTable[] = {
      {"ntfs", FileSystemKind::Ntfs},
      {"refs", FileSystemKind::Refs},
      {"fat", FileSystemKind::Fat},
      {"vfat", FileSystemKind::Fat},
      {"fat12", FileSystemKind::Fat},
      {"fat16", FileSystemKind::Fat},
      {"fat32", FileSystemKind::Fat},
      {"msdos", FileSystemKind::Fat},
      {"exfat", FileSystemKind::Exfat},
      {"apfs", FileSystemKind::Apfs},
      {"hfs", FileSystemKind::Hfs},
      {"hfs+", FileSystemKind::Hfs},
      {"hfsplus", FileSystemKind::Hfs},
      {"ext2", FileSystemKind::Ext},
      {"ext3", FileSystemKind::Ext},
      {"ext4", FileSystemKind::Ext},
      {"btrfs", FileSystemKind::Btrfs},
      {"xfs", FileSystemKind::Xfs},
      {"9p", FileSystemKind::Network},
      {"smb", FileSystemKind::Network},
      {"nfs", FileSystemKind::Network},
      {"smb2", FileSystemKind::Network},
      {"smb3", FileSystemKind::Network},
      {"cifs", FileSystemKind::Network},
      {"nfs4", FileSystemKind::Network},
      {"smbfs", FileSystemKind::Network},
      {"afpfs", FileSystemKind::Network},
      {"webdav", FileSystemKind::Network},
      {"fuse.sshfs", FileSystemKind::Network},
  };
  if (name.empty()) return FileSystemKind::Other;
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  for (const Row& row : kTable) {
    if (row.name == lower) return row.kind;
  }
  return FileSystemKind::Other;
}

// One mounted disk as the disk information service reports it.
struct Disk {
  std::string mount_point;  // native path of the mount point
  DriveKind kind = DriveKind::Unknown;
  bool removable = false;
  std::string file_system;        // the system's name of the file system ("ext4")
  std::uint64_t total_bytes = 0;  // 0 when the size could not be read
};

// Every mounted disk (real block devices and network file systems), in the
// system's mount order. May block for a long time on a slow or disconnected
// network volume; call it from a side thread. Never fails: what cannot be
// read is left out or at its default.
[[nodiscard]] std::vector<Disk> list_disks();

}  // namespace tessarine::fs
