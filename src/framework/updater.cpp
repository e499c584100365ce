/*
 * Fetches an update manifest, decides whether it offers a newer version, downloads the package and
 * checks its signature, and can write and start an executable. An Updater is first built from
 * checked settings; check then yields a record whose address, signature and version text drive
 * download and verify_file. Both kinds of request run through one libcurl helper, whose callbacks
 * share a Transfer and enforce the size limit. A package passes only when the signature fits its
 * bytes and the signed comment names the record's version.
 */
#include "framework/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>

#include "framework/json.h"

extern char** environ;

namespace tessarine::framework {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_loopback_http(std::string_view url) {
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/");
}

// State of one http_get, reached by both callbacks through their user pointer. on_body can only
// stop libcurl by returning a short count, so too_large and write_error keep the actual cause for
// http_get to report.
struct Transfer {
  std::uint64_t limit = 0;
  const ChunkCallback* on_chunk = nullptr;
  // The body goes to this file when there is one, else into `body`.
  int file = -1;
  std::vector<std::uint8_t> body;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> content_length;
  bool too_large = false;
  int write_error = 0;
};

// write may take only part of the data or be interrupted by a signal, so it is repeated until all
// is out. On false, errno still holds the cause, which on_body reads at once.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// libcurl calls this for each header line, those of redirect responses too. Any return but size *
// count would abort the transfer, so a malformed Content-Length only leaves the length unknown.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->content_length.reset();  // a new response (after a redirect)
  } else if (line.size() > 15) {
    std::string name(line.substr(0, 15));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length:") {
      std::string_view value = line.substr(15);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      t->content_length = parse_content_length(value);
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // A body of exactly `limit` bytes passes. With a limit of 10 and 8 received, a chunk of 3 makes
  // 11 and is refused whole, before any of it is stored.
  if (t->received + n > t->limit) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  if (t->file >= 0) {
    if (!write_all(t->file, data, n)) {
      t->write_error = errno;
      return 0;
    }
  } else {
    t->body.insert(t->body.end(), data, data + n);
  }
  t->received += n;
  if (t->on_chunk != nullptr && *t->on_chunk && n > 0) (*t->on_chunk)(n, t->content_length);
  return n;
}

