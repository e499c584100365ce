/*
 * Builds trees of made-up files on the fixture's platform, scans them and checks which paths
 * become item records and what the records say. A collecting test first fills the platform and
 * sets home, exclusions or opening times, then calls collect, which scans, gathers candidates and
 * turns both into records, so anything set after that call comes too late. A record has three
 * faces, item, rank and review, which must agree on the index and the fields they share. The last
 * two tests need no tree: they check the age buckets and the JSON forms directly.
 */
#include "ai/metadata/item_records.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/exclusions.h"
#include "ai/insights_support.h"

namespace tessarine::ai {
namespace {

using testing::InsightsFixture;
using testing::kGiB1;
using testing::kMiB;

// A fixed present, so that ages are exact differences and do not depend on the day the tests run.
constexpr std::uint64_t kNow = 1'800'000'000;

// The pointer leads into the vector passed in, so it is good only while that vector lives
// unchanged; a path with no record gives null.
const ItemRecord* find(const std::vector<ItemRecord>& records, std::string_view path) {
  const auto it = std::ranges::find(records, path, [](const ItemRecord& r) { return r.item.path; });
  return it == records.end() ? nullptr : &*it;
}

// Keeps the order of the records, so comparing the result unsorted checks the order as well as the
// choice.
std::vector<std::string> paths_of(const std::vector<ItemRecord>& records) {
  std::vector<std::string> paths;
  for (const ItemRecord& r : records) paths.push_back(r.item.path);
  return paths;
}

class ItemRecordsTest : public ::testing::Test {
 protected:
  // Runs both steps on one tree: first the candidates of the whole tree, as no single path is
  // asked for, then the records, which add items chosen by size.
  std::vector<ItemRecord> collect(const std::string& root) {
    const api::TreeNode tree = fixture_.scan(root);
    auto candidates = collect_candidates(tree, std::nullopt, fixture_.scope());
    EXPECT_TRUE(candidates);
    return collect_item_records(tree, fixture_.scope(), std::move(*candidates), kNow);
  }

  InsightsFixture fixture_;
};

TEST_F(ItemRecordsTest, SizeRulesUnderHome) {
  auto& p = *fixture_.platform;
  // The same 150 MiB earns a record under Downloads, in either spelling, but not under Videos,
  // where 2 GiB does. loose.bin is as large as big.bin and gets none: it lies directly in home.
  p.add_file("/home/me/Videos/a/big.bin", 2 * kGiB1);
  p.add_file("/home/me/Downloads/b/medium.bin", 150 * kMiB);
  p.add_file("/home/me/downloads/medium.bin", 150 * kMiB);
  p.add_file("/home/me/Videos/c/medium.bin", 150 * kMiB);
  p.add_file("/home/me/loose.bin", 2 * kGiB1);
  // A 6 GiB folder whose child folder holds 5.5 GiB; one whose big child is a file.
  p.add_file("/home/me/a/b/c/part.bin", 5632 * kMiB);
  // 5632 + 512 = 6144 MiB. In a/b the large child c is a folder and gets the folder record in
  // place of a/b; in a/e it is a file, so a/e and part.bin both get one.
  p.add_file("/home/me/a/b/rest.bin", 512 * kMiB);
  p.add_file("/home/me/a/e/part.bin", 5632 * kMiB);
  p.add_file("/home/me/a/e/rest.bin", 512 * kMiB);
  // Tooling is never chosen by size.
  p.add_file("/home/me/src/.git/objects/pack.bin", 6 * kGiB1);
  p.add_file("/home/me/x/node_modules/blob.bin", 2 * kGiB1);
  // Nothing with unreadable entries: the folder is left out, the file kept.
  p.add_file("/home/me/locked/in/blob.bin", 6 * kGiB1);
  p.add_folder("/home/me/locked/in/denied");
  p.deny("/home/me/locked/in/denied");
  const std::vector<ItemRecord> records = collect("/home/me");

  std::vector<std::string> paths = paths_of(records);
  // Three records have the same 5632 MiB, so the choice is compared by path and does not depend on
  // how ties fall. Byte order puts capitals first.
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/home/me/Downloads/b/medium.bin",
                       "/home/me/Videos/a/big.bin",
                       "/home/me/a/b/c",
                       "/home/me/a/b/c/part.bin",
                       "/home/me/a/e",
                       "/home/me/a/e/part.bin",
                       "/home/me/downloads/medium.bin",
                       "/home/me/locked/in/blob.bin",
                   }));
  // Listed by size, numbered in that order on all three faces.
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].item.input.i, i);
    EXPECT_EQ(records[i].rank.i, i);
    EXPECT_EQ(records[i].review.i, i);
    if (i > 0) {
      EXPECT_GE(records[i - 1].item.input.size, records[i].item.input.size);
    }
  }
  const ItemRecord& e = *find(records, "/home/me/a/e");
  // The index is taken from the record itself, since the loop above has checked it. The input
  // carries the text <personal>/folder in place of the real path.
  EXPECT_EQ(e.item.input,
            (Candidate{e.item.input.i, "<personal>/folder", true, "folder", 6144 * kMiB, {}}));
  EXPECT_TRUE(e.item.can_mark);
  EXPECT_FALSE(e.item.can_enrich);
  EXPECT_EQ(e.item.source, AnswerSource::Local);
  EXPECT_EQ(e.rank.location, "~/a/e");
  EXPECT_EQ(e.rank.kind, "folder");
  EXPECT_EQ(e.rank.environment, Environment{});
  EXPECT_EQ(e.rank.environment.platform, "linux");
  EXPECT_FALSE(e.rank.vcs);
  EXPECT_EQ(e.review.largest_children,
            (std::vector<LargestChild>{{"part.bin", 5632 * kMiB, "file"},
                                       {"rest.bin", 512 * kMiB, "file"}}));
  // Both children are listed, and 5632 + 512 MiB is the whole folder, so no bytes remain.
  EXPECT_EQ(e.review.other_bytes, 0u);
  // The cast narrows the review record to the part it shares with the rank record, leaving out the
  // lists of children.
  EXPECT_EQ(static_cast<const MetadataItem&>(e.review), e.rank);
}

