#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/api.h"
#include "api/snapshot.h"
#include "fs/platform.h"

// An Api that has scanned a folder through a real platform, for the Windows
// tests of what runs on a finished scan (moves, re-measurements).
namespace tessarine::testing {

// Waits for the scans of one Api to finish, counting them.
class ScansFinished {
 public:
  explicit ScansFinished(api::Api& api);
  // Waits (up to two minutes) until `count` scans have finished; false
  // when they did not.
  [[nodiscard]] bool wait_for(int count);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A new Api over `platform` whose scan of `root` has finished; fails the
// calling test (and answers null) when the scan does not start or end.
[[nodiscard]] std::shared_ptr<api::Api> scanned_api(std::shared_ptr<fs::Platform> platform,
                                                    const std::string& root);

// The child of a tree reply's node named `name`, or null.
[[nodiscard]] const api::TreeNode* tree_child(const api::TreeNode& node, std::string_view name);

}  // namespace tessarine::testing
