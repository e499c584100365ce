#include "fs/posix/elevated.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <thread>

#include "fs/posix/fd.h"

extern char** environ;

namespace tessarine::fs::posix {
namespace {

// The program's output kept (each stream); the rest is read and dropped.
constexpr std::size_t kMaxOutput = 64 * 1024;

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

// The most read from a stream at each wake-up, and once the program has
// ended (what another holder of its pipes may go on writing is not waited for).
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxDrained = 1024 * 1024;

// Reads what is there, at most `budget` bytes, into `kept` (up to
// kMaxOutput, the rest dropped). False at the end of the stream or on a
// failed read; true when nothing more is there for now.
bool drain(int fd, std::string& kept, std::size_t budget) {
  char buffer[4096];
  for (std::size_t taken = 0; taken < budget;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN;
    if (got == 0) return false;
    taken += static_cast<std::size_t>(got);
    const std::size_t room = kMaxOutput - std::min(kMaxOutput, kept.size());
    kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  return true;
}

// The program's first line of output, as it comes, and whether it is
// fs::kRunningLine.
class FirstLine {
 public:
  // Takes the next bytes; true once, when the line is whole and is that one.
  bool take(std::string_view more) {
    if (done_) return false;
    const std::size_t end = more.find('\n');
    line_.append(more.substr(0, std::min(end, kRunningLine.size() + 1 - line_.size())));
    if (end == std::string_view::npos && line_.size() <= kRunningLine.size()) return false;
    done_ = true;
    return end != std::string_view::npos && line_ == kRunningLine;
  }
  [[nodiscard]] bool done() const { return done_; }

 private:
  std::string line_;
  bool done_ = false;
};

// Reaps the child `pid`: its wait status.
Result<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_error(errno));
  }
  return status;
}

// Becomes readable once the child `pid` has ended, whoever holds its pipes:
// its process descriptor, or where the kernel has none (before Linux 5.3) a
// counter raised by a thread that waits for it. The child is not reaped.
class ExitWatch {
 public:
  static Result<ExitWatch> start(pid_t pid) {
    ExitWatch watch;
    watch.fd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (watch.fd_.valid()) return watch;
    if (errno != ENOSYS) return fail(errno_error(errno));
    watch.fd_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!watch.fd_.valid()) return fail(errno_error(errno));
    watch.waiter_ = std::jthread([pid, fd = watch.fd_.get()] {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      const std::uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    });
    return watch;
  }
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  ExitWatch() = default;
  Fd fd_{-1};
  std::jthread waiter_;  // joined before fd_ closes (declared after it)
};

}  // namespace

