/*
 * Limits how many requests run at once and keeps a map of answers in step with its JSON file.
 * Entries are found by a hash of suggestion, language and provider, and judged by the age of their
 * stored time. Loading holds three mutexes together, while saving keeps save_lock and takes the
 * other two briefly in turn. Trimming changes only the map, so the file follows at the next save.
 */
#include "ai/answer_cache.h"

#include <openssl/evp.h>

#include <chrono>
#include <utility>

#include "ai/files.h"
#include "api/json_writer.h"
#include "base/timed_wait.h"

namespace tessarine::ai {
namespace stdfs = std::filesystem;

void RequestLimiter::acquire() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // The raised count is what wait_until_waiting watches, so it is announced before this thread
  // sleeps.
  changed_.notify_all();
  wait_rechecking(changed_, lock, [this] { return in_flight_ < kMaxInFlight; });
  // Both counts change under the lock that tested the limit, so two waiters can't take the same
  // last slot.
  --waiting_;
  ++in_flight_;
}

void RequestLimiter::release() {
  {
    std::lock_guard lock(mutex_);
    --in_flight_;
  }
  // Waiters and wait_until_waiting share one condition: wake them all, and
  // the first waiter to run takes the slot.
  changed_.notify_all();
}

std::uint64_t RequestLimiter::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

std::uint64_t RequestLimiter::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void RequestLimiter::wait_until_waiting(std::uint64_t count) const {
  std::unique_lock lock(mutex_);
  wait_rechecking(changed_, lock, [&] { return waiting_ >= count; });
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int k = 0; k < size; ++k) {
    out += kHex[digest[k] >> 4];
    out += kHex[digest[k] & 0xf];
  }
  return out;
}

std::uint64_t now_seconds(const AiState& state) {
  const std::int64_t now = state.clock();
  // Without the clamp a reading of -1 would turn into the largest 64-bit value.
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

bool is_fresh(const Cached& entry, std::int64_t clock_seconds) {
  if (clock_seconds < 0) return true;
  const auto now = static_cast<std::uint64_t>(clock_seconds);
  // The subtraction is unsigned: with `at` 100 and now 40 it would wrap to a huge age, so a future
  // time counts as age 0.
  const std::uint64_t age = now > entry.at ? now - entry.at : 0;
  return age <= kFreshSeconds;
}

std::string answer_key(const InsightItem& item, std::string_view lang, std::string_view provider) {
  Candidate candidate = item.input;
  candidate.i = 0;
  api::JsonWriter out;
  out.begin_array();
  // The order and form of these array elements are part of the key; changing them leaves entries
  // saved earlier unfindable.
  out.value(std::uint64_t{12});
  out.path(item.path);
  write_candidate(out, candidate);
  out.value(lang);
  out.value(provider);
  out.end_array();
  return sha256_hex(out.text());
}

std::string answer_file_text(const AnswerMap& answers) {
  api::JsonWriter out;
  out.begin_object();
  for (const auto& [key, entry] : answers) {
    out.key(key).begin_object();
    out.key("answer");
    write_answer(out, entry.answer);
    out.key("at").value(entry.at);
    out.end_object();
  }
  out.end_object();
  return out.take();
}

void save_answer_cache(AiState& state) {
  // Held from the snapshot to the end of the write, so an older snapshot can't land over a newer
  // one.
  std::lock_guard save(state.save_lock);
  std::optional<stdfs::path> file;
  {
    std::lock_guard lock(state.answer_file_mutex);
    file = state.answer_file;
  }
  if (!file || !file->has_parent_path()) return;
  std::string text;
  {
    std::lock_guard lock(state.answers_mutex);
    text = answer_file_text(state.answers);
  }
  // Creates the folder again when it went; a failure keeps the old file.
  (void)replace_file(*file, text);
}

void trim_answer_cache(AiState& state) {
  std::lock_guard lock(state.answers_mutex);
  while (state.answers.size() > kMaxCachedAnswers) {
    auto oldest = state.answers.begin();
    for (auto it = std::next(oldest); it != state.answers.end(); ++it) {
      if (it->second.at < oldest->second.at) oldest = it;
    }
    state.answers.erase(oldest);
  }
}

AiResult<void> clear_answer_cache(AiState& state) {
  std::unique_lock clearing(state.clear_lock, std::try_to_lock);
  if (!clearing.owns_lock()) return std::unexpected(kAiBusy);
  {
    std::lock_guard lock(state.answers_mutex);
    state.answers.clear();
  }
  {
    std::lock_guard lock(state.review_memo_mutex);
    state.review_memo.reset();
  }
  // Runs after the answers mutex is released, since saving takes it again; clear_lock stays held
  // until the save returns.
  save_answer_cache(state);
  return {};
}

void load_answer_cache(AiState& state, const stdfs::path& folder,
                       const std::function<void()>& locked) {
  std::scoped_lock lock(state.save_lock, state.answer_file_mutex, state.answers_mutex);
  // The callback runs with all three mutexes held, so it must not save or trim the cache.
  if (locked) locked();
  const stdfs::path file = folder / kAnswerFileName;
  if (auto text = read_small_file(file, kMaxAnswerFileBytes + 1)) {
    if (auto parsed = parse_answer_cache(*text)) {
      AnswerMap kept;
      for (auto& [key, entry] : *parsed) {
        if (kept.size() == kMaxCachedAnswers) break;
        kept.emplace_hint(kept.end(), key, std::move(entry));
      }
      state.answers = std::move(kept);
    }
  }
  // Set even when nothing was read or parsed, so that later saves have a destination.
  state.answer_file = file;
}

bool supported_language(std::string_view lang) {
  static constexpr std::string_view kLanguages[] = {"en", "de", "es", "fr", "it", "ja", "ko",
                                                    "pl", "ru", "tr", "uk", "ar", "pt-BR", "zh-Hans"};
  // The whole code must match, case included: "pt" and "EN" are refused.
  for (std::string_view code : kLanguages) {
    if (lang == code) return true;
  }
  return false;
}

}  // namespace tessarine::ai
