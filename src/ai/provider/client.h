#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/errors.h"
#include "ai/provider/answers.h"
#include "ai/provider/settings.h"

// The client of the AI backend: one HTTPS POST per call to <base>/v1/<kind>
// with a compact JSON body, its JSON answer checked and decoded. It keeps no
// state between calls and neither caches, retries nor limits: the callers
// own the answer cache and the request slots.
//
// Safe forms: HTTPS only, certificate verification always on, HTTP/1.1,
// redirects never followed, an overall deadline besides the per-read bound.
// The bearer token is never logged; a token with control characters is
// refused before anything is sent. Nothing is logged at all.
//
// Every call blocks its thread for the whole exchange (up to the limits of
// ClientLimits); run it on the blocking pool, never on the main thread.
// Calls share nothing and may run at once.
namespace tessarine::ai {

inline constexpr std::string_view kUserAgent = "Tessarine/1.0.2";
inline constexpr std::uint64_t kPromptVersion = 12;
inline constexpr std::size_t kMaxRequestBody = 256'000;
inline constexpr std::size_t kMaxAnswerBody = 128'000;

// The request body: {"effort","lang","metadata","profile","version"} and
// every object inside `metadata` with its members in ascending byte order of
// their keys, written compactly. kAiInvalidRequest when it cannot be written
// (text that is not UTF-8).
[[nodiscard]] AiResult<std::string> backend_request_body(std::string_view lang,
                                                         const nlohmann::json& metadata);

// The request's own headers, in the order they are sent: authorization
// (Bearer token), content-type, x-request-id. libcurl adds the user agent.
[[nodiscard]] std::vector<std::string> backend_request_headers(std::string_view token,
                                                               std::string_view request_id);

// One exchange of `kind` ("rank", "explain" or "review"): the `result`
// member of a checked 2xx answer (JSON null when it has none), or a code:
// the settings' code; kAiInvalidRequest for a body that cannot be written or
// is over 256,000 bytes (nothing is sent); kAiUnavailable when the client or
// the URL cannot be made; kAiTimeout when connecting or waiting for the
// status and headers runs out of time; kAiProviderFailed for any other
// failure to send or to read the body (a token with control characters, a
// refused certificate, a stalled body or the overall deadline included);
// kAiInvalidResponse for a body over 128,000 bytes, one that is not JSON, or
// a 2xx answer whose `profile` or `prompt_version` (the integer 12) is wrong;
// for other statuses the code that the answer's `error` names.
[[nodiscard]] AiResult<framework::Json> request_backend(const BackendEndpoint& endpoint,
                                                        std::string_view kind,
                                                        const nlohmann::json& metadata,
                                                        std::string_view lang);

// The three requests. `metadata` holds the item records in their value form
// (objects whose members are in ascending key order: nlohmann::json keeps
// them so). A result that does not decode is kAiInvalidResponse.
//
// rank: one rank-form record per item, in list order; always in English.
// With no items it sends nothing and answers an empty Ranked.
[[nodiscard]] AiResult<Ranked> send_rank_request(const BackendEndpoint& endpoint,
                                                 const std::vector<nlohmann::json>& rank_forms);
// review: one review-form record per item, in list order (an empty list is
// sent as an empty array).
[[nodiscard]] AiResult<Envelope<ReviewAnswer>> send_review_request(
    const BackendEndpoint& endpoint, const std::vector<nlohmann::json>& review_forms,
    std::string_view lang);
// explain: the one ExplainItem in its value form.
[[nodiscard]] AiResult<Envelope<Answer>> send_explain_request(const BackendEndpoint& endpoint,
                                                              const nlohmann::json& explain_item,
                                                              std::string_view lang);

}  // namespace tessarine::ai
