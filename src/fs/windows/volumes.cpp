/*
 * Answers questions about volumes with Win32 calls: the drive letters for the drive list, the
 * space of one drive, whether a path is on a network drive, and disk records by mount folder. The
 * drive list is built by list_volumes, put in order by sort_volumes, and can then be handed to
 * storage_of, which only searches it and asks the system nothing. list_disks takes a separate
 * route: it walks the system's volumes by their GUID names, so it also finds volumes that have a
 * mount folder but no letter. Failed system calls drop an entry or leave a fact absent, unknown or
 * zero; no error is reported.
 */
#include "fs/windows/volumes.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <utility>

#include "fs/path.h"
#include "fs/windows/text.h"

namespace tessarine::fs::windows {
namespace {

// Volume-name buffer of GetVolumeInformationW: MAX_PATH + 1 units.
constexpr DWORD kLabelUnits = MAX_PATH + 1;
// GetVolumePathNameW's buffer: the longest path the system accepts.
constexpr DWORD kVolumePathUnits = 32768;

// Maps in two passes: the first call has no buffer and only returns the length needed, the second
// fills a string of that length. When measuring fails the text comes back unchanged, so sorting
// still has a key.
std::string unicode_lower(std::string_view text) {
  const std::wstring in = wide(text);
  // LCMapStringEx treats a source length of 0 as an error, so empty text is answered here.
  if (in.empty()) return {};
  const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.c_str(),
                                     static_cast<int>(in.size()), nullptr, 0, nullptr, nullptr, 0);
  if (length <= 0) return std::string(text);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.c_str(), static_cast<int>(in.size()),
                  out.data(), length, nullptr, nullptr, 0);
  return narrow(out);
}

// Matches the exact root only: "c:\" has three characters and passes, while "C:" and "C:/" do not.
bool is_first_volume(const std::string& path) {
  return path == "/" || ((path.size() == 3) && (path[0] == 'C' || path[0] == 'c') &&
                         path[1] == ':' && path[2] == '\\');
}

// Whether the disk of a volume (\\?\Volume{...}\) incurs a seek penalty:
// the storage-device query of the volume's device.
DriveKind drive_kind_of(std::wstring volume_name) {
  // With the trailing backslash CreateFileW would open the volume's root folder; without it, the
  // volume device that the query needs. The parameter is a copy, so the caller keeps the backslash
  // its other calls require.
  if (!volume_name.empty() && volume_name.back() == L'\\') volume_name.pop_back();
  // Access 0 is enough to query a device's properties and needs no administrator rights, which
  // reading the raw volume would.
  HANDLE device = ::CreateFileW(volume_name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return DriveKind::Unknown;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                    &penalty, sizeof penalty, &returned, nullptr);
  ::CloseHandle(device);
  // A short reply would leave the zeros from the initialisation in place, and a zero
  // IncursSeekPenalty would read as Ssd.
  if (!ok || returned < sizeof penalty) return DriveKind::Unknown;
  return penalty.IncursSeekPenalty ? DriveKind::Hdd : DriveKind::Ssd;
}

// The folders a volume is mounted at (drive roots and mount folders).
std::vector<std::wstring> mount_paths(const std::wstring& volume_name) {
  DWORD needed = 0;
  std::wstring names(MAX_PATH, L'\0');
  if (!::GetVolumePathNamesForVolumeNameW(volume_name.c_str(), names.data(),
                                          static_cast<DWORD>(names.size()), &needed)) {
    // MAX_PATH is only a first guess. ERROR_MORE_DATA comes with the length required, and one
    // retry uses it; if that fails too, for instance because a mount was added in between, the
    // volume counts as having none.
    if (::GetLastError() != ERROR_MORE_DATA) return {};
    names.assign(needed, L'\0');
    if (!::GetVolumePathNamesForVolumeNameW(volume_name.c_str(), names.data(),
                                            static_cast<DWORD>(names.size()), &needed)) {
      return {};
    }
  }
  std::vector<std::wstring> out;
  // The buffer holds strings ended by a null each, with an empty one closing the list. For "C:\"
  // the step is 3 + 1 units, past its null to the next string. A volume without mounts has only
  // the closing null, so the loop does not run.
  for (const wchar_t* p = names.c_str(); *p != L'\0'; p += std::wcslen(p) + 1) out.emplace_back(p);
  return out;
}

}  // namespace

std::string volume_name(std::string_view label, char letter) {
  // Braces make a string of these two characters; parentheses would select the count constructor
  // and give 'D' (68) colons.
  std::string drive{letter, ':'};
  if (label.empty()) return drive;
  return std::string(label) + " (" + drive + ")";
}

