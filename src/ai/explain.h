#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ai/errors.h"
#include "ai/metadata/explain_item.h"
#include "ai/records.h"
#include "ai/state.h"

// Explaining one item: answered from the answer cache when it holds a fresh
// answer for exactly this item, description, language and backend; else
// asked of the backend (kind "explain"), checked, stored, trimmed and saved.
namespace tessarine::ai {

// The two forms of the item's anonymised description (the ExplainItem) that
// explain needs: the text form goes into the explain key, the value form is
// what the backend receives.
struct ExplainDescription {
  std::string text;      // compact JSON, members in the record's declared order
  nlohmann::json value;  // the same record, object members in ascending key order
};

// Both forms of `item`: write_explain_item and explain_item_to_value.
[[nodiscard]] ExplainDescription explain_description(const ExplainItem& item);

// The explain key: the SHA-256 of the compact JSON text
// [12, "explain", item_key, <description's text form>].
[[nodiscard]] std::string explain_key(std::string_view item_key, std::string_view description_text);

// The reply holding exactly `item`, its answer attached and its source
// "cache" or "ai", with `available` from backend_available; or a code:
// kAiInvalidRequest (no consent, no path or a review asked for; tested
// first), kAiInvalidLanguage, kAiUnavailable (no fresh answer and no
// backend), kAiBusy (no fresh answer while a clearing runs), the backend
// request's code, or kAiInvalidResponse when the answers fail
// check_answers (nothing is stored then). A fresh cached answer needs
// neither the backend, the clear lock nor a request slot. Blocking: runs on
// the blocking pool; several may run at once.
[[nodiscard]] AiResult<InsightsReply> explain_flow(AiState& state, InsightItem item,
                                                   ExplainDescription description,
                                                   const Request& request);
// The same for the ExplainItem of `item`.
[[nodiscard]] AiResult<InsightsReply> explain_flow(AiState& state, InsightItem item,
                                                   ExplainItem description, const Request& request);

}  // namespace tessarine::ai
