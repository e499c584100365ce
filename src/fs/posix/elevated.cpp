#include "fs/posix/elevated.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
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

// A pipe whose two ends close with their owners.
struct Pipe {
  Fd read{-1};
  Fd write{-1};
};

Result<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(errno_error(errno));
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

// Reads what is there into `kept` (up to kMaxOutput, the rest dropped).
// False at the end of the stream or on a failed read.
bool drain(int fd, std::string& kept) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  const std::size_t room = kMaxOutput - std::min(kMaxOutput, kept.size());
  kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  return true;
}

}  // namespace

Result<ProgramExit> run_program(std::vector<std::string> argv, const RunOptions& options) {
  if (argv.empty()) return fail("no program to run", Errc::InvalidArgument);
  auto error_pipe = make_pipe();
  if (!error_pipe) return fail(error_pipe.error());
  // Standard output is piped when it is kept, and when a stop must be able
  // to close it.
  const bool output_piped = options.output != nullptr || options.stop.stop_possible();
  Pipe output_pipe;
  if (output_piped) {
    auto made = make_pipe();
    if (!made) return fail(made.error());
    output_pipe = std::move(*made);
  }
  // The input goes through a socket rather than a pipe, so that a program
  // that ends without reading it costs this process no SIGPIPE.
  Fd input_ours(-1);
  Fd input_theirs(-1);
  if (options.input) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(errno_error(errno));
    input_ours = Fd(ends[0]);
    input_theirs = Fd(ends[1]);
    ::shutdown(input_theirs.get(), SHUT_WR);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, input_theirs.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (output_piped) {
    posix_spawn_file_actions_adddup2(&actions, output_pipe.write.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, error_pipe->write.get(), 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.new_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  // By the path as written: a program found on PATH could be anyone's.
  const int err = ::posix_spawn(&pid, raw[0], &actions, &attributes, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  error_pipe->write = Fd(-1);
  output_pipe.write = Fd(-1);
  input_theirs = Fd(-1);
  if (err != 0) return fail(errno_error(err));

  // A stop request wakes the loop below through this counter.
  Fd wake(-1);
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (options.stop.stop_possible()) {
    wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.valid()) {
      const int wake_fd = wake.get();
      on_stop.emplace(options.stop, std::function<void()>([wake_fd] {
                        const std::uint64_t one = 1;
                        (void)!::write(wake_fd, &one, sizeof one);
                      }));
    }
  }
  ProgramExit finished;
  std::string discarded;
  std::string& output = options.output != nullptr ? *options.output : discarded;
  std::string_view input = options.input.value_or(std::string_view());
  if (input_ours.valid() && input.empty()) input_ours = Fd(-1);
  // The streams are served together, so that none can fill and stall the
  // program.
  while (error_pipe->read.valid() || output_pipe.read.valid()) {
    std::vector<pollfd> watched;
    auto watch = [&](const Fd& fd, short events) {
      if (fd.valid()) watched.push_back({fd.get(), events, 0});
    };
    watch(error_pipe->read, POLLIN);
    watch(output_pipe.read, POLLIN);
    watch(input_ours, POLLOUT);
    if (!finished.stopped) watch(wake, POLLIN);
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd& ready : watched) {
      if (ready.revents == 0) continue;
      if (ready.fd == error_pipe->read.get()) {
        if (!drain(ready.fd, finished.error_output)) error_pipe->read = Fd(-1);
      } else if (ready.fd == output_pipe.read.get()) {
        if (!drain(ready.fd, output)) output_pipe.read = Fd(-1);
      } else if (ready.fd == input_ours.get()) {
        const ssize_t sent = ::send(ready.fd, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) input.remove_prefix(static_cast<std::size_t>(sent));
        // All sent, or the program no longer reads: its input ends here.
        if (input.empty() || (sent < 0 && errno != EINTR && errno != EAGAIN)) input_ours = Fd(-1);
      } else if (ready.fd == wake.get()) {
        finished.stopped = true;
        // Refused once pkexec has become root: the elevated side then ends
        // when it sees its output closed.
        ::kill(pid, SIGTERM);
        output_pipe.read = Fd(-1);
        input_ours = Fd(-1);
      }
    }
  }
  on_stop.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_error(errno));
  }
  finished.code = static_cast<std::uint32_t>(WIFEXITED(status) ? WEXITSTATUS(status)
                                                             : 128 + WTERMSIG(status));
  return finished;
}

Result<void> run_elevated(const std::vector<std::string>& elevator,
                          const std::vector<std::string>& argv, std::string_view what,
                          std::stop_token stop) {
  if (elevator.empty()) return fail("no program to ask for administrator rights", Errc::InvalidArgument);
  std::vector<std::string> command = elevator;
  command.insert(command.end(), argv.begin(), argv.end());
  RunOptions options;
  options.new_session = true;
  options.stop = std::move(stop);
  auto finished = run_program(std::move(command), options);
  if (!finished) return fail(pkexec::start_failure(elevator.front(), finished.error()));
  // Done is done, even when asked to stop too late for it.
  if (finished->code == 0) return {};
  // A stop ends pkexec while it asks for the password. Once the program runs
  // as root the stop cannot reach it, and it runs to its end: its own
  // failure is then told as such, not as cancelled.
  if (finished->stopped && finished->code == 128 + SIGTERM) {
    return fail(std::string(pkexec::kCancelled), Errc::Cancelled);
  }
  if (std::optional<Error> refused =
          pkexec::refusal(static_cast<int>(finished->code), finished->error_output)) {
    return fail(std::move(*refused));
  }
  std::string message = trimmed(finished->error_output);
  if (message.empty()) {
    message = std::string(what) + " failed with exit code " + std::to_string(finished->code);
  }
  return fail(std::move(message), Errc::Io);
}

}  // namespace tessarine::fs::posix
