#include "access/admin_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <utility>

#include "access/admin_child.h"
#include "access/admin_files.h"
#include "api/json_writer.h"
#include "base/log.h"
#include "base/pkexec.h"
#include "fs/posix/elevated.h"

namespace tessarine::access {

namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::access";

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
      : folder_(std::move(folder)), paths_(folder_ + "/paths.json"), results_(folder_ + "/results.json") {}
  ~ExchangeFolder() {
    ::unlink(paths_.c_str());
    ::unlink(results_.c_str());
    ::rmdir(folder_.c_str());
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

// results.json, refused past kMaxResultsBytes; never through a link.
Result<std::string> read_results_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno_error(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      return fail(errno_error(err));
    }
    if (got == 0) break;
    if (text.size() + static_cast<std::size_t>(got) > kMaxResultsBytes) {
      ::close(fd);
      return fail("the file is larger than " + std::to_string(kMaxResultsBytes) + " bytes");
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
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
    const std::string& name = node->name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
      return fail("the administrator scan returned an invalid name " + tessarine::quoted(name));
    }
    for (const fs::AdminTree& child : node->children) pending.push_back(&child);
  }
  return {};
}

class AdminMeasuringPlatform : public fs::ForwardingPlatform {
 public:
  AdminMeasuringPlatform(std::shared_ptr<fs::Platform> inner, AdminLauncher launcher)
      : ForwardingPlatform(std::move(inner)), launcher_(std::move(launcher)) {}

  Result<std::vector<fs::Measured>> measure_as_admin(const std::vector<std::string>& paths) override {
    return launch_admin_child(paths, launcher_);
  }
  // The walk opens and lists folders through these: forwarded, so the real
  // platform's descriptor-relative walk is kept rather than listing by path.
  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      const std::string& path,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    return inner().open_folder(parent, path, name, expected);
  }
  Result<fs::FolderListing> list_open_folder(const fs::OpenFolder& folder) override {
    return inner().list_open_folder(folder);
  }
  bool lists_promptly(const std::string& path) override { return inner().lists_promptly(path); }

 private:
  AdminLauncher launcher_;
};

}  // namespace

Result<std::vector<fs::Measured>> launch_admin_child(const std::vector<std::string>& paths,
                                                     const AdminLauncher& launcher) {
  std::string executable = launcher.executable;
  if (executable.empty()) {
    std::error_code error;
    executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return fail(errno_error(error.value(), "can't find the app's own executable"));
  }
  std::error_code temp_error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(temp_error);
  if (temp_error) {
    return fail(errno_error(temp_error.value(), "error creating administrator scan directory"));
  }
  const std::string folder = (temp / ("tessarine-admin-" + random_uuid())).string();
  // Private, and never an existing folder: the name is unpredictable and
  // mkdir fails on anything already there.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return fail(errno_error(errno, "error creating administrator scan directory"));
  }
  ExchangeFolder exchange(folder);
  if (auto written = write_new_file(exchange.paths(), write_paths(paths)); !written) {
    return fail(written.error().context("error writing paths"));
  }
  std::vector<std::string> argv = launcher.command;
  argv.insert(argv.end(), {executable, std::string(kMeasureAsAdmin), exchange.paths(),
                           exchange.results(), std::to_string(::getpid())});
  auto finished = fs::posix::run_program(argv);
  if (!finished) return fail(pkexec::start_failure(launcher.command.front(), finished.error()));
  if (std::optional<Error> refused = pkexec::refusal(finished->exit_code)) {
    log::warn(kLogTarget, "the administrator scan was refused",
              {{"exit_code", std::to_string(finished->exit_code)},
               {"output", trimmed(api::valid_utf8(finished->error_output))}});
    return fail(std::move(*refused));
  }
  if (finished->exit_code != 0) {
    std::string message = trimmed(api::valid_utf8(finished->error_output));
    if (message.empty()) {
      message = "the administrator scan failed with exit code " + std::to_string(finished->exit_code);
    }
    return fail(std::move(message));
  }
  auto text = read_results_file(exchange.results());
  if (!text) return fail(text.error().context("the administrator scan gave no results"));
  auto results = read_results(*text);
  if (!results) return results;
  if (auto names = check_names(*results); !names) return std::unexpected(names.error());
  return results;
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
  const std::string exe = quote_for_powershell(api::valid_utf8(executable));
  const std::string paths = quote_for_powershell(api::valid_utf8(paths_file));
  const std::string results = quote_for_powershell(api::valid_utf8(results_file));
  return "$p = Start-Process -FilePath '" + exe + "' -ArgumentList '" + std::string(kMeasureAsAdmin) +
         "', '\"" + paths + "\"', '\"" + results + "\"', '" + std::to_string(pid) +
         "' -Verb RunAs -Wait -PassThru -WindowStyle Hidden; exit $p.ExitCode";
}

std::shared_ptr<fs::Platform> with_admin_measurement(std::shared_ptr<fs::Platform> inner,
                                                     AdminLauncher launcher) {
  return std::make_shared<AdminMeasuringPlatform>(std::move(inner), std::move(launcher));
}

}  // namespace tessarine::access
