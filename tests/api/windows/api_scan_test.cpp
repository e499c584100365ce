// A scan through the Api on Windows, from the start to a completed tree
// reply, on a temporary folder through the real Windows platform.
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "api/api.h"
#include "api/api_json.h"
#include "api/tree_reply.h"
#include "api/windows/scanned_api.h"
#include "fs/platform.h"
#include "fs/windows/windows_temp_tree.h"

namespace tessarine::api {
namespace {

using tessarine::testing::ScansFinished;
using tessarine::testing::tree_child;
using tessarine::testing::WindowsTempTree;

TEST(WindowsApiScan, AScanOfATemporaryFolderEndsInACompletedTreeReply) {
  WindowsTempTree tree;
  tree.make_dir("a");
  tree.make_dir("a\\sub");
  tree.make_dir("b");
  tree.write_file("a\\one.bin", 1000);
  tree.write_file("a\\sub\\two.bin", 2000);
  tree.write_file("b\\three.bin", 3000);

  auto api = new_api(fs::make_platform());
  ScansFinished finished(*api);
  const Outcome started = initialize_tree(*api, tree.path());
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(finished.wait_for(1));

  const std::optional<TreeReply> reply = get_tree(*api);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->completed);
  EXPECT_FALSE(reply->error.has_value()) << *reply->error;
  EXPECT_EQ(reply->tree.name, tree.path());
  EXPECT_EQ(reply->tree.total_size, 6000u);
  const TreeNode* a = tree_child(reply->tree, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->total_size, 3000u);
  ASSERT_NE(tree_child(*a, "sub"), nullptr);
  EXPECT_EQ(tree_child(*a, "sub")->file_count, 1u);
  ASSERT_TRUE(reply->scan_measurements.has_value());
  // The page's reply is written from it.
  EXPECT_NE(tree_reply_json(reply).find("\"completed\":true"), std::string::npos);

  // A path that does not exist starts nothing.
  EXPECT_EQ(initialize_tree(*api, tree.path("missing")),
            std::unexpected(std::string("path doesn't exist")));
  stop_background_work(*api);
}

}  // namespace
}  // namespace tessarine::api
