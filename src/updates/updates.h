#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stop_switch.h"
#include "framework/app.h"
#include "framework/json.h"
#include "framework/updater.h"
#include "fs/elevation.h"

// The updates component: whether a newer version exists (at most one
// automatic check a day), the version the user dismissed (updates.json in
// the roaming folder), downloading the package with progress, and starting
// its installer on request or at exit. The framework's updater does the
// network work and verifies the package's signature.
namespace tessarine::updates {

inline constexpr std::string_view kLogTarget = "tessarine_lib::updates";
inline constexpr std::string_view kSettingsFileName = "updates.json";
inline constexpr std::string_view kInstallerFileName = "Tessarine-update-setup.exe";
inline constexpr std::string_view kCheckFailed = "update_check_failed";
inline constexpr std::string_view kUpdateFailed = "update_failed";
// Automatic checks come at most once per this many seconds.
inline constexpr std::uint64_t kCheckInterval = 86'400;
// The installer's arguments: silent, updating an installed copy.
inline const std::vector<std::string> kInstallerArgs = {"/S", "/UPDATE"};
// The package manager's command, run as root by the program's own installing
// side (root_install.h); the checked copy's path follows. --yes: nothing
// reads an answer (the update was asked for already; new dependencies come
// with it); --no-remove: an update that would remove another package is
// refused instead.
inline const std::vector<std::string> kPackageInstallCommand = {"/usr/bin/apt-get", "install", "--yes",
                                                                "--no-remove"};

// How a downloaded package is installed.
enum class InstallForm {
  // Windows: the package is an installer, written to a file and started with
  // "/S" "/UPDATE" and not waited for; it replaces the program itself.
  SilentInstaller,
  // Linux: the package is a Debian package, installed by this program's own
  // installing side, started as root through pkexec (root_install.h), and
  // waited for.
  DebianPackage,
};

// The form of the platform whose package the updater fetches.
[[nodiscard]] InstallForm platform_install_form();

// The content of updates.json.
struct UpdateSettings {
  std::uint64_t last_check = 0;  // whole seconds since 1970 (UTC); 0: never
  std::optional<std::string> dismissed;
  friend bool operator==(const UpdateSettings&, const UpdateSettings&) = default;
};

// Strict reading (framework::read_json): an object whose `last_check` is an
// unsigned number and whose `dismissed` is a string or null, either missing;
// other keys ignored. None for a repeated key at any depth, a wrong type or
// any malformation.
[[nodiscard]] std::optional<UpdateSettings> parse_update_settings(std::string_view text);
// Compact: {"last_check":N,"dismissed":"v"|null}.
[[nodiscard]] std::string write_update_settings(const UpdateSettings& settings);

// A downloaded, signature-checked package: a file of the user's in the local
// folder, removed from the disk when the last holder lets go of it.
struct PackageFile {
  explicit PackageFile(std::filesystem::path path) : path(std::move(path)) {}
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  const std::filesystem::path path;
};
using Package = std::shared_ptr<const PackageFile>;

// The managed updates state.
struct Updates {
  // Guards pending and package; held only to read, copy or replace them.
  std::mutex mutex;
  std::optional<framework::UpdateRecord> pending;
  Package package;

  // Held by a check or a download for its whole run, network included;
  // another caller waits for it. Commands holding it run on the blocking pool.
  std::mutex busy;
  // Held while a package is written and installed, so that two installations
  // never overlap (a second "Restart now", or the exit during an install).
  std::mutex installing;

  // The updater's request settings. The program keeps the defaults; tests
  // set the loopback seam and short limits here.
  framework::UpdaterOptions options;
  // Whole seconds since 1970, UTC (a reading before 1970 is 0). Tests inject.
  std::function<std::uint64_t()> now = system_seconds;
  // How packages are installed: the platform's form; tests choose either.
  InstallForm form = platform_install_form();
  // DebianPackage: the program that starts the installing side with
  // administrator rights, with any first arguments (pkexec by its absolute
  // path); tests put a stand-in here.
  std::vector<std::string> elevator = fs::elevation_launcher();
  // The program whose installing side is started; empty:
  // fs::elevated_program() (the installed program, and only when this is it).
  std::string executable;
  // Calls off an install whose password prompt still shows; none: it is
  // never called off. Once the installing side runs, it runs to its end.
  std::shared_ptr<StopSwitch> cancel;

  static std::uint64_t system_seconds();
};

// <roaming folder>/updates.json, or none when the folder does not resolve.
[[nodiscard]] std::optional<std::filesystem::path> updates_file_path(const framework::App& app);
// The defaults for a missing, unreadable or malformed file, silently.
[[nodiscard]] UpdateSettings load_update_settings(const framework::App& app);
// Replaces the file atomically; logs a failure and otherwise ignores it.
void save_update_settings(const framework::App& app, const UpdateSettings& settings);
void dismiss_update(const framework::App& app, const std::string& version);

// The check: the UpdateStatus to answer, or the error text to answer
// ("update_check_failed", or the updater's text when it cannot be built).
// Blocks for the network; run it on the blocking pool.
[[nodiscard]] Result<framework::Json> update_check(const framework::App& app, Updates& updates,
                                                   bool manual);

// Downloads the pending update's package into a new private file in the
// local folder, verifies it and stores it; `on_progress` gets {downloaded,
// total} per received chunk. Fails with "update_failed". Blocks; run it on
// the blocking pool.
[[nodiscard]] Result<void> update_download(const framework::App& app, Updates& updates,
                                           const std::function<void(const framework::Json&)>& on_progress);

void store_update_package(Updates& updates, std::filesystem::path file);

// What the caller asks of the application once install_update_and_restart
// succeeded (after answering its invoke, so the answer is not lost with the
// loop): an exit with 0 through the exit path, or a restart.
enum class AfterInstall { Exit, Restart };

// With a pending update and a package: verifies the package file again.
// SilentInstaller: writes Tessarine-update-setup.exe (mode 0700) to the local
// folder and starts it with "/S" "/UPDATE"; gives Exit. DebianPackage: runs
// `elevator` <executable> --install-update <package file> <version>
// <signature> (and, in a build made for testing, the update key, which
// pkexec's cleared environment would otherwise lose), waits, and gives
// Restart once it is installed; the installing side checks the package
// again on a copy of its own (root_install.h). Either way the
// package is then taken, so the exit does not install it twice. Without a
// pending update or a package: gives Restart.
// Fails (logged, package and pending update kept) with "update_failed"; when
// administrator rights were not had, as the administrator measurement
// reports it: "cancelled" (Errc::Cancelled, the user dismissed the prompt;
// logged at info) or the refusal's text (fs::run_elevated).
// DebianPackage blocks until the user and the package manager are done:
// not on the main thread.
[[nodiscard]] Result<AfterInstall> install_update_and_restart(const framework::App& app,
                                                              Updates& updates);

// At exit, a package that was not installed. SilentInstaller: written to
// <local folder>/Tessarine-update-setup.exe (replacing an older file) and
// started with "/S" "/UPDATE". DebianPackage: installed as by
// install_update_and_restart, waiting for it (the user is asked for
// administrator rights then), without a restart. Logs its own failures. Any
// thread but the main one.
void start_update_installer(framework::App& app);

// The name of the framework plugin that carries the updater.
inline constexpr std::string_view kUpdaterPlugin = "updater";

// The updater plugin's set-up (main thread, when the loop starts).
void setup_updater(framework::App& app);

}  // namespace tessarine::updates
