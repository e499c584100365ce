#include "access/admin_launch.h"

#include <array>
#include <random>
#include <utility>

#include "access/admin_child.h"
#include "access/admin_files.h"
#include "base/log.h"
#include "fs/walking_platform.h"
#include "fs/elevation.h"
#include "fs/path.h"
#include "fs/pkexec.h"

namespace tessarine::access {

namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::access";
constexpr std::string_view kPathsFile = "paths.json";
constexpr std::string_view kResultsFile = "results.json";
constexpr std::string_view kExchangePrefix = "tessarine-admin-";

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

class AdminMeasuringPlatform : public fs::WalkThroughPlatform {
 public:
  AdminMeasuringPlatform(std::shared_ptr<fs::Platform> inner, AdminLauncher launcher)
      : fs::WalkThroughPlatform(std::move(inner)), launcher_(std::move(launcher)) {}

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
  // The child follows no link; it is handed each folder, once, with the
  // path as this user resolves it now (a path that does not resolve for
  // another reason is handed as it is, and fails there) and the identity the
  // scan recorded, which the folder found there must have. Each in its one
  // spelling, the only one the child takes. A folder no longer there is
  // answered here: the child refuses a request that names one.
  std::vector<std::size_t> answer_of;
  const std::vector<fs::AdminRequest> distinct = requests_once_per_folder(folders, &answer_of);
  std::vector<std::optional<std::size_t>> handed_at(distinct.size());
  std::vector<fs::AdminRequest> handed;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    auto resolved = fs::path_for_elevated_side(distinct[i].path);
    if (!resolved && resolved.error().code() == Errc::NotFound) continue;
    handed_at[i] = handed.size();
    handed.push_back(distinct[i]);
    handed.back().path = fs::path::normalized(resolved.value_or(distinct[i].path));
  }
  // One Measured per request: the child's answer for its folder, or missing.
  auto answered = [&](const std::vector<fs::Measured>& results) {
    std::vector<fs::Measured> answers;
    answers.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
      fs::Measured measured;
      if (const auto at = handed_at[answer_of[i]]) {
        measured = results[*at];
      } else {
        measured.reason = std::string(fs::kReasonMissing);
      }
      measured.path = folders[i].path;
      if (measured.tree) measured.tree->name = folders[i].path;
      answers.push_back(std::move(measured));
    }
    return answers;
  };
  if (handed.empty()) return answered({});
  std::string paths_argument(kPathsOnInput);
  std::string results_argument;
  std::string input;
  std::optional<fs::ExchangeFolder> exchange;
  // Windows: the paths go out and the results come back through a pipe that
  // no process of the user can open, never through a file.
  std::optional<fs::ServedExchange> served;
  if (fs::elevation_takes_input()) {
    // Private, and never an existing folder: the name is unpredictable and
    // creating it fails on anything already there. Used by its descriptor
    // alone from then on; the paths go on the child's standard input. The
    // end removes the exchange's two names from it, whoever put them there.
    // The exchange folders of windows that were killed go first. A place
    // whose path would make the request too long to show is passed over, and
    // so is one that cannot take the results; where none can, the window
    // says so before the password is asked for.
    auto created = fs::ExchangeFolder::create(
        std::string(kExchangePrefix) + random_uuid(),
        {std::string(kPathsFile), std::string(kResultsFile)}, kExchangePrefix,
        [](const std::string& folder) {
          return results_file_fits(fs::path::join(folder, kResultsFile));
        });
    if (!created && created.error().message() == fs::kNoRoomForExchange) {
      log::warn(kLogTarget, "no room for the administrator scan's results",
                {{"refused", created.error().chain()}});
      return fail(std::string(kAdminNoRoom), Errc::Io);
    }
    if (!created)
      return fail(created.error().context("error creating administrator scan directory"));
    exchange.emplace(std::move(*created));
    input = write_paths(handed);
    results_argument = fs::path::join(exchange->path(), kResultsFile);
  } else {
    auto started = fs::ServedExchange::start(write_paths(handed), kMaxResultsBytes);
    if (!started) return fail(started.error().context("error handing over the paths"));
    served.emplace(std::move(*started));
    paths_argument = fs::path::join(served->name(), kPathsFile);
    results_argument = fs::path::join(served->name(), kResultsFile);
  }
  // The folders first, where the password prompt shows them, in a form that
  // prints as itself: the child measures nothing outside the folders named.
  ChildArguments arguments;
  for (const fs::AdminRequest& folder : handed) arguments.folders.push_back(folder.path);
  arguments.paths = std::move(paths_argument);
  arguments.results = std::move(results_argument);
  arguments.app_pid = std::to_string(fs::own_process_id());
  auto written = write_child_arguments(arguments);
  if (!written) return fail(written.error());
  fs::ElevatedRun run;
  run.launcher = launcher.command;
  run.program = {executable, std::string(kMeasureAsAdmin)};
  run.program.insert(run.program.end(), std::make_move_iterator(written->begin()),
                     std::make_move_iterator(written->end()));
  run.input = std::move(input);
  run.what = "the administrator scan";
  if (launcher.cancel) run.stop = launcher.cancel->token();
  run.on_running = launcher.on_running;
  // Windows: the pipe serves only the child that was started.
  if (served) run.on_started = [&served](std::uint32_t pid) { served->expect_client(pid); };
  if (auto ran = fs::run_elevated(run); !ran) return fail(ran.error());
  // Called off: whatever the child managed before it heard is not taken.
  auto called_off = [&run] { return run.stop.stop_requested(); };
  if (called_off()) return fail(std::string(pkexec::kCancelled), Errc::Cancelled);
  auto text =
      served ? served->answer() : exchange->read(std::string(kResultsFile), kMaxResultsBytes);
  if (!text) return fail(text.error().context("the administrator scan gave no results"));
  auto results = read_results(*text, handed.size());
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
  if (called_off()) return fail(std::string(pkexec::kCancelled), Errc::Cancelled);
  return answered(*results);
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
