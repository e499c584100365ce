/*
 * Sends one JSON request to the AI backend over HTTPS with libcurl and turns the outcome into a
 * decoded record or an error code. The rank, review and explain senders go through
 * request_backend, which settles settings, body, URL and headers before it opens a connection,
 * then blocks in curl_easy_perform. Meanwhile the header, body and progress callbacks record what
 * they see in one Transfer on that call's stack, and its flags later decide which error code a
 * broken exchange gets. A completed answer must be JSON, have a 2xx status and repeat the expected
 * profile and prompt version before its "result" reaches a decoder.
 */
#include "ai/provider/client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "analytics/uuid.h"

namespace tessarine::ai {
namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  // Global initialisation is not thread-safe in every libcurl build, so concurrent first requests
  // wait here until one of them has done it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one exchange share with it; the exchange's thread
// only (libcurl calls them from inside curl_easy_perform).
struct Transfer {
  ClientLimits limits;
  Clock::time_point started;
  // Read only once headers_done is set: on_header stamps it when the headers end, so the read
  // limit counts from there, and on_body renews it with each chunk.
  Clock::time_point last_data;
  long status_line = 0;       // the status of the last status line seen
  bool headers_done = false;  // the final (non-1xx) header block has ended
  bool headers_late = false;  // aborted: no status and headers within limits.headers
  bool body_stalled = false;  // aborted: no more of the body within limits.read
  bool too_large = false;     // the body passed kMaxAnswerBody
  std::string body;
};

// libcurl hands over one complete header line per call. After "HTTP/1.1 100 Continue" the status
// is 100, so the blank line that follows is ignored; "HTTP/1.1 200 OK" then sets 200, and its
// blank line ends the headers.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    // Takes the three characters after the first space; text that is no number gives 0, which
    // never counts as a final status.
    t.status_line = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if ((line == "\r\n" || line == "\n") && t.status_line >= 200) {
    t.headers_done = true;
    t.last_data = Clock::now();
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Held up to one byte over the limit: enough to know the answer is too
  // large, never the whole of it.
  const std::size_t room = kMaxAnswerBody + 1 - t.body.size();
  // `room` is at least 1, because a body over the limit has already ended the transfer. With a
  // limit of 10, 8 bytes held and 5 arriving, room is 3: the body grows to 11 and the transfer
  // ends. A body of exactly 10 passes.
  t.body.append(data, n < room ? n : room);
  t.last_data = Clock::now();
  if (t.body.size() > kMaxAnswerBody) {
    t.too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  return n;
}

// libcurl calls this repeatedly during the transfer, about once a second when nothing moves, so
// both limits can be overrun by roughly that much. The header limit counts from the start and so
// includes connecting. A non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (!t.headers_done && now - t.started > t.limits.headers) {
    t.headers_late = true;
    return 1;
  }
  if (t.headers_done && now - t.last_data > t.limits.read) {
    t.body_stalled = true;
    return 1;
  }
  return 0;
}

// The code for a non-2xx answer's `error` member; exact and case-sensitive.
std::string_view code_for_error(const framework::Json& answer) {
  if (!answer.is_object()) return kAiProviderFailed;
  const auto it = answer.find("error");
  if (it == answer.end() || !it->is_string()) return kAiProviderFailed;
  const auto& error = it->get_ref<const std::string&>();
  for (std::string_view code : {kAiBusy, kAiTimeout, kAiUnavailable, kAiRateLimited, kAiInvalidResponse}) {
    // Returns the constant, not the text inside `answer`, which request_backend destroys when it
    // returns.
    if (error == code) return code;
  }
  if (error == "session_expired") return kAiUnavailable;
  return kAiProviderFailed;
}

