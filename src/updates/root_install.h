#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The installing side of a Linux update: this program started as root
// through pkexec (the polkit action com.tessarine.install-update) as
//   <program> --install-update <package file> <version> <signature> [<key>]
// It starts clean (fs::start_elevated_side: the system's resource limits, a
// session of its own) and trusts nothing the user's side wrote. The package
// file is opened with the rights of the user pkexec names (PKEXEC_UID),
// looked at before it is opened for reading, and must be a plain file of
// that user, at most kMaxPackageBytes; it is copied into a folder only root
// may use (locked for the install, and swept of the copies an install ended
// by force left behind), and it is that copy whose minisign signature is
// checked against the update key built into the program (a build made for
// testing may be given another as <key>), whose control fields must name
// this program's package at <version>, newer than the installed one, and
// that the package manager installs. A file swapped before the copy is
// refused by the signature; nothing after the copy can change it. The copy
// is removed whatever happens.
namespace tessarine::updates {

inline constexpr std::string_view kInstallUpdate = "--install-update";
// Where the checked copy is kept while it is installed: made by root, mode
// 0700; the package's postrm removes it on purge (packaging/postrm).
inline constexpr std::string_view kRootCacheFolder = "/var/cache/tessarine";
// The Debian package's name; the copy must be this package.
inline constexpr std::string_view kPackageName = "tessarine";
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

// What the user's side asks to install.
struct InstallRequest {
  std::string package_file;
  std::string version;    // the manifest's version, as the signature names it
  std::string signature;  // the text of the package's .minisig file
  std::string key;        // Base64 of a minisign public-key file
};

// The control fields of a Debian package that matter here.
struct PackageFields {
  std::string package;
  std::string version;
};

// How the installation is done; tests replace the system's parts.
struct RootInstallOptions {
  std::string cache_folder = std::string(kRootCacheFolder);
  // Run with the checked copy's path appended.
  std::vector<std::string> package_manager;
  // The installed version of the program's package; none when not installed.
  std::function<Result<std::optional<std::string>>()> installed_version;
  // The control fields of the package file at the path.
  std::function<Result<PackageFields>(const std::string&)> read_fields;
  // Whether Debian version a is greater than b.
  std::function<Result<bool>(const std::string&, const std::string&)> version_greater;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// The system's parts: kPackageInstallCommand, dpkg-query, dpkg-deb and dpkg
// by their absolute paths.
[[nodiscard]] RootInstallOptions system_install_options();

// The arguments after kInstallUpdate. <key> is taken only by a build made for
// testing; the built-in key otherwise. Fails with the usage message.
[[nodiscard]] Result<InstallRequest> parse_install_request(const std::vector<std::string>& args);

// Installs `request` for the user `user` as described above; each failure
// says what was refused or what failed (of the user's file, no more than
// the user could learn: a file the user may not reach fails as the user's
// own open would).
[[nodiscard]] Result<void> install_update_as_root(const InstallRequest& request, uid_t user,
                                                  const RootInstallOptions& options);

// The mode as the process entry runs it: the request, PKEXEC_UID as the
// user (it must be set: only pkexec starts this mode), the system's parts;
// exit code 0, or 1 after the error's message chain on standard error.
[[nodiscard]] int install_update_main(const std::vector<std::string>& args);

}  // namespace tessarine::updates
