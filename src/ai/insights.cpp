/*
 * Answers a request from one scan that is fixed at the start. The guards run first, then the
 * snapshot, mount points and safety facts are gathered into a Ground, which lends them to
 * whichever road the request selects. Every successful road ends in the same finishing step, which
 * tests the exclusions again.
 */
#include "ai/insights.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/answer_cache.h"
#include "ai/cached_lookup.h"
#include "ai/candidates.h"
#include "ai/exclusions.h"
#include "ai/explain.h"
#include "ai/finishing.h"
#include "ai/metadata/explain_item.h"
#include "ai/review/review_flow.h"
#include "api/snapshot.h"
#include "trash/item_info.h"
#include "trash/path_rules.h"

namespace tessarine::ai {
namespace {

// What every road reads: the scan loaded at the start, its snapshot, the
// home folder and the mount points.
struct Ground {
  // The members refer to arguments and locals of run_insights, so a Ground must not outlive that
  // call.
  api::Api& api;
  AiState& ai;
  const disk::Scan& scan;
  const api::TreeNode& root;
  const std::string& home;
  const std::vector<fs::MountPoint>& mounts;
  const trash::Snapshot& safety;

  [[nodiscard]] InsightsScope scope() const {
    return InsightsScope{home, *api.platform, ai.excluded_paths, mounts, scan, safety};
  }
};

AiResult<InsightsReply> explain_road(const Ground& ground, const std::string& path,
                                     const Request& request) {
  if (!trash::item_info(ground.api, path)) return std::unexpected(kAiNotInScan);
  auto candidates = collect_candidates(ground.root, path, ground.scope());
  if (!candidates) return std::unexpected(candidates.error());
  if (candidates->empty()) return std::unexpected(kAiNotInScan);
  // Only the first candidate is explained; it is moved out before the list is emptied.
  InsightItem item = std::move(candidates->front());
  candidates->clear();

  const Environment environment = insights_environment(ground.api, path);
  auto described =
      describe_explain_item(item, ground.root, ground.home, ground.mounts, *ground.api.platform,
                            environment, ground.ai.excluded_paths);
  if (!described) return std::unexpected(described.error());
  return explain_flow(ground.ai, std::move(item), std::move(*described), request);
}

AiResult<InsightsReply> review_road(const Ground& ground, const Request& request) {
  auto candidates = collect_candidates(ground.root, std::nullopt, ground.scope());
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<ItemRecord> records = collect_item_records(
      ground.root, ground.scope(), std::move(*candidates), now_seconds(ground.ai));
  // One environment, looked up at the home folder, is copied into both halves of every record, so
  // the drive is queried once and not per item.
  const Environment environment = insights_environment(ground.api, ground.home);
  for (ItemRecord& record : records) {
    record.rank.environment = environment;
    record.review.environment = environment;
  }
  return review_flow(ground.ai, std::move(records), request, ground.ai.excluded_paths);
}

AiResult<InsightsReply> cached_road(const Ground& ground, const Request& request) {
  // Without a requested path this collects candidates for the whole scan, otherwise for that path.
  auto candidates = collect_candidates(ground.root, request.path, ground.scope());
  if (!candidates) return std::unexpected(candidates.error());
  return lookup_cached_answers(ground.ai, std::move(*candidates), request);
}

}  // namespace

Environment insights_environment(api::Api& api, const std::string& path) {
  Drive drive;
  {
    // The lock ends with this block, so the platform query below does not hold up other users of
    // the scan lock.
    std::lock_guard lock(api.scan_lock);
    if (api.measurement && api.measurement->drive_metadata) {
      if (const auto info = api.measurement->drive_metadata->get()) {
        drive.kind = info->drive_kind;
        drive.removable = info->removable;
      }
    }
  }
  drive.network = api.platform->drive_type(path);
  // The facts above describe the drive of the current scan, so they are discarded when this path
  // turns out to be on the network.
  if (drive.network == true) {
    drive.kind = api::DriveKind::Unknown;
    drive.removable = std::nullopt;
  }
  return Environment{.drive = drive};
}

AiResult<InsightsReply> run_insights(api::Api& api, AiState& ai, Request request) {
  // Holding the shared pointer keeps this scan alive for the whole call, even if another one
  // replaces it meanwhile.
  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return std::unexpected(kAiNotInScan);
  if (scan->state.load()->kind != disk::TreeState::Kind::Complete) {
    return std::unexpected(kAiScanInProgress);
  }
  // Tested before any road is taken, so an excluded path gets its own code and is not described to
  // the backend.
  if (request.path && is_ai_excluded(ai.excluded_paths, *request.path)) {
    return std::unexpected(kAiHidden);
  }
  const std::optional<std::string> home = ai_home_folder();
  if (!home) return std::unexpected(kAiUnavailable);
  const api::Snapshot snapshot = api::tree_snapshot(scan->tree);
  const std::vector<fs::MountPoint> mounts = api.platform->mount_points();
  const trash::Snapshot safety = trash::take_snapshot(*api.platform, scan->root);
  const Ground ground{api, ai, *scan, snapshot.root, *home, mounts, safety};

  AiResult<InsightsReply> reply = [&]() -> AiResult<InsightsReply> {
    // The order decides mixed requests: a path with consent is explained even if review_ai is set,
    // while a path without consent gives way to review_ai, which then collects candidates for the
    // whole scan. A path with neither is answered from the cache.
    if (request.path && request.consent) return explain_road(ground, *request.path, request);
    if (request.review_ai) return review_road(ground, request);
    return cached_road(ground, request);
  }();
  if (!reply) return reply;
  // The exclusions are consulted again because the user may have excluded an item while the road
  // was waiting for its answer.
  reply->items = finish_insight_items(api, ai.excluded_paths, std::move(reply->items));
  return reply;
}

}  // namespace tessarine::ai
