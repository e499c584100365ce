#include "fs/elevation.h"

#include <csignal>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "fs/pkexec.h"

namespace tessarine::fs {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::fs";

// The exit code of a program ended by SIGTERM, and of an elevated side that
// ended because the request was called off (watch_parent_process).
constexpr std::uint32_t kEndedByStop = 128 + SIGTERM;

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

Result<void> run_elevated(const ElevatedRun& run) {
  if (run.program.empty()) return fail("no program to run with administrator rights", Errc::InvalidArgument);
  std::vector<std::string> command = run.launcher;
  command.insert(command.end(), run.program.begin(), run.program.end());
  auto ended = run_elevated_program(command, run);
  if (!ended) {
    // The consent prompt declined (Windows) is the user's answer, not a fault.
    if (ended.error().code() == Errc::Cancelled) return fail(std::string(pkexec::kCancelled), Errc::Cancelled);
    if (run.launcher.empty()) return fail(ended.error().context("error running " + run.program.front()));
    return fail(pkexec::start_failure(run.launcher.front(), ended.error()));
  }
  // Done is done, even when asked to stop too late for it.
  if (ended->code == 0) return {};
  // Before the program runs, a stop ends pkexec while it asks; after, the
  // program ends by SIGTERM where the stop reaches it (it watches its
  // output), and anything else it does is its own outcome.
  if (ended->stopped && (!ended->running || ended->code == kEndedByStop)) {
    return fail(std::string(pkexec::kCancelled), Errc::Cancelled);
  }
  // Once the program said it runs, its exit codes are its own.
  if (!run.launcher.empty() && !ended->running) {
    if (std::optional<Error> refused = pkexec::refusal(static_cast<int>(ended->code), ended->error_output)) {
      log::warn(kLogTarget, "administrator rights were refused",
                {{"what", run.what},
                 {"exit_code", std::to_string(ended->code)},
                 {"output", trimmed(valid_utf8(ended->error_output))}});
      return fail(std::move(*refused));
    }
  }
  std::string message = trimmed(valid_utf8(ended->error_output));
  if (message.empty()) message = run.what + " failed with exit code " + std::to_string(ended->code);
  return fail(std::move(message), Errc::Io);
}

}  // namespace tessarine::fs
