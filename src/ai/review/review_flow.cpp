/*
 * Carries a review from the request tests to the reply. The exclusions are applied first, since
 * the key is made from the filtered list; a memo hit ends the call there. Otherwise the flow takes
 * its locks without waiting, then a request slot, sends the ranking, narrows the list to the
 * ranked records, sends those for review and filters the answers. The first error goes straight
 * back to the caller, before the memo is written.
 */
#include "ai/review/review_flow.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/answer_cache.h"
#include "ai/provider/client.h"
#include "ai/provider/settings.h"
#include "ai/review/checks.h"

namespace tessarine::ai {
namespace {

void drop_excluded(std::vector<ItemRecord>& records, AiExclusions& exclusions) {
  std::erase_if(records,
                [&](const ItemRecord& r) { return is_ai_excluded(exclusions, r.item.path); });
}

// The memo's items for `key`, when it holds them.
std::optional<std::vector<InsightItem>> memoised(AiState& state, const std::string& key) {
  std::lock_guard lock(state.review_memo_mutex);
  if (state.review_memo && state.review_memo->list_key == key) {
    // The items are copied while the lock is held, so a later change of the memo does not touch
    // them.
    return state.review_memo->reply.items;
  }
  return std::nullopt;
}

// Both backend requests and the checks of their answers.
AiResult<std::vector<InsightItem>> review_with_backend(AiState& state,
                                                       const std::vector<ItemRecord>& review_list,
                                                       const Request& request,
                                                       AiExclusions& exclusions) {
  std::vector<nlohmann::json> rank_forms;
  rank_forms.reserve(review_list.size());
  for (const ItemRecord& r : review_list) rank_forms.push_back(metadata_item_to_value(r.rank));
  auto ranked_ids = send_rank_request(state.backend, rank_forms);
  if (!ranked_ids) return std::unexpected(ranked_ids.error());

  auto ranked = check_ranked_ids(review_list, ranked_ids->ids);
  if (!ranked) return std::unexpected(ranked.error());
  // The ranking request may take a while, and a path excluded in that time must not go out in the
  // second request.
  drop_excluded(*ranked, exclusions);

  std::vector<nlohmann::json> review_forms;
  review_forms.reserve(ranked->size());
  for (const ItemRecord& r : *ranked) {
    review_forms.push_back(review_metadata_item_to_value(r.review));
  }
  auto envelope = send_review_request(state.backend, review_forms, request.lang);
  if (!envelope) return std::unexpected(envelope.error());

  auto reviewed = filter_review_answers(std::move(*ranked), std::move(envelope->answers));
  if (!reviewed) return std::unexpected(reviewed.error());
  // Works from the full list, not the ranked one, so a large managed item the ranking left out can
  // still appear.
  return add_known_large_items(std::move(*reviewed), review_list);
}

}  // namespace

AiResult<InsightsReply> review_flow(AiState& state, std::vector<ItemRecord> records,
                                    const Request& request, AiExclusions& exclusions) {
  // Tested before the memo is looked up, so a remembered result is not handed out without consent.
  if (!request.consent || !request.review_ai || request.path) {
    return std::unexpected(kAiInvalidRequest);
  }
  if (!supported_language(request.lang)) return std::unexpected(kAiInvalidLanguage);
  if (!backend_available(state.backend)) return std::unexpected(kAiUnavailable);

  std::vector<ItemRecord> review_list = std::move(records);
  drop_excluded(review_list, exclusions);
  // The provider's id is part of the key, so a result from one backend is not reused for another.
  const std::string key = list_key(review_list, request.lang, provider_id(state.backend));
  // Before the busy tests: a repeated review is answered even while another runs.
  if (auto items = memoised(state, key)) {
    return InsightsReply{.items = std::move(*items), .available = true};
  }

  std::shared_lock clearing(state.clear_lock, std::try_to_lock);
  if (!clearing.owns_lock()) return std::unexpected(kAiBusy);
  std::unique_lock reviewing(state.review_lock, std::try_to_lock);
  if (!reviewing.owns_lock()) return std::unexpected(kAiBusy);
  // Released first on the way out (declared last), then the review lock,
  // then the clear lock.
  RequestSlot slot(state.limiter);

  // `review_list` is only lent, because the exclusion test below goes over it again.
  auto final_list = review_with_backend(state, review_list, request, exclusions);
  if (!final_list) return std::unexpected(final_list.error());

  // A path excluded while the review ran: the result is shown but not kept,
  // so the next request (whose list lacks it) goes to the backend.
  const bool excluded_meanwhile = std::ranges::any_of(
      review_list, [&](const ItemRecord& r) { return is_ai_excluded(exclusions, r.item.path); });
  if (!excluded_meanwhile) {
    std::lock_guard lock(state.review_memo_mutex);
    // A copy goes into the memo and replaces the previous entry; the return below moves the list
    // away, so the order matters.
    state.review_memo = ReviewMemo{.list_key = key,
                                   .reply = InsightsReply{.items = *final_list, .available = true}};
  }
  return InsightsReply{.items = std::move(*final_list), .available = true};
}

}  // namespace tessarine::ai
