// Runs without the capabilities that let root ignore file permissions (the
// executable's main drops them), so folders made unreadable here really are
// unreadable to the walk's threads, also when the tests run as root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>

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

// The two members are shared by helper calls in each test: the folders are built in tree_, and
// finished_ goes both to make_scan and to each walk_to_end on that scan.
class PermissionTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so with the capabilities still held
  // the test fails here instead of reading folders it expects to be refused.
  void SetUp() override { ASSERT_FALSE(tessarine::testing::can_bypass_permissions()); }

  TempTree tree_;
  Finished finished_;
};

// With the scanned root itself unreadable the walk has nothing to show, so it ends in Error; an
// unreadable folder below the root leaves the state Complete.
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
  // The error still leaves a root node in the tree, marked unreadable and named by its whole path.
  NodePtr root = scan->tree.load();
  EXPECT_TRUE(root->unreadable);
  EXPECT_EQ(root->name, tree_.path("root"));
}

TEST_F(PermissionTest, UnreadableSubfolderIsRecordedAndTheWalkGoesOn) {
  // Set up before the walk starts, so that the warning it logs is captured.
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
  // The whole list is compared: the root and "open" must not appear in it.
  EXPECT_EQ(collect_unreadable(scan->tree, tree_.path(), 500),
            (std::vector<UnreadableFolder>{{tree_.path("locked"), false}}));
  auto warnings = log.matching("error calling read_dir: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "error calling read_dir: Permission denied (os error 13)");
}

// Three walks of one scan: "a" readable, then refused, then readable again. The last two are given
// the path of "a", and its refusal does not make them end in Error as a refused scan root does.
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
  // Looked up again from the tree after the rescan. The current mark is cleared and the 10 bytes
  // are back, while was_unreadable still records the earlier refusal.
  NodePtr a = child(scan->tree.load(), "a");
  EXPECT_FALSE(a->unreadable);
  EXPECT_TRUE(a->was_unreadable);
  EXPECT_EQ(a->files_size, 10u);
}

// Readable without search permission (mode 0444): the names can be listed,
// but not one entry can be measured. Such a folder is unreadable, not empty.
TEST_F(PermissionTest, AFolderWhoseEntriesCannotBeMeasuredIsUnreadable) {
  log::CaptureSink log;
  tree_.write_file("names-only/a", 1000);
  tree_.write_file("names-only/b", 1000);
  tree_.write_file("open/visible", 10);
  ASSERT_EQ(::chmod(tree_.path("names-only").c_str(), 0444), 0);
  auto scan = make_scan(tree_.path(), finished_, fs::make_platform());
  auto state = walk_to_end(scan, finished_);
  // Restored before the first assertion on the walk's result, which could leave the test early
  // with the folder still at 0444.
  tree_.make_readable("names-only");
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  NodePtr names_only = child(scan->tree.load(), "names-only");
  ASSERT_TRUE(names_only);
  EXPECT_TRUE(names_only->unreadable);
  EXPECT_EQ(collect_unreadable(scan->tree, tree_.path(), 500),
            (std::vector<UnreadableFolder>{{tree_.path("names-only"), false}}));

  // Each entry's failure is reported with the entry's own path.
  auto entries = log.matching("error getting filesize metadata: ");
  ASSERT_EQ(entries.size(), 2u);
  // A set, because a folder's entries are listed in no fixed order. Two events naming the same
  // file would collapse to one element and fail the comparison below.
  std::set<std::string> files;
  for (const log::Event& e : entries) {
    EXPECT_EQ(e.message, "error getting filesize metadata: Permission denied (os error 13)");
    // Fatal, since the next lines index the first field.
    ASSERT_EQ(e.fields.size(), 1u);
    EXPECT_EQ(e.fields[0].first, "file");
    files.insert(e.fields[0].second);
  }
  EXPECT_EQ(files, (std::set<std::string>{tree_.path("names-only/a"), tree_.path("names-only/b")}));
}

TEST_F(PermissionTest, ARootWhoseEntriesCannotBeMeasuredEndsInError) {
  tree_.write_file("root/f", 10);
  ASSERT_EQ(::chmod(tree_.path("root").c_str(), 0444), 0);
  auto scan = make_scan(tree_.path("root"), finished_, fs::make_platform());
  auto state = walk_to_end(scan, finished_);
  tree_.make_readable("root");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->kind, TreeState::Kind::Error);
  EXPECT_EQ(state->error.code(), Errc::AccessDenied);
  EXPECT_TRUE(scan->tree.load()->unreadable);
  // The name "f" could be listed, but a file that was never measured is not counted.
  EXPECT_EQ(scan->counters.file_count.load(), 0u);
}

}  // namespace
}  // namespace tessarine::disk
