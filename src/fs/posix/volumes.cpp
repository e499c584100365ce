#include "fs/posix/volumes.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>

#include "base/keyed_hash.h"
#include "base/utf8.h"
#include "fs/path.h"

namespace tessarine::fs::posix {
namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// mountinfo writes space, tab, newline and backslash as \ooo (three octal
// digits of the byte). None for a field the kernel cannot have written: a
// NUL byte, a backslash that starts no such escape, or an escape of NUL or of
// a value beyond a byte.
std::optional<std::string> unescape_octal(std::string_view field) {
  const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\0') return std::nullopt;
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (i + 3 >= field.size() || !is_octal(field[i + 1]) || !is_octal(field[i + 2]) ||
        !is_octal(field[i + 3])) {
      return std::nullopt;
    }
    const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
    if (value == 0 || value > 0xFF) return std::nullopt;
    out += static_cast<char>(value);
    i += 3;
  }
  return out;
}

// udev writes unsafe bytes of a label as \xNN.
std::string unescape_hex(std::string_view field) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x' && hex(field[i + 2]) >= 0 &&
        hex(field[i + 3]) >= 0) {
      out += static_cast<char>(hex(field[i + 2]) * 16 + hex(field[i + 3]));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool parse_u32(std::string_view text, std::uint32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

std::string device_dir(const std::string& sys_dev_block, std::uint32_t major, std::uint32_t minor) {
  return sys_dev_block + "/" + std::to_string(major) + ":" + std::to_string(minor);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Network mounts have no block device; they are told apart by their source.
bool is_network(const MountInfo& m) {
  return file_system_kind_of(m.fs_type) == FileSystemKind::Network;
}

// The block device behind a mount, as major:minor, when it is a real one.
// btrfs and some others report an anonymous device number in mountinfo, so
// the source's device node is the second chance.
std::optional<std::pair<std::uint32_t, std::uint32_t>> block_device_of(const MountInfo& m,
                                                                       const SystemFiles& files) {
  if (m.major != 0 && exists(device_dir(files.sys_dev_block, m.major, m.minor))) {
    return std::pair{m.major, m.minor};
  }
  if (!m.source.empty() && m.source.front() == '/') {
    struct stat st {};
    if (::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      const std::uint32_t maj = ::major(st.st_rdev);
      const std::uint32_t min = ::minor(st.st_rdev);
      if (exists(device_dir(files.sys_dev_block, maj, min))) return std::pair{maj, min};
    }
  }
  return std::nullopt;
}

std::string last_component(std::string_view path) {
  const std::vector<std::string_view> parts = path::named_components(path);
  return parts.empty() ? std::string() : std::string(parts.back());
}

std::string canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Labels by device node (canonical path), from udev's by-label links.
std::map<std::string, std::string> labels_by_device(const std::string& by_label) {
  std::map<std::string, std::string> out;
  DIR* dir = ::opendir(by_label.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string device = canonical(by_label + "/" + std::string(name));
    if (!device.empty()) out.emplace(std::move(device), unescape_hex(name));
  }
  ::closedir(dir);
  return out;
}

struct Space {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> free;
};

// Total is used + available, as df counts it, not the device's whole size:
// blocks reserved for root (ext4 keeps 5 % by default, some systems far more)
// are neither, so that total - free is the space files really take.
Space space_of(const std::string& mount_point) {
  struct statvfs st {};
  if (::statvfs(mount_point.c_str(), &st) != 0) return {};
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  const std::uint64_t used = st.f_blocks > st.f_bfree ? st.f_blocks - st.f_bfree : 0;
  const std::uint64_t available = st.f_bavail;
  return {(used + available) * unit, available * unit};
}

std::vector<MountInfo> read_mounts(const SystemFiles& files) {
  const std::optional<std::string> text = read_file(files.mountinfo);
  if (!text) return {};
  return parse_mountinfo(*text);
}

// A locale with Unicode case tables, whatever the process's own locale is.
locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) {
      l = ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    }
    return l;
  }();
  return loc;
}

