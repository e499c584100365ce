#include "fs/elevation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "fs/path.h"
#include "fs/posix/elevated.h"
#include "fs/posix/fd.h"
#include "fs/posix/owned.h"

namespace tessarine::fs {
namespace {

// Ends the child at once: the walk may be anywhere, nothing is flushed.
[[noreturn]] void end_child() { std::_Exit(1); }

using posix::Fd;

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Result<std::string> own_executable() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return fail(errno_error(error.value()));
  return path;
}

std::uint32_t own_process_id() { return static_cast<std::uint32_t>(::getpid()); }

Result<std::string> temporary_folder() {
  std::error_code error;
  std::string path = std::filesystem::temp_directory_path(error).string();
  if (error) return fail(errno_error(error.value()));
  return path;
}

Result<void> create_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return fail(errno_error(errno));
  return {};
}

Result<void> write_new_file(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(errno_error(errno));
  if (auto written = posix::write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return fail(errno_error(errno));
  return {};
}

Result<std::string> read_exchange_file(const std::string& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_error(errno));
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0) return fail(errno_error(errno));
  if (!S_ISREG(facts.st_mode)) {
    return fail(tessarine::quoted(path) + " is not a plain file", Errc::InvalidArgument);
  }
  return posix::read_to_end(fd.get(), max_bytes);
}

struct ChildExchange::Held {
  uid_t user = 0;
  Fd folder{-1};
};

ChildExchange::ChildExchange(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ChildExchange::ChildExchange(ChildExchange&&) noexcept = default;
ChildExchange& ChildExchange::operator=(ChildExchange&&) noexcept = default;
ChildExchange::~ChildExchange() = default;

Result<ChildExchange> ChildExchange::open(const std::string& folder) {
  auto held = std::make_unique<Held>();
  auto user = posix::invoking_user();
  if (!user) return fail(user.error());
  held->user = *user;
  auto opened = posix::open_private_folder(folder, held->user);
  if (!opened) return fail(opened.error());
  held->folder = std::move(*opened);
  return ChildExchange(std::move(held));
}

Result<std::string> ChildExchange::read(const std::string& name, std::size_t max_bytes) const {
  auto fd = posix::open_owned_file(held_->folder.get(), name, held_->user, max_bytes);
  if (!fd) return fail(fd.error());
  return posix::read_to_end(fd->get(), max_bytes);
}

Result<void> ChildExchange::create(const std::string& name, std::string_view bytes) const {
  if (!path::is_single_component(name)) {
    return fail("not a file name: " + tessarine::quoted(name), Errc::InvalidArgument);
  }
  Fd fd(::openat(held_->folder.get(), name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd.valid()) return fail(errno_error(errno));
  // Given to the user before anything is written: the application reads it.
  if (::fchown(fd.get(), held_->user, static_cast<gid_t>(-1)) != 0) return fail(errno_error(errno));
  if (auto written = posix::write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return fail(errno_error(errno));
  return {};
}

void remove_exchange_folder(const std::string& folder, std::span<const std::string> names) {
  for (const std::string& name : names) ::unlink(path::join(folder, name).c_str());
  ::rmdir(folder.c_str());
}

std::vector<std::string> elevation_launcher() { return {std::string(posix::kPkexecPath)}; }

Result<ProgramExit> run_elevated(std::span<const std::string> command) {
  return posix::run_program(std::vector<std::string>(command.begin(), command.end()));
}

void watch_parent_process(std::uint32_t pid, std::chrono::milliseconds interval) {
  // Process id 0 and ids beyond pid_t would name process groups to kill().
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) end_child();
  const auto id = static_cast<pid_t>(pid);
  // A process descriptor names this very process even if the id is reused,
  // and becomes readable the moment it ends.
  const long fd = ::syscall(SYS_pidfd_open, id, 0);
  if (fd >= 0) {
    pollfd watched{static_cast<int>(fd), POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&watched, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      end_child();  // ended, or it can no longer be watched
    }
  }
  if (errno != ENOSYS) end_child();  // no such process (or not ours to watch)
  // Without process descriptors: ask for the process every interval.
  for (;;) {
    if (::kill(id, 0) != 0 && errno == ESRCH) end_child();
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace tessarine::fs
