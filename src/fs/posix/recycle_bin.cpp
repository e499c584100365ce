#include "fs/posix/recycle_bin.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "fs/files.h"
#include "fs/path.h"
#include "fs/posix/beneath.h"

namespace tessarine::fs::posix {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
std::optional<std::string> user_data_folder() {
  return tessarine::user_data_folder(UserDataKind::Local);
}

// What tells two places apart as file systems: the mount (statx's mount id)
// where the kernel reports it, else the device.
struct Where {
  std::uint64_t mount = 0;  // 0: not reported
  dev_t device = 0;
  friend bool operator==(const Where& a, const Where& b) {
    return a.mount != 0 && b.mount != 0 ? a.mount == b.mount : a.device == b.device;
  }
};

std::optional<Where> where_at(int dir, const char* name, int flags) {
  struct statx facts {};
  if (::statx(dir, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID,
              &facts) != 0) {
    return std::nullopt;
  }
  Where where;
  where.device = makedev(facts.stx_dev_major, facts.stx_dev_minor);
  if ((facts.stx_mask & STATX_MNT_ID) != 0) where.mount = facts.stx_mnt_id;
  return where;
}

std::optional<Where> where_is(const std::string& p) { return where_at(AT_FDCWD, p.c_str(), 0); }
std::optional<Where> where_is(int fd) { return where_at(fd, "", AT_EMPTY_PATH); }

// The mount point of the file system that holds `p`: the last folder on the
// way up from `p` that is still on its mount (by the path's text, so the
// answer is spelt as `p` is). A btrfs subvolume is no mount point: its top
// folder is its mount's.
std::optional<std::string> top_folder(const std::string& p) {
  if (p.find('\0') != std::string::npos) return std::nullopt;
  const std::optional<Where> here = where_is(p);
  if (!here) return std::nullopt;
  const std::vector<std::string_view> parts = path::components(p);
  std::size_t kept = parts.size();
  while (kept > 1) {
    const std::string parent = path::join_components(std::span(parts).first(kept - 1));
    const std::optional<Where> above = where_is(parent);
    if (!above || !(*above == *here)) break;
    --kept;
  }
  return path::join_components(std::span(parts).first(kept));
}

using Kind = TrashRefusal::Kind;

constexpr std::string_view kInfoSuffix = ".trashinfo";
// The longest name most file systems take.
constexpr std::size_t kNameMax = 255;
// Names tried for one item before the move gives up.
constexpr int kNameAttempts = 10'000;

// The folder `name` in `parent`, made (mode 0700) when missing, opened without
// following a link; it must be a folder of this user's. None otherwise.
std::optional<Fd> own_folder(int parent, const char* name) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return std::nullopt;
  Fd folder(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat facts {};
  if (!folder.valid() || ::fstat(folder.get(), &facts) != 0 || !S_ISDIR(facts.st_mode) ||
      facts.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  return folder;
}

// A Trash: its files and info folders.
struct TrashDescriptors {
  Fd files;
  Fd info;
};

// The files and info folders of the Trash folder `trash`, made when
// missing; both must be this user's folders on the Trash's own mount.
std::optional<TrashDescriptors> trash_in(int trash) {
  std::optional<Fd> files = own_folder(trash, "files");
  std::optional<Fd> info = own_folder(trash, "info");
  if (!files || !info) return std::nullopt;
  const std::optional<Where> top = where_is(trash);
  const std::optional<Where> in_files = where_is(files->get());
  const std::optional<Where> in_info = where_is(info->get());
  if (!top || !in_files || !in_info || !(*in_files == *top) || !(*in_info == *top)) {
    return std::nullopt;
  }
  return TrashDescriptors{std::move(*files), std::move(*info)};
}

// The Trash folders an item on the file system `item` (of the scan's root
// `real_root`) may go to, in the freedesktop order, each made only when the
// one before could not take it: the home Trash when it lies on the item's
// file system, then in the top folder of that file system `.Trash/$uid`
// (.Trash a sticky folder, not a link, as its descriptor shows) or else
// `.Trash-$uid`. `next(n)` answers the n-th (from 0), none past the last.
class TrashCandidates {
 public:
  TrashCandidates(Where item, std::string real_root)
      : item_(item), real_root_(std::move(real_root)) {}

  std::optional<TrashDescriptors> next() {
    while (step_ < 3) {
      const int step = step_++;
      if (std::optional<TrashDescriptors> trash = make(step)) return trash;
    }
    return std::nullopt;
  }

 private:
  std::optional<TrashDescriptors> make(int step) {
    if (step == 0) {
      const std::optional<std::string> data = user_data_folder();
      if (!data || !create_folders(*data)) return std::nullopt;
      Fd data_folder(::open(data->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!data_folder.valid()) return std::nullopt;
      std::optional<Fd> home = own_folder(data_folder.get(), "Trash");
      if (!home) return std::nullopt;
      const std::optional<Where> where = where_is(home->get());
      if (!where || !(*where == item_)) return std::nullopt;
      return trash_in(home->get());
    }
    if (!top_) {
      const std::optional<std::string> top_path = top_folder(real_root_);
      if (!top_path) return std::nullopt;
      std::expected<Fd, TrashRefusal> top = open_real_folder(*top_path);
      if (!top) return std::nullopt;
      const std::optional<Where> where = where_is(top->get());
      if (!where || !(*where == item_)) return std::nullopt;
      top_ = std::move(*top);
    }
    const std::string uid = std::to_string(::geteuid());
    if (step == 1) {
      // Checked on what was opened: a sticky folder, not a link.
      Fd shared(::openat(top_->get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat facts {};
      if (!shared.valid() || ::fstat(shared.get(), &facts) != 0 || !S_ISDIR(facts.st_mode) ||
          (facts.st_mode & S_ISVTX) == 0) {
        return std::nullopt;
      }
      std::optional<Fd> mine = own_folder(shared.get(), uid.c_str());
      if (!mine) return std::nullopt;
      return trash_in(mine->get());
    }
    const std::string own = ".Trash-" + uid;
    std::optional<Fd> mine = own_folder(top_->get(), own.c_str());
    if (!mine) return std::nullopt;
    return trash_in(mine->get());
  }

  const Where item_;
  const std::string real_root_;
  int step_ = 0;
  std::optional<Fd> top_;
};

// As the Trash records a path: bytes other than unreserved ones and '/'
// percent-encoded.
std::string escaped_path(std::string_view p) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : p) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' || c == '_' ||
                       c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string trash_info(std::string_view original) {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  char date[32] = "";
  if (::localtime_r(&now, &local) != nullptr) {
    (void)std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  }
  return "[Trash Info]\nPath=" + escaped_path(original) + "\nDeletionDate=" + date + "\n";
}

// The name tried `attempt` (from 1) for an item named `name` in a Trash whose
// names may be `limit` bytes long with the record's suffix: the name itself,
// then with ".2", ".3", ...; cut at a character boundary where it is longer.
std::string trash_name(const std::string& name, int attempt, std::size_t limit) {
  const std::string suffix = attempt == 1 ? std::string() : "." + std::to_string(attempt);
  const std::size_t room = limit > suffix.size() + 1 ? limit - suffix.size() : 1;
  std::size_t cut = std::min(name.size(), room);
  while (cut > 1 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return name.substr(0, cut) + suffix;
}

// What rename_no_replace did.
enum class Renamed {
  Done,
  Failed,        // errno tells why
  FolderRefused  // a folder, on a file system that cannot rename without replacing
};

// Renames `name` of `from` (checked to be a folder when `is_dir`, else not)
// to `to_name` of `to`, never over an entry another made. Where the file
// system refuses RENAME_NOREPLACE as unsupported (EINVAL: vfat through
// FUSE, some network file systems), a folder is refused: vfat through FUSE
// (fusefat 1.0 on Debian 12) empties a folder it renames, and a file system
// without RENAME_NOREPLACE is not trusted with one. A file is renamed over
// an empty file made at `to_name` with O_EXCL (EEXIST when the name is
// taken), which keeps the name the Trash's record reserved free of anything
// else: no name is looked up between the check and the rename, and a folder
// swapped in at `name` meanwhile fails the rename itself (ENOTDIR: a folder
// never replaces a file), so it is never renamed.
Renamed rename_no_replace(int from, const char* name, int to, const char* to_name, bool is_dir) {
  if (::renameat2(from, name, to, to_name, RENAME_NOREPLACE) == 0) return Renamed::Done;
  if (errno != EINVAL && errno != ENOSYS) return Renamed::Failed;
  if (is_dir) return Renamed::FolderRefused;
  Fd held(::openat(to, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat made {};
  if (!held.valid() || ::fstat(held.get(), &made) != 0) return Renamed::Failed;
  if (::renameat(from, name, to, to_name) == 0) return Renamed::Done;
  const int err = errno;
  // The empty file goes, unless another has taken its place.
  struct stat there {};
  if (::fstatat(to, to_name, &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == made.st_dev &&
      there.st_ino == made.st_ino && there.st_size == 0) {
    (void)::unlinkat(to, to_name, 0);
  }
  errno = err;
  return Renamed::Failed;
}

// The identities of the open folder `folder` and of every folder above it
// up to "/", reached by ".." on descriptors, `folder` first; none when the
// way up cannot be followed to "/" (a folder that cannot be opened or
// looked at, or more than 4,096 levels).
std::optional<std::vector<FolderId>> folders_up_from(int folder) {
  constexpr int kMaxDepth = 4096;
  std::vector<FolderId> out;
  Fd current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    struct stat facts {};
    if (!current.valid() || ::fstat(current.get(), &facts) != 0) return std::nullopt;
    const FolderId id{static_cast<std::uint64_t>(facts.st_dev),
                      static_cast<std::uint64_t>(facts.st_ino)};
    if (!out.empty() && out.back() == id) return out;  // "/" is its own parent
    out.push_back(id);
    current = Fd(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return std::nullopt;
}

bool listed(const std::vector<FolderId>& ids, const FolderId& id) {
  return std::ranges::find(ids, id) != ids.end();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The answers of renames_without_replacing, per file system, by the mount
// id that Linux never gives again (6.8 and later). The older mount id is
// given again once a file system is unmounted, and so is the device number
// of one without a disk: an answer kept by them would be taken for the next
// file system mounted in the place of one gone (a vfat through FUSE after a
// tmpfs would be renamed into as if it could), so without the lasting id
// nothing is kept and each question probes.
struct RenameProbes {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, bool>> known;  // guarded by mutex
};

// STATX_MNT_ID_UNIQUE (Linux 6.8), which Debian 12's headers do not name.
constexpr unsigned kStatxLastingMountId = 0x4000U;

// The lasting mount id of the file system `dir` lies on; none before Linux 6.8.
std::optional<std::uint64_t> lasting_mount_id(int dir) {
  struct statx facts {};
  if (::statx(dir, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kStatxLastingMountId, &facts) != 0 ||
      (facts.stx_mask & kStatxLastingMountId) == 0) {
    return std::nullopt;
  }
  return facts.stx_mnt_id;
}

RenameProbes& rename_probes() {
  static RenameProbes probes;
  return probes;
}

}  // namespace

bool renames_without_replacing(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return true;
  Fd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) return true;
  const std::optional<std::uint64_t> mount = lasting_mount_id(opened.get());
  RenameProbes& probes = rename_probes();
  if (mount) {
    std::lock_guard lock(probes.mutex);
    for (const auto& [known, answer] : probes.known) {
      if (known == *mount) return answer;
    }
  }
  std::random_device random;
  const std::string stem = ".tessarine-rename-probe-" + std::to_string(random()) + "-";
  const std::string first = stem + "1";
  const std::string second = stem + "2";
  {
    Fd made(::openat(opened.get(), first.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.valid()) return true;
  }
  std::optional<bool> answer;
  const int renamed =
      ::renameat2(opened.get(), first.c_str(), opened.get(), second.c_str(), RENAME_NOREPLACE);
  if (renamed == 0) {
    answer = true;
    (void)::unlinkat(opened.get(), second.c_str(), 0);
  } else {
    if (errno == EINVAL || errno == ENOSYS) answer = false;
    (void)::unlinkat(opened.get(), first.c_str(), 0);
  }
  if (!answer) return true;
  if (mount) {
    std::lock_guard lock(probes.mutex);
    probes.known.emplace_back(*mount, *answer);
  }
  return *answer;
}

std::vector<std::string> trash_folders(const std::string& p) {
  std::vector<std::string> folders;
  if (const std::optional<std::string> data = user_data_folder()) {
    folders.push_back(path::join(*data, "Trash"));
  }
  if (const std::optional<std::string> top = top_folder(p)) {
    const std::string uid = std::to_string(::getuid());
    folders.push_back(path::join(path::join(*top, ".Trash"), uid));
    folders.push_back(path::join(*top, ".Trash-" + uid));
  }
  return folders;
}

ActionResult move_to_trash(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected("file name contained an unexpected NUL byte");
  }
  // GLib's local trash renames within the item's file system and refuses
  // (G_IO_ERROR_NOT_SUPPORTED) rather than copy across file systems.
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  const gboolean trashed = g_file_trash(file.get(), nullptr, &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (trashed) return {};
  return std::unexpected(error ? std::string(error->message)
                               : "couldn't move " + tessarine::quoted(path) + " to the Trash");
}

namespace {

// What one Trash did with the item: moved it (the entry bytes of a folder,
// 0 for a file), could not take it without a copy (EXDEV: it lies across a
// subvolume or mount boundary), or refused it.
struct Attempt {
  enum class Outcome { Moved, Crossed, Refused } outcome = Outcome::Refused;
  std::uint64_t entry_bytes = 0;
  TrashRefusal refusal;
};

// False when permissions keep this process from taking the item `item` out
// of `folder`: it may not write and search the folder or, in a folder with
// the sticky bit, owns neither the item nor the folder (and is not root).
// A folder on a read-only file system is told apart further on.
bool may_take_out(int folder, const struct stat& item) {
  if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno != EACCES;
  struct stat facts {};
  if (::fstat(folder, &facts) != 0 || (facts.st_mode & S_ISVTX) == 0) return true;
  const uid_t self = ::geteuid();
  return self == 0 || item.st_uid == self || facts.st_uid == self;
}

// Moves `name` of `folder` (the item `moved`, a folder when `is_dir`,
// recorded as `original`) into `trash` under a free name, with its
// .trashinfo made first and exclusively; what arrives must be `moved`, or it
// goes back and the move is Changed.
Attempt move_into(const TrashDescriptors& trash, int folder, const std::string& name,
                  const std::string& original, const Identity& moved, bool is_dir) {
  const auto refused = [](TrashRefusal refusal) {
    return Attempt{Attempt::Outcome::Refused, 0, std::move(refusal)};
  };
  const std::string record = trash_info(original);
  std::size_t limit = kNameMax - kInfoSuffix.size();
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    const std::string in_trash = trash_name(name, attempt, limit);
    const std::string info_name = in_trash + std::string(kInfoSuffix);
    Fd info(::openat(trash.info.get(), info_name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!info.valid()) {
      const int err = errno;
      if (err == EEXIST) continue;
      // A shorter name for the same attempt; each time at least 16 bytes
      // shorter, so a file system that keeps refusing ends the loop.
      if (const std::size_t shorter = std::min(limit, in_trash.size());
          err == ENAMETOOLONG && shorter > 32) {
        limit = shorter - 16;
        --attempt;
        continue;
      }
      return refused(refusal(Kind::Failed, err));
    }
    const auto drop_record = [&] { (void)::unlinkat(trash.info.get(), info_name.c_str(), 0); };
    if (!write_all(info.get(), record) || info.close() != 0) {
      const int err = errno;
      drop_record();
      return refused(refusal(Kind::Failed, err));
    }
    if (const Renamed renamed =
            rename_no_replace(folder, name.c_str(), trash.files.get(), in_trash.c_str(), is_dir);
        renamed != Renamed::Done) {
      const int err = errno;
      drop_record();
      if (renamed == Renamed::FolderRefused) {
        return refused(
            TrashRefusal{Kind::FolderMoveUnsafe, std::string(kFolderNeedsRenameWithoutReplacing)});
      }
      if (err == EEXIST) continue;
      if (err == EXDEV) return Attempt{Attempt::Outcome::Crossed, 0, {}};
      if (err == ENOENT) return refused(refusal(Kind::Missing));
      // A folder where the file was checked: it does not replace the name's
      // empty file, and stays where it is.
      if (err == ENOTDIR) return refused(refusal(Kind::Changed));
      return refused(refusal(Kind::Failed, err));
    }
    struct stat arrived {};
    if (::fstatat(trash.files.get(), in_trash.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(arrived, moved) && !S_ISLNK(arrived.st_mode)) {
      if (!S_ISDIR(arrived.st_mode)) return Attempt{Attempt::Outcome::Moved, 0, {}};
      // The listing's rule: the length, or the allocated blocks when fewer.
      const auto length = static_cast<std::uint64_t>(arrived.st_size);
      const std::uint64_t allocated = static_cast<std::uint64_t>(arrived.st_blocks) * 512;
      return Attempt{Attempt::Outcome::Moved, std::min(length, allocated), {}};
    }
    // Swapped in the checked folder between the check and the rename: it
    // goes back where it was, and the record with it.
    if (rename_no_replace(trash.files.get(), in_trash.c_str(), folder, name.c_str(),
                          S_ISDIR(arrived.st_mode)) != Renamed::Done) {
      return refused(TrashRefusal{
          Kind::OtherItemInTrash,
          "an item other than " + tessarine::quoted(original) +
              " was taken to the Trash and could not be put back: " + errno_error(errno).chain()});
    }
    drop_record();
    return refused(refusal(Kind::Changed));
  }
  return refused(TrashRefusal{Kind::NoFreeTrashName,
                              "no free name in the Trash for " + tessarine::quoted(original)});
}

}  // namespace

TrashMove move_checked_to_trash(const TrashTarget& target) {
  if (target.names.empty() || target.inodes.size() != target.names.size() ||
      (!target.devices.empty() && target.devices.size() != target.names.size())) {
    return std::unexpected(refusal(Kind::Failed, EINVAL));
  }
  std::expected<Fd, TrashRefusal> folder = open_real_folder(target.real_root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  struct stat root {};
  if (::fstat(folder->get(), &root) != 0) return std::unexpected(refusal(Kind::Failed, errno));
  // Each step on the device the tree recorded for it (a btrfs subvolume's
  // own), or on the one above it where none was recorded.
  const auto device_of = [&](std::size_t i, dev_t above) {
    const std::uint64_t recorded = target.devices.empty() ? 0 : target.devices[i];
    return recorded != 0 ? static_cast<dev_t>(recorded) : above;
  };
  dev_t device = root.st_dev;
  std::string original = target.real_root;
  for (std::size_t i = 0; i + 1 < target.names.size(); ++i) {
    device = device_of(i, device);
    std::expected<Fd, TrashRefusal> next =
        open_checked_folder(folder->get(), target.names[i], Identity{device, target.inodes[i]});
    if (!next) return std::unexpected(std::move(next.error()));
    folder = std::move(next);
    path::append(original, target.names[i]);
  }
  const std::string& name = target.names.back();
  const Identity expected{device_of(target.names.size() - 1, device), target.inodes.back()};
  const std::expected<struct stat, TrashRefusal> item =
      checked_item(folder->get(), name, expected, target.is_dir);
  if (!item) return std::unexpected(item.error());
  path::append(original, name);
  // The identity that arrives in the Trash must be this one.
  const Identity moved{item->st_dev, static_cast<std::uint64_t>(item->st_ino)};
  // A move of a folder takes along whatever is mounted inside it, which the
  // scan did not measure and the Trash must never hold: the mount table,
  // read now, on the path walked on descriptors.
  if (S_ISDIR(item->st_mode) && !mounts_inside(original).empty()) {
    return std::unexpected(refusal(Kind::HoldsMount));
  }

  // The request's protected folders, whatever name reached the item: it is
  // none of them, holds none of them, and lies in none of them.
  const FolderId item_id{static_cast<std::uint64_t>(moved.device), moved.inode};
  if (listed(target.keep_out, item_id)) return std::unexpected(refusal(Kind::Protected));
  if (S_ISDIR(item->st_mode) && listed(target.holders, item_id)) {
    return std::unexpected(refusal(Kind::HoldsProtected));
  }
  // A way up that cannot be followed to "/" may pass a protected folder.
  const auto unknown_way_up = [&] {
    return TrashRefusal{Kind::WayUpUnknown, "the folders above " + tessarine::quoted(original) +
                                                " cannot be followed up to /"};
  };
  const std::optional<std::vector<FolderId>> above = folders_up_from(folder->get());
  if (!above) return std::unexpected(unknown_way_up());
  for (const FolderId& id : *above) {
    if (listed(target.keep_out, id)) return std::unexpected(refusal(Kind::Protected));
  }

  // A folder this user may not change gives up no item, whichever Trash it
  // would go to (a file system's own lost+found, root's at its root, is one):
  // say that rather than that no Trash could be had.
  if (!may_take_out(folder->get(), *item)) return std::unexpected(refusal(Kind::Failed, EACCES));

  // The Trash of the item's file system: the mount its folder lies on.
  const std::optional<Where> item_where = where_is(folder->get());
  if (!item_where) return std::unexpected(refusal(Kind::Failed, errno));
  TrashCandidates candidates(*item_where, target.real_root);
  bool crossed = false;
  while (std::optional<TrashDescriptors> trash = candidates.next()) {
    // Never into a Trash that lies inside the item itself.
    if (S_ISDIR(item->st_mode)) {
      const std::optional<std::vector<FolderId>> trash_above = folders_up_from(trash->files.get());
      if (!trash_above) return std::unexpected(unknown_way_up());
      if (listed(*trash_above, item_id)) return std::unexpected(refusal(Kind::HoldsProtected));
    }
    Attempt attempt =
        move_into(*trash, folder->get(), name, original, moved, S_ISDIR(item->st_mode));
    switch (attempt.outcome) {
      case Attempt::Outcome::Moved:
        return attempt.entry_bytes;
      case Attempt::Outcome::Crossed:
        crossed = true;  // another subvolume or mount: the next Trash may lie on the item's
        continue;
      case Attempt::Outcome::Refused:
        return std::unexpected(std::move(attempt.refusal));
    }
  }
  if (crossed) return std::unexpected(refusal(Kind::CrossDevice));
  // No Trash could be had on a read-only file system; on any other, no
  // shared .Trash is there and this user may not make a Trash of their own
  // in its top folder (a stick formatted with its top folder root's): the
  // only Trash would be across file systems, and the refusal says so in a
  // way the user can act on. A read-only file system refuses as its rename
  // would have.
  struct statvfs facts {};
  const bool read_only = ::fstatvfs(folder->get(), &facts) == 0 && (facts.f_flag & ST_RDONLY) != 0;
  return std::unexpected(read_only ? refusal(Kind::Failed, EROFS) : refusal(Kind::NoTrash));
}

}  // namespace tessarine::fs::posix
