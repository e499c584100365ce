/*
 * Feeds the AI rule tests with scripted answers and a real scan of fake files. The scripted
 * platform looks its answers up in public containers that the test fills. The fixture's scan()
 * then walks the fake tree and leaves the current scan, the Api and the safety snapshot describing
 * that same tree, which scope() bundles for the rules.
 */
#include "ai/insights_support.h"

#include <utility>

#include <gtest/gtest.h>

#include "fs/path.h"

namespace tessarine::ai::testing {

std::optional<fs::UnixSeconds> ScriptedPlatform::last_opened(const std::string& path) {
  const auto found = opened.find(path);
  if (found == opened.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> ScriptedPlatform::app_path_for_bundle(const std::string& bundle_id) {
  if (!installed_bundles.contains(bundle_id)) return std::nullopt;
  return "/Applications/" + bundle_id;
}

std::vector<fs::MountPoint> ScriptedPlatform::mount_points() { return mount_table; }

Result<fs::CappedListing> ScriptedPlatform::list_folder_capped(const std::string& path,
                                                               std::size_t limit) {
  // The base listing runs first, so only entries it returns within the limit can be marked. A
  // marked entry keeps its name and loses just its facts.
  Result<fs::CappedListing> listing = FakePlatform::list_folder_capped(path, limit);
  if (!listing) return listing;
  for (fs::CappedEntry& entry : listing->entries) {
    if (unreadable_entry_paths.contains(fs::path::join(path, entry.name))) {
      entry.facts = fail("permission denied", Errc::AccessDenied);
    }
  }
  return listing;
}

InsightsFixture::InsightsFixture(std::string home_folder)
    : home(std::move(home_folder)), api(api::new_api(platform)) {}

api::TreeNode InsightsFixture::scan(const std::string& root) {
  current = disk::new_scan(root, nullptr, platform);
  const disk::StatePtr building = disk::make_state(disk::TreeState::Kind::Building);
  // The same Building object is stored here and handed to run_scan, which is expected to leave
  // Complete in its place.
  current->state.store(building);
  disk::run_scan(current, std::nullopt, building, true);
  EXPECT_EQ(current->state.load()->kind, disk::TreeState::Kind::Complete);
  api->current_scan.exchange(current);
  safety = trash::take_snapshot(*platform, root);
  return api::tree_snapshot(current->tree).root;
}

// Dereferences current, which is null until scan() has run.
InsightsScope InsightsFixture::scope() const {
  return InsightsScope{home, *platform, ai->excluded_paths, platform->mount_table, *current, safety};
}

api::TreeNode node(std::string name, std::uint64_t size, bool is_file,
                   std::vector<api::TreeNode> children) {
  api::TreeNode n;
  n.name = std::move(name);
  n.total_size = size;
  n.is_file = is_file;
  n.children = std::move(children);
  return n;
}

}  // namespace tessarine::ai::testing
