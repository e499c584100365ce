#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"

// What pkexec (polkit) answers on its own account when it is asked to run a
// program with administrator rights, apart from the program's own outcome,
// and what keeps the program from asking at all. Every caller that runs a
// program through pkexec maps these here, so the page sees the same failure
// texts whatever was run.
namespace tessarine::pkexec {

// The failure texts; the page compares them byte for byte.
// The user dismissed the authentication dialog, or the request was cancelled.
inline constexpr std::string_view kCancelled = "cancelled";
// polkit refused: the user may not, or authentication failed.
inline constexpr std::string_view kNotAuthorized = "pkexec_not_authorized";
// No authentication agent could ask for the password (none runs in the
// session, and pkexec has no terminal to ask on).
inline constexpr std::string_view kNoAgent = "pkexec_no_agent";
// The polkit service cannot be reached.
inline constexpr std::string_view kNoPolkit = "pkexec_no_polkit";
// pkexec is not installed.
inline constexpr std::string_view kMissing = "pkexec_missing";
// This program is not the installed one (a build run from its folder, say):
// only the installed program, which only root can change, runs as root.
inline constexpr std::string_view kNotInstalled = "admin_needs_installed_program";
// The installed program was replaced (an update) since this one started.
inline constexpr std::string_view kProgramChanged = "admin_program_changed";

// pkexec's own exit codes (pkexec(1)): the authentication dialog was
// dismissed; the caller is not authorized, authentication failed, no
// authentication agent could ask, or polkit could not be reached.
inline constexpr int kDismissedExit = 126;
inline constexpr int kRefusedExit = 127;

// The failure that pkexec's exit code and error output stand for:
// kCancelled (Errc::Cancelled) for 126; for 127 kNoAgent or kNoPolkit when
// its error output says so, else kNotAuthorized, each Errc::AccessDenied
// (the rights were not had); none for any other code, which is the
// program's own. pkexec's messages are not translated, so their English
// words are what is looked for.
[[nodiscard]] std::optional<Error> refusal(int exit_code, std::string_view error_output = {});

// The failure of a launch whose program `program` could not be started with
// `start_error`: kMissing (Errc::NotFound) when no such program was found,
// else `start_error` under "error running <program>".
[[nodiscard]] Error start_failure(std::string_view program, const Error& start_error);

}  // namespace tessarine::pkexec
