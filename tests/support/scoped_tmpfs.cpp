#include "support/scoped_tmpfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tessarine::testing {

Result<ScopedTmpfs> ScopedTmpfs::mount(const std::string& point, const std::string& options,
                                       bool read_only) {
  const unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
  if (::mount("tessarine-test", point.c_str(), "tmpfs", flags, options.c_str()) != 0) {
    return fail(errno_error(errno, "mount -t tmpfs -o " + options));
  }
  return ScopedTmpfs(point);
}

ScopedTmpfs::ScopedTmpfs(ScopedTmpfs&& other) noexcept : point_(std::exchange(other.point_, {})) {}

ScopedTmpfs::~ScopedTmpfs() {
  if (point_.empty()) return;
  if (::umount2(point_.c_str(), 0) != 0) ::umount2(point_.c_str(), MNT_DETACH);
}

void ScopedTmpfs::fill() const {
  const int file =
      ::open((point_ + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return;
  const char block[4096] = {};
  // A write that meets the end of the room writes what fits; the next fails.
  while (::write(file, block, sizeof block) > 0) {
  }
  ::close(file);
}

}  // namespace tessarine::testing
