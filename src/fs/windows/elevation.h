#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

// What the administrator measurement needs of Windows: starting the same
// executable elevated (the system's consent prompt) with an argument vector
// quoted by the standard command-line rules, a private exchange folder,
// files created only where nothing stood, and the child's watchdog on the
// application's process. No command interpreter and no PowerShell is
// involved. Any thread.
namespace tessarine::fs::windows {

// One argument quoted so that the standard parsing of a command line
// (CommandLineToArgvW, the C runtime's) reads it back unchanged: as is when it
// is not empty and holds no blank, tab, line break or double quote; else in
// double quotes, each double quote written \" and the backslashes before a
// double quote (or before the closing quote) doubled.
[[nodiscard]] std::string quote_argument(std::string_view argument);

// The arguments quoted and joined by single blanks: the parameters of a
// program started by the shell (the program itself not included).
[[nodiscard]] std::string command_line(std::span<const std::string> arguments);

// Starts `executable` with `arguments` elevated ("runas"), hidden, and waits
// for it to end: its exit code. Fails with "cancelled" (code Cancelled) when
// the user declines the consent prompt, else with the system's error.
// Blocks for as long as the user and the program take.
[[nodiscard]] Result<std::uint32_t> run_elevated(const std::string& executable,
                                                 std::span<const std::string> arguments);

// The path of this process's executable.
[[nodiscard]] Result<std::string> own_executable();

// The user's temporary folder, as the system reports it (ending in '\').
[[nodiscard]] Result<std::string> temporary_folder();

// Creates the folder `path` (its parent must exist) with a protected access
// list that grants full access to the current user, the Administrators group
// (an elevated child may run as another administrator) and the system, and
// nothing to anyone else. Fails when anything already stands at `path`.
[[nodiscard]] Result<void> create_private_folder(const std::string& path);

// The security descriptor that create_private_folder gives the folder, in
// the system's descriptor language, for the user `user_sid` ("S-1-5-...").
[[nodiscard]] std::wstring private_folder_sddl(std::wstring_view user_sid);

// Writes `bytes` to a new file at `path`: created only when nothing stands
// there (CREATE_NEW, so no link is followed), and only when the folder that
// holds it is not itself a reparse point (a link or junction).
[[nodiscard]] Result<void> write_new_file(const std::string& path, std::string_view bytes);

// The whole file at `path` when it holds at most `max_bytes` bytes; a file
// that is a reparse point is refused, and so is a larger one.
[[nodiscard]] Result<std::string> read_private_file(const std::string& path, std::size_t max_bytes);

// Never returns: ends this process with exit code 1 as soon as the process
// `pid` has ended, or at once when it cannot be opened for waiting. The
// process is held open while it is watched, so a reused id is never
// mistaken for it. Its own thread.
[[noreturn]] void watch_parent_process(std::uint32_t pid);

}  // namespace tessarine::fs::windows
