#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"

// What pkexec (polkit) answers on its own account when it is asked to run a
// program with administrator rights, apart from the program's own outcome:
// the user dismissed the authentication dialog, polkit refused, or pkexec is
// not installed. Every caller that runs a program through pkexec maps these
// here, so the page sees the same failure texts whatever was run.
namespace tessarine::pkexec {

// The failure texts; the page compares them byte for byte.
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kNotAuthorized = "pkexec_not_authorized";
inline constexpr std::string_view kMissing = "pkexec_missing";

// pkexec's own exit codes (pkexec(1)): the authentication dialog was
// dismissed; the caller is not authorized, authentication failed, or no
// authentication agent could ask.
inline constexpr int kDismissedExit = 126;
inline constexpr int kRefusedExit = 127;

// The failure that pkexec's exit code stands for: kCancelled (Errc::Cancelled)
// for 126, kNotAuthorized (Errc::AccessDenied) for 127; none for any other
// code, which is the program's own.
[[nodiscard]] std::optional<Error> refusal(int exit_code);

// The failure of a launch whose program `program` could not be started with
// `start_error`: kMissing (Errc::NotFound) when no such program was found,
// else `start_error` under "error running <program>".
[[nodiscard]] Error start_failure(std::string_view program, const Error& start_error);

}  // namespace tessarine::pkexec
