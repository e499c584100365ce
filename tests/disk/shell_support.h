// What the walk's tests that mount file systems or race a probe share:
// running a shell command, quoting for the shell, and how many walks a
// racing test makes.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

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

}  // namespace tessarine::disk
