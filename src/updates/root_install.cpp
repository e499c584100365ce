/*
 * Installs a downloaded Debian package with root's rights, relying on a private copy instead of
 * the file the user handed over. install_update_main parses the arguments, requires pkexec's
 * variable and calls install_update_as_root, which keeps one order: open the user's file with the
 * user's rights, lock and sweep the cache folder, copy, verify the signature, compare the control
 * fields, compare versions, run the package manager. The signature check, the field check and the
 * package manager all work on the copy, so none of them may be moved ahead of the copy or ahead of
 * the check it depends on. The dpkg and apt calls sit behind RootInstallOptions, so the same order
 * can run with other programs in their place.
 */
#include "updates/root_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "framework/build_kind.h"
#include "framework/config.h"
#include "framework/minisign.h"
#include "framework/updater.h"
#include "fs/elevation.h"
#include "fs/path.h"
#include "fs/posix/as_user.h"
#include "fs/posix/elevated.h"
#include "fs/posix/fd.h"
#include "fs/posix/owned.h"
#include "updates/updates.h"

namespace tessarine::updates {
namespace {

using fs::posix::Fd;

std::string usage() {
  return "usage: " + std::string(kInstallUpdate) + " <package file> <version> <signature>";
}

// The folder only root may use, made when missing; refused when it is not
// root's own, not private, or reached through a link.
Result<Fd> root_folder(const std::string& path) {
  // An existing folder is no error: the checks below hold for it just as for a new one.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(errno_error(errno, "couldn't create " + tessarine::quoted(path)));
  }
  // The owner and mode are read from the opened descriptor, not from the path again, so the folder
  // that was checked is the very one returned.
  auto folder = fs::posix::open_no_follow(path, O_RDONLY | O_DIRECTORY);
  if (!folder) return fail(folder.error().context("couldn't open " + tessarine::quoted(path)));
  struct stat facts {};
  if (::fstat(folder->get(), &facts) != 0) return fail(errno_error(errno));
  // Any permission bit for group or others refuses the folder: 0700 & 077 is 0 and passes, 0750 &
  // 077 is 050 and fails.
  if (facts.st_uid != ::geteuid() || (facts.st_mode & 077) != 0) {
    return fail(tessarine::quoted(path) + " is not a private folder of root", Errc::AccessDenied);
  }
  return folder;
}

constexpr std::string_view kCopyPrefix = "update-";
constexpr std::string_view kCopySuffix = ".deb";

// A fresh name for the copy, such as update-0012ab34ffee5678.deb. The fixed prefix and suffix are
// how take_cache_folder recognises copies left behind, so both sides must use the same constants.
std::string random_name() {
  std::random_device random;
  // Two numbers of eight hex digits each, and the terminating zero.
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%08x%08x", random(), random());
  return std::string(kCopyPrefix) + hex.data() + std::string(kCopySuffix);
}

// Takes the folder for this install alone (an exclusive lock on it, held
// until the process ends), then removes the copies that earlier installs
// left behind when something ended them before they could.
Result<void> take_cache_folder(int folder) {
  // A second install waits here until the first lets go of the lock. The sweep below must stay
  // behind it, or it would delete the copy a running install is still using. A signal only
  // interrupts the wait, so the call is repeated.
  while (::flock(folder, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(errno_error(errno, "couldn't lock the package's folder"));
  }
  // closedir closes the descriptor it was given, so the listing gets a duplicate and the caller's
  // stays open. A flock lock belongs to the open file that both share, so closing the duplicate
  // does not release it.
  const int listed = ::dup(folder);
  if (listed < 0) return fail(errno_error(errno));
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, CloseDir> entries(::fdopendir(listed));
  // A failed fdopendir has not taken over the descriptor, so it is closed by hand here.
  if (!entries) {
    ::close(listed);
    return fail(errno_error(errno));
  }
  // The names are gathered first and removed afterwards, so the folder does not change while it is
  // being listed.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name(entry->d_name);
    if (name.starts_with(kCopyPrefix) && name.ends_with(kCopySuffix)) stale.emplace_back(name);
  }
  // A failed removal is ignored: the new copy gets a name of its own, so a leftover does not stand
  // in its way.
  for (const std::string& name : stale) ::unlinkat(folder, name.c_str(), 0);
  return {};
}

// Copies at most `max_bytes` bytes from `from` to `to`.
Result<void> copy_bounded(int from, int to, std::uint64_t max_bytes) {
  std::uint64_t copied = 0;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno_error(errno, "couldn't read the package"));
    if (got == 0) return {};
    // The total is tested before the chunk is written, so `to` never receives more than the limit.
    // With a limit of 100000 and full reads of 65536, the second read brings the total to 131072
    // and fails with 65536 bytes written. Counting here also catches a source that grows after it
    // was opened.
    copied += static_cast<std::uint64_t>(got);
    if (copied > max_bytes) {
      return fail("the package is larger than " + std::to_string(max_bytes) + " bytes");
    }
    if (auto written = fs::posix::write_all(to, {buffer.data(), static_cast<std::size_t>(got)}); !written) {
      return fail(written.error().context("couldn't copy the package"));
    }
  }
}

