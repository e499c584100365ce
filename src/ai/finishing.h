#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ai/exclusions.h"
#include "ai/records.h"
#include "api/api.h"

// The last step of every ai_insights answer: suggestions of excluded paths
// are dropped and the rest get the local facts the page shows beside an
// answer (last opened, preview, managing application, whether they may be
// marked, and the application that removes them). Runs on the request's
// thread; reads the current scan and the file system through the Api's
// platform; takes the exclusions' lock once per item.
namespace tessarine::ai {

// Whether `rule` names data that an application manages and removes itself:
// archives, simulator, simulatorDevice, dockerDisk, androidEmulatorData
// (exact text).
[[nodiscard]] bool is_managed_data_rule(const std::optional<std::string>& rule);

// The items whose paths `exclusions` does not cover, in their order, enriched.
[[nodiscard]] std::vector<InsightItem> finish_insight_items(api::Api& api, AiExclusions& exclusions,
                                                            std::vector<InsightItem> items);

// For each item: when the item lookup accepts its path, its last-opened
// time, preview flag and managing application (an item with a manager may
// not be marked); an item whose answer says how to remove it, or whose rule
// names data an application manages (archives, simulator, simulatorDevice,
// dockerDisk, androidEmulatorData), may not be marked either; the remover
// is Steam for a Steam game, else the application of that rule, else none.
[[nodiscard]] std::vector<InsightItem> enrich_insight_items(api::Api& api,
                                                            std::vector<InsightItem> items);

}  // namespace tessarine::ai