TEST_F(ItemRecordsTest, CandidatesUnderHomeAndNothingInsideThem) {
  auto& p = *fixture_.platform;
  // At 6 GiB this file would qualify by size elsewhere under home; here the candidate above it
  // already covers it.
  p.add_file("/home/me/.cache/pip/huge.bin", 6 * kGiB1);
  p.add_file("/home/me/.cache/small.bin", 10);
  p.add_file("/srv/cache/node_modules/blob.bin", 200 * kMiB);
  p.add_file("/srv/cache/package.json", 10);
  const std::vector<ItemRecord> records = collect("/");
  // The candidate ~/.cache (its pip folder is nested and dropped), nothing
  // inside it; the node_modules outside home gets no record on this road.
  ASSERT_EQ(paths_of(records), std::vector<std::string>{"/home/me/.cache"});
  EXPECT_EQ(records[0].item.rule, "toolCache");
  EXPECT_EQ(records[0].rank.known_type, "toolCache");
  EXPECT_FALSE(records[0].rank.vcs);
  EXPECT_EQ(records[0].review.other_file_count, 1u);
}

TEST_F(ItemRecordsTest, GameFoldersOfSteamLibrariesAnywhere) {
  auto& p = *fixture_.platform;
  p.add_file("/games/SteamLibrary/steamapps/appmanifest_70.acf", 1);
  p.add_file("/games/SteamLibrary/steamapps/common/Game/data.pak", 2 * kGiB1);
  p.add_file("/games/SteamLibrary/steamapps/common/Small/data.pak", 500 * kMiB);
  // Outside home even 6 GiB earns no record unless it is a game folder, and Small shows that 500
  // MiB is too little for one.
  p.add_file("/games/Other/big.bin", 6 * kGiB1);
  p.add_file("/home/me/Steam/steamapps/appmanifest_80.acf", 1);
  p.add_file("/home/me/Steam/steamapps/common/Home Game/data.pak", 2 * kGiB1);
  const std::vector<ItemRecord> records = collect("/");
  // Both folders hold 2 GiB, so this unsorted comparison also fixes the order of a tie.
  EXPECT_EQ(paths_of(records), (std::vector<std::string>{
                                   "/games/SteamLibrary/steamapps/common/Game",
                                   "/home/me/Steam/steamapps/common/Home Game",
                               }));
  for (const ItemRecord& r : records) {
    SCOPED_TRACE(r.item.path);
    EXPECT_EQ(r.rank.managed_by, "Steam");
    EXPECT_EQ(r.review.managed_by, "Steam");
  }
  // Five names are written whole.
  EXPECT_EQ(records[0].rank.location, "/games/SteamLibrary/steamapps/common/Game");
}