// The version a signature names may carry a leading "v"; the package's own does not.
std::string_view bare_version(std::string_view version) {
  // Only one "v" is dropped: "v1.4.0" gives "1.4.0", and "1.4.0" stays as it is.
  if (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

// The value of "<name>: <value>" lines as dpkg prints them.
std::optional<std::string> field(std::string_view text, std::string_view name) {
  // Walks the text line by line; the last line needs no newline. In "Package: tessarine\nVersion:
  // 1.4.0" the first line ends at 18, so the next starts at 19. The first matching line wins, and
  // a missing name gives none.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // The ": " right after the name keeps a longer field name that begins the same way from
    // matching.
    if (line.starts_with(name) && line.substr(name.size()).starts_with(": ")) {
      return std::string(line.substr(name.size() + 2));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// A program by its absolute path with its output; fails unless it exits with 0.
Result<std::string> output_of(std::vector<std::string> argv) {
  // Copied out before argv is moved into the call, because the error texts below still name the
  // program.
  const std::string program = argv.front();
  std::string output;
  fs::posix::RunOptions options;
  options.output = &output;
  auto ran = fs::posix::run_program(std::move(argv), options);
  if (!ran) return fail(ran.error().context("couldn't run " + program));
  if (ran->code != 0) {
    return fail(program + " failed with exit code " + std::to_string(ran->code) + ": " + ran->error_output);
  }
  return output;
}

}  // namespace

RootInstallOptions system_install_options() {
  RootInstallOptions options;
  options.package_manager = kPackageInstallCommand;
  options.installed_version = []() -> Result<std::optional<std::string>> {
    std::string output;
    fs::posix::RunOptions options;
    options.output = &output;
    // The format prints both values as "<name>: <value>" lines, the shape field() reads.
    auto ran = fs::posix::run_program(
        {"/usr/bin/dpkg-query", "--show", "--showformat=Status: ${Status}\nVersion: ${Version}\n",
         std::string(kPackageName)},
        options);
    if (!ran) return fail(ran.error().context("couldn't run dpkg-query"));
    const auto status = field(output, "Status");
    // dpkg-query exits with an error for a package it does not know, which counts as not
    // installed. The space in " installed" matters: "install ok installed" matches, while "install
    // ok half-installed" and "deinstall ok config-files" do not.
    if (ran->code != 0 || !status || !status->ends_with(" installed")) return std::optional<std::string>{};
    return field(output, "Version");
  };
  options.read_fields = [](const std::string& deb) -> Result<PackageFields> {
    auto output = output_of({"/usr/bin/dpkg-deb", "--field", deb, "Package", "Version"});
    if (!output) return fail(output.error());
    // A missing field becomes an empty text, and an empty package name then fails the comparison
    // in install_update_as_root.
    return PackageFields{field(*output, "Package").value_or(""), field(*output, "Version").value_or("")};
  };
  options.version_greater = [](const std::string& a, const std::string& b) -> Result<bool> {
    auto ran = fs::posix::run_program({"/usr/bin/dpkg", "--compare-versions", a, "gt", b});
    if (!ran) return fail(ran.error().context("couldn't run dpkg"));
    // dpkg answers by exit code: 0 when the relation holds, 1 when it does not, and higher for an
    // error, which must not be read as "not greater".
    if (ran->code > 1) return fail("dpkg couldn't compare the versions: " + ran->error_output);
    return ran->code == 0;
  };
  return options;
}

Result<InstallRequest> parse_install_request(const std::vector<std::string>& args) {
  // Four arguments are accepted only where test overrides are allowed; elsewhere a fourth one
  // fails with the usage message instead of being ignored.
  const bool key_given = args.size() == 4 && framework::test_overrides_allowed();
  if (args.size() != 3 && !key_given) return fail(usage(), Errc::InvalidArgument);
  InstallRequest request{args[0], args[1], args[2], std::string(framework::built_in_update_key())};
  if (key_given) request.key = args[3];
  return request;
}

Result<void> install_update_as_root(const InstallRequest& request, uid_t user,
                                    const RootInstallOptions& options) {
  auto key = framework::minisign::decode_public_key(request.key);
  if (!key) return fail(key.error().context("the update key is not usable"));
  // The user's file, opened as the user would open it: what the user may not
  // read stays closed, and a failure tells no more than the user could learn.
  auto rights = fs::posix::rights_of(user);
  if (!rights) return fail(rights.error());
  auto source = fs::posix::open_user_file(*rights, request.package_file, options.max_package_bytes);
  if (!source) return fail(source.error().context("refused the package file"));

  // The copy that everything below checks and installs.
  auto folder = root_folder(options.cache_folder);
  if (!folder) return fail(folder.error());
  if (auto taken = take_cache_folder(folder->get()); !taken) return taken;
  const std::string copy_name = random_name();
  // Created relative to the checked folder's descriptor, and O_EXCL refuses a name that already
  // exists. Opened for reading too, because the signature check reads the copy back through this
  // same descriptor.
  Fd copy(::openat(folder->get(), copy_name.c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.valid()) return fail(errno_error(errno, "couldn't create the package's copy"));
  // Removes the copy on every return below. It is declared after `folder` and `copy_name`, so it
  // is destroyed before them and can still use both.
  struct Removal {
    int folder;
    const std::string& name;
    ~Removal() { ::unlinkat(folder, name.c_str(), 0); }
  } removal{folder->get(), copy_name};
  if (auto copied = copy_bounded(source->get(), copy.get(), options.max_package_bytes); !copied) {
    return copied;
  }
  // Comes before dpkg-deb or the package manager sees the copy, so neither parses a package whose
  // signature does not hold.
  if (auto verified = framework::verify_package_file(*key, request.signature, request.version, copy.get());
      !verified) {
    return fail(verified.error().context("refused the package: its signature does not hold"));
  }
  const std::string copy_path = fs::path::join(options.cache_folder, copy_name);
  auto fields = options.read_fields(copy_path);
  if (!fields) return fail(fields.error());
  // Ties the package's own fields to the version that was verified: a request for "v1.4.0" needs a
  // package whose fields say tessarine and "1.4.0".
  if (fields->package != kPackageName || fields->version != bare_version(request.version)) {
    return fail("refused the package: it is " + fields->package + " " + fields->version + ", not " +
                std::string(kPackageName) + " " + std::string(bare_version(request.version)));
  }
  auto installed = options.installed_version();
  if (!installed) return fail(installed.error());
  // With nothing installed there is no version to compare, and the package goes ahead. Otherwise
  // it must be strictly newer: the same version is refused as well as an older one.
  if (*installed) {
    auto newer = options.version_greater(fields->version, **installed);
    if (!newer) return fail(newer.error());
    if (!*newer) {
      return fail("refused the package: " + fields->version + " is not newer than the installed " +
                  **installed);
    }
  }
  std::vector<std::string> command = options.package_manager;
  command.push_back(copy_path);
  auto ran = fs::posix::run_program(command);
  if (!ran) return fail(ran.error().context("couldn't run the package manager"));
  if (ran->code != 0) {
    return fail("the package manager failed with exit code " + std::to_string(ran->code) + ": " +
                ran->error_output);
  }
  return {};
}

int install_update_main(const std::vector<std::string>& args) {
  // The steps run inside a lambda so that each failure ends in the one place below that prints its
  // chain and gives exit code 1.
  auto done = [&]() -> Result<void> {
    auto request = parse_install_request(args);
    if (!request) return fail(request.error());
    if (std::getenv("PKEXEC_UID") == nullptr) return fail("only pkexec starts the installing side");
    // Nothing the caller set (limits, terminal, signals) reaches the install.
    if (auto started = fs::start_elevated_side(); !started) return fail(started.error());
    fs::announce_elevated_side_running();
    auto user = fs::posix::invoking_user();
    if (!user) return fail(user.error());
    return install_update_as_root(*request, *user, system_install_options());
  }();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().chain().c_str());
    return 1;
  }
  return 0;
}

}  // namespace tessarine::updates
