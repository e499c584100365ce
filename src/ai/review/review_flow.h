#pragma once

#include <vector>

#include "ai/errors.h"
#include "ai/exclusions.h"
#include "ai/metadata/item_records.h"
#include "ai/records.h"
#include "ai/state.h"

// The AI review of the whole scan: the backend ranks the item records, the
// ranked ones are reviewed, the answers checked and filtered, and the items
// of known large kinds added. The last result is kept in the AiState's
// one-entry memo, so the same list in the same language costs no request.
namespace tessarine::ai {

// The suggestions of a review of `records` (taken over), `available` true;
// or a code: kAiInvalidRequest unless the request has consent, review_ai and
// no path; kAiInvalidLanguage; kAiUnavailable without a backend; kAiBusy
// while the answer cache is being cleared or another review runs (unless the
// memo answers); a backend request's own code; kAiInvalidResponse when an
// answer fails the checks. Excluded paths are dropped before the key is made
// and again after the ranking. A failed review changes nothing.
//
// Blocking (up to two backend requests, one request slot held throughout):
// runs on the blocking pool. Locks, in order: the memo's mutex (briefly),
// the clear lock shared and the review lock (both only tried), the limiter;
// none but the slot is held across a request.
[[nodiscard]] AiResult<InsightsReply> review_flow(AiState& state, std::vector<ItemRecord> records,
                                                  const Request& request,
                                                  AiExclusions& exclusions);

}  // namespace tessarine::ai