TEST_F(ItemRecordsTest, HomeThatMatchesNothingLeavesOnlyGameFolders) {
  // Must come before collect, which takes the scope. With nothing under home the size rules find
  // nothing, while the game folder does not depend on home.
  fixture_.home = "/nowhere";
  auto& p = *fixture_.platform;
  p.add_file("/data/videos/huge.bin", 6 * kGiB1);
  p.add_file("/data/steamapps/appmanifest_1.acf", 1);
  p.add_file("/data/steamapps/common/G/g.pak", 2 * kGiB1);
  EXPECT_EQ(paths_of(collect("/data")), std::vector<std::string>{"/data/steamapps/common/G"});
}

TEST_F(ItemRecordsTest, ItemsWithARuleSurviveTheCapAndAllAreNumberedBySize) {
  auto& p = *fixture_.platform;
  // 87 downloads of 150 MiB and a few bytes, in three folders of under 5 GiB.
  for (int k = 0; k < 87; ++k) {
    // k / 29 picks folder a, b or c and k % 29 the file, so k = 86 is c/f28. The k extra bytes
    // give each file its own size and so a definite order. 29 files of 150 MiB make 4350 MiB,
    // below the 5120 MiB of 5 GiB.
    const std::string folder(1, static_cast<char>('a' + k / 29));
    p.add_file("/home/me/Downloads/" + folder + "/f" + std::to_string(k % 29) + ".bin",
               150 * kMiB + k);
  }
  // Smaller than each download, so a cut by size alone would drop it first. It stays because a
  // rule chose it, and still comes last in the numbering.
  p.add_file("/home/me/.npm/_cacache/index.bin", 120 * kMiB);
  const std::vector<ItemRecord> records = collect("/home/me");
  ASSERT_EQ(records.size(), kMaxItemRecords);
  EXPECT_EQ(records.back().item.path, "/home/me/.npm/_cacache");
  EXPECT_EQ(records.back().item.input.i, kMaxItemRecords - 1);
  // The largest downloads came first; the smallest ones fell out.
  EXPECT_EQ(records.front().item.path, "/home/me/Downloads/c/f28.bin");
  // Sizes fall by one byte per place, so index 78 holds k = 86 - 78 = 8, which is a/f8.
  EXPECT_EQ(records[78].item.path, "/home/me/Downloads/a/f8.bin");
}

TEST_F(ItemRecordsTest, VersionControlExclusionsAndSafetyRules) {
  auto& p = *fixture_.platform;
  p.add_folder("/home/me/repo/.git");
  p.add_file("/home/me/repo/assets/big.bin", 2 * kGiB1);
  p.add_file("/home/me/hidden/big.bin", 2 * kGiB1);
  p.add_file("/home/me/Thing.app/big.bin", 2 * kGiB1);
  // The three big files are equal in size, so size cannot explain which one is left. The exclusion
  // names the folder and covers the file below it.
  ASSERT_TRUE(save_ai_exclusions(fixture_.ai->excluded_paths, "/home/me/hidden", true));
  const std::vector<ItemRecord> records = collect("/home/me");
  ASSERT_EQ(paths_of(records), std::vector<std::string>{"/home/me/repo/assets/big.bin"});
  // The .git folder lies in repo, above the file's own folder assets, so the flag comes from an
  // ancestor.
  EXPECT_TRUE(records[0].rank.vcs);
  EXPECT_TRUE(records[0].review.vcs);
}

TEST_F(ItemRecordsTest, ChildrenListsAndOpenedBuckets) {
  auto& p = *fixture_.platform;
  const std::string long_name(100, 'n');
  // Each of the three folders holds 2 GiB, too little for a folder record, so d with 6 GiB and
  // 1000 bytes gets it.
  p.add_file("/home/me/p/d/one/x.bin", 2 * kGiB1);
  p.add_file("/home/me/p/d/tab\there/x.bin", 2 * kGiB1);
  p.add_file("/home/me/p/d/" + long_name + "/x.bin", 2 * kGiB1);
  p.add_file("/home/me/p/d/loose.txt", 1000);
  // Exactly 31 days ago, the first second of the second bucket. The file below is opened after
  // now, which gives no bucket.
  p.opened["/home/me/p/d"] = kNow - 2'678'400;
  p.opened["/home/me/p/d/one/x.bin"] = kNow + 1;
  const std::vector<ItemRecord> records = collect("/home/me");
  const ItemRecord* d = find(records, "/home/me/p/d");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->review.largest_children.size(), 3u);
  std::vector<std::string> names;
  for (const LargestChild& c : d->review.largest_children) names.push_back(c.name);
  std::ranges::sort(names);
  // Names are cleaned before they are told: 100 letters are cut to 80 and the tab is gone. They
  // are sorted because the three sizes tie.
  EXPECT_EQ(names, (std::vector<std::string>{std::string(80, 'n'), "one", "tabhere"}));
  // loose.txt is not listed by name and appears just as its 1000 bytes and a count of one.
  EXPECT_EQ(d->review.other_bytes, 1000u);
  EXPECT_EQ(d->review.other_file_count, 1u);
  EXPECT_EQ(d->rank.opened, "1_6_months");
  EXPECT_EQ(find(records, "/home/me/p/d/one/x.bin")->rank.opened, std::nullopt);
}

