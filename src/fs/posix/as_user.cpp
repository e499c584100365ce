#include "fs/posix/as_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tessarine::fs::posix {
namespace {

// The identity calls go to the kernel directly: the kernel keeps credentials
// per thread, and the C library's setgroups (like its setuid and kin) passes
// a change on to every thread of the process, which would give root's other
// threads the user's groups. On ABIs that kept 16-bit ids (32-bit x86, ARM)
// the plain numbers are the 16-bit calls, and the *32 ones take gid_t and
// uid_t as they are.
#ifdef SYS_setgroups32
constexpr long kSetGroups = SYS_setgroups32;
#else
constexpr long kSetGroups = SYS_setgroups;
#endif
#ifdef SYS_setfsuid32
constexpr long kSetFsUid = SYS_setfsuid32;
#else
constexpr long kSetFsUid = SYS_setfsuid;
#endif
#ifdef SYS_setfsgid32
constexpr long kSetFsGid = SYS_setfsgid32;
#else
constexpr long kSetFsGid = SYS_setfsgid;
#endif

bool take_identity(const UserRights& rights) {
  if (::syscall(kSetGroups, rights.groups.size(), rights.groups.data()) != 0) return false;
  // setfsgid and setfsuid answer the previous value and no error; asking
  // with an id no user has (-1) answers the current one without a change.
  ::syscall(kSetFsGid, rights.gid);
  if (static_cast<gid_t>(::syscall(kSetFsGid, -1)) != rights.gid) return false;
  // From root to another user, this also drops the thread's capabilities to
  // read, write and search past permissions.
  ::syscall(kSetFsUid, rights.uid);
  return static_cast<uid_t>(::syscall(kSetFsUid, -1)) == rights.uid;
}

}  // namespace

Result<UserRights> rights_of(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int err;
  while ((err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (err != 0) return fail(errno_error(err, "couldn't look up user " + std::to_string(uid)));
  if (found == nullptr) return fail("no user has the id " + std::to_string(uid), Errc::NotFound);
  UserRights rights{uid, entry.pw_gid, {}};
  int count = 32;
  for (;;) {
    rights.groups.resize(static_cast<std::size_t>(count));
    const int previous = count;
    if (::getgrouplist(entry.pw_name, entry.pw_gid, rights.groups.data(), &count) >= 0) break;
    // Too few places: count now holds how many are needed (or as many again).
    if (count <= previous) count = previous * 2;
  }
  rights.groups.resize(static_cast<std::size_t>(count));
  return rights;
}

Result<void> run_as(const UserRights& rights, const std::function<void()>& work) {
  if (::geteuid() != 0) {
    // Without root's rights only one's own identity can be had, and it is had already.
    if (rights.uid != ::geteuid()) return fail(errno_error(EPERM, "couldn't act as user " + std::to_string(rights.uid)));
    work();
    return {};
  }
  bool taken = false;
  std::jthread acting([&] {
    taken = take_identity(rights);
    if (taken) work();
  });
  acting.join();
  if (!taken) return fail(errno_error(EPERM, "couldn't act as user " + std::to_string(rights.uid)));
  return {};
}

Result<Fd> open_at_as(const UserRights& rights, int dir, const std::string& name, int flags,
                      mode_t mode) {
  if (name.find('\0') != std::string::npos) {
    return fail("file name contained an unexpected NUL byte", Errc::InvalidArgument);
  }
  flags |= O_CLOEXEC;
  if ((flags & O_PATH) == 0) flags |= O_NOCTTY;
  int fd = -1;
  int err = 0;
  auto ran = run_as(rights, [&] {
    do {
      fd = ::openat(dir, name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    err = errno;
  });
  if (!ran) return fail(ran.error());
  if (fd < 0) return fail(errno_error(err));
  return Fd(fd);
}

Result<Fd> open_as(const UserRights& rights, const std::string& path, int flags, mode_t mode) {
  if (path.empty() || path.front() != '/') {
    return fail("not an absolute path: " + tessarine::quoted(path), Errc::InvalidArgument);
  }
  return open_at_as(rights, AT_FDCWD, path, flags, mode);
}

Result<LookedAt> look_at_as(const UserRights& rights, const std::string& path) {
  auto fd = open_as(rights, path, O_PATH | O_NOFOLLOW);
  if (!fd) return fail(fd.error());
  LookedAt looked{std::move(*fd), {}};
  if (::fstat(looked.fd.get(), &looked.facts) != 0) return fail(errno_error(errno));
  return looked;
}

Result<Fd> open_user_file(const UserRights& rights, const std::string& path, std::uint64_t max_bytes) {
  auto looked = look_at_as(rights, path);
  if (!looked) return fail(looked.error());
  const struct stat& facts = looked->facts;
  if (S_ISLNK(facts.st_mode)) return fail(errno_error(ELOOP));
  if (!S_ISREG(facts.st_mode)) {
    return fail(tessarine::quoted(path) + " is not a plain file", Errc::InvalidArgument);
  }
  if (facts.st_uid != rights.uid) {
    return fail(tessarine::quoted(path) + " does not belong to user " + std::to_string(rights.uid),
                Errc::AccessDenied);
  }
  if (static_cast<std::uint64_t>(facts.st_size) > max_bytes) {
    return fail("the file is larger than " + std::to_string(max_bytes) + " bytes", Errc::InvalidArgument);
  }
  // Through the descriptor's own entry in /proc: the file looked at, however
  // its path has changed since, with the user's right to read it.
  auto file = open_as(rights, "/proc/self/fd/" + std::to_string(looked->fd.get()),
                      O_RDONLY | O_NONBLOCK);
  if (!file) return fail(file.error());
  return file;
}

Result<Fd> open_private_folder_as(const UserRights& rights, const std::string& path) {
  auto looked = look_at_as(rights, path);
  if (!looked) return fail(looked.error());
  const struct stat& facts = looked->facts;
  if (S_ISLNK(facts.st_mode)) return fail(errno_error(ELOOP));
  if (!S_ISDIR(facts.st_mode)) return fail(errno_error(ENOTDIR));
  // What matters is that no one else may use it: the set-group-ID bit a
  // folder gets inside a set-group-ID folder gives no one access.
  if (facts.st_uid != rights.uid || (facts.st_mode & 0077) != 0 || (facts.st_mode & 0700) != 0700) {
    return fail(tessarine::quoted(path) + " is not a private folder of user " + std::to_string(rights.uid),
                Errc::AccessDenied);
  }
  return open_at_as(rights, looked->fd.get(), ".", O_RDONLY | O_DIRECTORY);
}

Result<std::string> resolve_as(const UserRights& rights, const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail("file name contained an unexpected NUL byte", Errc::InvalidArgument);
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(nullptr, &std::free);
  int err = 0;
  auto ran = run_as(rights, [&] {
    resolved.reset(::realpath(path.c_str(), nullptr));
    err = errno;
  });
  if (!ran) return fail(ran.error());
  if (!resolved) return fail(errno_error(err));
  return std::string(resolved.get());
}

}  // namespace tessarine::fs::posix