Result<ProgramExit> run_program(std::vector<std::string> argv, const RunOptions& options) {
  if (argv.empty()) return fail("no program to run", Errc::InvalidArgument);
  auto error_pipe = make_pipe();
  if (!error_pipe) return fail(error_pipe.error());
  // Standard output is always piped: it may be kept, it tells that the
  // program runs, and a stop closes it.
  auto output_pipe = make_pipe();
  if (!output_pipe) return fail(output_pipe.error());
  // The input goes through a socket rather than a pipe, so that a program
  // that ends without reading it costs this process no SIGPIPE, and so that
  // no other process can open this end (a socket cannot be opened through
  // /proc/<pid>/fd as a pipe can): once the input is sent, this end is shut
  // for writing (the program reads its end) and held open until the program
  // ends or a stop closes it, which the program sees as a hang-up.
  Fd input_ours(-1);
  Fd input_theirs(-1);
  if (options.input) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(errno_error(errno));
    input_ours = Fd(ends[0]);
    input_theirs = Fd(ends[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, input_theirs.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, output_pipe->write.get(), 1);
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
  output_pipe->write = Fd(-1);
  input_theirs = Fd(-1);
  if (err != 0) return fail(errno_error(err));
  // Only this end is ours to make non-blocking: what is left in a pipe once
  // the program has ended is read without waiting for its other holders.
  ::fcntl(error_pipe->read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(output_pipe->read.get(), F_SETFL, O_NONBLOCK);

  // Readable once the program has ended; it stays unreaped until the end
  // of this function, so its id (and its process group's) cannot be reused
  // for another while it may be signalled.
  auto ended = ExitWatch::start(pid);
  if (!ended) {
    ::kill(options.new_session ? -pid : pid, SIGTERM);
    (void)reap(pid);
    return fail(ended.error());
  }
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
  FirstLine first_line;
  auto read_output = [&](int fd, std::size_t budget) {
    const std::size_t before = output.size();
    const bool open = drain(fd, output, budget);
    if (first_line.take(std::string_view(output).substr(before))) {
      finished.running = true;
      if (options.on_running) options.on_running();
    }
    // Only the first line is looked at: what the caller does not keep goes.
    if (options.output == nullptr && first_line.done()) output.clear();
    return open;
  };
  std::string_view input = options.input.value_or(std::string_view());
  // Whether the input is all sent (then this end is only held).
  bool input_sent = !input_ours.valid() || input.empty();
  if (input_ours.valid() && input.empty()) ::shutdown(input_ours.get(), SHUT_WR);
  // The streams are served together, so that none can fill and stall the
  // program, until the program itself has ended.
  bool alive = true;
  while (alive) {
    std::vector<pollfd> watched;
    auto watch = [&](const Fd& fd, short events) {
      if (fd.valid()) watched.push_back({fd.get(), events, 0});
    };
    watched.push_back({ended->fd(), POLLIN, 0});
    watch(error_pipe->read, POLLIN);
    watch(output_pipe->read, POLLIN);
    if (!input_sent) watch(input_ours, POLLOUT);
    if (!finished.stopped) watch(wake, POLLIN);
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;  // nothing can be served: the program is only waited for
    }
    for (const pollfd& ready : watched) {
      if (ready.revents == 0) continue;
      if (ready.fd == ended->fd()) {
        alive = false;
      } else if (ready.fd == error_pipe->read.get()) {
        if (!drain(ready.fd, finished.error_output, kReadChunk)) error_pipe->read = Fd(-1);
      } else if (ready.fd == output_pipe->read.get()) {
        if (!read_output(ready.fd, kReadChunk)) output_pipe->read = Fd(-1);
      } else if (ready.fd == input_ours.get()) {
        const ssize_t sent = ::send(ready.fd, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) input.remove_prefix(static_cast<std::size_t>(sent));
        // All sent, or the program no longer reads: its input ends here.
        if (input.empty() || (sent < 0 && errno != EINTR && errno != EAGAIN)) {
          ::shutdown(ready.fd, SHUT_WR);
          input_sent = true;
        }
      } else if (ready.fd == wake.get()) {
        finished.stopped = true;
        // The whole request: pkexec and whatever of it may still be
        // signalled. Refused once pkexec has become root: the elevated side
        // then ends when its input hangs up (only this process holds that
        // end) or its output closes.
        ::kill(options.new_session ? -pid : pid, SIGTERM);
        output_pipe->read = Fd(-1);
        input_ours = Fd(-1);
      }
    }
  }
  on_stop.reset();
  // What the program wrote before it ended is in its pipes now; whoever else
  // holds them may go on writing, so no more than a bounded amount is read.
  if (error_pipe->read.valid()) drain(error_pipe->read.get(), finished.error_output, kMaxDrained);
  if (output_pipe->read.valid()) read_output(output_pipe->read.get(), kMaxDrained);
  auto status = reap(pid);
  if (!status) return fail(status.error());
  finished.code = static_cast<std::uint32_t>(WIFEXITED(*status) ? WEXITSTATUS(*status)
                                                                : 128 + WTERMSIG(*status));
  return finished;
}

}  // namespace tessarine::fs::posix
