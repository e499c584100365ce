#include "access/admin_launch.h"

#include <array>
#include <optional>
#include <random>
#include <utility>

#include "access/admin_child.h"
#include "access/admin_files.h"
#include "access/walking_platform.h"
#include "api/json_writer.h"
#include "base/log.h"
#include "base/pkexec.h"
#include "fs/elevation.h"
#include "fs/path.h"

namespace tessarine::access {

namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::access";

constexpr std::string_view kPathsFile = "paths.json";
constexpr std::string_view kResultsFile = "results.json";

// A random (version 4) UUID, 36 lower-case characters.
std::string random_uuid() {
  std::random_device random;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const unsigned int word = random();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

// The exchange folder and its two files; removes exactly those on the way out.
class ExchangeFolder {
 public:
  explicit ExchangeFolder(std::string folder)
      : folder_(std::move(folder)),
        paths_(fs::path::join(folder_, kPathsFile)),
        results_(fs::path::join(folder_, kResultsFile)) {}
  ~ExchangeFolder() {
    const std::array<std::string, 2> names{std::string(kPathsFile), std::string(kResultsFile)};
    fs::remove_exchange_folder(folder_, names);
  }
  ExchangeFolder(const ExchangeFolder&) = delete;
  ExchangeFolder& operator=(const ExchangeFolder&) = delete;

  [[nodiscard]] const std::string& paths() const { return paths_; }
  [[nodiscard]] const std::string& results() const { return results_; }

 private:
  std::string folder_;
  std::string paths_;
  std::string results_;
};

// Every name below a measured root must be one path component.
Result<void> check_names(const std::vector<fs::Measured>& results) {
  std::vector<const fs::AdminTree*> pending;
  for (const fs::Measured& measured : results) {
    if (!measured.tree) continue;
    for (const fs::AdminTree& child : measured.tree->children) pending.push_back(&child);
  }
  while (!pending.empty()) {
    const fs::AdminTree* node = pending.back();
    pending.pop_back();
    if (!fs::path::is_single_component(node->name)) {
      return fail("the administrator scan returned an invalid name " + tessarine::quoted(node->name));
    }
    for (const fs::AdminTree& child : node->children) pending.push_back(&child);
  }
  return {};
}

class AdminMeasuringPlatform : public WalkingPlatform {
 public:
  AdminMeasuringPlatform(std::shared_ptr<fs::Platform> inner, AdminLauncher launcher)
      : WalkingPlatform(std::move(inner)), launcher_(std::move(launcher)) {}

  Result<std::vector<fs::Measured>> measure_as_admin(
      const std::vector<fs::AdminRequest>& folders) override {
    return launch_admin_child(folders, launcher_);
  }

 private:
  AdminLauncher launcher_;
};

}  // namespace

Result<std::vector<fs::Measured>> launch_admin_child(const std::vector<fs::AdminRequest>& folders,
                                                     const AdminLauncher& launcher) {
  std::string executable = launcher.executable;
  if (executable.empty()) {
    auto elevated = fs::elevated_program();
    if (!elevated) {
      const Error& error = elevated.error();
      if (error.message() == pkexec::kNotInstalled || error.message() == pkexec::kProgramChanged) {
        return fail(error);
      }
      return fail(error.context("can't find the app's own executable"));
    }
    executable = std::move(*elevated);
  }
  auto temp = fs::temporary_folder();
  if (!temp) return fail(temp.error().context("error creating administrator scan directory"));
  const std::string folder = fs::path::join(*temp, "tessarine-admin-" + random_uuid());
  // Private, and never an existing folder: the name is unpredictable and
  // creating it fails on anything already there.
  if (auto created = fs::create_private_folder(folder); !created) {
    return fail(created.error().context("error creating administrator scan directory"));
  }
  ExchangeFolder exchange(folder);
  // The child follows no link; it is handed each folder, once, with the
  // path as this user resolves it now (a path that does not resolve is
  // handed as it is, and fails there) and the identity the scan recorded,
  // which the folder found there must have.
  std::vector<fs::AdminRequest> handed = distinct_folders(folders);
  for (fs::AdminRequest& folder : handed) {
    folder.path = fs::path_for_elevated_side(folder.path).value_or(folder.path);
  }
  std::string paths_argument(kPathsOnInput);
  std::string input;
  if (fs::elevation_takes_input()) {
    input = write_paths(handed);
  } else {
    if (auto written = fs::write_new_file(exchange.paths(), write_paths(handed)); !written) {
      return fail(written.error().context("error writing paths"));
    }
    paths_argument = exchange.paths();
  }
  std::vector<std::string> command = launcher.command;
  command.insert(command.end(), {executable, std::string(kMeasureAsAdmin), paths_argument,
                                 exchange.results(), std::to_string(fs::own_process_id())});
  auto ended = fs::run_elevated(command, input,
                                launcher.cancel ? launcher.cancel->token() : std::stop_token());
  if (!ended) {
    // The consent prompt declined (Windows) is the user's answer, not a fault.
    if (ended.error().code() == Errc::Cancelled) return fail(std::string(pkexec::kCancelled), Errc::Cancelled);
    if (launcher.command.empty()) return fail(ended.error().context("error running " + executable));
    return fail(pkexec::start_failure(launcher.command.front(), ended.error()));
  }
  if (ended->stopped && ended->code != 0) return fail(std::string(pkexec::kCancelled), Errc::Cancelled);
  if (!launcher.command.empty()) {
    if (std::optional<Error> refused =
            pkexec::refusal(static_cast<int>(ended->code), ended->error_output)) {
      log::warn(kLogTarget, "the administrator scan was refused",
                {{"exit_code", std::to_string(ended->code)},
                 {"output", trimmed(api::valid_utf8(ended->error_output))}});
      return fail(std::move(*refused));
    }
  }
  if (ended->code != 0) {
    std::string message = trimmed(api::valid_utf8(ended->error_output));
    if (message.empty()) {
      message = "the administrator scan failed with exit code " + std::to_string(ended->code);
    }
    return fail(std::move(message));
  }
  auto text = fs::read_exchange_file(exchange.results(), kMaxResultsBytes);
  if (!text) return fail(text.error().context("the administrator scan gave no results"));
  auto results = read_results(*text);
  if (!results) return results;
  if (auto names = check_names(*results); !names) return std::unexpected(names.error());
  // The child answers each folder it was handed, in order: each result goes
  // under the path the window asked for (two paths may resolve alike), to
  // every request of that folder.
  bool in_order = results->size() == handed.size();
  for (std::size_t i = 0; in_order && i < handed.size(); ++i) {
    in_order = (*results)[i].path == handed[i].path;
  }
  if (!in_order) return fail("the administrator scan answered other paths than it was asked");
  std::vector<fs::Measured> answered;
  answered.reserve(folders.size());
  for (const fs::AdminRequest& folder : folders) {
    std::size_t i = 0;
    while (handed[i].device != folder.device || handed[i].inode != folder.inode ||
           handed[i].mount_id != folder.mount_id) {
      ++i;
    }
    fs::Measured measured = (*results)[i];
    measured.path = folder.path;
    if (measured.tree) measured.tree->name = folder.path;
    answered.push_back(std::move(measured));
  }
  return answered;
}

std::string quote_for_powershell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string powershell_script(std::string_view executable, std::string_view paths_file,
                              std::string_view results_file, std::uint32_t pid) {
  // The paths' own bytes: the Windows platform turns them back into UTF-16
  // exactly, unpaired surrogates included.
  const std::string exe = quote_for_powershell(executable);
  const std::string paths = quote_for_powershell(paths_file);
  const std::string results = quote_for_powershell(results_file);
  return "$p = Start-Process -FilePath '" + exe + "' -ArgumentList '" + std::string(kMeasureAsAdmin) +
         "', '\"" + paths + "\"', '\"" + results + "\"', '" + std::to_string(pid) +
         "' -Verb RunAs -Wait -PassThru -WindowStyle Hidden; exit $p.ExitCode";
}

std::shared_ptr<fs::Platform> with_admin_measurement(std::shared_ptr<fs::Platform> inner,
                                                     AdminLauncher launcher) {
  return std::make_shared<AdminMeasuringPlatform>(std::move(inner), std::move(launcher));
}

}  // namespace tessarine::access
