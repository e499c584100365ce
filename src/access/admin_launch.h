#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/shared_slot.h"
#include "base/stop_switch.h"
#include "fs/elevation.h"
#include "fs/forwarding_platform.h"
#include "fs/platform.h"

// Starting the elevated child that measures paths with administrator rights,
// and reading back what it measured.
namespace tessarine::access {

// How the child is started: `command` (a launcher looked up on PATH, then its
// first arguments; fs::elevation_launcher(), which is pkexec on Linux and none
// on Windows), then the executable, "--measure-as-admin" and the arguments
// write_child_arguments writes: each folder to measure (first, so that the
// password prompt shows them plainly), the paths (on Linux "-": they come on
// the child's standard input; on Windows <pipe>\paths.json), the results
// file (on Windows <pipe>\results.json) and this process's id, as one
// argument vector that fs::run_elevated starts (on Windows the first program
// through the shell's "runas"); no command interpreter sees them.
struct AdminLauncher {
  std::vector<std::string> command = fs::elevation_launcher();
  // The program to run in child mode; empty: fs::elevated_program() (on
  // Linux the installed program, and only when this is it).
  std::string executable;
  // Calls the request off when flipped: the password prompt, or the child
  // once it runs (Linux); none: it is never called off.
  std::shared_ptr<StopSwitch> cancel;
  // Called once, on the waiting thread, when the child runs with
  // administrator rights (the password was accepted); none: not told.
  std::function<void()> on_running;
};

// Who is told that the elevated child runs, and the one administrator request
// that may be under way: taken by the request that waits for the
// measurement, called by the launcher's on_running, which is made once at
// start-up. A second request while one holds it is refused and changes
// nothing, so each request keeps its own listener to its end. Any thread.
class AdminRunningSignal {
 public:
  using Listener = std::shared_ptr<const std::function<void()>>;

  // The request under way, for as long as it lives: however its scope is
  // left (an exception included), it lets go, and no one hears any more.
  class Request {
   public:
    Request(Request&& other) noexcept
        : signal_(std::exchange(other.signal_, nullptr)), listener_(std::move(other.listener_)) {}
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    Request& operator=(Request&&) = delete;
    ~Request() {
      if (signal_ != nullptr) signal_->listener_.compare_exchange(listener_, nullptr);
    }

   private:
    friend class AdminRunningSignal;
    Request(AdminRunningSignal& signal, Listener listener) : signal_(&signal), listener_(std::move(listener)) {}
    AdminRunningSignal* signal_;
    Listener listener_;
  };

  // Calls the listener of the request under way, when there is one, with no
  // lock held.
  void notify() const {
    if (Listener listener = listener_.load()) (*listener)();
  }
  // When no request was under way: `listener` (not null) hears from now on,
  // for as long as the Request answered lives, which must end before this
  // signal does. None when another request's listener holds it; that one
  // stays.
  [[nodiscard]] std::optional<Request> take(Listener listener) {
    Listener none;
    if (!listener_.compare_exchange(none, listener)) return std::nullopt;
    return Request(*this, std::move(listener));
  }

 private:
  SharedSlot<std::function<void()>> listener_;
};

// The window's message where the exchange folder has no room in any place
// it may be made (fs::kNoRoomForExchange): nothing is started.
inline constexpr std::string_view kAdminNoRoom = "admin_no_room";

// Measures `folders` in an elevated child, each folder once
// (requests_once_per_folder), handed with the identity its request carries
// and the path resolved as this user resolves it now
// (fs::path_for_elevated_side).
// On Linux creates the private exchange folder (fs::ExchangeFolder:
// "tessarine-admin-" and a random UUID, in the temporary folder when no other
// user can rename what it holds, it can take a file and its path leaves the
// request short enough to show, else the runtime or cache folder; where none
// has room, fails with kAdminNoRoom before anything is started), used by
// its descriptor alone, and hands the child the requests on its standard
// input, so that nothing can change them while the password is asked for; on Windows serves them
// through an fs::ServedExchange (a pipe no process of the user can open) whose name the child is
// handed as its folder, with the names paths.json and results.json. Runs the command and waits for
// it, reads the results (results.json, at most kMaxResultsBytes, relative to the folder's
// descriptor, never through a link; on Windows the pipe's answer) and checks every name below a
// measured root (one path component). One Measured per request, in order, under the request's path:
// the child's answer for its folder, which is a reason where the child could not measure it (the
// folder found at the path not the one the request names among them), or fs::kReasonMissing for a
// folder whose path this user finds nothing at now: it is not named to the child, which is not
// started when no folder is left to name. Clean-up removes the files
// and the folder, or the pipe, whatever happened. A request whose command line would be past the
// bounds of what the password prompt shows whole fails with kAdminRequestTooLong before anything is
// started.
//
// The child runs through fs::run_elevated, whose failures are its own
// ("cancelled" for a declined prompt or a request called off through
// `launcher.cancel`, whatever the child did: a result that comes after the
// stop is not taken; pkexec::kMissing, kNoAgent, kNoPolkit, kNotAuthorized;
// the child's error output, or "the administrator scan failed with exit
// code N"). No program to start fails as fs::elevated_program() says
// (pkexec::kNotInstalled, kProgramChanged), or with "can't find the app's
// own executable". Blocks for as long as the user and the child take; any
// thread.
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
