#pragma once

#include "ai/errors.h"
#include "ai/metadata/item_records.h"
#include "ai/records.h"
#include "ai/state.h"
#include "api/api.h"

// The work of the command ai_insights: checks the scan and the request, then
// takes one of three roads: explain one item (a path with consent), review
// the whole scan (review_ai), or answer from the answer cache alone.
namespace tessarine::ai {

// More AI error codes of this work.
inline constexpr std::string_view kAiScanInProgress = "ai_scan_in_progress";
inline constexpr std::string_view kAiHidden = "ai_hidden";

// The reply of the road the request chooses, its suggestions finished
// (excluded ones dropped, local facts filled in); or a code. In this order:
// kAiNotInScan without a current scan; kAiScanInProgress unless its tree is
// complete (a failed scan too); kAiHidden for an excluded requested path;
// kAiUnavailable without a home folder (ai_home_folder); then the road's
// own codes (kAiNotInScan for an explained path that is no current item of
// the scan or has no candidate, the flows' codes unchanged).
//
// The scan loaded at the start serves the whole call, whatever starts
// meanwhile; the platform's mount points are read once at the start too.
// Blocking (it may wait for the AI backend): run it on the blocking pool;
// several calls may run at once.
[[nodiscard]] AiResult<InsightsReply> run_insights(api::Api& api, AiState& ai, Request request);

// The setting of the items on the drive of `path`: the kind and removable
// flag of the current scan's drive (Unknown and none before they are known),
// and whether `path` lies on a network drive; on one, kind is Unknown and
// removable none. Takes the Api's scan lock only to copy the drive facts.
[[nodiscard]] Environment insights_environment(api::Api& api, const std::string& path);

}  // namespace tessarine::ai
