#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "framework/json.h"

// The records of the AI backend's answers and of the answer cache file, with
// their strict decoders. Decoding checks shapes and JSON types only; whether
// the values fit the request (ids, lengths, categories) is judged by the
// callers (check_answers and the review checks).
//
// Every record is read from a JSON object, member by member in any order,
// or from a JSON array whose elements stand for the members in declaration
// order. Unknown members are refused (Cached skips them), a required member
// must be there, and integers are plain non-negative JSON integers that fit
// in 64 bits (no sign, fraction or exponent: 1.0, 1e0 and -0 are refused).
// A failure is a short description of the first problem met; callers drop
// it. The decoders keep no state: any thread.
namespace tessarine::ai {

// The backend's answer for one item of an explain request; also the answer a
// cache entry and an InsightItem carry.
struct Answer {
  std::uint64_t i = 0;    // the `i` of the candidate it answers
  std::string what;       // what the item is, in the requested language
  std::string category;   // a short code (checked by check_answers)
  std::string remove_in;  // empty when absent

  friend bool operator==(const Answer&, const Answer&) = default;
};

// The backend's answer for one item of a review request: the members of
// Answer, decoded by the same rules, as a type of its own.
struct ReviewAnswer {
  std::uint64_t i = 0;
  std::string what;
  std::string category;
  std::string remove_in;

  friend bool operator==(const ReviewAnswer&, const ReviewAnswer&) = default;
};

// The result of an explain (Answer) or review (ReviewAnswer) request.
template <class A>
struct Envelope {
  std::vector<A> answers;  // in the order received; may be empty

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// The result of a rank request: ids as received, repeats and unknown ids
// included.
struct Ranked {
  std::vector<std::uint64_t> ids;

  friend bool operator==(const Ranked&, const Ranked&) = default;
};

// One entry of the answer cache: the answer and when it was stored, in
// seconds since 1970-01-01 00:00 UTC.
struct Cached {
  Answer answer;
  std::uint64_t at = 0;

  friend bool operator==(const Cached&, const Cached&) = default;
};

// The answer cache as decoded: key text to entry, ordered by key bytes.
using AnswerMap = std::map<std::string, Cached>;

// Decoders of a parsed JSON value (the backend answer's "result" member, or
// JSON null when it has none; read with framework::read_json). A parsed
// value holds each member name once.
[[nodiscard]] Result<Answer> decode_answer(const framework::Json& value);
[[nodiscard]] Result<ReviewAnswer> decode_review_answer(const framework::Json& value);
[[nodiscard]] Result<Envelope<Answer>> decode_explain_envelope(const framework::Json& value);
[[nodiscard]] Result<Envelope<ReviewAnswer>> decode_review_envelope(const framework::Json& value);
[[nodiscard]] Result<Ranked> decode_ranked(const framework::Json& value);
[[nodiscard]] Result<Cached> decode_cached(const framework::Json& value);

// Decodes the whole text of ai-answers-v1.json: one JSON object (white space
// is space, tab, line feed and carriage return only; no byte-order mark, and
// nothing but white space after it, a NUL byte neither) whose members map a
// key to a Cached. A key that occurs twice keeps its later entry; a member
// name repeated inside any object of an entry (the members it skips
// included), nesting deeper than framework::kMaxJsonDepth (the top object
// counted, and the members an entry skips too), an entry that would take more
// memory than read_json lets a value of the text take, an integer beyond 64
// bits outside the members an entry skips, malformed JSON or text that is not
// UTF-8 fails the whole parse, and no partial map is returned. Entries are
// built in time linear in their size (framework::JsonBuilder); the members an
// entry skips are read without being built (framework::JsonSkipper).
[[nodiscard]] Result<AnswerMap> parse_answer_cache(std::string_view text);

}  // namespace tessarine::ai