bool has_control_character(std::string_view text) {
  // The bytes must be unsigned: as negative chars, those of UTF-8 text from 0x80 up would compare
  // below 0x20 and be refused.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The base URL joined with "v1/" + kind by the rules for relative
// references.
std::optional<std::string> request_url(const BackendUrl& base, std::string_view kind) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::string relative = "v1/" + std::string(kind);
  // On a handle that already holds a URL, a relative reference is resolved against it. A base path
  // "/api/" gives "/api/v1/rank", but "/api" without the final slash gives "/v1/rank".
  if (curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

AiResult<std::string> backend_request_body(std::string_view lang, const nlohmann::json& metadata) {
  // nlohmann::json keeps object members in a std::map: ascending byte order
  // of the keys, in the body and in every record inside `metadata`.
  nlohmann::json body = nlohmann::json::object();
  body["version"] = kPromptVersion;
  body["lang"] = std::string(lang);
  body["profile"] = std::string(kProfile);
  body["effort"] = std::string(kEffort);
  body["metadata"] = metadata;
  try {
    // dump() throws on strings that are not valid UTF-8, which makes the request invalid rather
    // than the backend unavailable.
    return body.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(kAiInvalidRequest);
  }
}

std::vector<std::string> backend_request_headers(std::string_view token,
                                                 std::string_view request_id) {
  // The token is inserted unchanged, so the caller must first refuse control characters in it, as
  // request_backend does.
  return {"authorization: Bearer " + std::string(token), "content-type: application/json",
          "x-request-id: " + std::string(request_id)};
}

AiResult<framework::Json> request_backend(const BackendEndpoint& endpoint, std::string_view kind,
                                          const nlohmann::json& metadata, std::string_view lang) {
  auto settings = backend_settings(endpoint);
  if (!settings) return std::unexpected(settings.error());

  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(kAiUnavailable);

  auto body = backend_request_body(lang, metadata);
  if (!body) return std::unexpected(body.error());
  if (body->size() > kMaxRequestBody) return std::unexpected(kAiInvalidRequest);

  const auto url = request_url(settings->url, kind);
  if (!url) return std::unexpected(kAiUnavailable);

  // libcurl would send a line break inside the header as it is.
  if (has_control_character(settings->token)) return std::unexpected(kAiProviderFailed);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  auto lines = backend_request_headers(settings->token, analytics::new_uuid_v4().to_string());
  // An empty "Expect:" keeps libcurl from waiting for a 100 Continue.
  lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    // The append returns the head of the same list once one exists. Ownership is released before
    // the reset, since a reset to the pointer already held would free the list just extended. On
    // failure the old list is still owned and gets freed.
    curl_slist* more = curl_slist_append(headers.get(), line.c_str());
    if (more == nullptr) return std::unexpected(kAiProviderFailed);
    (void)headers.release();
    headers.reset(more);
  }

  Transfer t;
  t.limits = settings->limits;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed, so the bearer token goes to no other address; the 3xx answer is
  // handled as a non-2xx status.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings->ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings->ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(t.limits.total.count()));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy the body, so `body` must stay alive and unchanged until
  // curl_easy_perform returns, as must the header list and `t`.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this line on_progress would not run and neither the
  // header nor the read limit would hold.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  t.started = Clock::now();
  const CURLcode rc = curl_easy_perform(h);
  // Tested before `rc`, because the write error that on_body provokes would otherwise be reported
  // as kAiProviderFailed.
  if (t.too_large) return std::unexpected(kAiInvalidResponse);
  if (rc != CURLE_OK) {
    // Before the status and headers, running out of time is a time-out;
    // once they are in, any failure is a failed read of the body.
    const bool late = t.headers_late || (rc == CURLE_OPERATION_TIMEDOUT && !t.headers_done);
    // A connect time-out gives kAiTimeout; the total limit expiring after the headers, or a
    // refused connection, gives kAiProviderFailed.
    return std::unexpected(late ? kAiTimeout : kAiProviderFailed);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  // Parsing comes before the status check, so a 502 with an HTML page yields kAiInvalidResponse,
  // not a code from code_for_error.
  auto read = framework::read_json(t.body);
  if (!read) return std::unexpected(kAiInvalidResponse);
  const framework::Json& answer = *read;
  if (status < 200 || status > 299) return std::unexpected(code_for_error(answer));
  if (!answer.is_object()) return std::unexpected(kAiInvalidResponse);

  const auto profile = answer.find("profile");
  if (profile == answer.end() || !profile->is_string() ||
      profile->get_ref<const std::string&>() != settings->profile) {
    return std::unexpected(kAiInvalidResponse);
  }
  const auto version = answer.find("prompt_version");
  if (version == answer.end() || !version->is_number_unsigned() ||
      version->get<std::uint64_t>() != kPromptVersion) {
    return std::unexpected(kAiInvalidResponse);
  }
  const auto result = answer.find("result");
  // A missing "result" becomes JSON null, which the decoders refuse. The member is looked up again
  // through `*read` because `answer` is const and could only be copied from.
  return result == answer.end() ? framework::Json() : std::move((*read)["result"]);
}

AiResult<Ranked> send_rank_request(const BackendEndpoint& endpoint,
                                   const std::vector<nlohmann::json>& rank_forms) {
  // An empty list succeeds without reading the settings or contacting the backend;
  // send_review_request has no such shortcut.
  if (rank_forms.empty()) return Ranked{};
  auto result = request_backend(endpoint, "rank", nlohmann::json(rank_forms), "en");
  if (!result) return std::unexpected(result.error());
  auto ranked = decode_ranked(*result);
  if (!ranked) return std::unexpected(kAiInvalidResponse);
  return std::move(*ranked);
}

AiResult<Envelope<ReviewAnswer>> send_review_request(const BackendEndpoint& endpoint,
                                                     const std::vector<nlohmann::json>& review_forms,
                                                     std::string_view lang) {
  auto result = request_backend(endpoint, "review", nlohmann::json(review_forms), lang);
  if (!result) return std::unexpected(result.error());
  auto envelope = decode_review_envelope(*result);
  if (!envelope) return std::unexpected(kAiInvalidResponse);
  return std::move(*envelope);
}

// The item is sent as the metadata itself, not inside an array as the other two senders do, yet
// the answer is still a list. Its length and the `i` values are left for the caller to check.
AiResult<Envelope<Answer>> send_explain_request(const BackendEndpoint& endpoint,
                                                const nlohmann::json& explain_item,
                                                std::string_view lang) {
  auto result = request_backend(endpoint, "explain", explain_item, lang);
  if (!result) return std::unexpected(result.error());
  auto envelope = decode_explain_envelope(*result);
  if (!envelope) return std::unexpected(kAiInvalidResponse);
  return std::move(*envelope);
}

}  // namespace tessarine::ai
