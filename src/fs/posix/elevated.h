#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/elevation.h"

// Running a program and waiting for it: the Linux part of fs::run_elevated
// (through pkexec, which asks the user through polkit), and the programs
// the installing side runs as root.
namespace tessarine::fs::posix {

// The polkit program that runs another one as root, by its absolute path.
inline constexpr std::string_view kPkexecPath = "/usr/bin/pkexec";

// The program pkexec is asked to run as root: the installed program, by the
// absolute path the build names (the package's /usr/bin/tessarine), which
// the program's polkit actions name too.
inline constexpr std::string_view kInstalledProgram = TESSARINE_INSTALLED_PROGRAM;

// How run_program starts a program and what it does with its streams.
struct RunOptions {
  // Written to the program's standard input (a socket), which then ends;
  // this end stays open until the program ends or a stop closes it (a
  // hang-up the program can watch, which no other process can hold off);
  // none: the program reads /dev/null.
  std::optional<std::string_view> input;
  // The program's standard output (the first 64 KiB) goes here; none:
  // discarded.
  std::string* output = nullptr;
  // The program starts a session of its own, without a controlling
  // terminal: nothing it starts can ask on the terminal this process has.
  bool new_session = false;
  // Once stop is requested the program's process group (its session, with
  // new_session) gets SIGTERM (where this process may still signal it: not
  // once pkexec has become root), and this end of its standard output and
  // input are closed (which the elevated side watches: the input's hang-up
  // reaches it whoever else holds its output); the program is
  // still waited for, and the exit then says `stopped`.
  std::stop_token stop;
  // Called once, on the calling thread, when the first line of the
  // program's standard output is fs::kRunningLine; the exit then says
  // `running`.
  std::function<void()> on_running;
};

// Runs `argv` (argv[0] by its path as written, never looked up on PATH; an
// argument vector, no shell) as `options` say, captures its standard error
// (the first 64 KiB) and waits for it: for the process, not for its
// streams. Once it has ended, what its pipes already hold is read and the
// rest is not waited for, so a process it started, or any other that holds
// its pipes open, delays nothing. A signal that ends it gives the exit code
// 128 + the signal's number. Fails only when it cannot be started (the
// errno of posix_spawn) or waited for. Blocks; any thread.
[[nodiscard]] Result<ProgramExit> run_program(std::vector<std::string> argv,
                                              const RunOptions& options = {});

}  // namespace tessarine::fs::posix
