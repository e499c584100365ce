#include "fs/posix/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "base/log.h"
#include "fs/path.h"
#include "fs/posix/fd.h"
#include "fs/posix/open_item.h"
#include "fs/posix/owned.h"
#include "fs/posix/recycle_bin.h"
#include "fs/posix/volumes.h"

namespace tessarine::fs {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::fs";

// Operations that later work builds answer this until then.
constexpr std::string_view kNotAvailable = "not available yet";

// Bytes read from a folder per getdents64 call. Large enough that a folder of
// a hundred thousand entries takes a few dozen calls; small enough to come
// from the heap's free lists rather than a fresh mapping each time.
constexpr std::size_t kFolderBufferBytes = 64 * 1024;

// A path with a NUL byte names nothing: the system would read only the text
// before the NUL, a different path. Such a path fails instead.
constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::unexpected<Error> nul_in_path() {
  return fail(std::string(kNulInPath), Errc::InvalidArgument);
}

using posix::Fd;

// Longest piece of a path given to one open call when the whole path is
// longer than the system accepts (PATH_MAX); names are at most 255 bytes, so
// a piece always ends at a separator.
constexpr std::size_t kPathPieceBytes = 2048;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;

int open_at(int dir_fd, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(dir_fd, path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// openat and close straight to the kernel: the C library's own make them
// cancellation points, which costs a walk that opens and closes every
// folder a good part of its own work per folder, and no thread of the
// program is ever cancelled. Same results and errno as openat and close.
int open_at_directly(int dir_fd, const char* path, int flags) {
  long fd;
  do {
    fd = ::syscall(SYS_openat, dir_fd, path, flags, 0);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}
void close_directly(int fd) { ::syscall(SYS_close, fd); }

// Opens a folder by path, following links, for reading its entries; -1 with
// errno set on failure. A path too long for one call is opened piece by
// piece, each piece relative to the folder the previous one opened, which
// resolves the same names the whole path would.
int open_folder_path(const std::string& path) {
  const int fd = open_at(AT_FDCWD, path.c_str(), kFolderFlags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  Fd current(-1);
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.size();
    if (end - pos > kPathPieceBytes) {
      end = path.rfind('/', pos + kPathPieceBytes);
      if (end == std::string::npos || end < pos) {
        errno = ENAMETOOLONG;
        return -1;
      }
      if (end == pos) ++end;  // the leading "/" on its own
    }
    const std::string piece = path.substr(pos, end - pos);
    Fd next(open_at(current.valid() ? current.get() : AT_FDCWD, piece.c_str(), kFolderFlags));
    if (!next.valid()) return -1;
    current = std::move(next);
    pos = end;
    while (pos < path.size() && path[pos] == '/') ++pos;
  }
  return current.release();
}

// An open folder of this platform: the descriptor the listing and the
// folder's children are opened relative to.
struct PosixOpenFolder final : OpenFolder {
  PosixOpenFolder(std::string path, Fd fd, FolderEntry facts)
      : OpenFolder(std::move(path)), fd(std::move(fd)), facts(std::move(facts)) {}
  // Known by its descriptor alone, its facts set by the caller.
  explicit PosixOpenFolder(Fd fd) : fd(std::move(fd)) {}
  PosixOpenFolder(const PosixOpenFolder&) = delete;
  PosixOpenFolder& operator=(const PosixOpenFolder&) = delete;
  ~PosixOpenFolder() override {
    if (fd.valid()) close_directly(fd.release());
  }
  Fd fd;
  // Read on the descriptor when it was opened; or, for a folder opened by
  // open_folder_to_read, its entry's facts in its parent's listing, checked
  // by its first read.
  FolderEntry facts;
  // Set by open_folder_to_read until the first read has checked the folder
  // (by its "." and "..", else on the descriptor): the inode of the parent
  // it was opened in. Only the thread that opened the folder reads it before
  // the folder is handed on.
  mutable std::optional<std::uint64_t> unchecked_parent;
};

// The allocator of open folders: each thread keeps the block of the last
// open folder it freed and gives it to the next it makes, so that a walk
// that opens, lists and closes one folder after another goes to the heap
// for none of them. One block a thread at most, freed when the thread ends.
template <class T>
struct ReusedBlock {
  using value_type = T;
  ReusedBlock() = default;
  template <class U>
  ReusedBlock(const ReusedBlock<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  // The block this thread keeps (null: none).
  struct Kept {
    Kept() = default;
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept() { ::operator delete(std::exchange(block, nullptr)); }
    void* block = nullptr;
  };
  static Kept& kept() {
    thread_local Kept kept;
    return kept;
  }

  T* allocate(std::size_t n) {
    if (n == 1) {
      if (void* block = std::exchange(kept().block, nullptr)) return static_cast<T*>(block);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1) {
      Kept& here = kept();
      if (here.block == nullptr) {
        here.block = p;
        return;
      }
    }
    ::operator delete(p);
  }
  template <class U>
  friend bool operator==(const ReusedBlock&, const ReusedBlock<U>&) noexcept {
    return true;
  }
};

template <class... Args>
std::shared_ptr<PosixOpenFolder> make_open_folder(Args&&... args) {
  return std::allocate_shared<PosixOpenFolder>(ReusedBlock<PosixOpenFolder>(),
                                               std::forward<Args>(args)...);
}

// This platform's own open folder, or null for another platform's (or
// none). PosixOpenFolder is final, so comparing the type is enough, and
// cheaper than a dynamic_cast's search of the class hierarchy.
[[gnu::always_inline]] inline const PosixOpenFolder* held_here(const OpenFolder* folder) {
  if (folder == nullptr || typeid(*folder) != typeid(PosixOpenFolder)) return nullptr;
  return static_cast<const PosixOpenFolder*>(folder);
}

// Whether the `Word` at `text` holds a NUL byte: a byte of 0 is the only one
// whose subtraction borrows into a high bit that the byte itself lacks.
template <class Word>
[[gnu::always_inline]] inline bool word_holds_nul(const char* text) {
  constexpr Word kOnes = static_cast<Word>(-1) / 0xFF;  // 0x0101...
  constexpr Word kHighs = kOnes * 0x80;
  Word word;
  std::memcpy(&word, text, sizeof word);
  return ((word - kOnes) & ~word & kHighs) != 0;
}

// Whether the `length` bytes at `text` hold a NUL. A short name, as most
// are, is looked at a word at a time (the last word overlapping the one
// before rather than a byte at a time), without a call; a long one by
// memchr.
[[gnu::always_inline]] inline bool holds_nul(const char* text, std::size_t length) {
  if (length > 32) return std::memchr(text, '\0', length) != nullptr;
  if (length >= 8) {
    for (std::size_t pos = 0; pos + 8 < length; pos += 8) {
      if (word_holds_nul<std::uint64_t>(text + pos)) return true;
    }
    return word_holds_nul<std::uint64_t>(text + length - 8);
  }
  if (length >= 4) {
    return word_holds_nul<std::uint32_t>(text) || word_holds_nul<std::uint32_t>(text + length - 4);
  }
  for (std::size_t pos = 0; pos < length; ++pos) {
    if (text[pos] == '\0') return true;
  }
  return false;
}

// What entry_facts_failed takes for a name holding a NUL; any other value is
// an errno.
constexpr int kNulInName = -1;

// The failure to read an entry's facts, `err` an errno or kNulInName.
[[gnu::cold, gnu::noinline]] Result<void> entry_facts_failed(int err) {
  if (err == kNulInName) return nul_in_path();
  return fail(errno_error(err));
}

// An entry's name as the system takes it, NUL-ended: on the stack when it is
// no longer than a name may be (NAME_MAX), which is every name a listing
// gives.
class EntryName {
 public:
  [[gnu::always_inline]] explicit EntryName(std::string_view name)
      : has_nul_(holds_nul(name.data(), name.size())) {
    if (name.size() < sizeof small_) {
      std::memcpy(small_, name.data(), name.size());
      small_[name.size()] = '\0';
      text_ = small_;
    } else {
      large_.assign(name);
      text_ = large_.c_str();
    }
  }
  EntryName(const EntryName&) = delete;
  EntryName& operator=(const EntryName&) = delete;

  [[nodiscard]] const char* c_str() const { return text_; }
  // A NUL inside names nothing: the system would read the text before it.
  [[nodiscard]] bool has_nul() const { return has_nul_; }

 private:
  bool has_nul_;
  const char* text_ = nullptr;
  char small_[NAME_MAX + 1];
  std::string large_;
};

// A sparse file occupies its allocated blocks, which may be far fewer than
// its length; a small file may occupy a whole block more than its length,
// and then its length counts. A folder's blocks are space it occupies too,
// counted by the same rule.
std::uint64_t occupied(std::int64_t length, std::int64_t blocks) {
  const auto bytes = static_cast<std::uint64_t>(length < 0 ? 0 : length);
  const auto allocated = static_cast<std::uint64_t>(blocks < 0 ? 0 : blocks) * 512;
  return allocated < bytes ? allocated : bytes;
}

// A folder's change stamp (FolderEntry::change_stamp) from its ctime and
// mtime: the ctime moves with every change of an entry and cannot be set
// back; the mtime is mixed in for file systems that keep no ctime. Never 0.
std::uint64_t change_stamp(std::int64_t c_sec, std::int64_t c_nsec, std::int64_t m_sec,
                           std::int64_t m_nsec) {
  const auto ns = [](std::int64_t sec, std::int64_t nsec) {
    return static_cast<std::uint64_t>(sec) * 1'000'000'000u + static_cast<std::uint64_t>(nsec);
  };
  const std::uint64_t stamp = ns(c_sec, c_nsec) * 0x9E3779B97F4A7C15u ^ ns(m_sec, m_nsec);
  return stamp == 0 ? 1 : stamp;
}

// btrfs shows a subvolume nested in a snapshotted one as an empty folder
// (length 0) of inode 2 and one link in each snapshot, whose times are
// those of the moment it is looked at, every time: its stamp says nothing
// of its entries, and it takes none (0). Any other folder of inode 2 and one
// link keeps its stamp: sshfs numbers paths in the order it looks them up
// and shows every folder with one link, so that its inode 2 is often the
// walk's top, and a loop of links back to the top is known by that stamp.
// Called for an entry of inode 2 only (rare), so that the test costs the
// listing one comparison an entry.
[[gnu::noinline, gnu::cold]] void drop_stamp_of_stand_in(FolderEntry& entry, std::int64_t length) {
  if (entry.is_dir && entry.link_count == 1 && length == 0) entry.change_stamp = 0;
}

// The facts of an entry from its metadata (not following a final link).
void fill_facts(FolderEntry& entry, const struct stat& st) {
  entry.has_identity = true;
  entry.volume_serial = static_cast<std::uint64_t>(st.st_dev);
  entry.file_index = static_cast<std::uint64_t>(st.st_ino);
  entry.link_count = static_cast<std::uint64_t>(st.st_nlink);
  entry.is_dir = S_ISDIR(st.st_mode);
  entry.is_symlink = S_ISLNK(st.st_mode);
  entry.size = occupied(st.st_size, st.st_blocks);
  entry.mount_id = 0;
  entry.size_unknown = false;  // `entry` may be reused from one without facts
  entry.kind_unknown = false;
  entry.change_stamp =
      change_stamp(st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (entry.file_index == 2) [[unlikely]] drop_stamp_of_stand_in(entry, st.st_size);
}

// The same from statx, with the mount id when the kernel reports it and
// `mount_ids` allows it, and the device number `device` (the record's,
// encoded as stat's st_dev is).
// Inlined where each entry of a listing is read.
[[gnu::always_inline]] inline void fill_facts(FolderEntry& entry, const struct statx& st,
                                              bool mount_ids, std::uint64_t device) {
  entry.has_identity = true;
  entry.volume_serial = device;
  entry.file_index = st.stx_ino;
  entry.link_count = st.stx_nlink;
  entry.is_dir = S_ISDIR(st.stx_mode);
  entry.is_symlink = S_ISLNK(st.stx_mode);
  entry.size =
      occupied(static_cast<std::int64_t>(st.stx_size), static_cast<std::int64_t>(st.stx_blocks));
  entry.mount_id = mount_ids && (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0;
  entry.size_unknown = false;  // `entry` may be reused from one without facts
  entry.kind_unknown = false;
  entry.change_stamp = change_stamp(st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec, st.stx_mtime.tv_sec,
                                    st.stx_mtime.tv_nsec);
  if (entry.file_index == 2) [[unlikely]] {
    drop_stamp_of_stand_in(entry, static_cast<std::int64_t>(st.stx_size));
  }
}

std::uint64_t device_of(const struct statx& st) {
  return static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
}

void fill_facts(FolderEntry& entry, const struct statx& st, bool mount_ids) {
  fill_facts(entry, st, mount_ids, device_of(st));
}

FolderEntry facts_of(const struct stat& st) {
  FolderEntry entry;
  fill_facts(entry, st);
  return entry;
}

// What the facts of a listing ask statx for. The mount id (kernel 5.8 and
// later) tells a mount point from a folder of the same mount (a btrfs
// subvolume has a device number of its own, but no mount); older kernels
// leave it out of stx_mask.
constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE |
                                STATX_BLOCKS | STATX_MNT_ID | STATX_CTIME | STATX_MTIME;
// Never following a final link, and never mounting an automount point by
// looking at it (stat and fstatat never do; statx does unless told).
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT;

// Whether the kernel has statx (4.11 and later); learnt on the first call
// that answers ENOSYS, after which fstatat serves. Relaxed: any thread may
// learn it again.
std::atomic<bool> statx_missing{false};

// statx of `name` in the folder `dir` with `flags` into `st` (not zeroed: a
// successful call writes the whole record): 0, the errno of the failure, or
// ENOSYS where the kernel has no statx, which fstatat then serves.
[[gnu::always_inline]] inline int read_statx(int dir, const char* name, int flags,
                                             struct statx& st) {
  if (statx_missing.load(std::memory_order_relaxed)) return ENOSYS;
  if (::statx(dir, name, flags, kStatxMask, &st) == 0) return 0;
  const int err = errno;
  if (err == ENOSYS) statx_missing.store(true, std::memory_order_relaxed);
  return err;
}

// The facts of `name` in the folder `dir` (or of the open folder `dir`
// itself, name ""; an empty path relative to AT_FDCWD names nothing), or the
// errno of the failure. A final link is followed only when `follow`.
// With `fresh`, the file system is asked again past what it keeps of the
// facts for a while (see fresh_folder_facts).
int read_facts(int dir, const char* name, FolderEntry& entry, bool mount_ids, bool follow = false,
               bool fresh = false) {
  const int empty = name[0] == '\0' && dir != AT_FDCWD ? AT_EMPTY_PATH : 0;
  struct statx stx;
  int flags = (follow ? kStatxFlags & ~AT_SYMLINK_NOFOLLOW : kStatxFlags) | empty;
  // The sync bits replaced: AT_STATX_SYNC_AS_STAT is 0, so only the mask of
  // all of them clears whatever kStatxFlags asks for.
  if (fresh) flags = (flags & ~AT_STATX_SYNC_TYPE) | AT_STATX_FORCE_SYNC;
  if (const int err = read_statx(dir, name, flags, stx); err != ENOSYS) {
    if (err == 0) fill_facts(entry, stx, mount_ids);
    return err;
  }
  struct stat st {};
  if (::fstatat(dir, name, &st, (follow ? 0 : AT_SYMLINK_NOFOLLOW) | empty) != 0) return errno;
  fill_facts(entry, st);
  return 0;
}

// Reads the facts of the entries of one open folder as read_facts does,
// inlined where each entry is read: the name is never empty and no final
// link is followed, and the device number of the entry before is kept, as
// the entries of a folder mostly share it.
class EntryFactsReader {
 public:
  EntryFactsReader(int dir, bool mount_ids) : dir_(dir), mount_ids_(mount_ids) {}

  // The facts of the entry `name` (not empty) into `entry`, or the errno of
  // the failure.
  [[gnu::always_inline]] int read(const char* name, FolderEntry& entry) {
    struct statx st;
    const int err = read_statx(dir_, name, kStatxFlags, st);
    if (err == ENOSYS) return read_facts(dir_, name, entry, mount_ids_);
    if (err != 0) return err;
    if (st.stx_dev_major != major_ || st.stx_dev_minor != minor_) {
      major_ = st.stx_dev_major;
      minor_ = st.stx_dev_minor;
      device_ = device_of(st);
    }
    fill_facts(entry, st, mount_ids_, device_);
    return 0;
  }

 private:
  const int dir_;
  const bool mount_ids_;
  // The device number of major_ and minor_.
  std::uint32_t major_ = 0;
  std::uint32_t minor_ = 0;
  std::uint64_t device_ = static_cast<std::uint64_t>(makedev(0, 0));
};

// Reads the entries of an open folder in the order the system returns them,
// without "." and "..". `on_first(const char* records, std::size_t bytes)`
// sees the first read's records (dots included) before any entry, and
// returns false to stop; `on_entry(const char* name, std::size_t length,
// const dirent64& d)` returns false to stop. Returns 0 at the end (or when
// stopped), else the errno of the read that failed.
template <class OnFirst, class OnEntry>
int read_folder(int fd, OnFirst&& on_first, OnEntry&& on_entry) {
  // One buffer per thread, reused for every folder it lists.
  thread_local const std::unique_ptr<char[]> buffer =
      std::make_unique_for_overwrite<char[]>(kFolderBufferBytes);
  bool first = true;
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer.get(), kFolderBufferBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (first) {
      first = false;
      if (!on_first(buffer.get(), static_cast<std::size_t>(n))) return 0;
    }
    if (n == 0) return 0;
    for (ssize_t pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer.get() + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (!on_entry(name, std::strlen(name), *d)) return 0;
    }
  }
}

template <class OnEntry>
int read_folder(int fd, OnEntry&& on_entry) {
  return read_folder(
      fd, [](const char*, std::size_t) { return true; }, std::forward<OnEntry>(on_entry));
}

// Why the folder opened, whose facts its descriptor gave, is not the one
// `expected` (open_folder): kFolderChanged, kFolderMountedOn, or empty
// when it is.
std::string_view not_expected(const FolderEntry& opened, const FolderEntry& expected) {
  if (!expected.has_identity) return {};
  if (expected.mount_id != 0 && opened.mount_id != 0 && opened.mount_id != expected.mount_id) {
    return kFolderMountedOn;
  }
  if (opened.volume_serial != expected.volume_serial || opened.file_index != expected.file_index) {
    return kFolderChanged;
  }
  return {};
}

// Whether the first read of a folder, `bytes` of records, shows the folder
// of the inode `self` in the folder of the inode `parent`: its "." and ".."
// say so. A file system mounted on the folder shows its root, whose ".." is
// its "." (never a folder's parent).
bool dots_show(const char* records, std::size_t bytes, std::uint64_t self, std::uint64_t parent) {
  std::optional<std::uint64_t> dot;
  std::optional<std::uint64_t> dot_dot;
  for (std::size_t pos = 0; pos < bytes;) {
    const auto* d = reinterpret_cast<const struct dirent64*>(records + pos);
    pos += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] != '.') continue;
    if (name[1] == '\0') {
      dot = d->d_ino;
    } else if (name[1] == '.' && name[2] == '\0') {
      dot_dot = d->d_ino;
    }
    if (dot && dot_dot) break;
  }
  return dot && dot_dot && *dot == self && *dot_dot == parent && *dot != *dot_dot;
}

// EMFILE and ENFILE: the folder is fine, the process or the system is out of
// descriptors for now.
std::unexpected<Error> no_descriptor_left(int err) {
  return fail(errno_error(err).context(std::string(kNoDescriptorLeft)));
}

Result<FolderEntry> facts_at(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_error(errno));
  return facts_of(st);
}

// The folder `name` of the folder open as `parent_fd`, opened without
// following a link: a link (ELOOP) or anything else (ENOTDIR) standing
// there now is the folder changed.
Result<Fd> open_subfolder(int parent_fd, std::string_view name) {
  const EntryName entry(name);
  if (entry.has_nul()) return nul_in_path();
  Fd fd(open_at_directly(parent_fd, entry.c_str(), kFolderFlags | O_NOFOLLOW));
  if (fd.valid()) return fd;
  const int err = errno;
  if (err == EMFILE || err == ENFILE) return no_descriptor_left(err);
  if (err == ELOOP || err == ENOTDIR) return fail(std::string(kFolderChanged), Errc::NotFound);
  return fail(errno_error(err));
}

// Whether the open folder `dir` lies on a user-space file system.
bool is_fuse(int dir) {
  struct statfs fs {};
  return ::fstatfs(dir, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == FUSE_SUPER_MAGIC;
}

}  // namespace

Result<std::shared_ptr<OpenFolder>> PosixPlatform::open_folder(const OpenFolder* parent,
                                                               std::string_view name,
                                                               const FolderEntry* expected) {
  const PosixOpenFolder* held = held_here(parent);
  if (held == nullptr) {
    std::string path(name);
    if (has_nul(path)) return nul_in_path();
    Fd fd(-1);
    if (!options_.root_follows_links) {
      auto strict = posix::open_no_follow(path, kFolderFlags);
      if (!strict) return fail(strict.error());
      fd = std::move(*strict);
    } else {
      fd = Fd(open_folder_path(path));
      if (!fd.valid()) {
        const int err = errno;
        if (err == EMFILE || err == ENFILE) return no_descriptor_left(err);
        return fail(errno_error(err));
      }
    }
    FolderEntry facts;
    if (const int err = read_facts(fd.get(), "", facts, options_.mount_ids); err != 0) {
      return fail(errno_error(err));
    }
    return make_open_folder(std::move(path), std::move(fd), std::move(facts));
  }
  Result<Fd> fd = open_subfolder(held->fd.get(), name);
  if (!fd) return fail(std::move(fd.error()));
  // The folder opened, not the name looked up again: what is listed and what
  // its subfolders are opened from is what was checked.
  FolderEntry opened;
  if (const int err = read_facts(fd->get(), "", opened, options_.mount_ids); err != 0) {
    return fail(errno_error(err));
  }
  if (expected != nullptr) {
    if (const std::string_view wrong = not_expected(opened, *expected); !wrong.empty()) {
      return fail(std::string(wrong), Errc::NotFound);
    }
  }
  // Known by its descriptor: no path is kept, however deep it lies.
  return make_open_folder(std::string(), std::move(*fd), std::move(opened));
}

bool PosixPlatform::first_read_tells_identity(const OpenFolder& folder) {
  const PosixOpenFolder* held = held_here(&folder);
  if (held == nullptr) return false;
  struct statfs fs {};
  if (::fstatfs(held->fd.get(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

FolderLinks PosixPlatform::folder_links(const OpenFolder& folder) {
  const PosixOpenFolder* held = held_here(&folder);
  if (held == nullptr) return FolderLinks::Uncounted;
  struct statfs fs {};
  if (::fstatfs(held->fd.get(), &fs) != 0) return FolderLinks::Uncounted;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return FolderLinks::Subfolders;
    case FUSE_SUPER_MAGIC:
      return FolderLinks::AsReported;
    default:
      return FolderLinks::Uncounted;
  }
}

Result<std::shared_ptr<OpenFolder>> PosixPlatform::open_folder_to_read(
    const OpenFolder& parent, std::string_view name, const FolderEntry& expected) {
  const PosixOpenFolder* held = held_here(&parent);
  // Its own read tells only a folder on its parent's device, whose entry
  // was read with a stamp.
  if (held == nullptr || !expected.has_identity || expected.change_stamp == 0 ||
      expected.size_unknown || expected.volume_serial != held->facts.volume_serial) {
    return open_folder(&parent, name, &expected);
  }
  Result<Fd> fd = open_subfolder(held->fd.get(), name);
  if (!fd) return fail(std::move(fd.error()));
  auto opened = make_open_folder(std::move(*fd));
  FolderEntry& facts = opened->facts;
  facts.has_identity = true;
  facts.is_dir = true;
  facts.volume_serial = expected.volume_serial;
  facts.file_index = expected.file_index;
  facts.mount_id = expected.mount_id;
  facts.size = expected.size;
  facts.link_count = expected.link_count;
  facts.change_stamp = expected.change_stamp;
  opened->unchecked_parent = held->facts.file_index;
  return opened;
}

Result<FolderEntry> PosixPlatform::folder_facts(const OpenFolder& folder) {
  const PosixOpenFolder* held = held_here(&folder);
  if (held == nullptr) return Platform::folder_facts(folder);
  return held->facts;
}

Result<FolderEntry> PosixPlatform::fresh_folder_facts(const OpenFolder& folder) {
  const PosixOpenFolder* held = held_here(&folder);
  if (held == nullptr) return Platform::fresh_folder_facts(folder);
  FolderEntry facts;
  if (const int err = read_facts(held->fd.get(), "", facts, options_.mount_ids, false, true);
      err != 0) {
    return fail(errno_error(err));
  }
  return facts;
}

std::uint64_t PosixPlatform::folder_stamp(const OpenFolder& folder) {
  const PosixOpenFolder* held = held_here(&folder);
  if (held == nullptr) return Platform::folder_stamp(folder);
  return held->facts.change_stamp;
}

Result<FolderEntry> PosixPlatform::entry_facts(const OpenFolder& parent, std::string_view name) {
  const PosixOpenFolder* held = held_here(&parent);
  if (held == nullptr) return Platform::entry_facts(parent, name);
  const EntryName entry(name);
  if (entry.has_nul()) return nul_in_path();
  FolderEntry facts;
  if (const int err = read_facts(held->fd.get(), entry.c_str(), facts, options_.mount_ids);
      err != 0) {
    return fail(errno_error(err));
  }
  return facts;
}

Result<void> PosixPlatform::read_entry_facts(const OpenFolder& parent, std::string_view name,
                                             FolderEntry& facts) {
  const PosixOpenFolder* held = held_here(&parent);
  if (held == nullptr) return Platform::read_entry_facts(parent, name, facts);
  const EntryName entry(name);
  if (entry.has_nul()) return nul_in_path();
  if (const int err = read_facts(held->fd.get(), entry.c_str(), facts, options_.mount_ids);
      err != 0) {
    return fail(errno_error(err));
  }
  return {};
}

// A walk's last look reads one entry's facts after another: the failure is
// made out of their way.
[[gnu::flatten]] Result<void> PosixPlatform::read_entry_facts(const OpenFolder& parent,
                                                              const std::string& name,
                                                              FolderEntry& facts) {
  const PosixOpenFolder* held = held_here(&parent);
  if (held == nullptr) return Platform::read_entry_facts(parent, name, facts);
  const int err = holds_nul(name.data(), name.size())
                      ? kNulInName
                      : read_facts(held->fd.get(), name.c_str(), facts, options_.mount_ids);
  if (err != 0) [[unlikely]] return entry_facts_failed(err);
  return {};
}

Result<void> PosixPlatform::read_open_folder(const OpenFolder& folder, EntrySink& sink) {
  const PosixOpenFolder* held = held_here(&folder);
  if (held == nullptr) return Platform::read_open_folder(folder, sink);
  const int dir = held->fd.get();
  // Relaxed: a count for reports; nothing else is ordered by it.
  standard_listings().fetch_add(1, std::memory_order_relaxed);
  const bool mount_ids = options_.mount_ids;
  FolderEntry entry;
  // A folder opened by open_folder_to_read is checked before any entry is
  // handed on: by its dots and its first entry's device and mount, else on
  // its descriptor, as open_folder checks.
  const std::optional<std::uint64_t> parent = held->unchecked_parent;
  held->unchecked_parent.reset();
  bool first_read_unchecked = parent.has_value();
  bool first_entry_unchecked = false;
  std::string_view refused;
  int check_failed = 0;
  const auto check_descriptor = [&] {
    FolderEntry opened;
    if (const int failed = read_facts(dir, "", opened, mount_ids); failed != 0) {
      check_failed = failed;
      return false;
    }
    refused = not_expected(opened, held->facts);
    return refused.empty();
  };
  const auto on_first = [&](const char* records, std::size_t bytes) {
    if (!parent) return true;
    first_read_unchecked = false;
    if (dots_show(records, bytes, held->facts.file_index, *parent)) {
      first_entry_unchecked = true;
      return true;
    }
    return check_descriptor();
  };
  EntryFactsReader facts(dir, mount_ids);
  // Whether the folder lies on a user-space file system; asked at its first
  // file of more than one link.
  std::optional<bool> on_fuse;
  const int err = read_folder(
      dir, on_first, [&](const char* name, std::size_t length, const struct dirent64& d) {
        int failed = facts.read(name, entry);
        if (failed == 0 && entry.link_count > 1 && !entry.is_dir) [[unlikely]] {
          // A user-space file system's names of one file are inodes of
          // their own to the kernel, each with the attributes it keeps a
          // while: two names read either side of a write would tell two
          // files, and a later read would not see it. Such a file's facts
          // are asked of its daemon anew.
          if (!on_fuse) on_fuse = is_fuse(dir);
          if (*on_fuse) failed = read_facts(dir, name, entry, mount_ids, false, true);
        }
        if (first_entry_unchecked) {
          // An entry that is no mount point lies on its folder's mount and,
          // unless it is a btrfs subvolume, its device: then so does the folder.
          first_entry_unchecked = false;
          if ((failed != 0 || entry.volume_serial != held->facts.volume_serial ||
               entry.mount_id != held->facts.mount_id) &&
              !check_descriptor()) {
            return false;
          }
        }
        if (failed != 0) {
          if (failed == ENOENT && (d.d_type == DT_DIR || d.d_type == DT_UNKNOWN)) {
            // A folder renamed (or removed) between the read and its facts: the
            // inode the read gave, on this folder's device, without size or link
            // count, so that a walk looks for it again rather than lose it, and
            // measures its own size where it finds it. A read that gives no
            // kinds (XFS without ftype, several network and user-space file
            // systems) may have seen a file: the walk is told so.
            entry = FolderEntry{};
            entry.size_unknown = true;
            entry.kind_unknown = d.d_type == DT_UNKNOWN;
            entry.has_identity = true;
            entry.volume_serial = held->facts.volume_serial;
            entry.file_index = static_cast<std::uint64_t>(d.d_ino);
            entry.link_count = 0;
            entry.is_dir = true;
            sink.entry(entry, std::string_view(name, length));
            return true;
          }
          sink.entry_error(std::string_view(name, length), errno_error(failed));
          return true;
        }
        sink.entry(entry, std::string_view(name, length));
        return true;
      });
  // The first read failed: the folder is checked before that is told.
  if (err != 0 && first_read_unchecked) check_descriptor();
  if (check_failed != 0) return fail(errno_error(check_failed));
  if (!refused.empty()) return fail(std::string(refused), Errc::NotFound);
  if (err != 0) sink.read_failed(errno_error(err));
  return {};
}

Result<FolderListing> PosixPlatform::list_open_folder(const OpenFolder& folder) {
  // Collects what read_open_folder hands on.
  struct Collect final : EntrySink {
    explicit Collect(const OpenFolder& folder) : folder(folder) {}
    void entry(const FolderEntry& facts, std::string_view name) override {
      FolderEntry& e = listing.entries.emplace_back(facts);
      e.name.assign(name);
    }
    void entry_error(std::string_view name, Error error) override {
      listing.errors.push_back(EntryError{std::string(name), std::move(error)});
    }
    void read_failed(Error error) override {
      log::warn(kLogTarget, "error reading entry: " + error.chain(), {{"dir", folder.path}});
    }
    const OpenFolder& folder;
    FolderListing listing;
  } collect(folder);
  if (Result<void> read = read_open_folder(folder, collect); !read) {
    return fail(std::move(read.error()));
  }
  return std::move(collect.listing);
}

Result<std::vector<FolderEntry>> PosixPlatform::list_folder(const std::string& path) {
  Result<std::shared_ptr<OpenFolder>> folder = open_folder(nullptr, path, nullptr);
  if (!folder) return fail(std::move(folder.error()));
  Result<FolderListing> listing = list_open_folder(**folder);
  if (!listing) return fail(std::move(listing.error()));
  for (const EntryError& e : listing->errors) {
    log::warn(kLogTarget, "error reading entry: " + e.error.chain(), {{"dir", path}});
  }
  return std::move(listing->entries);
}

Result<CappedListing> PosixPlatform::list_folder_capped(const std::string& path,
                                                        std::size_t limit) {
  if (has_nul(path)) return nul_in_path();
  Fd dir(open_folder_path(path));
  if (!dir.valid()) return fail(errno_error(errno));

  CappedListing listing;
  const int err = read_folder(dir.get(), [&](const char* name, std::size_t length,
                                             const struct dirent64&) {
    if (listing.entries.size() == limit) {
      listing.more = true;
      return false;
    }
    listing.entries.push_back(CappedEntry{std::string(name, length), facts_at(dir.get(), name)});
    return true;
  });
  if (err != 0) return fail(errno_error(err));
  return listing;
}

Result<FolderEntry> PosixPlatform::path_facts(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  FolderEntry facts;
  if (const int err = read_facts(AT_FDCWD, path.c_str(), facts, options_.mount_ids, true);
      err != 0) {
    return fail(errno_error(err));
  }
  return facts;
}

Result<FolderEntry> PosixPlatform::link_facts(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  FolderEntry facts;
  if (const int err = read_facts(AT_FDCWD, path.c_str(), facts, options_.mount_ids); err != 0) {
    return fail(errno_error(err));
  }
  return facts;
}

Result<std::string> PosixPlatform::canonicalize(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail(errno_error(errno));
  return std::string(resolved.get());
}

std::optional<bool> PosixPlatform::drive_type(const std::string& path) {
  return posix::drive_type_of(path);
}

bool PosixPlatform::lists_promptly(const std::string& path) {
  if (has_nul(path)) return false;
  return posix::lists_promptly(path);
}

std::optional<UnixSeconds> PosixPlatform::last_opened(const std::string&) { return std::nullopt; }

ActionResult PosixPlatform::open_item(const std::string& path_or_url) {
  return posix::open_item(path_or_url);
}

ActionResult PosixPlatform::open_notification_settings() {
  return posix::open_notification_settings();
}

std::vector<MountPoint> PosixPlatform::mount_points() { return posix::mount_points(); }

Result<std::vector<Measured>> PosixPlatform::measure_as_admin(const std::vector<AdminRequest>&) {
  return fail(std::string(kNotAvailable));
}

std::vector<Volume> PosixPlatform::volumes() { return posix::volumes(); }

std::optional<VolumeStorage> PosixPlatform::volume_storage(const std::string& path) {
  return posix::volume_storage(path);
}

std::vector<Mount> PosixPlatform::mounts() { return {}; }

std::vector<std::string> PosixPlatform::mounted_folders() { return posix::mounted_folders(); }

std::vector<std::string> PosixPlatform::volume_paths() { return posix::volume_paths(); }
std::unique_ptr<MountTableWatch> PosixPlatform::watch_mount_table() {
  class Watch final : public MountTableWatch {
   public:
    explicit Watch(Fd fd) : fd_(std::move(fd)) {}
    bool changed() override {
      struct pollfd p {fd_.get(), POLLPRI, 0};
      int n = 0;
      do {
        n = ::poll(&p, 1, 0);
      } while (n < 0 && errno == EINTR);
      return n != 0 && (n < 0 || (p.revents & (POLLPRI | POLLERR)) != 0);
    }

   private:
    Fd fd_;
  };
  Fd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return nullptr;
  return std::make_unique<Watch>(std::move(fd));
}

bool PosixPlatform::keeps_file_indexes(const std::string& path) {
  if (has_nul(path)) return true;
  return posix::keeps_inode_numbers(path);
}

std::uint64_t PosixPlatform::open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t PosixPlatform::open_descriptors() {
  Fd fd(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    // A table with no room for one more descriptor is full, not unknown: a
    // walk that took it for empty would seat its threads on descriptors the
    // web view needs.
    if (errno == EMFILE || errno == ENFILE) return open_file_limit();
    return 0;
  }
  std::uint64_t count = 0;
  if (read_folder(fd.get(), [&](const char*, std::size_t, const dirent64&) {
        ++count;
        return true;
      }) != 0) {
    return 0;
  }
  return count > 0 ? count - 1 : 0;
}

std::optional<std::uint64_t> raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log::warn(kLogTarget, "cannot read the descriptor limit: " + errno_error(errno).chain(), {});
    return std::nullopt;
  }
  const std::optional<std::uint64_t> hard =
      limit.rlim_max == RLIM_INFINITY ? std::nullopt : std::optional<std::uint64_t>(limit.rlim_max);
  if (limit.rlim_cur == limit.rlim_max) return hard;
  const rlim_t was = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log::warn(kLogTarget, "cannot raise the descriptor limit: " + errno_error(errno).chain(), {});
    return hard;
  }
  log::info(kLogTarget, "descriptor limit raised",
            {{"from", std::to_string(was)}, {"to", std::to_string(limit.rlim_max)}});
  return hard;
}

std::optional<std::uint64_t> PosixPlatform::mounted_volume_used_bytes(const std::string&) {
  return std::nullopt;
}

std::vector<std::string> PosixPlatform::firmlinks() { return {}; }

std::optional<std::string> PosixPlatform::app_path_for_bundle(const std::string&) {
  return std::nullopt;
}

ActionResult PosixPlatform::move_to_recycle_bin(const std::string& path) {
  return posix::move_to_trash(path);
}

TrashMove PosixPlatform::move_checked_to_trash(const TrashTarget& target) {
  return posix::move_checked_to_trash(target);
}

bool PosixPlatform::renames_without_replacing(const std::string& folder) {
  return posix::renames_without_replacing(folder);
}

std::vector<std::string> PosixPlatform::trash_folders(const std::string& path) {
  return posix::trash_folders(path);
}

std::vector<std::string> PosixPlatform::program_folders() {
  return tessarine::program_folders();
}

std::shared_ptr<Platform> make_platform() { return std::make_shared<PosixPlatform>(); }

std::shared_ptr<Platform> make_elevated_platform() {
  return std::make_shared<PosixPlatform>(PosixPlatform::Options{.root_follows_links = false});
}

}  // namespace tessarine::fs
