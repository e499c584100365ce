#include "disk/admin_merge.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "disk/scan.h"
#include "support/colliding_names.h"

namespace tessarine::disk {
namespace {

NodePtr node(std::string name, std::uint64_t inode, std::vector<NodePtr> children = {},
             bool unreadable = false) {
  auto made = std::make_shared<SizeNode>();
  made->name = std::move(name);
  made->inode = inode;
  made->files_size = 5;
  made->unreadable = unreadable;
  made->children = std::vector<NodeSlot>(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) made->children[i].store(children[i]);
  return made;
}

fs::AdminTree measured(std::string name, std::uint64_t inode, std::vector<fs::AdminTree> children = {},
                       bool unreadable = false) {
  fs::AdminTree tree;
  tree.name = std::move(name);
  tree.inode = inode;
  tree.self_size = 7;
  tree.file_count = 2;
  tree.unreadable = unreadable;
  tree.children = std::move(children);
  return tree;
}

NodePtr child(const NodePtr& parent, std::string_view name) {
  for (const NodeSlot& slot : parent->children) {
    NodePtr found = slot.load();
    if (found->name == name) return found;
  }
  return nullptr;
}

// A measured tree is taken only in the shapes a walk makes.
TEST(AdminMerge, TreesNoWalkMakesAreNamed) {
  const auto file = [](std::string name, std::vector<fs::AdminTree> children = {}) {
    fs::AdminTree made = measured(std::move(name), 9, std::move(children));
    made.is_file = true;
    return made;
  };
  struct Case {
    std::string_view name;
    fs::AdminTree tree;
    std::optional<std::string> fault;
  };
  const Case cases[] = {
      {"a walk's tree",
       measured("/r", 1, {measured("a", 2, {file("x"), measured("X", 3, {file("x")})}), file("b"), measured("A", 4)}),
       std::nullopt},
      {"the same name in two folders", measured("/r", 1, {measured("a", 2, {file("n")}), measured("b", 3, {file("n")})}),
       std::nullopt},
      {"the root a file", file("/r"), "the measured root \"/r\" is a file"},
      {"a file with a child", measured("/r", 1, {measured("a", 2, {file("f", {file("g")})})}),
       "the measured file \"f\" has children"},
      {"two children of one name", measured("/r", 1, {measured("a", 2, {file("n"), measured("m", 3), file("n")})}),
       "the measured folder \"a\" holds two items named \"n\""},
      {"two folders of one name", measured("/r", 1, {measured("d", 2), measured("d", 3)}),
       "the measured folder \"/r\" holds two items named \"d\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(admin_tree_fault(c.tree), c.fault);
  }
}

// Names chosen to share one std::hash value are told apart like any: a
// repeated one is a fault, and each measured child merges with its own
// namesake.
TEST(AdminMerge, NamesThatShareOneStdHashAreToldApart) {
  const std::vector<std::string> names = testing::names_sharing_std_hash(2000);
  std::vector<fs::AdminTree> children;
  std::vector<NodePtr> old_children;
  for (std::size_t k = 0; k < names.size(); ++k) {
    children.push_back(measured(names[k], k + 10));
    old_children.push_back(node(names[k], k + 10, {}, /*unreadable=*/k % 3 == 0));
  }
  fs::AdminTree repeated = measured("/r", 1, children);
  repeated.children.push_back(measured(names[1234], 5));
  EXPECT_EQ(admin_tree_fault(repeated),
            "the measured folder \"/r\" holds two items named " + tessarine::quoted(names[1234]));

  fs::AdminTree fresh = measured("/r", 1, std::move(children));
  ASSERT_EQ(admin_tree_fault(fresh), std::nullopt);
  const NodePtr merged = merge_admin_tree(std::move(fresh), node("/r", 1, old_children));
  ASSERT_EQ(merged->children.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    const NodePtr got = merged->children[k].load();
    ASSERT_EQ(got->name, names[k]);
    EXPECT_EQ(got->was_unreadable, k % 3 == 0) << k;
  }
}

TEST(AdminMerge, MergesNodeByNode) {
  // The scan: "locked" unreadable, "kept" read (its subtree "deep"), "moved"
  // with inode 4, "stale" that the child no longer sees.
  const NodePtr kept = node("kept", 3, {node("deep", 30)});
  const NodePtr old_root =
      node("/r", 1, {node("locked", 2, {}, true), kept, node("moved", 4), node("stale", 5)});
  fs::AdminTree fresh = measured(
      "/r", 1,
      {measured("locked", 2, {measured("inside", 20)}), measured("kept", 3, {}, /*unreadable=*/true),
       measured("moved", 40), measured("new", 6)});
  const NodePtr merged = merge_admin_tree(std::move(fresh), old_root);

  EXPECT_EQ(merged->files_size, 7U);
  EXPECT_EQ(merged->file_count, 2U);
  EXPECT_FALSE(merged->was_unreadable);
  ASSERT_EQ(merged->children.size(), 4U);
  EXPECT_EQ(merged->children[0].load()->name, "locked");  // the child's order
  EXPECT_EQ(child(merged, "stale"), nullptr);

  // Rule 2: what only the child could read, marked as once unreadable.
  const NodePtr locked = child(merged, "locked");
  EXPECT_FALSE(locked->unreadable);
  EXPECT_TRUE(locked->was_unreadable);
  ASSERT_NE(child(locked, "inside"), nullptr);
  EXPECT_FALSE(child(locked, "inside")->was_unreadable);
  // Rule 1: what the child could not read stays the scan's, shared.
  EXPECT_EQ(child(merged, "kept"), kept);
  // Rule 3: another inode is the child's node without history.
  const NodePtr moved = child(merged, "moved");
  EXPECT_EQ(moved->inode, 40U);
  EXPECT_FALSE(moved->was_unreadable);
  EXPECT_EQ(child(merged, "new")->inode, 6U);

  // Rebuilding a once unreadable node again keeps the mark.
  const NodePtr again = merge_admin_tree(measured("locked", 2), locked);
  EXPECT_TRUE(again->was_unreadable);
}

TEST(AdminMerge, UnreadableFileOrOtherInodeIsTakenFromTheChild) {
  auto file = std::make_shared<SizeNode>();
  file->name = "f";
  file->inode = 9;
  file->is_file = true;
  const NodePtr from_file = merge_admin_tree(measured("f", 9, {}, true), file);
  EXPECT_NE(from_file, file);
  EXPECT_TRUE(from_file->unreadable);
  const NodePtr other = node("d", 1);
  const NodePtr from_other = merge_admin_tree(measured("d", 2, {}, true), other);
  EXPECT_NE(from_other, other);
  EXPECT_TRUE(from_other->unreadable);
}

TEST(AdminMerge, GraftReplacesTheFoundNodeOnce) {
  auto scan = new_scan("/r", {}, nullptr);
  scan->tree.store(node("/r", 0, {node("a", 2, {}, true)}));
  const NodePtr before = scan->tree.load();
  std::optional<fs::AdminTree> holder = measured("/r", 0, {measured("a", 2, {measured("b", 3)})});
  EXPECT_FALSE(graft_measured(*scan, "/elsewhere", holder));
  ASSERT_TRUE(holder);  // not found: nothing taken
  ASSERT_TRUE(graft_measured(*scan, "/r/", holder));
  EXPECT_FALSE(holder);
  const NodePtr after = scan->tree.load();
  EXPECT_NE(after, before);
  const NodePtr a = child(after, "a");
  EXPECT_TRUE(a->was_unreadable);
  EXPECT_NE(child(a, "b"), nullptr);
  EXPECT_FALSE(graft_measured(*scan, "/r", holder));  // taken already
  EXPECT_EQ(scan->tree.load(), after);
  // Readers that held the old tree still have it whole.
  EXPECT_TRUE(child(before, "a")->unreadable);
}

TEST(AdminMerge, HalfAMillionLevelsMergeWithoutRecursion) {
  // A chain deeper than any thread's stack allows a recursion per level,
  // merged over an old chain of the same inodes.
  constexpr std::uint64_t kDepth = 500'000;
  fs::AdminTree fresh = measured("/r", 0);
  fs::AdminTree* at = &fresh;
  for (std::uint64_t level = 1; level <= kDepth; ++level) {
    at->children.push_back(measured("d", level));
    at = &at->children.back();
  }
  std::vector<NodePtr> old_chain{node("/r", 0)};
  for (std::uint64_t level = 1; level <= 3; ++level) {
    old_chain.push_back(node("d", level, {}, level == 3));
    old_chain[level - 1]->children = std::vector<NodeSlot>(1);
    old_chain[level - 1]->children[0].store(old_chain[level]);
  }
  const NodePtr merged = merge_admin_tree(std::move(fresh), old_chain.front());

  // Walk it and take it apart from the bottom: freeing a chain of SizeNodes
  // is the scan's business, not the merge's.
  std::vector<NodePtr> chain{merged};
  while (!chain.back()->children.empty()) chain.push_back(chain.back()->children[0].load());
  ASSERT_EQ(chain.size(), kDepth + 1);
  EXPECT_TRUE(chain[3]->was_unreadable);
  EXPECT_FALSE(chain[4]->was_unreadable);
  EXPECT_EQ(chain.back()->inode, kDepth);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (NodeSlot& slot : (*it)->children) slot.store(nullptr);
  }
}

// A merged folder's own entry bytes: below the measured root they are what
// the measurement saw (its parent counted those), also for a folder the
// scan did not know; the measured root keeps the scan's, which its parent
// in the scan counted. Without the measurement's, the namesake's.
TEST(AdminMerge, EntryBytesFollowWhoCountedThem) {
  auto old_sub = std::make_shared<SizeNode>();
  old_sub->name = "sub";
  old_sub->inode = 3;
  old_sub->entry_bytes = 100;
  old_sub->device = 77;
  auto old_root = std::make_shared<SizeNode>();
  old_root->name = "/r";
  old_root->inode = 1;
  old_root->entry_bytes = 50;
  old_root->children = std::vector<NodeSlot>(1);
  old_root->children[0].store(old_sub);
  fs::AdminTree fresh = measured("/r", 1, {measured("sub", 3), measured("new", 4), measured("old", 5)});
  fresh.entry_bytes = 999;  // ignored at the root
  fresh.children[0].entry_bytes = 4096;
  fresh.children[1].entry_bytes = 8192;
  const NodePtr merged = merge_admin_tree(std::move(fresh), old_root);
  EXPECT_EQ(merged->entry_bytes, 50u);
  EXPECT_EQ(child(merged, "sub")->entry_bytes, 4096u);
  EXPECT_EQ(child(merged, "sub")->device, 77u) << "the namesake's device, same inode";
  EXPECT_EQ(child(merged, "new")->entry_bytes, 8192u);
  EXPECT_EQ(child(merged, "old")->entry_bytes, 0u);
}

}  // namespace
}  // namespace tessarine::disk
