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

}  // namespace
}  // namespace tessarine::access
