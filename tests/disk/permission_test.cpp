// Runs without the capabilities that let root ignore file permissions (the
// executable's main drops them), so folders made unreadable here really are
// unreadable to the walk's threads, also when the tests run as root.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/log.h"
#include "disk/scan.h"
#include "disk/scan_support.h"
#include "fs/platform.h"
#include "support/capabilities.h"
#include "support/temp_tree.h"

namespace tessarine::disk {
namespace {

using tessarine::testing::TempTree;
using testing::child;
using testing::Finished;
using testing::make_scan;
using testing::walk_to_end;

class PermissionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tessarine::testing::can_bypass_permissions()); }

  TempTree tree_;
  Finished finished_;
};

TEST_F(PermissionTest, UnreadableRootEndsInErrorWithTheListingsError) {
  tree_.write_file("root/f", 10);
  tree_.make_unreadable("root");
  auto scan = make_scan(tree_.path("root"), finished_, fs::make_platform());
  auto state = walk_to_end(scan, finished_);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->kind, TreeState::Kind::Error);
  EXPECT_EQ(state->error.code(), Errc::AccessDenied);
  ASSERT_NE(state->error.os_error(), nullptr);
  EXPECT_EQ(state->error.os_error()->code, EACCES);
  NodePtr root = scan->tree.load();
  EXPECT_TRUE(root->unreadable);
  EXPECT_EQ(root->name, tree_.path("root"));
}

TEST_F(PermissionTest, UnreadableSubfolderIsRecordedAndTheWalkGoesOn) {
  log::CaptureSink log;
  tree_.write_file("locked/secret", 1000);
  tree_.write_file("open/visible", 10);
  tree_.make_unreadable("locked");
  auto scan = make_scan(tree_.path(), finished_, fs::make_platform());
  auto state = walk_to_end(scan, finished_);
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  NodePtr locked = child(scan->tree.load(), "locked");
  ASSERT_TRUE(locked);
  EXPECT_TRUE(locked->unreadable);
  EXPECT_EQ(child(scan->tree.load(), "open")->files_size, 10u);
  EXPECT_EQ(collect_unreadable(scan->tree, tree_.path(), 500),
            (std::vector<UnreadableFolder>{{tree_.path("locked"), false}}));
  auto warnings = log.matching("error calling read_dir: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "error calling read_dir: Permission denied (os error 13)");
}

TEST_F(PermissionTest, RescanOfANowUnreadableFolderEndsCompleteAndKeepsTheMark) {
  tree_.write_file("a/f", 10);
  auto scan = make_scan(tree_.path(), finished_, fs::make_platform());
  ASSERT_TRUE(walk_to_end(scan, finished_));

  tree_.make_unreadable("a");
  auto state = walk_to_end(scan, finished_, tree_.path("a"));
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  EXPECT_TRUE(child(scan->tree.load(), "a")->unreadable);

  tree_.make_readable("a");
  state = walk_to_end(scan, finished_, tree_.path("a"));
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  NodePtr a = child(scan->tree.load(), "a");
  EXPECT_FALSE(a->unreadable);
  EXPECT_TRUE(a->was_unreadable);
  EXPECT_EQ(a->files_size, 10u);
}

}  // namespace
}  // namespace tessarine::disk
