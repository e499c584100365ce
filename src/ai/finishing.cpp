/*
 * Drops excluded suggestions and then completes each remaining item on its own. The order inside
 * one item matters: the item lookup fills in the manager, which can clear can_mark and later
 * decides the remover. Marking permission is only ever taken away here, not granted. An item the
 * lookup refuses keeps the values it came with, yet still goes through the rule checks and gets a
 * remover.
 */
#include "ai/finishing.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "ai/exclusions.h"
#include "fs/steam_library.h"
#include "trash/item_info.h"

namespace tessarine::ai {
namespace {

// Rules whose data an application manages, and the application that removes it.
struct ManagedRule {
  std::string_view rule;
  std::string_view app;
};
// Each app text must equal a name in trash::known_apps(). With a mismatch the rule would still
// forbid marking, but the item would get no remover.
constexpr std::array<ManagedRule, 5> kManagedRules = {{
    {"archives", "Xcode"},
    {"simulator", "Xcode"},
    {"simulatorDevice", "Xcode"},
    {"dockerDisk", "Docker Desktop"},
    {"androidEmulatorData", "Android Studio"},
}};
// The Xcode archives are removed in Xcode's organizer, not by its simulator guide.
constexpr std::string_view kArchives = "archives";

const trash::KnownApp* known_app(std::string_view name) {
  for (const trash::KnownApp& app : trash::known_apps()) {
    if (app.name == name) return &app;
  }
  return nullptr;
}

// The table's row for the item: Steam for a game it manages, else the row of
// its rule.
const trash::KnownApp* remover_row(const InsightItem& item) {
  // The manager is tested before the rule, so a Steam item stays with Steam even when a rule also
  // matched.
  if (item.managed_by == fs::kSteam) return known_app(fs::kSteam);
  if (!item.rule) return nullptr;
  const auto managed = std::ranges::find(kManagedRules, *item.rule, &ManagedRule::rule);
  return managed == kManagedRules.end() ? nullptr : known_app(managed->app);
}

void enrich(api::Api& api, InsightItem& item) {
  fs::Platform& platform = *api.platform;
  if (auto actions = trash::item_info(api, item.path)) {
    // Negative times become none: cast to unsigned, -1 would turn into 18446744073709551615.
    const std::optional<fs::UnixSeconds> opened = platform.last_opened(item.path);
    item.last_opened = opened && *opened >= 0
                           ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*opened))
                           : std::nullopt;
    item.can_preview = actions->can_preview;
    item.managed_by = std::move(actions->managed_by);
    if (item.managed_by) item.can_mark = false;
  }
  const bool removal_told = item.answer && !is_blank(item.answer->remove_in);
  const bool managed_rule =
      item.rule &&
      std::ranges::find(kManagedRules, *item.rule, &ManagedRule::rule) != kManagedRules.end();
  if (removal_told || managed_rule) item.can_mark = false;

  // Comes after the lookup above, because remover_row reads the managed_by that was just stored.
  const trash::KnownApp* row = remover_row(item);
  if (row == nullptr) {
    item.remover.reset();
    return;
  }
  ManagedApp remover;
  remover.app = std::string(row->name);
  // Counts as installed when its bundle is found, or when the row has a link to open and the
  // application manages this very item.
  remover.installed = platform.app_path_for_bundle(std::string(row->bundle_id)).has_value() ||
                      (!row->open_link.empty() && item.managed_by == row->name);
  // An item without a rule compares unequal to kArchives, so it keeps the row's guide.
  if (!row->guide.empty() && item.rule != kArchives) remover.guide = std::string(row->guide);
  item.remover = std::move(remover);
}

}  // namespace

bool is_managed_data_rule(const std::optional<std::string>& rule) {
  return rule && std::ranges::find(kManagedRules, *rule, &ManagedRule::rule) != kManagedRules.end();
}

std::vector<InsightItem> finish_insight_items(api::Api& api, AiExclusions& exclusions,
                                              std::vector<InsightItem> items) {
  // Excluded items go first, so no lookup or platform call is spent on them.
  std::erase_if(items,
                [&](const InsightItem& item) { return is_ai_excluded(exclusions, item.path); });
  return enrich_insight_items(api, std::move(items));
}

std::vector<InsightItem> enrich_insight_items(api::Api& api, std::vector<InsightItem> items) {
  for (InsightItem& item : items) enrich(api, item);
  return items;
}

}  // namespace tessarine::ai
