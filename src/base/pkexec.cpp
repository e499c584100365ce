/*
 * Turns a failed pkexec start, or the exit code of a finished run, into fixed error texts.
 */
#include "base/pkexec.h"

#include <string>

namespace tessarine::pkexec {

std::optional<Error> refusal(int exit_code) {
  if (exit_code == kDismissedExit) return Error(std::string(kCancelled), Errc::Cancelled);
  if (exit_code == kRefusedExit) return Error(std::string(kNotAuthorized), Errc::AccessDenied);
  // None does not mean success: exit code 1 ends here as well as 0.
  return std::nullopt;
}

Error start_failure(std::string_view program, const Error& start_error) {
  // No context is added, since the page compares this text byte for byte.
  if (start_error.code() == Errc::NotFound) return Error(std::string(kMissing), Errc::NotFound);
  return start_error.context("error running " + std::string(program));
}

}  // namespace tessarine::pkexec
