/*
 * Checks for a newer version, downloads its package and hands it to the installer, with the shared
 * state kept in Updates. A check stores the found record in `pending`, a download turns it into
 * `package`, and an install needs both. `busy` keeps checks and downloads apart and `installing`
 * keeps the two install paths apart, each for a whole run; `mutex` is taken inside them, briefly,
 * to copy or replace the two fields. The work itself then runs on local copies, so a slow request
 * or a password prompt does not hold up a reader of the state. The last check and the dismissed
 * version live in a small settings file that is read afresh when needed.
 */
#include "updates/updates.h"

#include <chrono>
#include <limits>
#include <span>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "framework/build_kind.h"
#include "fs/elevation.h"
#include "fs/files.h"
#include "updates/root_install.h"

namespace tessarine::updates {
namespace {

using framework::Json;

constexpr std::uintmax_t kMaxSettingsBytes = 64 * 1024;

// Built anew for each use, because the time limit differs: 30 seconds for a check, the configured
// limit for a download or an install. The options are copied, so the shared ones keep their own
// timeout.
Result<framework::Updater> build_updater(const framework::App& app, const Updates& updates,
                                         std::chrono::milliseconds timeout) {
  const auto& settings = app.context().config.updater;
  if (!settings) return fail("the updater is not configured");
  framework::UpdaterOptions options = updates.options;
  options.timeout = timeout;
  return framework::Updater::build(*settings, app.version(), options);
}

// Logs the detail and gives the caller only the fixed "update_failed" text. The unexpected it
// returns converts to whichever Result the calling function answers with.
std::unexpected<Error> failed(std::string_view message, const Error& error) {
  log::error(kLogTarget, std::string(message) + error.message());
  return fail(std::string(kUpdateFailed));
}

// Copies the installer to the local folder and starts it, not waiting for it.
Result<void> start_silent_installer(const std::filesystem::path& folder, const Package& package) {
  // No size limit is set here, so the whole installer is held in memory until it is written out.
  auto bytes = fs::read_small_file(package->path, std::numeric_limits<std::size_t>::max());
  if (!bytes) return fail(bytes.error());
  const auto path = folder / kInstallerFileName;
  // Only a view into `bytes`, which must stay alive until the write below is done.
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                           bytes->size());
  if (auto written = framework::write_private_executable(path, view, true); !written) return written;
  return framework::start_detached(path, kInstallerArgs);
}

// Starts the program's installing side as root for `package` and waits for
// it. The failures of fs::run_elevated: the installing side's own (a
// refused package, the package manager's failure) as Errc::Io.
Result<void> run_root_install(const framework::App& app, const Updates& updates,
                              const framework::UpdateRecord& pending, const Package& package) {
  std::string executable = updates.executable;
  if (executable.empty()) {
    auto installed = fs::elevated_program();
    if (!installed) return fail(installed.error());
    executable = std::move(*installed);
  }
  // The order is a contract with parse_install_request: package file, version, signature, then the
  // optional key.
  std::vector<std::string> command{executable, std::string(kInstallUpdate), package->path.string(),
                                   pending.version, pending.signature};
  // A build made for testing may trust another key than its own; pkexec
  // clears the environment that named it.
  if (framework::test_overrides_allowed() && app.context().config.updater) {
    command.push_back(app.context().config.updater->pubkey);
  }
  fs::ElevatedRun run;
  run.launcher = updates.elevator;
  run.program = std::move(command);
  run.what = "installing the update";
  // Without a cancel switch the run keeps its default stop and cannot be called off from here.
  if (updates.cancel) run.stop = updates.cancel->token();
  return fs::run_elevated(run);}

// Drops `package` from the state unless a newer download replaced it.
void take_package(Updates& updates, const Package& package) {
  // Compares the pointers, not the content: a download that finished during the install has stored
  // another object, and that one stays for later. The caller still holds its own reference, so the
  // file is not deleted under this lock.
  std::lock_guard lock(updates.mutex);
  if (updates.package == package) updates.package.reset();
}

}  // namespace

