#include "fs/posix/elevated.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/pkexec.h"
#include "fs/posix/fd.h"

extern char** environ;

namespace tessarine::fs::posix {
namespace {

// The program's output kept (each stream); the rest is read and dropped.
constexpr std::size_t kMaxOutput = 64 * 1024;

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

Result<ProgramExit> run_program(std::vector<std::string> argv, std::string* output) {
  if (argv.empty()) return fail("no program to run", Errc::InvalidArgument);
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return fail(errno_error(errno));
  Fd error_read(error_pipe[0]);
  Fd error_write(error_pipe[1]);
  Fd output_read(-1);
  Fd output_write(-1);
  if (output != nullptr) {
    int output_pipe[2];
    if (::pipe2(output_pipe, O_CLOEXEC) != 0) return fail(errno_error(errno));
    output_read = Fd(output_pipe[0]);
    output_write = Fd(output_pipe[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, output_write.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, error_write.get(), 2);
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  // By the path as written: a program found on PATH could be anyone's.
  const int err = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  error_write = Fd(-1);
  output_write = Fd(-1);
  if (err != 0) return fail(errno_error(err));
  ProgramExit finished;
  // Both pipes are drained together, so that neither can fill and stall the
  // program; what exceeds the kept size is read and dropped.
  struct Stream {
    Fd* fd;
    std::string* kept;
  };
  std::vector<Stream> open_streams{{&error_read, &finished.error_output}};
  if (output != nullptr) open_streams.push_back({&output_read, output});
  while (!open_streams.empty()) {
    std::vector<pollfd> watched;
    for (const Stream& stream : open_streams) watched.push_back({stream.fd->get(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = watched.size(); i-- > 0;) {
      if (watched[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        open_streams.erase(open_streams.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      std::string& kept = *open_streams[i].kept;
      const std::size_t room = kMaxOutput - std::min(kMaxOutput, kept.size());
      kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_error(errno));
  }
  finished.code = static_cast<std::uint32_t>(WIFEXITED(status) ? WEXITSTATUS(status)
                                                             : 128 + WTERMSIG(status));
  return finished;
}

Result<void> run_elevated(const std::vector<std::string>& elevator,
                          const std::vector<std::string>& argv, std::string_view what) {
  if (elevator.empty()) return fail("no program to ask for administrator rights", Errc::InvalidArgument);
  std::vector<std::string> command = elevator;
  command.insert(command.end(), argv.begin(), argv.end());
  auto finished = run_program(std::move(command));
  if (!finished) return fail(pkexec::start_failure(elevator.front(), finished.error()));
  if (finished->code == 0) return {};
  if (std::optional<Error> refused = pkexec::refusal(static_cast<int>(finished->code))) {
    return fail(std::move(*refused));
  }
  std::string message = trimmed(finished->error_output);
  if (message.empty()) {
    message = std::string(what) + " failed with exit code " + std::to_string(finished->code);
  }
  return fail(std::move(message), Errc::Io);
}

}  // namespace tessarine::fs::posix
