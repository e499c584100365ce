/*
 * Fills suggestions from the cached answers and fails, rather than asking a backend, when consent
 * was given and a needed answer is still missing. Each item is looked up on its own, then a second
 * pass looks for gaps. Without consent, such items are returned with no answer.
 */
#include "ai/cached_lookup.h"

#include <mutex>
#include <shared_mutex>
#include <span>
#include <utility>

#include "ai/answer_cache.h"

namespace tessarine::ai {

AiResult<InsightsReply> lookup_cached_answers(AiState& state, std::vector<InsightItem> items,
                                              const Request& request) {
  if (!supported_language(request.lang)) return std::unexpected(kAiInvalidLanguage);

  const std::string provider = provider_id(state.backend);
  for (InsightItem& item : items) {
    if (!item.can_enrich) continue;
    std::lock_guard lock(state.answers_mutex);
    const auto found = state.answers.find(answer_key(item, request.lang, provider));
    if (found == state.answers.end() || !is_fresh(found->second, state.clock())) continue;
    Answer answer = found->second.answer;
    // The key is built with index 0, so the stored index may come from another list.
    answer.i = item.input.i;
    if (!check_answers(std::span(&item.input, 1), std::span(&answer, 1))) continue;
    item.answer = std::move(answer);
    item.source = AnswerSource::Cache;
  }

  bool missing = false;
  for (const InsightItem& item : items) {
    if (!item.answer && item.can_enrich && (!item.rule || request.path)) missing = true;
  }
  if (request.consent && missing) {
    // Held while waiting for the slot, so a clear_answer_cache call meanwhile answers kAiBusy.
    std::shared_lock shared(state.clear_lock, std::try_to_lock);
    if (!shared.owns_lock()) return std::unexpected(kAiBusy);
    RequestSlot slot(state.limiter);
    return std::unexpected(backend_available(state.backend) ? kAiInvalidRequest : kAiUnavailable);
  }
  return InsightsReply{std::move(items), backend_available(state.backend)};
}

}  // namespace tessarine::ai
