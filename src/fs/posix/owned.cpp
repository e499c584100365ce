/*
 * Opens paths under symbolic link restrictions, checks who can change a program, and moves bytes
 * through descriptors. open_no_follow tries a single openat2 call and falls back to walking the
 * path itself when that call is unavailable. check_root_owned_program has its own walk because it
 * must inspect the owner and mode of each folder before going deeper. Fd holds the descriptors of
 * both walks, so an early return closes them. The functions share no state.
 */
#include "fs/posix/owned.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace tessarine::fs::posix {
namespace {

int openat2_no_links(const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 rejects a nonzero mode without a creating flag, where plain open would ignore it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

// The same, one component at a time: every folder on the way is opened with
// O_NOFOLLOW relative to the one before, and so is the last component.
int open_by_components(const std::string& path, int flags, mode_t mode) {
  // O_PATH is enough to look up names beneath a folder and needs no read permission on it.
  Fd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return -1;
  std::size_t pos = 0;
  for (;;) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::size_t next = end;
    while (next < path.size() && path[next] == '/') ++next;
    const std::string name = path.substr(pos, end - pos);
    // Trailing slashes are skipped before this test, so they don't add an empty component. In
    // "/a//b/", "a" ends at 2 and the next name starts at 4; "b" ends at 5, `next` reaches the
    // size 6, and "b" is last.
    const bool last = next >= path.size();
    // The last component ("/" alone names the root itself).
    const char* entry = last && name.empty() ? "." : name.c_str();
    Fd opened(last ? ::openat(current.get(), entry, flags | O_NOFOLLOW, mode)
                   : ::openat(current.get(), entry, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) {
      // O_DIRECTORY | O_NOFOLLOW reports a link in the way as "not a folder".
      if (errno == ENOTDIR) {
        struct stat facts {};
        if (::fstatat(current.get(), entry, &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(facts.st_mode)) {
          // Matches the errno openat2 gives for a link, so callers see the same failure from
          // either route.
          errno = ELOOP;
        }
      }
      return -1;
    }
    if (last) return opened.release();
    // The move closes the folder just left, so the walk holds no more than two descriptors however
    // deep the path is.
    current = std::move(opened);
    pos = next;
  }
}

}  // namespace

Result<Fd> open_no_follow(const std::string& path, int flags, mode_t mode) {
  // An embedded NUL would cut the text at c_str(), so "/a", NUL, "b" would open "/a" instead.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return fail("not an absolute path: " + tessarine::quoted(path), Errc::InvalidArgument);
  }
  // openat2 refuses O_PATH with any flag it ignores.
  flags |= (flags & O_PATH) != 0 ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
  int fd = openat2_no_links(path.c_str(), flags, mode);
  // Kernels before 5.6 have no openat2; some sandboxes refuse it outright.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = open_by_components(path, flags, mode);
  if (fd < 0) return fail(errno_error(errno));
  return Fd(fd);
}

Result<uid_t> invoking_user() {
  const char* text = std::getenv("PKEXEC_UID");
  if (text == nullptr) return ::getuid();
  const std::string_view digits(text);
  uid_t uid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  // The whole text must be the number: "1000x" parses as 1000 but stops before the "x", and a
  // value too large for uid_t sets `ec`. A variable that is set but empty fails too, rather than
  // falling back to getuid.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
    return fail("PKEXEC_UID is not a user id", Errc::InvalidArgument);
  }
  return uid;
}

// Each pass checks the folder in hand before opening a name in it, because whoever can write a
// folder can swap what it contains. The walk goes from descriptor to descriptor, so a checked
// folder is the one searched next.
Result<struct stat> check_root_owned_program(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return fail("not an absolute path: " + tessarine::quoted(path), Errc::InvalidArgument);
  }
  // Only root may change it: root's, and writable by nobody else.
  auto only_root_writes = [](const struct stat& facts) {
    // Mode 0755 passes; 0775 fails on the group write bit, even when the group is root's.
    return facts.st_uid == 0 && (facts.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  Fd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return fail(errno_error(errno));
  struct stat facts {};
  std::size_t pos = 0;
  for (;;) {
    if (::fstat(current.get(), &facts) != 0) return fail(errno_error(errno));
    // Names the part of the path reached so far for the error. At the start `pos` is 0 and the
    // minimum of 1 gives "/"; after "usr" in "/usr/bin/x" it is 4, giving "/usr".
    const std::string_view reached(path.data(), std::max<std::size_t>(pos, 1));
    if (!S_ISDIR(facts.st_mode) || !only_root_writes(facts)) {
      return fail(tessarine::quoted(reached) + " can be changed by another user than root",
                  Errc::AccessDenied);
    }
    while (pos < path.size() && path[pos] == '/') ++pos;
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(pos, end - pos);
    // An empty name means "/" alone or a trailing slash, which can only name a folder.
    if (name.empty() || name == "." || name == "..") {
      return fail("not a program's path: " + tessarine::quoted(path), Errc::InvalidArgument);
    }
    Fd next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return fail(errno_error(errno));
    if (::fstat(next.get(), &facts) != 0) return fail(errno_error(errno));
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so links have to be caught
    // here by kind.
    if (S_ISLNK(facts.st_mode)) return fail(errno_error(ELOOP));
    pos = end;
    // Only the last component must be a regular file; one in the middle of the path is refused by
    // the folder check on the next pass.
    if (pos == path.size()) {
      if (!S_ISREG(facts.st_mode) || !only_root_writes(facts)) {
        return fail(tessarine::quoted(path) + " can be changed by another user than root",
                    Errc::AccessDenied);
      }
      return facts;
    }
    current = std::move(next);
  }
}

Result<std::string> read_to_end(int fd, std::uint64_t max_bytes) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno_error(errno));
    if (got == 0) return text;
    // A file of exactly `max_bytes` is accepted. The total is tested before the append, so excess
    // is never stored.
    if (text.size() + static_cast<std::uint64_t>(got) > max_bytes) {
      return fail("the file is larger than " + std::to_string(max_bytes) + " bytes",
                  Errc::InvalidArgument);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// `done` counts the bytes already taken, so a short write resumes where it stopped and an
// interrupted one repeats the same range.
Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return fail(errno_error(errno));
    done += static_cast<std::size_t>(wrote);
  }
  return {};
}

}  // namespace tessarine::fs::posix
