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
#include "framework/app.h"
#include "framework/json.h"
#include "framework/updater.h"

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

// The downloaded, signature-checked package: immutable, shared.
using Package = std::shared_ptr<const std::vector<std::uint8_t>>;

// The managed updates state.
struct Updates {
  // Guards pending and package; held only to read, copy or replace them.
  std::mutex mutex;
  std::optional<framework::UpdateRecord> pending;
  Package package;

  // Held by a check or a download for its whole run, network included;
  // another caller waits for it. Commands holding it run on the blocking pool.
  std::mutex busy;

  // The updater's request settings. The program keeps the defaults; tests
  // set the loopback seam and short limits here.
  framework::UpdaterOptions options;
  // Whole seconds since 1970, UTC (a reading before 1970 is 0). Tests inject.
  std::function<std::uint64_t()> now = system_seconds;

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

// Downloads and verifies the pending update's package and stores it;
// `on_progress` gets {downloaded, total} per received chunk. Fails with
// "update_failed". Blocks; run it on the blocking pool.
[[nodiscard]] Result<void> update_download(const framework::App& app, Updates& updates,
                                           const std::function<void(const framework::Json&)>& on_progress);

void store_update_package(Updates& updates, std::vector<std::uint8_t> bytes);

// What the caller asks of the application once install_update_and_restart
// succeeded (after answering its invoke, so the answer is not lost with the
// loop): an exit with 0 through the exit path, or a restart.
enum class AfterInstall { Exit, Restart };

// With a pending update and a package: verifies the package again, writes
// it to a new private file and starts it with "/S" "/UPDATE" (the package is
// taken, so the exit does not start it twice); gives Exit. Without either:
// gives Restart. Fails with "update_failed" (logged).
[[nodiscard]] Result<AfterInstall> install_update_and_restart(const framework::App& app,
                                                              Updates& updates);

// At exit: writes a package that was not installed to
// <local folder>/Tessarine-update-setup.exe (replacing an older file) and
// starts it with "/S" "/UPDATE"; logs its own failures. Any thread.
void start_update_installer(framework::App& app);

// The name of the framework plugin that carries the updater.
inline constexpr std::string_view kUpdaterPlugin = "updater";

// The updater plugin's set-up (main thread, when the loop starts).
void setup_updater(framework::App& app);

}  // namespace tessarine::updates