// Lower case of UTF-8 text; bytes that are not valid UTF-8 stay as they are.
std::string unicode_lower(std::string_view text) {
  const locale_t loc = utf8_locale();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    }
    bool valid = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (valid && len > 1) {
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) valid = false;
    }
    if (!valid) {
      out += text[i];
      ++i;
      continue;
    }
    if (loc != static_cast<locale_t>(nullptr)) {
      cp = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    } else if (cp >= 'A' && cp <= 'Z') {
      cp = cp - 'A' + 'a';
    }
    append_utf8(out, cp);
    i += len;
  }
  return out;
}

bool is_first_volume(const Volume& v) {
  if (v.path == "/") return true;
  return v.path.size() == 3 && (v.path[0] == 'C' || v.path[0] == 'c') && v.path[1] == ':' &&
         v.path[2] == '\\';
}

// The kernel's and the desktop's own file systems, which hold no files of
// the user's: their mount points name nothing of the user's.
constexpr std::string_view kSystemFileSystems[] = {
    "autofs",   "binfmt_misc", "bpf",        "cgroup",   "cgroup2",         "configfs",
    "debugfs",  "devpts",      "devtmpfs",   "efivarfs", "fuse.gvfsd-fuse", "fuse.portal",
    "fusectl",  "hugetlbfs",   "mqueue",     "nsfs",     "proc",            "pstore",
    "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",    "tracefs",
};

// File systems held in memory, which anyone may mount anywhere and fill with
// files of their own.
constexpr std::string_view kMemoryFileSystems[] = {"tmpfs", "ramfs"};

// Where the system mounts memory file systems of its own.
constexpr std::string_view kSystemMemoryMounts[] = {"/dev",  "/dev/shm", "/proc",
                                                    "/run",  "/run/lock", "/sys/fs/cgroup",
                                                    "/tmp"};

bool is_system_memory_mount(const MountInfo& m) {
  if (std::ranges::find(kMemoryFileSystems, m.fs_type) == std::end(kMemoryFileSystems)) {
    return false;
  }
  if (std::ranges::find(kSystemMemoryMounts, m.mount_point) != std::end(kSystemMemoryMounts)) {
    return true;
  }
  // A user's runtime folder, /run/user/<uid>.
  constexpr std::string_view kRunUser = "/run/user/";
  const std::string_view point = m.mount_point;
  return point.starts_with(kRunUser) && point.size() > kRunUser.size() &&
         point.find_first_not_of("0123456789", kRunUser.size()) == std::string_view::npos;
}

}  // namespace

