/*
 * Reads files whole up to a size cap, and writes a file by preparing its full contents under a
 * temporary name first. Both writers share one path: write_temporary flushes and closes the bytes,
 * a link or rename gives them their final name, and sync_folder then flushes the folder entry.
 * That order means the target name isn't given to half-written contents. Failures come back as
 * Result errors, built from errno before a later call can change it.
 */
#include "fs/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "fs/posix/fd.h"

namespace tessarine::fs {

namespace {

using posix::Fd;

std::string display(const std::filesystem::path& path) { return tessarine::quoted(path.string()); }

// A write may take fewer bytes than asked, so the view shrinks by what was taken: of 10 bytes with
// 4 written, the next call offers the remaining 6. Empty input succeeds without a write.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A flushed temporary file beside `path` holding `bytes`; its name, which the
// caller moves into place or removes.
Result<std::filesystem::path> write_temporary(const std::filesystem::path& path,
                                              std::string_view bytes) {
  // The name stays in the target's folder, since neither a hard link nor a rename can cross file
  // systems. mkostemp replaces the X's in place, so `name` afterwards holds the real file name.
  std::string name = path.string() + ".XXXXXX";
  // mkostemp creates the file exclusively with mode 0600.
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(errno_error(errno, "couldn't create a temporary file for " + display(path)));
  }
  auto written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(errno_error(errno));
  // Closed by hand because the destructor drops close's result. After an earlier failure this is
  // skipped and the destructor closes instead.
  if (written && fd.close() != 0) written = std::unexpected(errno_error(errno));
  if (!written) {
    ::unlink(name.c_str());
    return std::unexpected(written.error().context("couldn't write " + display(path)));
  }
  return std::filesystem::path(name);
}

// Makes the rename or link durable; best effort.
void sync_folder(const std::filesystem::path& path) {
  // A bare name such as "a.txt" has an empty parent path, which open would reject, so the current
  // folder stands in.
  Fd dir(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

// Reads the rest of `fd` when it holds at most `max_bytes` bytes.
Result<std::string> read_all(int fd, const std::filesystem::path& path, std::size_t max_bytes) {
  std::string out;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno, "couldn't read " + display(path)));
    }
    if (n == 0) return out;
    // Checked before appending, so `out` never exceeds the cap. With a cap of 5000, reads of 4096
    // and 904 bytes pass, while 4096 and 905 fail.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      return fail("file too large: " + display(path), Errc::InvalidArgument);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<void> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder that already exists leaves `ec` clear and counts as success.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(errno_error(ec.value(), "couldn't create the folder " + display(folder)));
  }
  return {};
}

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_error(errno, "couldn't open " + display(path)));
  return read_all(fd.get(), path, max_bytes);
}

// Checks run with fstat on the open descriptor, so the file that was checked is the file that is
// read, even if the name is replaced meanwhile.
Result<std::string> read_private_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the caller.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(errno_error(errno, "couldn't open " + display(path)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(errno_error(errno, "couldn't read " + display(path)));
  }
  if (!S_ISREG(st.st_mode)) return fail("not a regular file: " + display(path), Errc::InvalidArgument);
  // Any group or other permission bit refuses the file: 0600 & 077 is 0, but 0640 & 077 is 040.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return fail("others may use " + display(path), Errc::AccessDenied);
  }
  return read_all(fd.get(), path, max_bytes);
}

Result<bool> create_file_once(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = write_temporary(path, bytes);
  if (!temporary) return std::unexpected(temporary.error());
  // link fails with EEXIST when the name is taken, so checking and creating are one step and two
  // callers can't both succeed.
  int rc = ::link(temporary->c_str(), path.c_str());
  int err = rc == 0 ? 0 : errno;
  if (rc != 0 && err != EEXIST) {
    // A file system without hard links: a rename that refuses to replace.
    rc = ::renameat2(AT_FDCWD, temporary->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    err = rc == 0 ? 0 : errno;
  }
  ::unlink(temporary->c_str());  // after a rename it is gone already
  // Either the link or the rename may have found the name taken; the existing file is left as it
  // was.
  if (err == EEXIST) return false;
  if (err != 0) return std::unexpected(errno_error(err, "couldn't create " + display(path)));
  sync_folder(path);
  return true;
}

// The rename swaps the name in one step, so a reader opening it gets the old contents or the new.
// The replacement has the temporary's 0600 mode, not that of the file it replaces.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = write_temporary(path, bytes);
  if (!temporary) return std::unexpected(temporary.error());
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary->c_str());
    return std::unexpected(errno_error(err, "couldn't replace " + display(path)));
  }
  sync_folder(path);
  return {};
}

}  // namespace tessarine::fs
