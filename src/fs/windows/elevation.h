#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/windows/handle.h"

// What the administrator measurement needs of Windows: starting the same
// executable elevated (the system's consent prompt) with an argument vector
// quoted by the standard command-line rules, a private exchange folder held
// open as a handle, whose files are read and created relative to that handle
// (created only where nothing stood), and the child's watchdog on the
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
// for it to end: its exit code. `started`, when given, is called with the
// program's process id once it has been started, before the wait. Fails
// with "cancelled" (code Cancelled) when the user declines the consent
// prompt, else with the system's error. Blocks for as long as the user and
// the program take.
[[nodiscard]] Result<std::uint32_t> run_elevated(
    const std::string& executable, std::span<const std::string> arguments,
    const std::function<void(std::uint32_t)>& started = {});

// The path of this process's executable.
[[nodiscard]] Result<std::string> own_executable();

// The user's temporary folder, as the system reports it (ending in '\').
[[nodiscard]] Result<std::string> temporary_folder();

// Creates the folder `path` (its parent must exist), owned by the current
// user (also when this process runs elevated, whose new objects would
// otherwise belong to the Administrators), with a protected access list that
// grants full access to that user, the Administrators group (an elevated
// child may run as another administrator) and the system, and nothing to
// anyone else. Fails when anything already stands at `path`.
[[nodiscard]] Result<void> create_private_folder(const std::string& path);

// The security descriptor that create_private_folder gives the folder, in
// the system's descriptor language, for the user `user_sid` ("S-1-5-...").
[[nodiscard]] std::wstring private_folder_sddl(std::wstring_view user_sid);

// Whether a folder held open, whose attributes (FILE_ATTRIBUTE_...) are
// `attributes`, may be worked in: a reparse point of any kind (a junction or
// link, leading wherever whoever made it chose) fails with "<folder> is a
// link, not a folder" (code AccessDenied), anything else that is not a
// folder with "<folder> is not a folder" (code InvalidArgument). Pure.
[[nodiscard]] Result<void> check_held_folder(const std::string& folder, std::uint32_t attributes);

// Whether the folder `folder` is the user's: `owner` (the folder's owner)
// and `user` are security identifiers (PSID). Another owner fails with
// "<folder> does not belong to user S-1-5-..." (code AccessDenied). Pure.
[[nodiscard]] Result<void> check_folder_owner(const std::string& folder, const void* owner,
                                              const void* user);

// A security identifier in memory of its own (a SID's bytes).
using Sid = std::vector<std::byte>;

// A copy of the security identifier `sid` (PSID).
[[nodiscard]] Sid copy_sid(const void* sid);

// The user of the process `pid` (its token's user), or with 0 of this
// process. Fails when the process cannot be opened for querying (gone, or
// not this user's to ask) or its token cannot be read.
[[nodiscard]] Result<Sid> process_user(std::uint32_t pid);

// The owner of the file or folder held by `handle`, which was opened with
// READ_CONTROL.
[[nodiscard]] Result<Sid> owner_of(HANDLE handle);

// Opens the folder `folder` once, as a handle to work in: the components on
// the way to it are resolved as the system does, the folder itself is opened
// as it is (a reparse point is not followed) and must pass
// check_held_folder. The handle may list the folder, read its owner and open
// names relative to it (read_file_in, create_file_in). Fails with the
// system's error when the folder cannot be opened.
[[nodiscard]] Result<Handle> open_held_folder(const std::string& folder);

// The whole file `name` of the folder held by `folder`, opened relative to
// that handle (never by a path), when it is a plain file (a reparse point is
// opened as itself and refused, a folder too, with "<name> is not a plain
// file", code AccessDenied) of at most `max_bytes` bytes (else "the file is
// larger than N bytes", code InvalidArgument). `name` must be one component
// (path::is_single_component, and no ':', which would name a stream of
// another file); otherwise "not a file name: <name>" (InvalidArgument).
[[nodiscard]] Result<std::string> read_file_in(HANDLE folder, const std::string& name,
                                               std::size_t max_bytes);

// A new file `name` of the folder held by `folder`, holding `bytes`, flushed:
// created relative to that handle, and only where nothing stands (a file, a
// folder or a link there fails with the system's "already exists", os error
// 183). `name` as for read_file_in. It takes the folder's inheritable access
// list.
[[nodiscard]] Result<void> create_file_in(HANDLE folder, const std::string& name,
                                          std::string_view bytes);

// Writes `bytes` to a new file at `path`: its folder is opened once
// (open_held_folder: refused when it is a reparse point) and the file
// created relative to it (create_file_in), so the path is never resolved
// again.
[[nodiscard]] Result<void> write_new_file(const std::string& path, std::string_view bytes);

// The whole file at `path` when it holds at most `max_bytes` bytes: its
// folder opened once (open_held_folder) and the file read relative to it
// (read_file_in); a reparse point, a folder and a larger file are refused.
[[nodiscard]] Result<std::string> read_private_file(const std::string& path, std::size_t max_bytes);

// Never returns: ends this process with exit code 1 as soon as the process
// `pid` has ended, or at once when it cannot be opened for waiting. The
// process is held open while it is watched, so a reused id is never
// mistaken for it. Its own thread.
[[noreturn]] void watch_parent_process(std::uint32_t pid);

}  // namespace tessarine::fs::windows