std::vector<MountInfo> parse_mountinfo(std::string_view text) {
  std::vector<MountInfo> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string_view> f = split_spaces(line);
    const auto dash = std::ranges::find(f, std::string_view("-"));
    if (f.size() < 6 || dash == f.end() || std::distance(f.begin(), dash) < 6 ||
        std::distance(dash, f.end()) < 3) {
      continue;
    }
    MountInfo m;
    const std::string_view dev = f[2];
    const std::size_t colon = dev.find(':');
    if (colon == std::string_view::npos || !parse_u32(dev.substr(0, colon), m.major) ||
        !parse_u32(dev.substr(colon + 1), m.minor)) {
      continue;
    }
    auto root = unescape_octal(f[3]);
    auto mount_point = unescape_octal(f[4]);
    auto fs_type = unescape_octal(*(dash + 1));
    auto source = unescape_octal(*(dash + 2));
    if (!root || !mount_point || !fs_type || !source) continue;
    m.root = std::move(*root);
    m.mount_point = std::move(*mount_point);
    m.fs_type = std::move(*fs_type);
    m.source = std::move(*source);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<MountInfo> volume_mounts(const std::vector<MountInfo>& all, const SystemFiles& files) {
  struct Candidate {
    std::size_t index;
    std::string key;          // the device: "M:m", or the network source
    std::size_t root_length;  // a bind mount shows only a folder (or file) of its device
    std::size_t depth;
  };
  std::vector<Candidate> candidates;
  // A later mount on the same mount point hides the earlier ones. The kernel
  // writes mount points as canonical paths, so their text compares.
  KeyedMap<std::string_view, std::size_t> last_at;
  for (std::size_t i = 0; i < all.size(); ++i) last_at[all[i].mount_point] = i;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const MountInfo& m = all[i];
    if (last_at[m.mount_point] != i || m.fs_type == "squashfs") continue;
    std::string key;
    if (is_network(m)) {
      key = "net:" + m.source;
    } else if (auto dev = block_device_of(m, files)) {
      key = std::to_string(dev->first) + ":" + std::to_string(dev->second);
    } else if (m.mount_point == "/") {
      // The root file system is always a volume, also when it is not a block
      // device of its own (an overlay in a container).
      key = std::to_string(m.major) + ":" + std::to_string(m.minor);
    } else {
      continue;
    }
    candidates.push_back(
        {i, std::move(key), m.root.size(), path::components(m.mount_point).size()});
  }
  std::vector<MountInfo> out;
  for (const Candidate& c : candidates) {
    const bool better_elsewhere = std::ranges::any_of(candidates, [&](const Candidate& o) {
      return o.key == c.key &&
             std::tie(o.root_length, o.depth, o.index) < std::tie(c.root_length, c.depth, c.index);
    });
    if (!better_elsewhere) out.push_back(all[c.index]);
  }
  return out;
}

BlockFacts block_device_facts(const std::string& sys_dev_block, std::uint32_t major,
                              std::uint32_t minor) {
  BlockFacts facts;
  std::string dir = device_dir(sys_dev_block, major, minor);
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) != nullptr) dir = resolved;
  // A partition's own folder has a `partition` file and lies in its disk's.
  if (exists(dir + "/partition")) {
    const std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) dir.resize(slash);
  }
  if (auto rotational = read_file(dir + "/queue/rotational")) {
    const std::string value = trim(*rotational);
    if (value == "1") facts.kind = DriveKind::Hdd;
    if (value == "0") facts.kind = DriveKind::Ssd;
  }
  if (auto removable = read_file(dir + "/removable")) facts.removable = trim(*removable) == "1";
  const bool on_usb = std::ranges::any_of(path::components(dir), [](std::string_view part) {
    return part.starts_with("usb");
  });
  const bool sd_card = last_component(dir).starts_with("mmcblk") &&
                       trim(read_file(dir + "/device/type").value_or("")) == "SD";
  facts.detachable = facts.removable || on_usb || sd_card;
  return facts;
}

bool keeps_inode_numbers(const std::string& path, const SystemFiles& files) {
  struct statfs facts {};
  if (::statfs(path.c_str(), &facts) != 0) return true;
  const auto type = static_cast<std::uint32_t>(facts.f_type);
  constexpr std::uint32_t kMsdos = 0x4d44;      // msdos, vfat
  constexpr std::uint32_t kExfat = 0x2011BAB0;  // exfat
  constexpr std::uint32_t kFuse = 0x65735546;   // any FUSE driver
  if (type == kMsdos || type == kExfat) return false;
  if (type != kFuse) return true;
  // Which FUSE driver: the mount of the path's device in the mount table.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  for (const MountInfo& m : read_mounts(files)) {
    if (m.major != major(st.st_dev) || m.minor != minor(st.st_dev)) continue;
    if (is_fat_mount(m, files)) return false;
  }
  return true;
}

