// Measures the time from starting a program to the first paint of its page:
// the framework's test program (its page, once loaded, waits two animation
// frames and invokes first_paint, on which it prints "first-paint" and
// exits), or any program that takes --exit-after-first-paint the same way,
// such as a test build of the application (it prints the line once its
// start screen's first frame is painted). The clock runs from fork to
// reading that line.
//
//   framework_startup_bench [runs] [program...]
//
// With several programs the starts take turns (one start of each per round),
// so that a machine whose load changes meanwhile weighs on each alike.
// Without a display it starts a private Xvfb; it always starts a private
// session bus and uses temporary data, configuration and cache folders, so
// nothing of the user's is touched; a build made for testing sends its usage
// events and update checks to a closed loopback port. Prints one JSON line
// per program: {"bench":"framework_startup","program":..,"runs":N,
// "failures":..,"median_ms":..,"min_ms":..,"max_ms":..,"samples_ms":[..]}.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv with stdout on a pipe; the child's pid and the pipe's read end.
pid_t spawn(const std::vector<std::string>& argv, int* read_end, int extra_fd = -1) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], extra_fd >= 0 ? extra_fd : STDOUT_FILENO);
    if (extra_fd < 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  *read_end = fds[0];
  return pid;
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') break;
    line.push_back(c);
  }
  return line;
}

struct Program {
  std::string path;
  std::vector<double> samples;
  int failures = 0;
};

// How long a start may take to end after its first paint before it counts
// as failed (and is killed): a program that hangs on its way out is a fault
// this benchmark reports rather than waits on.
constexpr int kExitTimeoutMs = 30'000;

// One start of `program` to its "first-paint" line; false when it never
// printed the line or did not end after it.
bool time_start(Program& program) {
  const auto start = Clock::now();
  int fd = -1;
  pid_t pid = spawn({program.path, "--exit-after-first-paint"}, &fd);
  // The program's log lines (info and up) share its standard output.
  std::string line;
  do {
    line = read_line(fd);
  } while (!line.empty() && line != "first-paint");
  const auto painted = Clock::now();
  // What it writes on its way out is read too, so that it never writes into
  // a closed pipe.
  char rest[4096];
  bool ended = true;
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, kExitTimeoutMs) <= 0) {
      ended = false;
      break;
    }
    if (read(fd, rest, sizeof rest) <= 0) break;
  }
  close(fd);
  if (!ended) {
    std::fprintf(stderr, "%s did not end within %d s of its first paint\n", program.path.c_str(),
                 kExitTimeoutMs / 1000);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (line != "first-paint" || !ended) return false;
  program.samples.push_back(std::chrono::duration<double, std::milli>(painted - start).count());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::vector<Program> programs;
  for (int i = 2; i < argc; ++i) programs.push_back({argv[i], {}, 0});
  if (programs.empty()) programs.push_back({FRAMEWORK_DEMO_PATH, {}, 0});

  std::vector<pid_t> helpers;
  if (std::getenv("DISPLAY") == nullptr) {
    int fd = -1;
    pid_t xvfb = spawn(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"}, &fd, 3);
    const std::string display = read_line(fd);
    close(fd);
    if (display.empty()) {
      std::fprintf(stderr, "couldn't start Xvfb\n");
      return 1;
    }
    helpers.push_back(xvfb);
    setenv("DISPLAY", (":" + display).c_str(), 1);
  }
  const std::filesystem::path temp =
      std::filesystem::temp_directory_path() / ("tessarine-bench-" + std::to_string(getpid()));
  for (const char* folder : {"data", "config", "cache"}) {
    std::filesystem::create_directories(temp / folder);
  }
  setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (temp / "cache").c_str(), 1);
  setenv("TESSARINE_POSTHOG_HOST", "http://127.0.0.1:9", 1);
  setenv("TESSARINE_UPDATE_ENDPOINT", "https://127.0.0.1:9/updates/latest.json", 1);
  {
    int fd = -1;
    pid_t bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                       "--address=unix:tmpdir=" + temp.string()},
                      &fd);
    const std::string address = read_line(fd);
    close(fd);
    if (address.empty()) {
      std::fprintf(stderr, "couldn't start dbus-daemon\n");
      return 1;
    }
    helpers.push_back(bus);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  for (int i = 0; i < runs; ++i) {
    for (Program& program : programs) {
      if (!time_start(program)) ++program.failures;
    }
  }
  for (pid_t p : helpers) {
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(temp, ec);
  int status = 0;
  for (const Program& program : programs) {
    if (program.samples.empty()) {
      std::fprintf(stderr, "%s: no start reached its first paint and ended\n", program.path.c_str());
      status = 1;
      continue;
    }
    std::vector<double> sorted = program.samples;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 == 1
                              ? sorted[sorted.size() / 2]
                              : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf(
        "{\"bench\":\"framework_startup\",\"program\":\"%s\",\"runs\":%zu,\"failures\":%d,"
        "\"median_ms\":%.1f,\"min_ms\":%.1f,\"max_ms\":%.1f,\"samples_ms\":[",
        std::filesystem::path(program.path).filename().c_str(), program.samples.size(),
        program.failures, median, sorted.front(), sorted.back());
    for (std::size_t i = 0; i < program.samples.size(); ++i) {
      std::printf("%s%.1f", i == 0 ? "" : ",", program.samples[i]);
    }
    std::printf("]}\n");
  }
  return status;
}
