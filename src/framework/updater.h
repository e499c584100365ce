#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "framework/config.h"
#include "framework/minisign.h"

// The framework's updater: fetches the release manifest, decides whether it
// offers a newer version for this platform, downloads the package and
// verifies its minisign signature against the configured public key.
//
// The manifest is a JSON object: `version` (semantic version), `notes`,
// `pub_date` and `platforms`, an object keyed by platform
// ("linux-x86_64", "windows-x86_64") whose values hold `url` (HTTPS) and
// `signature` (the text of the package's .minisig file). Only a strictly
// greater version is an update. The signature's trusted comment must carry
// the field "version:<version>", so that an older signed package cannot be
// offered as a newer one.
//
// Network: HTTPS only with certificate verification, redirects only to the
// same scheme. Blocking calls; run them off the main thread.
namespace tessarine::framework {

struct UpdaterOptions {
  // The whole request's limit for the manifest.
  std::chrono::milliseconds timeout{30'000};
  // A download fails when no byte arrives for this long,
  std::chrono::seconds stall_limit{60};
  // and when it has not ended after this long.
  std::chrono::seconds download_deadline{1800};
  std::uint64_t max_manifest_bytes = 1 << 20;
  std::uint64_t max_package_bytes = 1ull << 30;
  // Test-only seam: plain HTTP to 127.0.0.1 is accepted as well. Never set
  // by the program.
  bool allow_loopback_http = false;
  // Test-only: a certificate authority file. It takes the place of libcurl's
  // default bundle file (CURLOPT_CAINFO); the certificate folder libcurl was
  // built with (/etc/ssl/certs on Debian) stays in use, so the system's
  // authorities are still trusted beside it.
  std::string ca_file;
};

// The manifest's platform key of this build.
[[nodiscard]] std::string_view updater_platform();

struct UpdateRecord {
  std::string version;  // as the manifest spells it
  std::string current;  // the running version
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Failure kinds a caller tells apart (Error::code()): the manifest names no
// package for this platform.
inline constexpr Errc kNoPlatformPackage = Errc::NotFound;

// (bytes in this chunk, the response's Content-Length or none)
using ChunkCallback = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

class Updater {
 public:
  // Fails when there is no endpoint, an endpoint that is not HTTPS, or a
  // public key that does not decode.
  static Result<Updater> build(const UpdaterSettings& settings, std::string current_version,
                               UpdaterOptions options = {});

  // None: no update. Fails with kNoPlatformPackage when the manifest has no
  // entry for this platform, otherwise with the reason.
  [[nodiscard]] Result<std::optional<UpdateRecord>> check() const;

  // Downloads the record's package into a new file in `folder` (created
  // exclusively with mode 0600, never through a link; the bytes go to the
  // disk as they arrive, so memory stays small whatever the server sends),
  // at most max_package_bytes bytes within stall_limit and
  // download_deadline, and verifies the file; gives its path. On any failure
  // the file is removed again.
  [[nodiscard]] Result<std::filesystem::path> download(const UpdateRecord& update,
                                                       const std::filesystem::path& folder,
                                                       const ChunkCallback& on_chunk) const;

  // Verifies the file `path` (a plain file, no link followed) against the
  // record's signature (the download does this).
  [[nodiscard]] Result<void> verify_file(const UpdateRecord& update,
                                         const std::filesystem::path& path) const;

 private:
  Updater() = default;
  std::vector<std::string> endpoints_;
  minisign::PublicKey key_;
  std::string current_;
  UpdaterOptions options_;
};

// Checks `bytes` against a minisign `signature` made with `key`, whose
// trusted comment must carry the field "version:<version>" (so that an older
// signed package cannot stand in for a newer one).
[[nodiscard]] Result<void> verify_package(const minisign::PublicKey& key, std::string_view signature,
                                          std::string_view version,
                                          std::span<const std::uint8_t> bytes);

// verify_package on the whole plain file open at `fd` (mapped, not read into
// memory).
[[nodiscard]] Result<void> verify_package_file(const minisign::PublicKey& key,
                                               std::string_view signature, std::string_view version,
                                               int fd);

// Reads the text of a release manifest (strictly: framework::read_json)
// against the running version `current`. None: it offers no greater version.
// Fails as check() does: kNoPlatformPackage when it names no package for this
// platform, otherwise with the reason (a package address that is not HTTPS
// among them; plain HTTP to 127.0.0.1 passes when `allow_loopback_http`).
[[nodiscard]] Result<std::optional<UpdateRecord>> read_manifest(std::string_view text,
                                                                const std::string& current,
                                                                bool allow_loopback_http);

// Whether `candidate` is a strictly greater semantic version than `current`
// (precedence rules: pre-releases sort before their release, build
// metadata is ignored).
[[nodiscard]] bool semver_greater(const SemVer& candidate, const SemVer& current);

// The Content-Length header's value: an unsigned decimal (a leading '+'
// allowed) that fits in 64 bits, else none.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Writes `bytes` to a new file at `path` (exclusive create, mode 0700, no
// links followed). An existing file there is removed first
// when `replace` is set.
Result<void> write_private_executable(const std::filesystem::path& path,
                                      std::span<const std::uint8_t> bytes, bool replace);

// Starts `path` with these arguments (argument vector, no shell); does not
// wait for it.
Result<void> start_detached(const std::filesystem::path& path,
                            const std::vector<std::string>& args);

}  // namespace tessarine::framework