std::vector<Volume> list_volumes() {
  std::vector<Volume> out;
  const DWORD drives = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A, bit 1 for B and so on: a mask of 12 (binary 1100) has bits 2 and 3 set,
    // so C and D are looked at.
    if ((drives & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    const std::wstring root{static_cast<wchar_t>(L'A' + i), L':', L'\\'};
    if (::GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) continue;
    wchar_t label[kLabelUnits] = {};
    // Fails for a drive without a readable volume, such as an empty card reader, which keeps it
    // out of the list.
    if (!::GetVolumeInformationW(root.c_str(), label, kLabelUnits, nullptr, nullptr, nullptr,
                                 nullptr, 0)) {
      continue;
    }
    Volume volume;
    ULARGE_INTEGER free_to_caller{};
    ULARGE_INTEGER total{};
    // The free figure is what the calling user may use, which disk quotas can make smaller than
    // the volume's free space. A failure here keeps the drive in the list without sizes.
    if (::GetDiskFreeSpaceExW(root.c_str(), &free_to_caller, &total, nullptr)) {
      volume.free_bytes = free_to_caller.QuadPart;
      volume.total_bytes = total.QuadPart;
    }
    volume.name = volume_name(narrow(label), letter);
    volume.path = std::string{letter, ':', '\\'};
    out.push_back(std::move(volume));
  }
  return out;
}

void sort_volumes(std::vector<Volume>& volumes) {
  std::vector<std::pair<std::string, Volume>> keyed;
  keyed.reserve(volumes.size());
  // Each key is made once here, not at every comparison. std::move is only a cast, and the volume
  // moves inside emplace_back after both arguments are evaluated, so v.name is still intact when
  // it is lowered.
  for (Volume& v : volumes) keyed.emplace_back(unicode_lower(v.name), std::move(v));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const bool a_first = is_first_volume(a.second.path);
    const bool b_first = is_first_volume(b.second.path);
    if (a_first != b_first) return a_first;
    // "Data (D:)" and "backup (E:)" compare as "data (d:)" and "backup (e:)", so E comes before D.
    // Equal keys keep their incoming order through the stable sort.
    return a.first < b.first;
  });
  volumes.clear();
  for (auto& [key, v] : keyed) volumes.push_back(std::move(v));
}

std::optional<VolumeStorage> storage_of(const std::string& path,
                                        const std::vector<Volume>& volumes) {
  for (const Volume& v : volumes) {
    if (!path::equal(v.path, path, path::Rules::Windows)) continue;
    // The first matching volume decides, and later ones are not tried. Free space of 120 in a
    // total of 100 gives none, so callers that subtract the two never wrap below zero.
    if (!v.total_bytes || !v.free_bytes || *v.total_bytes == 0 || *v.free_bytes > *v.total_bytes) {
      return std::nullopt;
    }
    return VolumeStorage{v.name, *v.total_bytes, *v.free_bytes};
  }
  return std::nullopt;
}

std::optional<bool> drive_type_of(const std::string& path) {
  std::wstring volume(kVolumePathUnits, L'\0');
  if (!::GetVolumePathNameW(wide(path).c_str(), volume.data(), kVolumePathUnits))
    return std::nullopt;
  // GetVolumePathNameW ends its result with a null, so c_str() yields just the volume path
  // although the string keeps its full buffer length. Fixed, removable, optical and RAM drives all
  // fall to the default, false.
  switch (::GetDriveTypeW(volume.c_str())) {
    case DRIVE_REMOTE:
      return true;
    case DRIVE_UNKNOWN:
    case DRIVE_NO_ROOT_DIR:
      return std::nullopt;
    default:
      return false;
  }
}

}  // namespace tessarine::fs::windows

namespace tessarine::fs {

// Gives one record per mount folder, not per volume: a volume mounted at two folders appears twice
// with the same size, so adding up total_bytes would count it twice.
std::vector<Disk> list_disks() {
  std::vector<Disk> out;
  wchar_t name[MAX_PATH + 1] = {};
  HANDLE search = ::FindFirstVolumeW(name, MAX_PATH + 1);
  if (search == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring volume(name);
    const std::vector<std::wstring> mounts = windows::mount_paths(volume);
    // In a do-while loop, continue goes to the condition, so FindNextVolumeW still moves on to the
    // next volume.
    if (mounts.empty()) continue;
    wchar_t file_system[MAX_PATH + 1] = {};
    ::GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, nullptr, file_system,
                            MAX_PATH + 1);
    ULARGE_INTEGER total{};
    // GetDiskFreeSpaceExW accepts the GUID volume name as it stands, trailing backslash included.
    // When it fails, total_bytes is 0, which here means unknown.
    const bool sized = ::GetDiskFreeSpaceExW(volume.c_str(), nullptr, &total, nullptr);
    const bool removable = ::GetDriveTypeW(volume.c_str()) == DRIVE_REMOVABLE;
    const DriveKind kind = windows::drive_kind_of(volume);
    for (const std::wstring& mount : mounts) {
      Disk disk;
      disk.mount_point = windows::narrow(mount);
      disk.kind = kind;
      disk.removable = removable;
      disk.file_system = windows::narrow(file_system);
      disk.total_bytes = sized ? total.QuadPart : 0;
      out.push_back(std::move(disk));
    }
  } while (::FindNextVolumeW(search, name, MAX_PATH + 1));
  ::FindVolumeClose(search);
  return out;
}

}  // namespace tessarine::fs
