#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fs/posix/fd.h"

// Opening what another user's processes may be changing at the same moment:
// by descriptor, without following a symbolic link in any component of a
// path, and checked for owner and kind on the descriptor itself, so that
// what was checked is what is used. For the sides of the program that run
// with administrator rights on the user's behalf (and for the user's own
// side of the same exchange). Any thread.
namespace tessarine::fs::posix {

// Opens the absolute `path` with `flags` (O_CLOEXEC, and O_NOCTTY but with
// O_PATH, are added)
// when no component of it is a symbolic link; a link anywhere fails with
// ELOOP ("Too many levels of symbolic links"). Uses openat2's
// RESOLVE_NO_SYMLINKS, or on kernels without it opens component by
// component with O_NOFOLLOW. `mode` applies with O_CREAT.
[[nodiscard]] Result<Fd> open_no_follow(const std::string& path, int flags, mode_t mode = 0);

// The user an elevated side acts for: pkexec's PKEXEC_UID when set (a
// decimal user id; anything else fails), else this process's real user.
[[nodiscard]] Result<uid_t> invoking_user();

// The metadata of the program at the absolute `path` when only root can
// change it: a regular file of root's that nobody else may write, reached
// from "/" through folders of root's that nobody else may write, with no
// link on the way (so that what pkexec runs as root is exactly what root
// installed). A link fails with ELOOP; anything else that fails the check
// with Errc::AccessDenied, naming the path up to where it failed.
[[nodiscard]] Result<struct stat> check_root_owned_program(const std::string& path);

// The rest of the file `fd` (a regular file), at most `max_bytes` bytes; a
// longer file fails with Errc::InvalidArgument.
[[nodiscard]] Result<std::string> read_to_end(int fd, std::uint64_t max_bytes);

// Writes all of `bytes` to `fd`.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

}  // namespace tessarine::fs::posix