bool is_fat_mount(const MountInfo& mount, const SystemFiles& files) {
  // The names FAT and exFAT drivers go by, whole and in any case.
  static constexpr std::string_view kFat[] = {"vfat",    "msdos",  "umsdos",     "fat",
                                              "exfat",   "fusefat", "exfat-fuse", "fuse-exfat"};
  const auto is_fat = [](std::string_view name) {
    return std::ranges::any_of(kFat, [&](std::string_view fat) {
      return name.size() == fat.size() &&
             std::equal(name.begin(), name.end(), fat.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
             });
    });
  };
  // "fuse.<driver>", "fuseblk.<driver>": the driver after the first dot.
  const std::string_view type = mount.fs_type;
  const std::size_t dot = type.find('.');
  if (is_fat(type) || (dot != std::string_view::npos && is_fat(type.substr(dot + 1)))) {
    return true;
  }
  if (is_fat(mount.source)) return true;
  // A block device's file system, as udev probed it.
  struct stat st {};
  if (mount.source.empty() || mount.source.front() != '/' ||
      ::stat(mount.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    return false;
  }
  const std::optional<std::string> data =
      read_file(files.udev_data + "/b" + std::to_string(::major(st.st_rdev)) + ":" +
                std::to_string(::minor(st.st_rdev)));
  if (!data) return false;
  constexpr std::string_view kFsType = "E:ID_FS_TYPE=";
  std::string_view lines = *data;
  while (!lines.empty()) {
    const std::size_t nl = lines.find('\n');
    const std::string_view line = lines.substr(0, nl);
    lines = nl == std::string_view::npos ? std::string_view() : lines.substr(nl + 1);
    if (line.starts_with(kFsType)) return is_fat(line.substr(kFsType.size()));
  }
  return false;
}

bool lists_promptly(const std::string& path, const SystemFiles& files) {
  // statfs magic numbers (linux/magic.h and the file systems' own headers).
  static constexpr std::uint32_t kPrompt[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0xF2F52010,  // f2fs
      0x4d44,      // msdos, vfat
      0x2011BAB0,  // exfat
      0x5346544e,  // ntfs, ntfs3
      0x482b,      // hfsplus
      0x2fc12fc1,  // zfs
      0xca451a4e,  // bcachefs
      0x01021994,  // tmpfs
      0x858458f6,  // ramfs
      0x794c7630,  // overlay
  };
  struct statfs facts {};
  if (::statfs(path.c_str(), &facts) != 0) return false;
  const auto type = static_cast<std::uint32_t>(facts.f_type);
  if (std::ranges::find(kPrompt, type) == std::end(kPrompt)) return false;
  // A USB stick or an SD card stalls far more often than an internal disk:
  // its listings keep the reader and its deadline.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !block_device_facts(files.sys_dev_block, major(st.st_dev), minor(st.st_dev)).detachable;
}

std::vector<Volume> list_volumes(const SystemFiles& files) {
  const std::vector<MountInfo> mounts = volume_mounts(read_mounts(files), files);
  const auto labels = labels_by_device(files.disk_by_label);
  std::vector<Volume> out;
  out.reserve(mounts.size());
  for (const MountInfo& m : mounts) {
    std::string label;
    if (!is_network(m) && !m.source.empty() && m.source.front() == '/') {
      if (auto it = labels.find(canonical(m.source)); it != labels.end()) label = it->second;
    }
    if (label.empty()) label = last_component(m.mount_point);
    const Space space = space_of(m.mount_point);
    Volume v;
    v.total_bytes = space.total;
    v.free_bytes = space.free;
    v.name = label.empty() ? m.mount_point : label + " (" + m.mount_point + ")";
    v.path = m.mount_point;
    out.push_back(std::move(v));
  }
  return out;
}

void sort_volumes(std::vector<Volume>& volumes) {
  std::vector<std::pair<std::string, Volume>> keyed;
  keyed.reserve(volumes.size());
  for (Volume& v : volumes) keyed.emplace_back(unicode_lower(v.name), std::move(v));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const bool a_first = is_first_volume(a.second);
    const bool b_first = is_first_volume(b.second);
    if (a_first != b_first) return a_first;
    return a.first < b.first;
  });
  volumes.clear();
  for (auto& [key, v] : keyed) volumes.push_back(std::move(v));
}

