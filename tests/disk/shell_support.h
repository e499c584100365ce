// What the walk's tests that mount file systems or race a probe share:
// running a shell command, quoting for the shell, how many walks a racing
// test makes, and running the probe's races in a private mount namespace.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::disk {

// Runs `command` through the shell; its exit status and standard output.
inline std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, out};
  char buf[4096];
  while (std::size_t got = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, got);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// How many walks a racing test makes: under ThreadSanitizer, whose walks
// take many times as long, a fifth, which still races every case.
constexpr int racing_walks(int walks) {
#if defined(__SANITIZE_THREAD__)
  return walks / 5;
#else
  return walks;
#endif
}

// Why a test cannot mount an ext4 image and show it through bindfs here
// (no root, /dev/fuse, bindfs or mkfs.ext4); empty where it can.
inline std::string no_fuse_mount() {
  if (::geteuid() != 0) return "needs root to mount file systems";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    return "/dev/fuse is unavailable here, so no FUSE mount can be made";
  }
  if (run("command -v bindfs").first != 0) return "bindfs is not installed";
  if (run("command -v mkfs.ext4").first != 0) return "mkfs.ext4 is not installed";
  return {};
}

// Shell commands that take down a bindfs mount at `mount` and the mount of
// its image at `backing`. bindfs leaves only after its mount is gone and may
// hold the image's mount busy a moment longer, so that one is detached
// lazily: the kernel lets it go when bindfs does.
inline std::string unmount_fuse_and_backing(const std::string& mount, const std::string& backing) {
  return "umount " + mount + "; umount -l " + backing;
}

// What one kind of race printed: its "race ..." line, and the lines before
// it (the walks that were not exact).
struct RaceResult {
  std::string line;
  std::string detail;
};

// Runs `script` in a private mount namespace; its lines "KIND <kind>"
// followed by walk_probe's race output give one RaceResult per kind.
// Answers false, for the caller to skip its test, when the script could not
// mount before its first race.
inline bool run_races(const std::string& script,
                      std::vector<std::pair<std::string, RaceResult>>& races, std::string& out) {
  auto [status, text] =
      run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
  out = text;
  if (status != 0 && out.find("KIND ") == std::string::npos) return false;
  EXPECT_EQ(status, 0) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("KIND ")) {
      races.push_back({line.substr(5), {}});
    } else if (!races.empty() && line.starts_with("race ")) {
      races.back().second.line = line;
    } else if (!races.empty()) {
      races.back().second.detail += line + "\n";
    }
  }
  return true;
}

// The walk probe (tests/disk/walk_probe.cpp), quoted for the shell.
inline std::string probe() { return shell_quoted(TESSARINE_WALK_PROBE); }

}  // namespace tessarine::disk
