#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/errors.h"
#include "ai/records.h"
#include "ai/state.h"

// The answer cache of AiState: its keys, the freshness of an entry, the file
// ai-answers-v1.json (loaded once at start, saved whole after each change),
// trimming to 256 entries and clearing.
//
// The file: one compact JSON object, members in ascending byte order of
// their keys, each a Cached {"answer": {"i","what","category","remove_in"},
// "at": seconds}. It is replaced whole through a temporary file created
// exclusively in the same folder and renamed over it, so a reader never sees
// a partial document. Saving writes the JSON text to memory under the
// answers mutex, then writes the file with no AI mutex but save_lock held.
namespace tessarine::ai {

inline constexpr std::string_view kAnswerFileName = "ai-answers-v1.json";
inline constexpr std::uint64_t kMaxAnswerFileBytes = 2'000'000;
inline constexpr std::size_t kMaxCachedAnswers = 256;
// An entry is fresh while at most this old (less than 30 days).
inline constexpr std::uint64_t kFreshSeconds = 2'591'999;

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// The state's clock in whole seconds since the Unix epoch; 0 before 1970.
[[nodiscard]] std::uint64_t now_seconds(const AiState& state);

// Whether `entry` is fresh at clock reading `clock_seconds` (as AiState's
// clock gives it): always before 1970; otherwise when its age (0 for an `at`
// in the future) is at most kFreshSeconds.
[[nodiscard]] bool is_fresh(const Cached& entry, std::int64_t clock_seconds);

// The item key of a suggestion for a language: the SHA-256 of the compact
// JSON text [12, path, candidate with i 0, lang, provider]; `provider` is
// provider_id() of the backend. It does not change with the candidate's
// place in a list.
[[nodiscard]] std::string answer_key(const InsightItem& item, std::string_view lang,
                                     std::string_view provider);

// The file's text for `answers`: compact, entries in key order.
[[nodiscard]] std::string answer_file_text(const AnswerMap& answers);

// Reads ai-answers-v1.json in `folder` into the answer cache of `state`
// (answer_cache.h) and remembers that path for later saves. A missing,
// unreadable, oversized (over 2,000,000 bytes) or invalid file leaves the
// cache as it was; of a valid one the 256 entries with the lowest keys are
// taken. Never fails; logs nothing. Called once, at start-up.
//
// Holds save_lock, the answer-file mutex and the answers mutex (in that
// order) for the whole load, file work included, and calls `locked` (when
// given) once they are held, before the file is read: a caller that runs the
// load on another thread and waits for `locked` knows that every use of the
// cache from then on waits for the load.
void load_answer_cache(AiState& state, const std::filesystem::path& folder,
                       const std::function<void()>& locked = {});

// Writes the whole cache to the remembered file (nothing when load never
// set one), creating its folder first. A failure leaves the previous file
// and is not reported; the cache in memory is unaffected. Blocking.
void save_answer_cache(AiState& state);

// Removes the entries with the smallest `at` (the lowest key first among
// equals) until at most kMaxCachedAnswers remain.
void trim_answer_cache(AiState& state);

// The work of ai_clear_cache: kAiBusy at once while an AI flow holds the
// clear lock (nothing changes); else empties the cache and the review memo
// and saves the file (it becomes {}).
[[nodiscard]] AiResult<void> clear_answer_cache(AiState& state);

// The 14 language codes answers can be asked in, compared exactly.
[[nodiscard]] bool supported_language(std::string_view lang);

}  // namespace tessarine::ai
