/*
 * Checks how an insight item, the scanned tree and a fresh folder listing are merged into the
 * description of a single file or folder, and how that description is written as JSON. describe()
 * finds the item's node by its path, takes children from the snapshot, adds more from the fake
 * platform and leaves out excluded paths. A test therefore has to use matching paths in the
 * candidate, the hand-built tree and, where the listing should succeed, the files on the platform.
 */
#include "ai/metadata/explain_item.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/insights_support.h"

namespace tessarine::ai {
namespace {

using testing::InsightsFixture;
using testing::kMiB;
using testing::node;

InsightItem candidate_for(std::string path, std::string kind = "folder", std::uint64_t size = 0) {
  InsightItem item;
  item.path = std::move(path);
  // The index is arbitrary but must reappear as the first member of the described item.
  item.input.i = 3;
  item.input.kind = std::move(kind);
  item.input.size = size;
  return item;
}

std::vector<std::string> names_of(const ExplainItem& item) {
  std::vector<std::string> names;
  for (const ExplainChild& c : item.children) names.push_back(c.name);
  return names;
}

class ExplainItemTest : public ::testing::Test {
 protected:
  AiResult<ExplainItem> describe(const InsightItem& candidate, const api::TreeNode& root) {
    return describe_explain_item(candidate, root, fixture_.home, fixture_.platform->mount_table,
                                 *fixture_.platform, environment_, fixture_.ai->excluded_paths);
  }
  void exclude(const std::string& path) {
    ASSERT_TRUE(save_ai_exclusions(fixture_.ai->excluded_paths, path, true));
  }

  InsightsFixture fixture_;
  Environment environment_{std::string(kEnvironmentPlatform), {api::DriveKind::Ssd, false, true}};
};

TEST_F(ExplainItemTest, AFileHasNoSampleAndCarriesTheCandidatesFacts) {
  const api::TreeNode root = node("/home/me", 10, false, {node("a.iso", 10, true)});
  InsightItem candidate = candidate_for("/home/me/a.iso", "file", 10);
  // The rule comes out as known_type and can_mark as can_move_to_trash, while the home part of the
  // path is replaced by ~.
  candidate.rule = "diskImage";
  candidate.can_mark = true;
  const auto item = describe(candidate, root);
  ASSERT_TRUE(item);
  EXPECT_EQ(
      *item,
      (ExplainItem{3, "~/a.iso", 10, "file", "diskImage", true, environment_, {}, false, false}));
  // Nothing was listed.
  EXPECT_EQ(fixture_.platform->listings("/home/me/a.iso"), 0u);
}

TEST_F(ExplainItemTest, FindsTheNodeByNamesBelowTheRoot) {
  // The root's name is a whole path and its descendants carry single names, so /home/me/a/b is
  // matched against the root first and then followed through a and b.
  api::TreeNode root = node("/home/me", 10, false, {node("a", 10, false, {node("b", 10)})});
  root.children[0].children[0].unreadable_count = 2;
  const auto found = describe(candidate_for("/home/me/a/b"), root);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->contents_unreadable);
  EXPECT_TRUE(describe(candidate_for("/home/me"), root));
  // In turn: a path beside the root, a missing grandchild, a name that exists only deeper down,
  // and the root's parent.
  for (const std::string path : {"/home/other/a", "/home/me/a/c", "/home/me/b", "/home"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(describe(candidate_for(path), root).error(), kAiNotInScan);
  }
}

TEST_F(ExplainItemTest, AnEmptyFolderListsCleanly) {
  fixture_.platform->add_folder("/home/me/empty");
  const auto item =
      describe(candidate_for("/home/me/empty"), node("/home/me", 0, false, {node("empty", 0)}));
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->children.empty());
  EXPECT_FALSE(item->children_sample_incomplete);
  EXPECT_FALSE(item->contents_unreadable);
}

TEST_F(ExplainItemTest, SixteenEntriesFitAndASeventeenthMakesTheSampleIncomplete) {
  for (int count : {16, 17}) {
    SCOPED_TRACE(count);
    const std::string folder = "/home/me/f" + std::to_string(count);
    for (int k = 0; k < count; ++k) {
      // Counting from 100 keeps the names equally long, so they sort as text in the order of their
      // numbers and e100 is first.
      fixture_.platform->add_file(folder + "/e" + std::to_string(100 + k), 1);
    }
    const auto item = describe(candidate_for(folder),
                               node("/home/me", 0, false, {node("f" + std::to_string(count), 0)}));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->children.size(), 16u);
    EXPECT_EQ(item->children_sample_incomplete, count == 17);
    EXPECT_EQ(item->children[0], (ExplainChild{"e100", 1, "file"}));
  }
}

TEST_F(ExplainItemTest, AListingCutAtTheCapIsIncompleteEvenWhenAllIsExcluded) {
  for (int k = 0; k < 129; ++k) {
    fixture_.platform->add_file("/home/me/many/e" + std::to_string(k), 1);
  }
  // With each file excluded no child is left to show, so the incomplete flag must come from the
  // listing being cut short. A cut is not a read failure, hence contents_unreadable stays false.
  for (int k = 0; k < 129; ++k) exclude("/home/me/many/e" + std::to_string(k));
  const auto item =
      describe(candidate_for("/home/me/many"), node("/home/me", 0, false, {node("many", 0)}));
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->children.empty());
  EXPECT_TRUE(item->children_sample_incomplete);
  EXPECT_FALSE(item->contents_unreadable);
}

