#include "fs/pkexec.h"

#include <string>

namespace tessarine::pkexec {

std::optional<Error> refusal(int exit_code, std::string_view error_output) {
  if (exit_code == kDismissedExit) return Error(std::string(kCancelled), Errc::Cancelled);
  if (exit_code != kRefusedExit) return std::nullopt;
  // "Error executing command as another user: No authentication agent
  // found." when the session has none; "Error creating textual
  // authentication agent: …" when pkexec has no terminal to ask on.
  if (error_output.find("No authentication agent found") != std::string_view::npos ||
      error_output.find("Error creating textual authentication agent") != std::string_view::npos) {
    return Error(std::string(kNoAgent), Errc::AccessDenied);
  }
  // "Error getting authority: Error initializing authority: …" when neither
  // the polkit daemon nor the system bus answers.
  if (error_output.find("Error getting authority") != std::string_view::npos) {
    return Error(std::string(kNoPolkit), Errc::AccessDenied);
  }
  return Error(std::string(kNotAuthorized), Errc::AccessDenied);
}

Error start_failure(std::string_view program, const Error& start_error) {
  if (start_error.code() == Errc::NotFound) return Error(std::string(kMissing), Errc::NotFound);
  return start_error.context("error running " + std::string(program));
}

}  // namespace tessarine::pkexec