// One GET within `timeout`, its body into `file` when that is a descriptor
// (the answer is then empty), else into the answer. `stall` zero: no stall
// limit.
Result<std::vector<std::uint8_t>> http_get(const std::string& url, const UpdaterOptions& options,
                                           std::uint64_t limit, std::chrono::milliseconds timeout,
                                           std::chrono::seconds stall,
                                           const ChunkCallback* on_chunk, int file = -1) {
  const bool loopback = options.allow_loopback_http && is_loopback_http(url);
  if (!url.starts_with("https://") && !loopback) return fail("not an HTTPS address: " + url);
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("couldn't start an HTTP request");
  Transfer t;
  t.limit = limit;
  t.on_chunk = on_chunk;
  t.file = file;
  const char* scheme = loopback ? "http" : "https";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme);
  // Redirects keep to the same scheme, so an HTTPS address cannot lead on to plain HTTP.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Tessarine-updater");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (stall.count() > 0) {
    // Less than 1 byte a second for `stall` seconds ends the transfer, with the same libcurl code
    // as running past the whole timeout.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count()));
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(h);
  // These two checks come before rc, because a callback that stops the transfer makes libcurl
  // report only a general write error.
  if (t.too_large) return fail("the response exceeds " + std::to_string(limit) + " bytes");
  if (t.write_error != 0) return fail(errno_error(t.write_error, "couldn't write the download"));
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return fail(std::string("request timed out: ") + curl_easy_strerror(rc), Errc::TimedOut);
  }
  if (rc != CURLE_OK) return fail(std::string("request failed: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The body is already stored by now, so with a `file` it may hold the text of an error page,
  // which the caller must discard.
  if (status < 200 || status > 299) {
    return fail("the server answered with status " + std::to_string(status));
  }
  return std::move(t.body);
}

// Orders one dot-separated part: numbers compare by value and rank below parts with other
// characters. The longer number is the larger ("9" before "10"), which relies on there being no
// leading zeros; at equal length, character order is numeric order.
int compare_identifier(std::string_view a, std::string_view b) {
  auto numeric = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

// An empty pre-release ranks above a filled one, so 1.2.0 beats 1.2.0-beta. Otherwise the first
// differing part decides, and the side that runs out first is lower: "beta" comes before "beta.1".
int compare_pre(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    auto da = a.find('.'), db = b.find('.');
    int c = compare_identifier(a.substr(0, da), b.substr(0, db));
    if (c != 0) return c;
    if (da == std::string_view::npos || db == std::string_view::npos) {
      if (da == db) return 0;
      return da == std::string_view::npos ? -1 : 1;
    }
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

// Compares whole words split at spaces and tabs, so a comment with "version:1.2.30" does not name
// 1.2.3, as a plain substring search would have it.
bool comment_names_version(std::string_view comment, std::string_view version) {
  std::string wanted = "version:" + std::string(version);
  std::size_t start = 0;
  while (start <= comment.size()) {
    std::size_t end = comment.find_first_of(" \t", start);
    if (comment.substr(start, end == std::string_view::npos ? comment.npos : end - start) == wanted) {
      return true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string_view updater_platform() {
#if defined(_WIN32)
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

bool semver_greater(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  if (a.patch != b.patch) return a.patch > b.patch;
  return compare_pre(a.pre, b.pre) > 0;
}

// Takes decimal digits with one optional leading plus, which from_chars itself would refuse. Empty
// text, trailing characters and a number over 64 bits give nothing: "+12" is 12, "12x" is none.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return n;
}

// Has three outcomes: an error for a manifest that cannot be used, an empty optional when its
// version is not greater than `current`, and a record otherwise.
Result<std::optional<UpdateRecord>> read_manifest(std::string_view text, const std::string& current,
                                                   bool allow_loopback_http) {
  auto read = read_json(text);
  if (!read) return fail("the manifest is not JSON: " + read.error().message());
  const Json& manifest = *read;
  if (!manifest.is_object()) return fail("the manifest is not a JSON object");
  auto text_of = [](const Json& object, const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version_text = text_of(manifest, "version");
  if (!version_text) return fail("the manifest has no version");
  std::string_view bare = *version_text;
  if (bare.starts_with('v')) bare.remove_prefix(1);
  auto version = parse_semver(bare);
  if (!version) return fail("the manifest's version is not a semantic version: " + *version_text);
  auto running = parse_semver(current);
  if (!running) return fail("the running version is not a semantic version");
  // Decided before the platforms are looked at, so a manifest that is not newer and has no package
  // for this platform is no error.
  if (!semver_greater(*version, *running)) return std::optional<UpdateRecord>{};
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return fail("the manifest has no platforms");
  }
  auto entry = platforms->find(std::string(updater_platform()));
  if (entry == platforms->end()) {
    return fail("the manifest names no package for " + std::string(updater_platform()),
                kNoPlatformPackage);
  }
  if (!entry->is_object()) return fail("the manifest's platform entry is not an object");
  auto url = text_of(*entry, "url");
  auto signature = text_of(*entry, "signature");
  if (!url || !signature) return fail("the manifest's platform entry lacks url or signature");
  // The download would refuse it too; an update that cannot be fetched is
  // not offered.
  if (!url->starts_with("https://") && !(allow_loopback_http && is_loopback_http(*url))) {
    return fail("the manifest's package address is not HTTPS: " + *url);
  }
  UpdateRecord record;
  // Kept as the manifest has it, with any leading "v". The signed comment must carry the same
  // spelling: "v1.3.0" needs "version:v1.3.0".
  record.version = *version_text;
  record.current = current;
  record.notes = text_of(manifest, "notes").value_or("");
  record.pub_date = text_of(manifest, "pub_date").value_or("");
  record.url = *url;
  record.signature = *signature;
  return std::optional<UpdateRecord>(std::move(record));
}

// Tests the endpoints by the same rule as http_get, and the key and running version too, so bad
// settings show here rather than at the first check.
Result<Updater> Updater::build(const UpdaterSettings& settings, std::string current_version,
                               UpdaterOptions options) {
  if (settings.endpoints.empty()) return fail("the updater has no endpoint");
  for (const std::string& endpoint : settings.endpoints) {
    if (!endpoint.starts_with("https://") &&
        !(options.allow_loopback_http && is_loopback_http(endpoint))) {
      return fail("the updater endpoint is not an HTTPS address: " + endpoint);
    }
  }
  auto key = minisign::decode_public_key(settings.pubkey);
  if (!key) return fail(key.error().context("the updater's public key is not usable"));
  if (!parse_semver(current_version)) return fail("the running version is not a semantic version");
  Updater updater;
  updater.endpoints_ = settings.endpoints;
  updater.key_ = *key;
  updater.current_ = std::move(current_version);
  updater.options_ = std::move(options);
  return updater;
}

// Endpoints are tried in order until one request succeeds. That answer is final: if its manifest
// is bad or offers nothing, later endpoints are not asked. If all requests fail, the last error is
// returned.
Result<std::optional<UpdateRecord>> Updater::check() const {
  Error last("the updater has no endpoint");
  for (const std::string& endpoint : endpoints_) {
    auto body = http_get(endpoint, options_, options_.max_manifest_bytes, options_.timeout,
                         std::chrono::seconds(0), nullptr);
    if (!body) {
      last = body.error();
      continue;
    }
    return read_manifest(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()),
                         current_, options_.allow_loopback_http);
  }
  return fail(last);
}

// The comment comes from minisign::verify, which must succeed first. Without the version check, an
// older package with its own good signature would pass under a newer version number.
Result<void> verify_package(const minisign::PublicKey& key, std::string_view signature,
                            std::string_view version, std::span<const std::uint8_t> bytes) {
  auto comment = minisign::verify(key, signature, bytes);
  if (!comment) return fail(comment.error());
  if (!comment_names_version(*comment, version)) {
    return fail("the signature was made for another version");
  }
  return {};
}

Result<void> verify_package_file(const minisign::PublicKey& key, std::string_view signature,
                                 std::string_view version, int fd) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return fail(errno_error(errno));
  if (!S_ISREG(facts.st_mode)) return fail("the package is not a plain file");
  const auto size = static_cast<std::size_t>(facts.st_size);
  // mmap refuses a length of zero, so an empty file is checked as an empty span.
  if (size == 0) return verify_package(key, signature, version, {});
  // Maps from offset 0, so the descriptor's position, which is at the end after a download, does
  // not matter.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return fail(errno_error(errno, "couldn't map the package"));
  auto verified = verify_package(key, signature, version,
                                 std::span(static_cast<const std::uint8_t*>(mapped), size));
  ::munmap(mapped, size);
  return verified;
}

Result<void> Updater::verify_file(const UpdateRecord& update, const std::filesystem::path& path) const {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps a named
  // pipe from blocking the open; verify_package_file then refuses anything but a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno_error(errno, "couldn't open " + tessarine::quoted(path.string())));
  auto verified = verify_package_file(key_, update.signature, update.version, fd);
  ::close(fd);
  return verified;
}

Result<std::filesystem::path> Updater::download(const UpdateRecord& update,
                                                const std::filesystem::path& folder,
                                                const ChunkCallback& on_chunk) const {
  // mkostemp replaces the six X in place, so `path` can be taken from `name` only after the call.
  std::string name = (folder / ".tessarine-download-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600, created exclusively
  if (fd < 0) return fail(errno_error(errno, "couldn't create the download's file"));
  const std::filesystem::path path(name);
  auto fetched = http_get(update.url, options_, options_.max_package_bytes,
                          std::chrono::duration_cast<std::chrono::milliseconds>(options_.download_deadline),
                          options_.stall_limit, &on_chunk, fd);
  // Verifies through the descriptor the body was written to, without opening the name again.
  Result<void> done = fetched ? verify_package_file(key_, update.signature, update.version, fd)
                              : Result<void>(fail(fetched.error()));
  // A failed close also fails the download, but does not replace an earlier error.
  if (::close(fd) != 0 && done) done = fail(errno_error(errno, "couldn't write the download"));
  if (!done) {
    ::unlink(path.c_str());
    return fail(done.error());
  }
  return path;
}

// With `replace`, an existing file is unlinked first; without it, an existing one makes the call
// fail, because O_EXCL refuses a name already in use. A failed write or close unlinks the partial
// file.
Result<void> write_private_executable(const std::filesystem::path& path,
                                      std::span<const std::uint8_t> bytes, bool replace) {
  if (replace && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(errno_error(errno, "couldn't remove " + tessarine::quoted(path.string())));
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail(errno_error(errno, "couldn't create " + tessarine::quoted(path.string())));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close and unlink may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fail(errno_error(err, "couldn't write " + tessarine::quoted(path.string())));
    }
    done += static_cast<std::size_t>(n);
  }
  // No fsync: the file is started at once from the page cache, and a flush
  // to disk can stall the main thread for seconds on a busy machine.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return fail(errno_error(err, "couldn't write " + tessarine::quoted(path.string())));
  }
  return {};
}

Result<void> start_detached(const std::filesystem::path& path,
                            const std::vector<std::string>& args) {
  // argv points into these strings, so `owned` must not change once the pointers are taken and
  // must live until posix_spawn returns.
  std::vector<std::string> owned{path.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not read here.
  if (rc != 0) return fail(errno_error(rc, "couldn't start " + tessarine::quoted(path.string())));
  return {};
}

}  // namespace tessarine::framework