std::vector<Volume> volumes(const SystemFiles& files) {
  std::vector<Volume> out = list_volumes(files);
  sort_volumes(out);
  return out;
}

std::optional<VolumeStorage> volume_storage(const std::string& path, const SystemFiles& files) {
  for (const Volume& v : volumes(files)) {
    if (!path::equal(v.path, path)) continue;
    if (!v.total_bytes || !v.free_bytes || *v.total_bytes == 0 || *v.free_bytes > *v.total_bytes) {
      return std::nullopt;
    }
    return VolumeStorage{v.name, *v.total_bytes, *v.free_bytes};
  }
  return std::nullopt;
}

std::optional<bool> drive_type_of(const std::string& path, const SystemFiles& files) {
  if (!path::is_absolute(path)) return std::nullopt;
  const std::vector<MountInfo> mounts = read_mounts(files);
  const MountInfo* best = nullptr;
  std::size_t best_depth = 0;
  for (const MountInfo& m : mounts) {
    if (!path::lies_inside(path, m.mount_point)) continue;
    const std::size_t depth = path::components(m.mount_point).size();
    if (best == nullptr || depth >= best_depth) {
      best = &m;
      best_depth = depth;
    }
  }
  if (best == nullptr) return std::nullopt;
  return is_network(*best);
}

std::string network_server(std::string_view source) {
  if (const auto scheme = source.find("://"); scheme != std::string_view::npos) {
    source.remove_prefix(scheme + 3);  // a web address: the host follows
  } else if (source.starts_with("//")) {
    source.remove_prefix(2);  // //server/share
  }
  const std::size_t end = source.find_first_of(":/");
  if (const std::size_t at = source.find('@'); at != std::string_view::npos && at < end) {
    source.remove_prefix(at + 1);  // user@host
  }
  if (source.starts_with('[')) {
    const std::size_t close = source.find(']');
    return close == std::string_view::npos ? std::string()
                                           : std::string(source.substr(1, close - 1));
  }
  return std::string(source.substr(0, source.find_first_of(":/")));
}

std::vector<MountPoint> mount_points(const SystemFiles& files) {
  std::vector<MountPoint> out;
  for (const MountInfo& m : read_mounts(files)) {
    if (m.mount_point == "/" || is_system_memory_mount(m) ||
        std::ranges::find(kSystemFileSystems, m.fs_type) != std::end(kSystemFileSystems)) {
      continue;
    }
    MountPoint point;
    point.path = m.mount_point;
    point.network = is_network(m);
    if (point.network) point.server = network_server(m.source);
    out.push_back(std::move(point));
  }
  return out;
}

std::vector<std::string> mounted_folders(const SystemFiles& files) {
  std::vector<std::string> points;
  for (MountInfo& m : read_mounts(files)) points.push_back(std::move(m.mount_point));
  return points;
}

std::vector<std::string> volume_paths(const SystemFiles& files) {
  std::vector<std::string> paths;
  for (MountInfo& m : volume_mounts(read_mounts(files), files)) {
    paths.push_back(std::move(m.mount_point));
  }
  return paths;
}

std::vector<Disk> list_disks(const SystemFiles& files) {
  std::vector<Disk> out;
  for (const MountInfo& m : volume_mounts(read_mounts(files), files)) {
    Disk d;
    d.mount_point = m.mount_point;
    d.file_system = m.fs_type;
    if (!is_network(m)) {
      if (auto dev = block_device_of(m, files)) {
        const BlockFacts facts = block_device_facts(files.sys_dev_block, dev->first, dev->second);
        d.kind = facts.kind;
        d.removable = facts.removable;
      }
    }
    d.total_bytes = space_of(m.mount_point).total.value_or(0);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace tessarine::fs::posix

namespace tessarine::fs {

std::vector<Disk> list_disks() { return posix::list_disks(posix::SystemFiles{}); }

}  // namespace tessarine::fs
