#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/posix/fd.h"

// Opening what a user named with that user's own rights, from a process that
// runs as root on the user's behalf: a link the user could follow is
// followed, what the user could not open stays closed, and a failure says
// no more than the user could have learnt alone. The opening runs on a
// thread of its own whose file-system identity (fsuid, fsgid, groups) is the
// user's; the rest of the process keeps root's. Any thread.
namespace tessarine::fs::posix {

// The file-system identity of a user: its id, primary group and every group
// it belongs to.
struct UserRights {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The rights of the user `uid` from the user database. Fails when the
// database has no such user.
[[nodiscard]] Result<UserRights> rights_of(uid_t uid);

// Runs `work` on a thread whose file-system identity is `rights`, and waits
// for it. Fails, without running `work`, when the identity cannot be taken
// (a process that is neither root nor already that user).
[[nodiscard]] Result<void> run_as(const UserRights& rights, const std::function<void()>& work);

// `path` (absolute) opened with `flags` as `rights`, following links on the
// way as the user would (O_CLOEXEC and O_NOCTTY are added; `mode` applies
// with O_CREAT, and a file created belongs to the user).
[[nodiscard]] Result<Fd> open_as(const UserRights& rights, const std::string& path, int flags,
                                 mode_t mode = 0);
// The same for `name` relative to the folder `dir`.
[[nodiscard]] Result<Fd> open_at_as(const UserRights& rights, int dir, const std::string& name,
                                    int flags, mode_t mode = 0);

// What `path` names, looked at without being opened for reading: a
// descriptor opened with O_PATH as `rights` (links followed on the way, a
// link in the last component not: it is the link that is looked at), and
// its metadata. Opening with O_PATH has no effect on what is opened: no
// device is started, no FIFO waits for a writer.
struct LookedAt {
  Fd fd{-1};
  struct stat facts {};
};
[[nodiscard]] Result<LookedAt> look_at_as(const UserRights& rights, const std::string& path);

// The plain file `path` of the user `rights.uid`, at most `max_bytes`
// bytes, opened for reading as that user: looked at first (look_at_as), and
// opened for reading through that very descriptor only when it is such a
// file. A link in the last component fails with ELOOP, another kind with
// "<path> is not a plain file", another owner with Errc::AccessDenied.
[[nodiscard]] Result<Fd> open_user_file(const UserRights& rights, const std::string& path,
                                        std::uint64_t max_bytes);

// The folder `path` when it is `rights.uid`'s own, usable by that user alone
// (read, write and search for the user, nothing for its group or others;
// the set-group-ID and sticky bits do not matter), opened for
// reading as that user (a link in the last component fails with ELOOP,
// anything but a folder with ENOTDIR, another owner or mode with
// Errc::AccessDenied).
[[nodiscard]] Result<Fd> open_private_folder_as(const UserRights& rights, const std::string& path);

// `path` with every link resolved as `rights` resolves it (realpath(3) on
// the user's thread).
[[nodiscard]] Result<std::string> resolve_as(const UserRights& rights, const std::string& path);

}  // namespace tessarine::fs::posix
