#include "fs/posix/elevated.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/pkexec.h"

extern char** environ;

namespace tessarine::fs::posix {
namespace {

// The program's error output kept for the message; the rest is read and dropped.
constexpr std::size_t kMaxErrorOutput = 64 * 1024;

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

Result<ProgramExit> run_program(std::vector<std::string> argv) {
  if (argv.empty()) return fail("no program to run", Errc::InvalidArgument);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno_error(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (err != 0) {
    ::close(pipe_fds[0]);
    return fail(errno_error(err));
  }
  ProgramExit finished;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::size_t room = kMaxErrorOutput - std::min(kMaxErrorOutput, finished.error_output.size());
    finished.error_output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_error(errno));
  }
  finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

Result<void> run_elevated(const std::vector<std::string>& elevator,
                          const std::vector<std::string>& argv, std::string_view what) {
  if (elevator.empty()) return fail("no program to ask for administrator rights", Errc::InvalidArgument);
  std::vector<std::string> command = elevator;
  command.insert(command.end(), argv.begin(), argv.end());
  auto finished = run_program(std::move(command));
  if (!finished) return fail(pkexec::start_failure(elevator.front(), finished.error()));
  if (finished->exit_code == 0) return {};
  if (std::optional<Error> refused = pkexec::refusal(finished->exit_code)) {
    return fail(std::move(*refused));
  }
  std::string message = trimmed(finished->error_output);
  if (message.empty()) {
    message = std::string(what) + " failed with exit code " + std::to_string(finished->exit_code);
  }
  return fail(std::move(message), Errc::Io);
}

}  // namespace tessarine::fs::posix
