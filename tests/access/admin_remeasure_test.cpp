// The administrator re-measurement for real: this process cannot read a
// folder (it runs without the capabilities that let root ignore file
// permissions), the child started through the launcher can (a root process
// that executes a program gets them back).
#include <filesystem>

#include <gtest/gtest.h>

#include "access/admin_child.h"
#include "access/admin_launch.h"
#include "access/admin_measure.h"
#include "launcher.h"
#include "support/capabilities.h"
#include "support/temp_tree.h"

namespace tessarine::access {
namespace {

using testing::launcher;
using testing::TempTree;

const disk::SizeNode* child_named(const disk::NodePtr& parent, std::string_view name,
                                  disk::NodePtr& keep) {
  for (const disk::NodeSlot& slot : parent->children) {
    disk::NodePtr child = slot.load();
    if (child->name == name) {
      keep = child;
      return child.get();
    }
  }
  return nullptr;
}

TEST(AdminRemeasure, TheChildReadsWhatTheScanCouldNot) {
  ASSERT_FALSE(tessarine::testing::can_bypass_permissions());
  TempTree tree;
  TempTree exchange_parent;
  ::setenv("TMPDIR", exchange_parent.path().c_str(), 1);
  tree.write_file("root/open/f", 1000);
  tree.write_file("root/locked/inner/g", 3000);
  tree.make_unreadable("root/locked");

  auto platform = with_admin_measurement(fs::make_platform(), launcher({"/usr/bin/env"}, TESSARINE_BIN));
  auto scan = build_tree_blocking(tree.path("root"), platform);
  ASSERT_TRUE(scan) << scan.error().chain();
  disk::NodePtr keep;
  const disk::SizeNode* locked = child_named((*scan)->tree.load(), "locked", keep);
  ASSERT_NE(locked, nullptr);
  ASSERT_TRUE(locked->unreadable);
  const std::uint64_t folders = (*scan)->counters.folder_count.load();

  auto done = remeasure_scan(**scan);
  ASSERT_TRUE(done) << done.error().chain();

  EXPECT_EQ((*scan)->state.load()->kind, disk::TreeState::Kind::Complete);
  const disk::NodePtr root = (*scan)->tree.load();
  locked = child_named(root, "locked", keep);
  ASSERT_NE(locked, nullptr);
  EXPECT_FALSE(locked->unreadable);
  EXPECT_TRUE(locked->was_unreadable);
  disk::NodePtr locked_ptr = keep;
  const disk::SizeNode* inner = child_named(locked_ptr, "inner", keep);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->file_count, 1U);
  EXPECT_EQ((*scan)->counters.folder_count.load(), folders);
  EXPECT_TRUE(std::filesystem::is_empty(exchange_parent.root()));
  tree.make_readable("root/locked");
  ::unsetenv("TMPDIR");
}

// A scanned folder of any name (a byte that is not text, a line break, a
// right-to-left override, a run of blanks), holding a thousand folders
// only root may read: the window asks for it in the form the prompt shows
// and the child reads back exactly that folder and measures all of them.
TEST(AdminRemeasure, AFolderOfAnyNameWithAThousandLockedFoldersGoesThrough) {
  ASSERT_FALSE(tessarine::testing::can_bypass_permissions());
  TempTree tree;
  TempTree exchange_parent;
  ::setenv("TMPDIR", exchange_parent.path().c_str(), 1);
  const std::string root = "Photos\xff\n\u202Eodd  name";
  constexpr int kLocked = 1000;
  for (int i = 0; i < kLocked; ++i) {
    const std::string locked = root + "/locked-" + std::to_string(i);
    tree.write_file(locked + "/inner/g", 100);
    tree.make_unreadable(locked);
  }
  auto platform = with_admin_measurement(fs::make_platform(), launcher({"/usr/bin/env"}, TESSARINE_BIN));
  auto scan = build_tree_blocking(tree.path(root), platform);
  ASSERT_TRUE(scan) << scan.error().chain();
  ASSERT_EQ((*scan)->tree.load()->children.size(), static_cast<std::size_t>(kLocked));

  auto done = remeasure_scan(**scan);
  ASSERT_TRUE(done) << done.error().chain();
  const disk::NodePtr measured = (*scan)->tree.load();
  ASSERT_EQ(measured->children.size(), static_cast<std::size_t>(kLocked));
  for (const disk::NodeSlot& slot : measured->children) {
    const disk::NodePtr locked = slot.load();
    ASSERT_FALSE(locked->unreadable) << locked->name;
    ASSERT_EQ(locked->children.size(), 1U) << locked->name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(exchange_parent.root()));
  for (int i = 0; i < kLocked; ++i) tree.make_readable(root + "/locked-" + std::to_string(i));
  tree.remove(root);
  ::unsetenv("TMPDIR");
}

// Between the scan and the click another process of the user renames the
// scanned folder away and puts a link to a folder it may not read in its
// place: the child, handed the identity the scan recorded, measures nothing
// of that folder, and the window hears why.
TEST(AdminRemeasure, AFolderSwappedForALinkAfterTheScanIsNotMeasured) {
  ASSERT_FALSE(tessarine::testing::can_bypass_permissions());
  TempTree tree;
  TempTree exchange_parent;
  ::setenv("TMPDIR", exchange_parent.path().c_str(), 1);
  tree.write_file("root/locked/inner/g", 3000);
  tree.make_unreadable("root/locked");
  tree.write_file("theirs/secret-name/h", 5000);
  tree.make_unreadable("theirs");

  auto platform = with_admin_measurement(fs::make_platform(), launcher({"/usr/bin/env"}, TESSARINE_BIN));
  auto scan = build_tree_blocking(tree.path("root"), platform);
  ASSERT_TRUE(scan) << scan.error().chain();
  const disk::StatePtr state = (*scan)->state.load();
  const disk::NodePtr before = (*scan)->tree.load();
  std::filesystem::rename(tree.path("root"), tree.path("away"));
  tree.make_symlink(tree.path("theirs"), "root");

  auto done = remeasure_scan(**scan);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().chain(), kAdminChangedSinceScan);
  EXPECT_EQ((*scan)->state.load(), state);
  EXPECT_EQ((*scan)->tree.load(), before);
  disk::NodePtr keep;
  EXPECT_EQ(child_named((*scan)->tree.load(), "secret-name", keep), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(exchange_parent.root()));
  tree.make_readable("theirs");
  tree.make_readable("away/locked");
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tessarine::access
