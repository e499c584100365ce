/*
 * Tests the steps of a review that need no backend: checking the ranked ids, turning review
 * answers into items, adding known large items and computing the key of a list. The first two
 * treat the backend's reply as input to be verified, and one fault rejects it as a whole. The
 * later steps work on items that passed, where overlap is resolved and the result is ordered by
 * size.
 */
#include "ai/review/checks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/review/review_support.h"

namespace tessarine::ai {
namespace {

// The smallest size at which a known kind is added; the tests use it exactly and one byte below
// it.
constexpr std::uint64_t kGiB = 1'073'741'824;

using testing::paths_of;
using testing::record;

// Records 0 to n-1 at /r/<i>, of size 1000 - i.
std::vector<ItemRecord> records(std::size_t n) {
  std::vector<ItemRecord> out;
  // Ids equal positions and sizes fall as ids rise, so the lowest id is the largest item. The
  // subtraction is unsigned and would wrap for an i above 1000.
  for (std::size_t i = 0; i < n; ++i) out.push_back(record(i, "/r/" + std::to_string(i), 1000 - i));
  return out;
}

// The category comes before the text here, unlike in ReviewAnswer, because the tests vary it more
// often; the body puts the two back in the record's order.
ReviewAnswer answer(std::uint64_t i, std::string category = "cache", std::string what = "Cache",
                    std::string remove_in = "") {
  return ReviewAnswer{i, std::move(what), std::move(category), std::move(remove_in)};
}

TEST(CheckRankedIds, BoundsRepeatsAndUnknownIds) {
  const std::vector<ItemRecord> all = records(30);
  std::vector<std::uint64_t> ids;
  // With 30 records these 25 ids are known and distinct, so only their number is at fault; taking
  // one away reaches the limit of 24.
  for (std::uint64_t i = 0; i < 25; ++i) ids.push_back(i);
  EXPECT_EQ(check_ranked_ids(all, ids).error(), kAiInvalidResponse);
  ids.pop_back();
  EXPECT_EQ(check_ranked_ids(all, ids)->size(), 24u);
  EXPECT_EQ(check_ranked_ids(all, std::vector<std::uint64_t>{3, 3}).error(), kAiInvalidResponse);
  // Ids run from 0 to 29, so 30 is the first unknown one.
  EXPECT_EQ(check_ranked_ids(all, std::vector<std::uint64_t>{30}).error(), kAiInvalidResponse);
  EXPECT_TRUE(check_ranked_ids(all, std::vector<std::uint64_t>{})->empty());
}

TEST(CheckRankedIds, NamedRecordsInIdOrderWithoutVersionControlledOnes) {
  std::vector<ItemRecord> all = records(6);
  // The last argument marks the record as version controlled. Naming it is no error: it is just
  // left out of the result.
  all[4] = record(4, "/r/4", 10, std::nullopt, true);
  const auto ranked = check_ranked_ids(all, std::vector<std::uint64_t>{5, 2, 4});
  ASSERT_TRUE(ranked);
  ASSERT_EQ(ranked->size(), 2u);
  // The result follows the order of the ids passed in, 5 before 2, and is not sorted by id or
  // size.
  EXPECT_EQ((*ranked)[0], all[5]);
  EXPECT_EQ((*ranked)[1], all[2]);
}

TEST(FilterReviewAnswers, OneBadAnswerRejectsTheReview) {
  struct Case {
    std::string_view name;
    std::vector<ReviewAnswer> answers;
  };
  // With two records, a third answer has to repeat an id or name an unknown one, so the first case
  // cannot have its count as the only fault.
  const std::vector<Case> cases = {
      {"more answers than records", {answer(0), answer(1), answer(0)}},
      {"repeated i", {answer(1), answer(1)}},
      {"unknown i", {answer(7)}},
      {"blank what", {answer(0, "cache", " \t ")}},
      {"line break in remove_in", {answer(0, "cache", "Cache", "In the\napp")}},
      {"unknown category", {answer(0, "junk")}},
      // A skipped answer is still tested.
      {"bad answer of a skipped category", {answer(0, "system", "")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter_review_answers(records(2), c.answers).error(), kAiInvalidResponse);
  }
  // No answers at all is a valid review that suggests nothing.
  EXPECT_TRUE(filter_review_answers(records(2), {})->empty());
}

TEST(FilterReviewAnswers, SkipsDropsAndAttachesAnswers) {
  std::vector<ItemRecord> ranked = {
      record(0, "/r/a", 100),   record(1, "/r/a/inner", 50),
      record(2, "/r/sys", 400), record(3, "/r/repo", 300, std::nullopt, true),
      record(4, "/r/b", 200),
  };
  // Answers are taken in the order given. Answer 1 is kept, so 0 is dropped because its folder
  // holds that file; 2 goes for its system category and 3 for being version controlled; 4 is kept.
  // The two left are then ordered by size, 200 before 50.
  const auto reviewed = filter_review_answers(
      ranked, {answer(1, "build", " Build output ", " In the IDE "), answer(0), answer(2, "system"),
               answer(3), answer(4, "download")});
  ASSERT_TRUE(reviewed);
  // The file inside the folder came first in the backend's order and stays.
  EXPECT_EQ(paths_of(*reviewed), (std::vector<std::string>{"/r/b", "/r/a/inner"}));
  // Blanks around the texts are kept as they came, though a text of blanks alone is refused.
  EXPECT_EQ((*reviewed)[1].answer, (Answer{1, " Build output ", "build", " In the IDE "}));
  EXPECT_EQ((*reviewed)[1].source, AnswerSource::Ai);
  EXPECT_EQ((*reviewed)[0].source, AnswerSource::Ai);
}

TEST(FilterReviewAnswers, TwentySuggestionsAtMostAndTheRestUntested) {
  const std::vector<ItemRecord> ranked = records(24);
  std::vector<ReviewAnswer> answers;
  // Ids 23 down to 4 make exactly 20 answers. The loop leaves i at 3, so the unsigned counter does
  // not wrap.
  for (std::uint64_t i = 23; i >= 4; --i) answers.push_back(answer(i));
  // An unknown category would reject the review if this answer were tested, so success shows that
  // reading stops once 20 are kept.
  answers.push_back(answer(3, "junk"));  // never looked at
  const auto reviewed = filter_review_answers(ranked, answers);
  ASSERT_TRUE(reviewed);
  ASSERT_EQ(reviewed->size(), 20u);
  EXPECT_EQ(reviewed->front().path, "/r/4");  // the largest of those kept
  EXPECT_EQ(reviewed->back().path, "/r/23");
}

TEST(AddKnownLargeItems, AddsLargeItemsOfManagedKindsOnce) {
  // The simulator is exactly at the limit and goes in; docker is one byte short. The inner disk
  // lies inside the emulator folder that is added, and npm and the record without a type are not
  // of a managed kind, whatever their size. The archives are already listed and must not appear
  // twice.
  const std::vector<ItemRecord> all = {
      record(0, "/r/sim", kGiB, "simulator"),
      record(1, "/r/docker", kGiB - 1, "dockerDisk"),
      record(2, "/r/archives", 3 * kGiB, "archives"),
      record(3, "/r/avd", 2 * kGiB, "androidEmulatorData"),
      record(4, "/r/avd/inner", 2 * kGiB, "dockerDisk"),
      record(5, "/r/npm", 5 * kGiB, "npm"),
      record(6, "/r/big", 4 * kGiB),
  };
  InsightItem answered = all[2].item;
  answered.answer = Answer{2, "Archives", "build", ""};
  answered.source = AnswerSource::Ai;
  const std::vector<InsightItem> completed = add_known_large_items({answered}, all);
  // Added items are merged by size with the answered one: 3, 2 and 1 GiB.
  EXPECT_EQ(paths_of(completed), (std::vector<std::string>{"/r/archives", "/r/avd", "/r/sim"}));
  EXPECT_EQ(completed[0], answered);
  // An added item is the record's own item unchanged, so it has no answer and keeps its local
  // source.
  EXPECT_EQ(completed[2], all[0].item);
  EXPECT_EQ(completed[2].source, AnswerSource::Local);
  EXPECT_FALSE(completed[2].answer);
}

TEST(ListKey, PinnedTextAndWhatChangesIt) {
  // SHA-256 of [12,1,"en","prov",[["/home/me/a",{"environment":{"platform":
  // "linux","drive":{"kind":"unknown","network":null,"removable":null}},"i":0,
  // "location":"~/x","size":10,"kind":"folder","vcs":false,"known_type":null,
  // "largest_children":[],"other_bytes":10,"other_file_count":0}]]] (no spaces).
  const std::vector<ItemRecord> one = {record(0, "/home/me/a", 10)};
  // The fixed digest guards the serialised form itself: new member order, spacing or number format
  // would change the key of an unchanged list.
  EXPECT_EQ(list_key(one, "en", "prov"),
            "8b95e2f7f7eea718ec9a46bbca32babd7ac59886b3caec8430fd2be509604994");

  const std::vector<ItemRecord> two = records(2);
  const std::vector<ItemRecord> swapped = {two[1], two[0]};
  const std::string key = list_key(two, "de", "prov");
  // Records built afresh give the same key, so it depends on content and not on the objects.
  EXPECT_EQ(key, list_key(records(2), "de", "prov"));
  EXPECT_NE(key, list_key(swapped, "de", "prov"));
  EXPECT_NE(key, list_key(two, "en", "prov"));
  EXPECT_NE(key, list_key(two, "de", "other"));
  std::vector<ItemRecord> changed = records(2);
  // The review metadata is part of the key, so a change inside a folder is noticed even when its
  // path and size stay the same.
  changed[1].review.other_file_count = 1;
  EXPECT_NE(key, list_key(changed, "de", "prov"));
}

}  // namespace
}  // namespace tessarine::ai
