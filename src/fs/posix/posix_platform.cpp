#include "fs/posix/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "base/log.h"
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
  PosixOpenFolder(std::string path, Fd fd) : OpenFolder(std::move(path)), fd(std::move(fd)) {}
  Fd fd;
  // The identity the parent's listing saw, still to be checked when the
  // folder is listed (open_folder with `expected`).
  bool unchecked = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The facts of an entry from its metadata (not following a final link).
void fill_facts(FolderEntry& entry, const struct stat& st) {
  entry.has_identity = true;
  entry.volume_serial = static_cast<std::uint64_t>(st.st_dev);
  entry.file_index = static_cast<std::uint64_t>(st.st_ino);
  entry.link_count = static_cast<std::uint64_t>(st.st_nlink);
  entry.is_dir = S_ISDIR(st.st_mode);
  entry.is_symlink = S_ISLNK(st.st_mode);
  // A sparse file occupies its allocated blocks, which may be far fewer than
  // its length; a small file may occupy a whole block more than its length,
  // and then its length counts. A folder's blocks are space it occupies too,
  // counted by the same rule.
  const auto length = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  const auto allocated = static_cast<std::uint64_t>(st.st_blocks < 0 ? 0 : st.st_blocks) * 512;
  entry.size = allocated < length ? allocated : length;
}

FolderEntry facts_of(const struct stat& st) {
  FolderEntry entry;
  fill_facts(entry, st);
  return entry;
}

// Reads the entries of an open folder in the order the system returns them,
// without "." and "..". `on_entry(const char* name, std::size_t length)`
// returns false to stop. `on_self(std::uint64_t inode)` is called with the
// inode of the "." entry, if the system lists one, before any entry that
// follows it; returning false stops. Returns 0 at the end (or when stopped),
// else the errno of the read that failed.
template <class OnEntry, class OnSelf>
int read_folder(int fd, OnEntry&& on_entry, OnSelf&& on_self) {
  // One buffer per thread, reused for every folder it lists.
  thread_local const std::unique_ptr<char[]> buffer =
      std::make_unique_for_overwrite<char[]>(kFolderBufferBytes);
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer.get(), kFolderBufferBytes);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer.get() + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && name[1] == '\0') {
        if (!on_self(static_cast<std::uint64_t>(d->d_ino))) return 0;
        continue;
      }
      if (name[0] == '.' && name[1] == '.' && name[2] == '\0') continue;
      if (!on_entry(name, std::strlen(name))) return 0;
    }
  }
}

template <class OnEntry>
int read_folder(int fd, OnEntry&& on_entry) {
  return read_folder(fd, std::forward<OnEntry>(on_entry), [](std::uint64_t) { return true; });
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

}  // namespace

Result<std::shared_ptr<OpenFolder>> PosixPlatform::open_folder(const OpenFolder* parent,
                                                              std::string_view name,
                                                              const FolderEntry* expected) {
  const auto* held = dynamic_cast<const PosixOpenFolder*>(parent);
  if (held == nullptr) {
    std::string path(name);
    if (has_nul(path)) return nul_in_path();
    if (!root_follows_links_) {
      auto strict = posix::open_no_follow(path, kFolderFlags);
      if (!strict) return fail(strict.error());
      return std::make_shared<PosixOpenFolder>(std::move(path), std::move(*strict));
    }
    Fd fd(open_folder_path(path));
    if (!fd.valid()) {
      const int err = errno;
      if (err == EMFILE || err == ENFILE) return no_descriptor_left(err);
      return fail(errno_error(err));
    }
    return std::make_shared<PosixOpenFolder>(std::move(path), std::move(fd));
  }
  const std::string entry(name);
  if (has_nul(entry)) return nul_in_path();
  Fd fd(open_at(held->fd.get(), entry.c_str(), kFolderFlags | O_NOFOLLOW));
  if (!fd.valid()) {
    const int err = errno;
    if (err == EMFILE || err == ENFILE) return no_descriptor_left(err);
    // ELOOP: a link now stands where the folder was; ENOTDIR: something else.
    if (err == ELOOP || err == ENOTDIR) return fail(std::string(kFolderChanged), Errc::NotFound);
    return fail(errno_error(err));
  }
  // Known by its descriptor: no path is kept, however deep it lies.
  auto folder = std::make_shared<PosixOpenFolder>(std::string(), std::move(fd));
  if (expected != nullptr && expected->has_identity) {
    // Checked as the folder is listed, from its "." entry when it can be:
    // one system call fewer per folder.
    folder->unchecked = true;
    folder->device = expected->volume_serial;
    folder->inode = expected->file_index;
  }
  return folder;
}

