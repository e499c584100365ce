/*
 * Produces the explanation for one item, from the cache when possible and otherwise from the
 * backend. The description's text form and the item's key are hashed into the cache key, while its
 * value form is sent out. Cached and new answers meet again at a common check before the reply is
 * built.
 */
#include "ai/explain.h"

#include <mutex>
#include <shared_mutex>
#include <span>
#include <utility>

#include "ai/answer_cache.h"
#include "ai/provider/client.h"

namespace tessarine::ai {

ExplainDescription explain_description(const ExplainItem& item) {
  ExplainDescription description;
  write_explain_item(description.text, item);
  description.value = explain_item_to_value(item);
  return description;
}

// An item key "ab12" and a description {"k":1} hash the text [12,"explain","ab12",{"k":1}], so
// changing one byte of the description selects another cache entry.
std::string explain_key(std::string_view item_key, std::string_view description_text) {
  // The item key is hexadecimal and the description already JSON text, so
  // nothing here needs escaping.
  std::string text = "[12,\"explain\",\"";
  text += item_key;
  text += "\",";
  text += description_text;
  text += ']';
  return sha256_hex(text);
}

AiResult<InsightsReply> explain_flow(AiState& state, InsightItem item,
                                     ExplainDescription description, const Request& request) {
  if (!request.consent || !request.path || request.review_ai) {
    return std::unexpected(kAiInvalidRequest);
  }
  if (!supported_language(request.lang)) return std::unexpected(kAiInvalidLanguage);

  const std::string key =
      explain_key(answer_key(item, request.lang, provider_id(state.backend)), description.text);

  std::optional<Answer> answer;
  AnswerSource source = AnswerSource::Cache;
  {
    // The answer is copied out under the lock, since another request may replace the entry
    // afterwards. A stale entry counts as missing and is overwritten later.
    std::lock_guard lock(state.answers_mutex);
    const auto found = state.answers.find(key);
    if (found != state.answers.end() && is_fresh(found->second, state.clock())) {
      answer = found->second.answer;
    }
  }

  if (!answer) {
    if (!backend_available(state.backend)) return std::unexpected(kAiUnavailable);
    // Held shared until the new answer is stored and saved, so a clearing cannot fall between
    // those steps.
    std::shared_lock shared(state.clear_lock, std::try_to_lock);
    if (!shared.owns_lock()) return std::unexpected(kAiBusy);
    RequestSlot slot(state.limiter);

    auto envelope = send_explain_request(state.backend, description.value, request.lang);
    if (!envelope) return std::unexpected(envelope.error());
    // Precedes both front() and the store, so a refused answer never enters the cache.
    if (auto checked = check_answers(std::span(&item.input, 1), envelope->answers); !checked) {
      return std::unexpected(checked.error());
    }
    answer = std::move(envelope->answers.front());
    {
      std::lock_guard lock(state.answers_mutex);
      state.answers.insert_or_assign(key, Cached{*answer, now_seconds(state)});
    }
    trim_answer_cache(state);
    save_answer_cache(state);
    source = AnswerSource::Ai;
  }

  // A cached answer has not been checked in this call until here.
  if (auto checked = check_answers(std::span(&item.input, 1), std::span(&*answer, 1)); !checked) {
    return std::unexpected(checked.error());
  }
  item.answer = std::move(answer);
  item.source = source;
  InsightsReply reply;
  reply.items.push_back(std::move(item));
  // Can be false beside a valid answer, when that came from the cache.
  reply.available = backend_available(state.backend);
  return reply;
}

AiResult<InsightsReply> explain_flow(AiState& state, InsightItem item, ExplainItem description,
                                     const Request& request) {
  return explain_flow(state, std::move(item), explain_description(description), request);
}

}  // namespace tessarine::ai