TEST_F(ExplainItemTest, SnapshotChildrenWinAndTheListingAddsTheRest) {
  auto& p = *fixture_.platform;
  p.add_file("/home/me/d/big.bin", 300 * kMiB);
  p.add_folder("/home/me/d/sub");
  p.add_file("/home/me/d/small.txt", 5);
  p.add_symlink("/home/me/d/link", 7);
  p.add_file("/home/me/d/unreadable", 9);
  // The listing still names this entry but has no facts for it, which gives kind unknown, no size,
  // and contents_unreadable for the whole folder.
  p.unreadable_entry_paths.insert("/home/me/d/unreadable");
  // Here big.bin is 123 bytes and on the platform 300 MiB; the snapshot's size must win and the
  // name must appear once.
  api::TreeNode root =
      node("/home/me", 0, false, {node("d", 0, false, {node("big.bin", 123, true)})});
  const auto item = describe(candidate_for("/home/me/d"), root);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->children, (std::vector<ExplainChild>{
                                {"big.bin", 123, "file"},
                                {"link", 7, "symlink"},
                                {"small.txt", 5, "file"},
                                {"sub", std::nullopt, "folder"},
                                {"unreadable", std::nullopt, "unknown"},
                            }));
  EXPECT_TRUE(item->contents_unreadable);
  EXPECT_FALSE(item->children_sample_incomplete);
}

TEST_F(ExplainItemTest, ExcludedSnapshotChildrenUseUpTheirLook) {
  // The folder is not on disk: the listing fails and only the snapshot counts.
  api::TreeNode folder = node("gone", 0);
  // The sizes rise with the index, so the choice follows the order of the children, not their
  // size. Eight are looked at, c0 to c7, and the two excluded among them are not replaced: 8 - 2 =
  // 6 remain, and c8 and c9 stay out.
  for (int k = 0; k < 10; ++k) folder.children.push_back(node("c" + std::to_string(k), k, true));
  exclude("/home/me/gone/c1");
  exclude("/home/me/gone/c4");
  const auto item = describe(candidate_for("/home/me/gone"), node("/home/me", 0, false, {folder}));
  ASSERT_TRUE(item);
  EXPECT_EQ(names_of(*item), (std::vector<std::string>{"c0", "c2", "c3", "c5", "c6", "c7"}));
  EXPECT_TRUE(item->contents_unreadable);
  EXPECT_TRUE(item->children_sample_incomplete);
}

TEST_F(ExplainItemTest, ChildrenOfAUsersFolderAreAllOnePlaceholder) {
  fixture_.platform->add_folder("/home/alice");
  fixture_.platform->add_folder("/home/bob");
  fixture_.platform->add_folder("/home/me");
  api::TreeNode root =
      node("/", 0, false, {node("home", 0, false, {node("alice", 2), node("bob", 1)})});
  const auto item = describe(candidate_for("/home"), root);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->location, "/home");
  // Both names become <user> and keep their own sizes, in the snapshot's order. The listing also
  // holds me, which adds no third entry.
  EXPECT_EQ(item->children,
            (std::vector<ExplainChild>{{"<user>", 2, "folder"}, {"<user>", 1, "folder"}}));
}

TEST_F(ExplainItemTest, JsonFormsOrderMembersAndWriteNulls) {
  const ExplainItem item{7,
                         "~/x",
                         42,
                         "folder",
                         std::nullopt,
                         false,
                         Environment{"linux", {api::DriveKind::Hdd, std::nullopt, false}},
                         {{"a\"b", std::nullopt, "folder"}, {"c", 5, "file"}},
                         true,
                         false};
  std::string text;
  write_explain_item(text, item);
  // The written form has a fixed member order starting with i, and empty values appear as null
  // instead of being left out. The quote in the child's name must come out escaped.
  EXPECT_EQ(text, R"({"i":7,"location":"~/x","size":42,"kind":"folder","known_type":null,)"
                  R"("can_move_to_trash":false,"environment":{"platform":"linux","drive":)"
                  R"({"kind":"hdd","network":null,"removable":false}},"children":[{"name":"a\"b",)"
                  R"("size":null,"kind":"folder"},{"name":"c","size":5,"kind":"file"}],)"
                  R"("children_sample_incomplete":true,"contents_unreadable":false})");
  // The value form dumps its members sorted by name at each level, so the two texts differ in
  // order but hold the same data.
  EXPECT_EQ(explain_item_to_value(item).dump(),
            R"({"can_move_to_trash":false,"children":[{"kind":"folder","name":"a\"b",)"
            R"("size":null},{"kind":"file","name":"c","size":5}],)"
            R"("children_sample_incomplete":true,"contents_unreadable":false,)"
            R"("environment":{"drive":{"kind":"hdd","network":null,"removable":false},)"
            R"("platform":"linux"},"i":7,"kind":"folder","known_type":null,"location":"~/x",)"
            R"("size":42})");
}

}  // namespace
}  // namespace tessarine::ai
