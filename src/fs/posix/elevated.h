#pragma once

#include <optional>
#include <stop_token>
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

// The program pkexec is asked to run as root: the installed program, by the
// absolute path the build names (the package's /usr/bin/tessarine), which
// the program's polkit actions name too.
inline constexpr std::string_view kInstalledProgram = TESSARINE_INSTALLED_PROGRAM;

// How run_program starts a program and what it does with its streams.
struct RunOptions {
  // Written to the program's standard input, which then ends; none: the
  // program reads /dev/null.
  std::optional<std::string_view> input;
  // The program's standard output (the first 64 KiB) goes here; none:
  // discarded.
  std::string* output = nullptr;
  // The program starts a session of its own, without a controlling
  // terminal: nothing it starts can ask on the terminal this process has.
  bool new_session = false;
  // Once stop is requested the program gets SIGTERM (where this process may
  // still signal it: not once pkexec has become root), this end of its
  // standard output is closed (which the elevated side watches), and it is
  // waited for as before; the exit then says `stopped`.
  std::stop_token stop;
};

// Runs `argv` (argv[0] by its path as written, never looked up on PATH; an
// argument vector, no shell) as `options` say, captures its standard error
// (the first 64 KiB) and waits for it; a signal that ends it gives the exit
// code 128 + the signal's number. Fails only when it cannot be started (the
// errno of posix_spawn) or waited for. Blocks; any thread.
[[nodiscard]] Result<ProgramExit> run_program(std::vector<std::string> argv,
                                              const RunOptions& options = {});

// Runs `argv` through `elevator` (pkexec and any first arguments of its, or a
// stand-in in tests) in a session of its own, and waits. Success when the
// program exited with 0.
// Failures:
// - pkexec's own answers, as base/pkexec.h maps them: `elevator` cannot be
//   found (pkexec::kMissing), exit code 126 (pkexec::kCancelled), 127
//   (pkexec::kNoAgent, kNoPolkit or kNotAuthorized);
// - stopped through `stop` while pkexec still asks (it ends by SIGTERM):
//   pkexec::kCancelled (Errc::Cancelled); once the program runs as root
//   the stop cannot reach it, and its own outcome is told as below;
// - any other code is the program's own failure (Errc::Io): its error
//   output, trimmed (the program's bytes, not necessarily UTF-8), or "<what>
//   failed with exit code N" when it wrote none;
// - pkexec cannot be started for another reason: "error running <elevator>"
//   over the system's error.
// Blocks for as long as the user and the program take; any thread.
[[nodiscard]] Result<void> run_elevated(const std::vector<std::string>& elevator,
                                        const std::vector<std::string>& argv,
                                        std::string_view what, std::stop_token stop = {});

}  // namespace tessarine::fs::posix
