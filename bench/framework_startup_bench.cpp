// Measures the time from starting the framework's test program to the first
// paint of its page: the page, once loaded, waits two animation frames and
// invokes first_paint, on which the program prints "first-paint" and exits.
// The clock runs from fork to reading that line.
//
//   framework_startup_bench [runs] [program]
//
// Without a display it starts a private Xvfb; it always starts a private
// session bus and uses a temporary data folder, so nothing of the user's is
// touched. Prints one JSON line: {"bench":"framework_startup","runs":N,
// "median_ms":..,"min_ms":..,"max_ms":..,"samples_ms":[..]}.

#include <fcntl.h>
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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::string program = argc > 2 ? argv[2] : FRAMEWORK_DEMO_PATH;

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
  std::filesystem::create_directories(temp / "data");
  std::filesystem::create_directories(temp / "cache");
  setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (temp / "cache").c_str(), 1);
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

  std::vector<double> samples;
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    int fd = -1;
    pid_t pid = spawn({program, "--exit-after-first-paint"}, &fd);
    // The program's log lines (info and up) share its standard output.
    std::string line;
    do {
      line = read_line(fd);
    } while (!line.empty() && line != "first-paint");
    const auto painted = Clock::now();
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (line != "first-paint") {
      ++failures;
      continue;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(painted - start).count());
  }
  for (pid_t p : helpers) {
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(temp, ec);
  if (samples.empty()) {
    std::fprintf(stderr, "no start reached its first paint\n");
    return 1;
  }
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.size() % 2 == 1
                            ? sorted[sorted.size() / 2]
                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
  std::printf(
      "{\"bench\":\"framework_startup\",\"runs\":%zu,\"failures\":%d,\"median_ms\":%.1f,"
      "\"min_ms\":%.1f,\"max_ms\":%.1f,\"samples_ms\":[",
      samples.size(), failures, median, sorted.front(), sorted.back());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::printf("%s%.1f", i == 0 ? "" : ",", samples[i]);
  }
  std::printf("]}\n");
  return 0;
}
