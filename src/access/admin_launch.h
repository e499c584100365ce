#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/forwarding_platform.h"
#include "fs/platform.h"

// Starting the elevated child that measures paths with administrator rights,
// and reading back what it measured.
namespace tessarine::access {

// How the child is started: `command` (a program looked up on PATH, then its
// first arguments), then the executable, "--measure-as-admin", the paths
// file, the results file and this process's id, as one argument vector; no
// shell sees them.
struct AdminLauncher {
  std::vector<std::string> command{"pkexec"};
  // The program to run in child mode; empty: this process's own executable.
  std::string executable;
};

// Measures `paths` in an elevated child: creates the private exchange folder
// (mode 0700, "tessarine-admin-" and a random UUID, in the temporary folder),
// writes paths.json into it exclusively, runs the launcher and waits for it,
// reads results.json (at most kMaxResultsBytes) and checks every name below a
// measured root (no '/', not empty, not "." or ".."). Clean-up unlinks the
// two files and removes the folder, whatever happened. A launcher that is not
// installed fails with pkexec::kMissing; its exit codes 126 (the
// authentication dialog was dismissed) and 127 (not authorized,
// authentication failed, or no authentication agent) fail as
// pkexec::refusal says, "cancelled" and pkexec::kNotAuthorized; another
// non-zero code with the child's error output, trimmed, or "the administrator
// scan failed with exit code N" when it wrote none. Blocks for as long as the
// user and the child take; any thread.
[[nodiscard]] Result<std::vector<fs::Measured>> launch_admin_child(
    const std::vector<std::string>& paths, const AdminLauncher& launcher = {});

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
