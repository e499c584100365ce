#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stop_switch.h"
#include "fs/elevation.h"
#include "fs/forwarding_platform.h"
#include "fs/platform.h"

// Starting the elevated child that measures paths with administrator rights,
// and reading back what it measured.
namespace tessarine::access {

// How the child is started: `command` (a launcher looked up on PATH, then its
// first arguments; fs::elevation_launcher(), which is pkexec on Linux and none
// on Windows), then the executable, "--measure-as-admin", the paths (on
// Linux "-": they come on the child's standard input; on Windows the paths
// file), the results file and this process's id, as one argument vector
// that fs::run_elevated starts (on Windows the first program through the
// shell's "runas"); no command interpreter sees them.
struct AdminLauncher {
  std::vector<std::string> command = fs::elevation_launcher();
  // The program to run in child mode; empty: fs::elevated_program() (on
  // Linux the installed program, and only when this is it).
  std::string executable;
  // Calls the request off when flipped: the password prompt, or the child
  // once it runs (Linux); none: it is never called off.
  std::shared_ptr<StopSwitch> cancel;
};

// Measures `folders` in an elevated child: creates the private exchange folder
// ("tessarine-admin-" and a random UUID, in the temporary folder, only this
// user's), hands the child each distinct folder once (distinct_folders),
// with the identity its request carries and the path resolved as this user
// resolves it now (fs::path_for_elevated_side), in paths.json's form (on
// Linux on its standard input, so that nothing can change them while the
// password is asked for; on Windows in paths.json, written into the folder
// exclusively), runs the command and
// waits for it, reads results.json (at most kMaxResultsBytes, never through
// a link) and checks every name below a measured root (one path component).
// One Measured per request, in order, under the request's path: the
// child's answer for its folder, which is a reason where the child could not
// measure it (the folder found at the path not the one the request names
// among them).
// Clean-up removes the files and the folder, whatever happened.
//
// A declined consent prompt, or a request called off through
// `launcher.cancel`, fails with "cancelled". No program to start fails as
// fs::elevated_program() says (pkexec::kNotInstalled, kProgramChanged), or
// with "can't find the app's own executable". With a launcher: one that is
// not installed fails with pkexec::kMissing, another that cannot start with
// "error running <launcher>", and its exit codes 126 and 127 fail as
// pkexec::refusal says ("cancelled", pkexec::kNoAgent, kNoPolkit,
// kNotAuthorized). Without one, an executable that cannot start fails with
// "error running <executable>". Any other non-zero exit code fails with the
// child's error output, trimmed, or "the administrator scan failed with exit
// code N" when there is none (always on Windows). Blocks for as long as the
// user and the child take; any thread.
[[nodiscard]] Result<std::vector<fs::Measured>> launch_admin_child(
    const std::vector<fs::AdminRequest>& folders, const AdminLauncher& launcher = {});

// The Windows launch: `text` with every single quote doubled.
[[nodiscard]] std::string quote_for_powershell(std::string_view text);
// The one-line PowerShell script that starts the child elevated and hidden
// and exits with its exit code (run as powershell -NoProfile -NonInteractive
// -Command <script>).
[[nodiscard]] std::string powershell_script(std::string_view executable, std::string_view paths_file,
                                            std::string_view results_file, std::uint32_t pid);

// `inner` with measure_as_admin done by launch_admin_child through `launcher`.
[[nodiscard]] std::shared_ptr<fs::Platform> with_admin_measurement(
    std::shared_ptr<fs::Platform> inner, AdminLauncher launcher = {});

}  // namespace tessarine::access
