#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/elevation.h"

// Running a program with administrator rights through pkexec (polkit asks
// the user), and what pkexec's answer means, for every flow that needs
// administrator rights, so that the page sees the same failures whatever ran.
namespace tessarine::fs::posix {

// The polkit program that runs another one as root, by its absolute path.
inline constexpr std::string_view kPkexecPath = "/usr/bin/pkexec";

// Runs `argv` (argv[0] by its path as written, never looked up on PATH; an
// argument vector, no shell) with
// standard input from /dev/null and standard output discarded, captures its
// standard error (the first 64 KiB) and waits for it; a signal that ends it
// gives the exit code 128 + the signal's number. With `output`, its standard
// output goes there (the first 64 KiB) instead. Fails only when it cannot be
// started (the errno of posix_spawn) or waited for. Blocks; any thread.
[[nodiscard]] Result<ProgramExit> run_program(std::vector<std::string> argv,
                                              std::string* output = nullptr);

// Runs `argv` through `elevator` (pkexec and any first arguments of its, or a
// stand-in in tests) and waits. Success when the program exited with 0.
// Failures:
// - pkexec's own answers, as base/pkexec.h maps them: `elevator` cannot be
//   found (pkexec::kMissing), exit code 126 (pkexec::kCancelled) and 127
//   (pkexec::kNotAuthorized);
// - any other code is the program's own failure (Errc::Io): its error
//   output, trimmed (the program's bytes, not necessarily UTF-8), or "<what>
//   failed with exit code N" when it wrote none;
// - pkexec cannot be started for another reason: "error running <elevator>"
//   over the system's error.
// Blocks for as long as the user and the program take; any thread.
[[nodiscard]] Result<void> run_elevated(const std::vector<std::string>& elevator,
                                        const std::vector<std::string>& argv,
                                        std::string_view what);

}  // namespace tessarine::fs::posix
