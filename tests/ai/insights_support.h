#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai/candidates.h"
#include "ai/state.h"
#include "api/api.h"
#include "api/snapshot.h"
#include "disk/scan.h"
#include "support/fake_platform.h"

// Helpers for the tests of the local AI rules: an in-memory file system that
// is scanned for real into the current scan of an Api, so the safety rules,
// the item lookup and the Steam check see the same tree as the snapshot.
namespace tessarine::ai::testing {

inline constexpr std::uint64_t kMiB = 1'048'576;
inline constexpr std::uint64_t kGiB1 = 1'073'741'824;

// The fake platform with scripted last-opened times, installed applications
// and entries whose facts a capped listing fails to read. Script before use.
class ScriptedPlatform final : public tessarine::testing::FakePlatform {
 public:
  std::map<std::string, fs::UnixSeconds> opened;  // by path
  std::set<std::string> installed_bundles;        // bundle ids
  std::set<std::string> unreadable_entry_paths;   // full paths
  std::vector<fs::MountPoint> mount_table;        // what mount_points answers

  std::optional<fs::UnixSeconds> last_opened(const std::string& path) override;
  std::optional<std::string> app_path_for_bundle(const std::string& bundle_id) override;
  Result<fs::CappedListing> list_folder_capped(const std::string& path, std::size_t limit) override;
  std::vector<fs::MountPoint> mount_points() override;
};

// An Api and an AI state over a ScriptedPlatform; add files and folders,
// then scan.
class InsightsFixture {
 public:
  explicit InsightsFixture(std::string home = "/home/me");

  // Walks `root` synchronously, makes the scan current and gives the root
  // of its snapshot (default limits).
  api::TreeNode scan(const std::string& root);
  [[nodiscard]] InsightsScope scope() const;

  std::string home;
  std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>();
  std::shared_ptr<api::Api> api;
  std::shared_ptr<AiState> ai = std::make_shared<AiState>();
  std::shared_ptr<disk::Scan> current;
  trash::Snapshot safety;  // taken by scan()
};

// A hand-built snapshot node.
api::TreeNode node(std::string name, std::uint64_t size, bool is_file = false,
                   std::vector<api::TreeNode> children = {});

}  // namespace tessarine::ai::testing