TEST(OpenedBucket, AgesInSeconds) {
  struct Case {
    std::optional<fs::UnixSeconds> opened;
    std::optional<std::string> bucket;
  };
  // The bounds are 31, 183 and 366 days in seconds, and a bound belongs to the older bucket:
  // 2'678'399 is still within_month, 2'678'400 is not. A time before 1970 is negative and counts
  // as very old.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {kNow + 1, std::nullopt},
      {kNow, "within_month"},
      {kNow - 2'678'399, "within_month"},
      {kNow - 2'678'400, "1_6_months"},
      {kNow - 15'811'200, "6_12_months"},
      {kNow - 31'622'399, "6_12_months"},
      {kNow - 31'622'400, "over_a_year"},
      {-5, "over_a_year"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened.value_or(-1));
    EXPECT_EQ(opened_bucket(c.opened, kNow), c.bucket);
  }
  // Zero is an ordinary time and no sign for "never opened": at now = 0 its age is 0.
  EXPECT_EQ(opened_bucket(0, 0), "within_month");
  EXPECT_EQ(opened_bucket(1, 0), std::nullopt);
}

TEST(RecordForms, TextInDeclaredOrderValueSortedAbsentMembersLeftOut) {
  ReviewMetadataItem review;
  review.i = 2;
  review.location = "~/a";
  review.size = 10;
  review.kind = "folder";
  review.largest_children = {{"x", 4, "file"}};
  review.other_bytes = 6;
  review.other_file_count = 1;
  const MetadataItem& rank = review;

  std::string text;
  write_metadata_item(text, rank);
  // An absent known_type is written as null, as are the unknown drive flags, while absent
  // managed_by and opened are left out altogether.
  EXPECT_EQ(text,
            R"({"environment":{"platform":"linux","drive":{"kind":"unknown","network":null,)"
            R"("removable":null}},"i":2,"location":"~/a","size":10,"kind":"folder","vcs":false,)"
            R"("known_type":null})");
  std::string review_text;
  write_review_metadata_item(review_text, review);
  // The review text is the rank text without its closing brace, followed by three more members, so
  // both must keep the same order and spelling.
  EXPECT_EQ(review_text, text.substr(0, text.size() - 1) +
                             R"(,"largest_children":[{"name":"x","size":4,"kind":"file"}],)"
                             R"("other_bytes":6,"other_file_count":1})");

  review.managed_by = "Steam";
  review.opened = "over_a_year";
  review.known_type = "npm";
  review.environment.drive = {api::DriveKind::Ssd, false, true};
  // Given a review record, this function still writes just the shared members. The keys come out
  // sorted because nlohmann::json keeps objects in a sorted map.
  EXPECT_EQ(metadata_item_to_value(review).dump(),
            R"({"environment":{"drive":{"kind":"ssd","network":false,"removable":true},)"
            R"("platform":"linux"},"i":2,"kind":"folder","known_type":"npm","location":"~/a",)"
            R"("managed_by":"Steam","opened":"over_a_year","size":10,"vcs":false})");
  EXPECT_EQ(review_metadata_item_to_value(review).dump(),
            R"({"environment":{"drive":{"kind":"ssd","network":false,"removable":true},)"
            R"("platform":"linux"},"i":2,"kind":"folder","known_type":"npm",)"
            R"("largest_children":[{"kind":"file","name":"x","size":4}],"location":"~/a",)"
            R"("managed_by":"Steam","opened":"over_a_year","other_bytes":6,)"
            R"("other_file_count":1,"size":10,"vcs":false})");
}

}  // namespace
}  // namespace tessarine::ai
