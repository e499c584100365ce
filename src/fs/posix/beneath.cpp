/*
 * Reaches a recorded item step by step through folder descriptors and turns whatever no longer
 * matches into a TrashRefusal. The descriptor from open_real_folder can serve as the parent for
 * open_checked_folder, whose result is the parent for the next folder down, and checked_item then
 * examines an entry without opening it. Both of these compare through same_file, and refusals are
 * built by refusal. No state is kept between calls.
 */
#include "fs/posix/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/error.h"
#include "fs/path.h"
#include "fs/posix/owned.h"
#include "fs/posix/volumes.h"

namespace tessarine::fs::posix {
namespace {

using Kind = TrashRefusal::Kind;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why `name` could not be opened as a folder in `parent` (errno `err`): a
// link or something else than a folder now stands there, or it is gone.
TrashRefusal open_refusal(int parent, const std::string& name, int err) {
  if (err == ENOENT) return refusal(Kind::Missing);
  if (err == ELOOP) return refusal(Kind::Symlink);
  // With O_DIRECTORY and O_PATH, a link can also end in ENOTDIR, so a second look that doesn't
  // follow links tells it from a plain file. If that look fails too, the answer stays Changed.
  if (err == ENOTDIR) {
    struct stat facts {};
    if (::fstatat(parent, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(facts.st_mode)) {
      return refusal(Kind::Symlink);
    }
    return refusal(Kind::Changed);
  }
  return refusal(Kind::Failed, err);
}

}  // namespace

bool same_file(const struct stat& seen, const Identity& expected) {
  // The device must match even when the inode is unknown: an expected {8, 0} accepts any inode on
  // device 8, while {8, 42} accepts only inode 42 there.
  if (seen.st_dev != expected.device) return false;
  return expected.inode == 0 || static_cast<std::uint64_t>(seen.st_ino) == expected.inode;
}

TrashRefusal refusal(Kind kind, int err) {
  if (kind != Kind::Failed) return TrashRefusal{kind, {}};
  const Error error = errno_error(err);
  return TrashRefusal{kind, error.chain(), error.failure_kind()};
}

std::expected<Fd, TrashRefusal> open_real_folder(std::string_view real_path) {
  if (!path::is_absolute(real_path) || real_path.find('\0') != std::string_view::npos) {
    return std::unexpected(refusal(Kind::Missing));
  }
  // O_NOFOLLOW doesn't stop "..", which is no link yet leads out of the folder reached so far.
  for (std::string_view part : path::named_components(real_path)) {
    if (part == "." || part == "..") return std::unexpected(refusal(Kind::Changed));
  }
  Result<Fd> folder = open_no_follow(std::string(real_path), O_PATH | O_DIRECTORY);
  if (folder) return std::move(*folder);
  const OsError* os = folder.error().os_error();
  // An error that carries no system code is reported as EIO, so that Failed still has a text.
  const int err = os != nullptr ? os->code : EIO;
  if (err == ENOENT) return std::unexpected(refusal(Kind::Missing));
  if (err == ELOOP) return std::unexpected(refusal(Kind::Symlink));
  if (err == ENOTDIR) return std::unexpected(refusal(Kind::Changed));
  return std::unexpected(refusal(Kind::Failed, err));
}

std::expected<Fd, TrashRefusal> open_checked_folder(int parent, const std::string& name,
                                                    const Identity& expected) {
  // O_NOFOLLOW guards only the last component: in "a/b", a link at "a" would be followed.
  if (!path::is_single_component(name)) return std::unexpected(refusal(Kind::Changed));
  Fd folder(::openat(parent, name.c_str(), kFolderFlags));
  if (!folder.valid()) return std::unexpected(open_refusal(parent, name, errno));
  struct stat facts {};
  if (::fstat(folder.get(), &facts) != 0) return std::unexpected(refusal(Kind::Failed, errno));
  // O_PATH with O_NOFOLLOW could hand back the link itself.
  if (S_ISLNK(facts.st_mode)) return std::unexpected(refusal(Kind::Symlink));
  if (!S_ISDIR(facts.st_mode) || !same_file(facts, expected)) {
    return std::unexpected(refusal(Kind::Changed));
  }
  return folder;
}

std::expected<struct stat, TrashRefusal> checked_item(int parent, const std::string& name,
                                                      const Identity& expected, bool is_dir) {
  if (!path::is_single_component(name)) return std::unexpected(refusal(Kind::Changed));
  struct stat facts {};
  if (::fstatat(parent, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(refusal(Kind::Missing));
    return std::unexpected(refusal(Kind::Failed, err));
  }
  if (S_ISLNK(facts.st_mode)) return std::unexpected(refusal(Kind::Symlink));
  // Tested before same_file, which would also reject another device, but as Changed.
  if (facts.st_dev != expected.device) return std::unexpected(refusal(Kind::OtherVolume));
  if (S_ISDIR(facts.st_mode) != is_dir || !same_file(facts, expected)) {
    return std::unexpected(refusal(Kind::Changed));
  }
  return facts;
}

std::vector<std::string> mounts_inside(std::string_view real_path) {
  std::vector<std::string> inside;
  for (std::string& point : mounted_folders()) {
    // A folder that is itself a mount point is left out; only mounts below it count.
    if (path::lies_inside(point, real_path) && !path::equal(point, real_path)) {
      inside.push_back(std::move(point));
    }
  }
  return inside;
}

}  // namespace tessarine::fs::posix
