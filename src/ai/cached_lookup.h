#pragma once

#include <vector>

#include "ai/errors.h"
#include "ai/records.h"
#include "ai/state.h"

// The answers of the answer cache for a list of suggestions, without a
// backend request.
namespace tessarine::ai {

// All `items` in their order, each enrichable one with the fresh cached
// answer under its item key (its `i` set to the candidate's, passing
// check_answers; source "cache"), and `available` from backend_available.
// kAiInvalidLanguage for a language outside the 14 (tested first). With
// consent, an enrichable item still without an answer that has no rule, or
// that belongs to a request naming a path, makes the lookup fail without a
// request: kAiBusy while a clearing runs, else kAiInvalidRequest when the
// backend is available and kAiUnavailable when not. Never changes the
// cache. Blocking only in that failing branch (a request slot).
[[nodiscard]] AiResult<InsightsReply> lookup_cached_answers(AiState& state,
                                                            std::vector<InsightItem> items,
                                                            const Request& request);

}  // namespace tessarine::ai
