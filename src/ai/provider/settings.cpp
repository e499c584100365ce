/*
 * Gathers where the backend is and where its token comes from, then turns that into the settings
 * of one request. Reading the environment judges nothing: the URL is checked and the token file
 * read only when backend_settings gets the endpoint, so a changed token file counts from the next
 * call. A refused address and a missing token give the same code, kAiUnavailable.
 */
#include "ai/provider/settings.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "framework/build_kind.h"
#include "fs/files.h"

#ifndef TESSARINE_AI_BACKEND_URL
#error "TESSARINE_AI_BACKEND_URL must be set by the build"
#endif

namespace tessarine::ai {
namespace {

constexpr const char* kBaseUrlVariable = "TESSARINE_AI_BACKEND_URL";
constexpr const char* kTokenVariable = "TESSARINE_AI_TOKEN";
constexpr const char* kTokenFileVariable = "TESSARINE_AI_TOKEN_FILE";
// Read only by a build made for testing (framework::test_override).
constexpr const char* kCaFileVariable = "TESSARINE_AI_CA_FILE";

// A token file is a line or two; anything larger is not a token.
constexpr std::size_t kMaxTokenFileBytes = 16 * 1024;

// Keeps an unset variable (none) apart from one set to nothing (an empty string); the token's
// choice in backend_settings depends on that difference.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of a parsed URL; none when the URL has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // libcurl allocates the text of a part, so it is copied and handed back with curl_free; a part
  // that is absent comes back as an error code.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

BackendEndpoint backend_endpoint_from_environment() {
  BackendEndpoint endpoint;
  auto url = env(kBaseUrlVariable);
  endpoint.base_url = url && !url->empty() ? std::move(*url) : std::string(TESSARINE_AI_BACKEND_URL);
  endpoint.token = env(kTokenVariable);
  if (auto file = env(kTokenFileVariable); file && !file->empty()) endpoint.token_file = *file;
  if (auto ca = framework::test_override(kCaFileVariable)) endpoint.ca_file = *ca;
  return endpoint;
}

AiResult<BackendUrl> check_backend_url(std::string_view text) {
  // A query or a fragment, even an empty one, shows as its delimiter: in a
  // URL that parses, '?' and '#' stand for nothing else.
  if (text.empty() || text.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected(kAiUnavailable);
  }
  CurlUrl url(curl_url(), curl_url_cleanup);
  // The copy supplies the terminating NUL that a string_view need not have. With flags 0 libcurl
  // guesses no scheme, so a bare host name is refused here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::unexpected(kAiUnavailable);
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto path = url_part(url.get(), CURLUPART_PATH);
  if (!scheme || lowered(*scheme) != "https" || !host || host->empty()) {
    return std::unexpected(kAiUnavailable);
  }
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD)) {
    return std::unexpected(kAiUnavailable);
  }
  if (path && !path->empty() && *path != "/") return std::unexpected(kAiUnavailable);
  // The address is put together again from the parsed parts, so the request uses what was checked
  // and not the raw input.
  auto whole = url_part(url.get(), CURLUPART_URL);
  if (!whole) return std::unexpected(kAiUnavailable);
  return BackendUrl{std::move(*whole)};
}

AiResult<BackendSettings> backend_settings(const BackendEndpoint& endpoint) {
  auto url = check_backend_url(endpoint.base_url);
  if (!url) return std::unexpected(url.error());

  std::string token;
  // A token given directly wins even when it is empty: the file is then not tried and the call
  // ends in kAiUnavailable. It is also taken untrimmed, unlike a file's text.
  if (endpoint.token) {
    token = *endpoint.token;
  } else if (!endpoint.token_file.empty()) {
    auto text = fs::read_private_file(endpoint.token_file, kMaxTokenFileBytes);
    if (!text) return std::unexpected(kAiUnavailable);
    token = std::move(*text);
    // Only the end is trimmed: "abc\r\n" becomes "abc", and a file of nothing but white space
    // becomes empty and is refused below.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' ||
                              token.back() == ' ' || token.back() == '\t')) {
      token.pop_back();
    }
  }
  if (token.empty()) return std::unexpected(kAiUnavailable);

  BackendSettings settings;
  settings.url = std::move(*url);
  settings.token = std::move(token);
  settings.ca_file = endpoint.ca_file;
  settings.limits = endpoint.limits;
  return settings;
}

bool backend_available(const BackendEndpoint& endpoint) {
  return check_backend_url(endpoint.base_url).has_value();
}

// Uses the address as written, not as parsed, so the same address with and without its final slash
// gives two identities and thus separate cache entries.
std::string provider_id(const BackendEndpoint& endpoint) {
  std::string id = "cloudflare:";
  id += endpoint.base_url;
  id += ':';
  id += kProfile;
  id += ':';
  id += kEffort;
  return id;
}

}  // namespace tessarine::ai