// Runs when the last shared pointer goes, so an install in progress keeps its file even after the
// state has dropped it. An error is ignored, since a destructor has nobody to report it to.
PackageFile::~PackageFile() {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

InstallForm platform_install_form() {
  return framework::updater_platform() == "linux-x86_64" ? InstallForm::DebianPackage
                                                         : InstallForm::SilentInstaller;
}

std::uint64_t Updates::system_seconds() {
  auto since = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when made
  // unsigned.
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::optional<UpdateSettings> parse_update_settings(std::string_view text) {
  auto read = framework::read_json(text);
  if (!read || !read->is_object()) return std::nullopt;
  const Json& document = *read;
  UpdateSettings settings;
  if (auto it = document.find("last_check"); it != document.end()) {
    // A negative or fractional number is refused like any other wrong type, and the whole text
    // then counts as malformed; a missing key just keeps the default of 0.
    if (!it->is_number_unsigned()) return std::nullopt;
    settings.last_check = it->get<std::uint64_t>();
  }
  if (auto it = document.find("dismissed"); it != document.end()) {
    if (it->is_string()) {
      settings.dismissed = it->get<std::string>();
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  return settings;
}

std::string write_update_settings(const UpdateSettings& settings) {
  // The ordered kind keeps the keys in the order they are set here; the plain one would sort them
  // by name.
  nlohmann::ordered_json out;
  out["last_check"] = settings.last_check;
  out["dismissed"] = settings.dismissed ? nlohmann::ordered_json(*settings.dismissed) : nullptr;
  return out.dump();
}

std::optional<std::filesystem::path> updates_file_path(const framework::App& app) {
  auto folder = app.roaming_data_dir();
  if (!folder) return std::nullopt;
  return *folder / kSettingsFileName;
}

UpdateSettings load_update_settings(const framework::App& app) {
  auto path = updates_file_path(app);
  if (!path) return {};
  auto text = fs::read_small_file(*path, kMaxSettingsBytes);
  if (!text) return {};
  // Falling back to the defaults means last_check 0, so the next automatic check is due.
  return parse_update_settings(*text).value_or(UpdateSettings{});
}

void save_update_settings(const framework::App& app, const UpdateSettings& settings) {
  auto path = updates_file_path(app);
  if (!path) return;
  // The folder may not exist before the first save.
  auto saved = fs::create_folders(path->parent_path());
  if (saved) saved = fs::replace_file(*path, write_update_settings(settings));
  if (!saved) {
    log::error(kLogTarget, "couldn't save update state: " + saved.error().chain());
  }
}

void dismiss_update(const framework::App& app, const std::string& version) {
  // Loads before it saves, so that last_check survives. It does not take `busy`, so a dismissal
  // need not wait for a check that is on the network; the check reads the dismissal again before
  // it saves.
  UpdateSettings settings = load_update_settings(app);
  settings.dismissed = version;
  save_update_settings(app, settings);
}

Result<Json> update_check(const framework::App& app, Updates& updates, bool manual) {
  std::lock_guard busy(updates.busy);
  // Read after the lock is taken: an automatic check that waited for another one sees the time
  // that one saved and answers "not_due".
  UpdateSettings settings = load_update_settings(app);
  if (!manual) {
    std::uint64_t now = updates.now();
    // The first test keeps the unsigned subtraction from wrapping when the clock was set back; the
    // check is then due. With last_check 1000000, a time of 1050000 is 50000 seconds later and not
    // due, while 1086400 is exactly 86400 later and due.
    if (now >= settings.last_check && now - settings.last_check < kCheckInterval) {
      return Json{{"status", "not_due"}};
    }
  }
  const std::string current = app.version();
  auto updater = build_updater(app, updates, std::chrono::seconds(30));
  if (!updater) return fail(updater.error().message());
  auto found = updater->check();
  // A release without a package for this platform counts as a successful check that found nothing,
  // so its time is saved and the answer is "up_to_date".
  if (!found && found.error().code() == framework::kNoPlatformPackage) {
    found = std::optional<framework::UpdateRecord>{};
  }
  // Returns before last_check is saved, so a failed check does not use up the day's automatic one.
  if (!found) {
    log::info(kLogTarget, "update check failed: " + found.error().message());
    return fail(std::string(kCheckFailed));
  }
  // The clock is read again, so the interval counts from the end of the request.
  settings.last_check = updates.now();
  // A dismissal saved while the request ran is kept.
  settings.dismissed = load_update_settings(app).dismissed;
  save_update_settings(app, settings);

  if (!found->has_value()) {
    Json status = Json::object();
    status["status"] = "up_to_date";
    status["current"] = current;
    return status;
  }
  framework::UpdateRecord record = std::move(**found);
  // Copied now, because the record is moved into the state before the answer is put together.
  const std::string version = record.version;
  {
    std::lock_guard lock(updates.mutex);
    // A package belongs to the version it was downloaded for. If 1.4.0 is downloaded and the check
    // finds 1.5.0, the package is dropped; if it finds 1.4.0 again, the package stays and needs no
    // second download.
    if (!updates.pending || updates.pending->version != version) updates.package.reset();
    updates.pending = std::move(record);
  }
  Json status = Json::object();
  status["status"] = "available";
  status["version"] = version;
  status["current"] = current;
  // True only when exactly this version was dismissed: after dismissing 1.4.0, a found 1.5.0 gives
  // false. The status is "available" either way, and the caller decides what to show.
  status["dismissed"] = settings.dismissed == version;
  status["in_place"] = true;
  return status;
}

Result<void> update_download(const framework::App& app, Updates& updates,
                             const std::function<void(const Json&)>& on_progress) {
  std::lock_guard busy(updates.busy);
  std::optional<framework::UpdateRecord> pending;
  {
    std::lock_guard lock(updates.mutex);
    // Copied so that `mutex` is free during the download. A check cannot replace the pending
    // record meanwhile, because it needs `busy` too.
    pending = updates.pending;
  }
  if (!pending) return fail(std::string(kUpdateFailed));
  auto updater = build_updater(app, updates, updates.options.timeout);
  if (!updater) return failed("update download failed: ", updater.error());
  auto folder = app.local_data_dir();
  if (!folder) return failed("update download failed: ", folder.error());
  if (auto made = fs::create_folders(*folder); !made) return failed("update download failed: ", made.error());
  std::uint64_t downloaded = 0;
  auto file = updater->download(*pending, *folder, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
    // Each call brings the size of one chunk, while the message carries the sum: chunks of 1000
    // and 500 report 1000, then 1500. An unknown total is sent as null.
    downloaded += n;
    Json message = Json::object();
    message["downloaded"] = downloaded;
    message["total"] = total ? Json(*total) : Json(nullptr);
    if (on_progress) on_progress(message);
  });
  if (!file) return failed("update download failed: ", file.error());
  store_update_package(updates, std::move(*file));
  return {};
}

void store_update_package(Updates& updates, std::filesystem::path file) {
  auto package = std::make_shared<const PackageFile>(std::move(file));
  // Declared outside the locked block, so that the replaced package is let go, and its file
  // perhaps deleted, only after the lock is released.
  Package earlier;
  {
    std::lock_guard lock(updates.mutex);
    earlier = std::exchange(updates.package, std::move(package));
  }
}

Result<AfterInstall> install_update_and_restart(const framework::App& app, Updates& updates) {
  // Taken before the state is read: a caller that waited for another install finds the package
  // already taken and goes on to the plain restart below, without installing twice.
  std::lock_guard installing(updates.installing);
  std::optional<framework::UpdateRecord> pending;
  Package package;
  {
    std::lock_guard lock(updates.mutex);
    pending = updates.pending;
    package = updates.package;
  }
  if (!pending || !package) return AfterInstall::Restart;
  auto updater = build_updater(app, updates, updates.options.timeout);
  if (!updater) return failed("update install failed: ", updater.error());
  // Time may have passed since the download, and the file lies in the user's own folder, so its
  // signature is checked again.
  if (auto ok = updater->verify_file(*pending, package->path); !ok) {
    return failed("update install failed: ", ok.error());
  }
  if (updates.form == InstallForm::SilentInstaller) {
    auto folder = app.local_data_dir();
    if (!folder) return failed("update install failed: ", folder.error());
    if (auto started = start_silent_installer(*folder, package); !started) {
      return failed("update install failed: ", started.error());
    }
    take_package(updates, package);  // started now: the exit must not start it again
    return AfterInstall::Exit;
  }
  if (auto installed = run_root_install(app, updates, *pending, package); !installed) {
    const Error& error = installed.error();
    // Dismissing the prompt is a choice, not a fault: it is logged as information and passed on
    // unchanged. The package stays in the state, so the user can try again.
    if (error.code() == Errc::Cancelled) {
      log::info(kLogTarget, "update install cancelled");
      return fail(error);
    }
    log::error(kLogTarget, "update install failed: " + error.chain());
    // The installing side's own failure (a refused package, the package
    // manager's) is the update's; not getting the rights reads as it does for
    // the administrator measurement.
    if (error.code() == Errc::Io) return fail(std::string(kUpdateFailed));
    // The full chain went to the log; the caller gets only the message and the code.
    return fail(Error(error.message(), error.code()));
  }
  take_package(updates, package);
  return AfterInstall::Restart;
}

void start_update_installer(framework::App& app) {
  auto updates = app.state<Updates>();
  if (!updates) return;
  // Waits for an install that is still running. If that one succeeds, it has taken the package and
  // nothing is left to do here.
  std::lock_guard installing(updates->installing);
  std::optional<framework::UpdateRecord> pending;
  Package package;
  {
    std::lock_guard lock(updates->mutex);
    // Takes the package out before trying, unlike install_update_and_restart, which keeps it after
    // a failure. There is one attempt at exit, and letting go of the local reference at the end
    // removes the downloaded file whether the attempt worked or not.
    pending = updates->pending;
    package = std::exchange(updates->package, nullptr);
  }
  if (!package || !pending) return;
  Result<void> done;
  if (updates->form == InstallForm::SilentInstaller) {
    auto folder = app.local_data_dir();
    done = folder ? start_silent_installer(*folder, package) : fail(folder.error());
  } else {
    done = run_root_install(app, *updates, *pending, package);
  }
  // There is no caller left to answer at exit, so the outcome goes to the log alone, with a
  // dismissed prompt kept apart from real failures.
  if (!done && done.error().code() == Errc::Cancelled) {
    log::info(kLogTarget, "the update was not installed: cancelled");
  } else if (!done) {
    log::error(kLogTarget, "couldn't start the update installer: " + done.error().chain());
  }
}

void setup_updater(framework::App&) {}

}  // namespace tessarine::updates
