#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/errors.h"
#include "ai/provider/answers.h"
#include "api/json_writer.h"
#include "base/error.h"
#include "framework/json.h"

// The records that the command ai_insights reads and answers, their JSON
// writers and the check that every answer of the AI backend passes before it
// is shown or stored. Writers put every member in its fixed order, absent
// values as null; the Candidate's text is also part of the answer cache's
// keys, so its form never varies. Pure functions, any thread.
namespace tessarine::ai {

// The anonymised description of one item: what the front end sees of it and
// what the answer cache's key is made of (never sent to the backend).
struct Candidate {
  std::uint64_t i = 0;                // its number among the items of one request, from 0
  std::string sig;                    // signature with placeholders (locations.h)
  bool personal = true;               // true for the generic signature
  std::string kind;                   // "file" or "folder"
  std::uint64_t size = 0;             // bytes
  std::vector<std::string> children;  // "<count> <kind>" summaries; empty for a file

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The application through which an item is managed or removed.
struct ManagedApp {
  std::string app;
  bool installed = false;
  std::optional<std::string> guide;

  friend bool operator==(const ManagedApp&, const ManagedApp&) = default;
};

// Where an item's answer came from: none yet, the backend, the answer cache.
enum class AnswerSource { Local, Ai, Cache };

// "local", "ai" or "cache".
[[nodiscard]] std::string_view answer_source_text(AnswerSource source);

// One suggestion of the reply.
struct InsightItem {
  std::optional<std::uint64_t> last_opened;  // seconds since the Unix epoch
  bool can_preview = false;
  std::optional<std::string> managed_by;
  std::optional<ManagedApp> remover;
  std::string path;  // the full native path; goes to the front end only, in its text form
  Candidate input;
  std::optional<std::string> rule;  // the id of the local rule that picked the item
  bool can_mark = false;            // may be offered for the Recycle Bin
  bool can_enrich = false;
  std::optional<Answer> answer;
  AnswerSource source = AnswerSource::Local;

  friend bool operator==(const InsightItem&, const InsightItem&) = default;
};

// The result of ai_insights.
struct InsightsReply {
  std::vector<InsightItem> items;
  bool available = false;  // whether answers can be asked of the backend at all

  friend bool operator==(const InsightsReply&, const InsightsReply&) = default;
};

// Writers, members in this order:
// Candidate: i, sig, personal, kind, size, children.
void write_candidate(api::JsonWriter& out, const Candidate& candidate);
// Answer: i, what, category, remove_in (also when empty).
void write_answer(api::JsonWriter& out, const Answer& answer);
// ManagedApp: app, installed, guide.
void write_managed_app(api::JsonWriter& out, const ManagedApp& app);
// InsightItem: last_opened, can_preview, managed_by, remover, path (its text
// form, base/path_text.h), input, rule, can_mark, can_enrich, answer, source.
void write_insight_item(api::JsonWriter& out, const InsightItem& item);
// The command's JSON result: {"items": [...], "available": bool}.
[[nodiscard]] std::string write_insights_reply(InsightsReply reply);

// The nine answer categories.
inline constexpr std::string_view kAnswerCategories[] = {
    "vm", "vcs", "user", "cache", "build", "system", "unknown", "download", "app_data"};

// Passes when there are as many answers as candidates and every answer has a
// `what` that is not blank (Unicode white space trimmed) and at most 500
// characters, a `remove_in` of at most 200 characters (Unicode scalar values,
// untrimmed), neither with a control character (U+0000 to U+001F, U+007F to
// U+009F), one of the nine categories exactly, and an `i` that some
// candidate has and no other answer repeats. Otherwise kAiInvalidResponse.
// Changes nothing.
[[nodiscard]] AiResult<void> check_answers(std::span<const Candidate> candidates,
                                           std::span<const Answer> answers);

// True when `text` is empty or holds only Unicode white space (an ill-formed
// byte is not white space).
[[nodiscard]] bool is_blank(std::string_view text);

// The argument `request` of ai_insights.
struct Request {
  std::optional<std::string> path;  // the one item to explain or look up (native); "" is a path
  std::string lang;                 // any text here; the flows check the 14 codes
  bool consent = false;             // the user agrees that a request goes to the backend
  bool review_ai = false;           // review the largest candidates

  friend bool operator==(const Request&, const Request&) = default;
};

// Reads a Request from a JSON object: members visited in ascending byte
// order of their names, unknown names skipped; `lang` required; `path` a
// path's text form (read as the native path, framework::path_value) or null,
// `lang` a string, `consent` and `review_ai` booleans (false when absent).
// Fails with the JSON reader's text ("invalid type: ..., expected a string",
// "missing field `lang`", ...).
[[nodiscard]] Result<Request> read_request_object(const framework::Json& object);

// Reads a Request from a JSON array [path, lang, consent?, review_ai?]:
// fewer than two elements fail with "invalid length N, expected struct
// Request with 4 elements"; more than four fail, after the first four are
// read, with "invalid length N, expected fewer elements in array".
[[nodiscard]] Result<Request> read_insights_request_arg(const framework::Json& array);

// The argument `request` of an ai_insights invoke's arguments: an object or
// an array as above; any other JSON kind fails, expecting "struct Request".
// Every failure is the framework's argument error: "invalid args `request`
// for command `ai_insights`: <reason>".
[[nodiscard]] Result<Request> decode_insights_request(const framework::Json& args);

}  // namespace tessarine::ai