Result<void> PosixPlatform::read_open_folder(const OpenFolder& folder, EntrySink& sink) {
  const auto* held = dynamic_cast<const PosixOpenFolder*>(&folder);
  if (held == nullptr) return Platform::read_open_folder(folder, sink);
  const int dir = held->fd.get();
  // Relaxed: a count for reports; nothing else is ordered by it.
  standard_listings().fetch_add(1, std::memory_order_relaxed);

  // Whether the folder is the one its parent's listing saw: unknown until
  // "." is read or, failing that, fstat answers. A file system may list "."
  // with another inode than stat reports; then stat decides.
  bool checked = !held->unchecked;
  int check_error = 0;
  bool changed = false;
  auto check_with_fstat = [&] {
    checked = true;
    struct stat st {};
    if (::fstat(dir, &st) != 0) {
      check_error = errno;
      return false;
    }
    changed = static_cast<std::uint64_t>(st.st_dev) != held->device ||
              static_cast<std::uint64_t>(st.st_ino) != held->inode;
    return !changed;
  };
  FolderEntry entry;
  const int err = read_folder(
      dir,
      [&](const char* name, std::size_t length) {
        if (!checked && !check_with_fstat()) return false;
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          sink.entry_error(std::string_view(name, length), errno_error(errno));
          return true;
        }
        fill_facts(entry, st);
        sink.entry(entry, std::string_view(name, length));
        return true;
      },
      [&](std::uint64_t inode) {
        if (checked) return true;
        if (inode == held->inode) {
          checked = true;
          return true;
        }
        return check_with_fstat();
      });
  if (!checked) check_with_fstat();  // an empty listing without "."
  if (check_error != 0) return fail(errno_error(check_error));
  if (changed) return fail(std::string(kFolderChanged), Errc::NotFound);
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
  const int err = read_folder(dir.get(), [&](const char* name, std::size_t length) {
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
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno_error(errno));
  return facts_of(st);
}

Result<FolderEntry> PosixPlatform::link_facts(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(errno_error(errno));
  return facts_of(st);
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

Result<std::vector<Measured>> PosixPlatform::measure_as_admin(const std::vector<std::string>&) {
  return fail(std::string(kNotAvailable));
}

std::vector<Volume> PosixPlatform::volumes() { return posix::volumes(); }

std::optional<VolumeStorage> PosixPlatform::volume_storage(const std::string& path) {
  return posix::volume_storage(path);
}

std::vector<Mount> PosixPlatform::mounts() { return {}; }

std::vector<std::string> PosixPlatform::mounted_folders() { return posix::mounted_folders(); }

bool PosixPlatform::keeps_file_indexes(const std::string& path) {
  if (has_nul(path)) return true;
  return posix::keeps_inode_numbers(path);
}

std::uint64_t PosixPlatform::open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log::warn(kLogTarget, "cannot read the descriptor limit: " + errno_error(errno).chain(), {});
    return;
  }
  if (limit.rlim_cur == limit.rlim_max) return;
  const rlim_t was = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log::warn(kLogTarget, "cannot raise the descriptor limit: " + errno_error(errno).chain(), {});
    return;
  }
  log::info(kLogTarget, "descriptor limit raised",
            {{"from", std::to_string(was)}, {"to", std::to_string(limit.rlim_max)}});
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

std::vector<std::string> PosixPlatform::trash_folders(const std::string& path) {
  return posix::trash_folders(path);
}

std::shared_ptr<Platform> make_platform() { return std::make_shared<PosixPlatform>(); }

std::shared_ptr<Platform> make_elevated_platform() { return std::make_shared<PosixPlatform>(false); }

}  // namespace tessarine::fs
