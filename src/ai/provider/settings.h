#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/errors.h"

// What names the AI backend and how it is asked: the base URL, the bearer
// token, the profile and the effort, and the provider identity that goes
// into the answer cache's keys.
//
// The base URL is a build setting (TESSARINE_AI_BACKEND_URL, empty by
// default) that the environment variable of the same name overrides; with
// no usable address the backend is unavailable and the local parts of the
// AI work go on. The bearer token is never compiled in: it is read at run
// time from the environment variable TESSARINE_AI_TOKEN or, without it, from
// the file that TESSARINE_AI_TOKEN_FILE names (which only its owner may read
// or write). It is never logged. Only a build made for testing
// (framework/build_kind.h) also trusts the certificate
// authorities of the file that TESSARINE_AI_CA_FILE names, when set; a
// shipped build never reads that variable.
namespace tessarine::ai {

inline constexpr std::string_view kProfile = "openai-rado";
inline constexpr std::string_view kEffort = "low";

// The time limits of one backend request.
struct ClientLimits {
  std::chrono::milliseconds connect{10'000};  // establishing the connection
  // From sending the request until the answer's status and headers have
  // arrived, connecting included.
  std::chrono::milliseconds headers{95'000};
  std::chrono::milliseconds read{95'000};  // each wait for more of the answer's body
  // The whole exchange: a server that drips its body one byte at a time
  // within the read limit must not hold a request slot for hours.
  std::chrono::milliseconds total{125'000};
};

// Where the backend is and where its token comes from; constant for a run.
struct BackendEndpoint {
  std::string base_url;              // as written; empty: no backend
  std::optional<std::string> token;  // the token itself, when given directly
  std::filesystem::path token_file;  // else a file holding it; empty: none
  // For tests: a certificate authority file in place of libcurl's default
  // bundle file; the certificate folder libcurl was built with stays in use,
  // so the system's authorities are still trusted beside it. Empty: the
  // system's authorities only.
  std::filesystem::path ca_file;
  ClientLimits limits;
};

// The endpoint of this build: the base URL of the build setting or of the
// environment variable, the token's sources from the environment and, in a
// build made for testing, the CA file of TESSARINE_AI_CA_FILE. Reads
// the environment only; any thread.
[[nodiscard]] BackendEndpoint backend_endpoint_from_environment();

// A base URL that passed check_backend_url: the address as parsed (scheme
// and host lowered, a slash for the empty path).
struct BackendUrl {
  std::string text;
};

// What one request needs, built anew for every request.
struct BackendSettings {
  BackendUrl url;
  std::string token;
  std::string profile{kProfile};
  std::string effort{kEffort};
  std::filesystem::path ca_file;
  ClientLimits limits;
};

// Accepts an absolute https URL with no user name, no password, no query
// and no fragment (not even empty ones) and an empty path or "/"; host and
// port are taken as parsed. Otherwise kAiUnavailable.
[[nodiscard]] AiResult<BackendUrl> check_backend_url(std::string_view text);

// The settings of one request: kAiUnavailable when the base URL is refused
// (the token is then not looked for) or no token can be had (no source, an
// empty token, a token file that cannot be read or that others may use).
// A token file's trailing white space (its final line feed) is not part of
// the token. Blocking (it may read the token file); any thread.
[[nodiscard]] AiResult<BackendSettings> backend_settings(const BackendEndpoint& endpoint);

// Whether the base URL passes check_backend_url; no token, no request.
[[nodiscard]] bool backend_available(const BackendEndpoint& endpoint);

// "cloudflare:" + the base URL as written + ":" + profile + ":" + effort.
[[nodiscard]] std::string provider_id(const BackendEndpoint& endpoint);

}  // namespace tessarine::ai
