/*
 * Runs review_flow end to end against a fake backend that records what it receives. A review first
 * sends the list to be ranked, then sends the ranked records for review, and keeps the finished
 * reply as a memo in the shared AiState. The tests tell a memo hit from a new run by counting
 * requests, two for an ordinary run. Held replies let a test act while a review is in flight, to
 * check the busy state and exclusions made midway.
 */
#include "ai/review/review_flow.h"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/answer_cache.h"
#include "ai/fake_backend.h"
#include "ai/review/review_support.h"

namespace tessarine::ai {
namespace {

using testing::paths_of;
using testing::record;

// A fixed clock keeps the results independent of when the tests run.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::uint64_t kGiB = 1'073'741'824;

// Consent, the review flag and the missing path are what review_flow demands; the refusal cases
// each break one or more of these.
Request review_request(std::string lang = "en") {
  return Request{.path = std::nullopt, .lang = std::move(lang), .consent = true, .review_ai = true};
}

std::string answers_json(const std::vector<std::uint64_t>& ids) {
  nlohmann::json answers = nlohmann::json::array();
  for (const std::uint64_t i : ids) {
    // The braces form a JSON object from name and value pairs. The remove_in member is left out,
    // and the reviews below still succeed without it.
    answers.push_back({{"i", i}, {"what", "Item " + std::to_string(i)}, {"category", "cache"}});
  }
  return nlohmann::json{{"answers", answers}}.dump();
}

// The backend ranks every item it is sent and answers for each reviewed one.
fake::Reply rank_all_review_all(const fake::Received& received) {
  const nlohmann::json body = nlohmann::json::parse(received.body);
  std::vector<std::uint64_t> ids;
  for (const nlohmann::json& item : body.at("metadata")) ids.push_back(item.at("i"));
  // Ranking is answered with the ids in the order they were sent, so no record is lost between the
  // two requests.
  if (received.path == "/v1/rank") return fake::ok(nlohmann::json{{"ids", ids}}.dump());
  return fake::ok(answers_json(ids));
}

// The `i` of every item of a request's metadata.
std::vector<std::uint64_t> sent_ids(const fake::Received& received) {
  const nlohmann::json body = nlohmann::json::parse(received.body);
  std::vector<std::uint64_t> ids;
  for (const nlohmann::json& item : body.at("metadata")) ids.push_back(item.at("i"));
  return ids;
}

std::string lang_of(const fake::Received& received) {
  return nlohmann::json::parse(received.body).at("lang");
}

class ReviewFlowTest : public ::testing::Test {
 protected:
  // This is the default reply; a test that needs another one replaces it before its review.
  ReviewFlowTest() { backend.answer(rank_all_review_all); }

  // Each call shares the fixture's state and exclusions, so a later review in a test sees the memo
  // and exclusions left by an earlier one.
  AiResult<InsightsReply> review(std::vector<ItemRecord> list, Request request = review_request()) {
    return review_flow(state, std::move(list), request, exclusions);
  }

  static std::vector<ItemRecord> records() {
    // Sizes fall with the ids, so the order by size expected below is also a, b, c.
    return {record(0, "/home/me/a", 300), record(1, "/home/me/b", 200),
            record(2, "/home/me/c", 100)};
  }

  // The backend has to be declared before the state, whose initialiser asks it for its endpoint;
  // members are built in this order and destroyed in reverse.
  fake::FakeBackend backend;
  AiState state{backend.endpoint(), [] { return kNow; }};
  AiExclusions exclusions;
};

TEST_F(ReviewFlowTest, RefusesBadRequestsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    Request request;
    std::string_view code;
  };
  const Case cases[] = {
      {"no consent", {std::nullopt, "en", false, true}, kAiInvalidRequest},
      {"no review asked", {std::nullopt, "en", true, false}, kAiInvalidRequest},
      {"a path", {"/home/me/a", "en", true, true}, kAiInvalidRequest},
      {"a path without consent", {"/home/me/a", "en", false, true}, kAiInvalidRequest},
      {"language in another case", review_request("pt-br"), kAiInvalidLanguage},
      {"language without its script", review_request("zh"), kAiInvalidLanguage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(review(records(), c.request), std::unexpected(c.code));
  }
  // The request is valid here, so the refusal comes from the endpoint without a URL.
  AiState offline(BackendEndpoint{}, [] { return kNow; });
  EXPECT_EQ(review_flow(offline, records(), review_request(), exclusions),
            std::unexpected(kAiUnavailable));
  // The fixture's backend could have answered, so a count of zero shows that the refusals came
  // before sending.
  EXPECT_EQ(backend.requests(), 0U);
}

TEST_F(ReviewFlowTest, RanksInEnglishReviewsInTheRequestsLanguageAndListsBySize) {
  auto reply = review(records(), review_request("de"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->available);
  EXPECT_EQ(paths_of(reply->items),
            (std::vector<std::string>{"/home/me/a", "/home/me/b", "/home/me/c"}));
  for (const InsightItem& item : reply->items) {
    EXPECT_EQ(item.source, AnswerSource::Ai);
    ASSERT_TRUE(item.answer);
    // An answer must land on the record whose id it names.
    EXPECT_EQ(item.answer->i, item.input.i);
  }
  const auto received = backend.received();
  // Stops the test before the indexing below if a request is missing.
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0].path, "/v1/rank");
  EXPECT_EQ(lang_of(received[0]), "en");
  EXPECT_EQ(received[1].path, "/v1/review");
  EXPECT_EQ(lang_of(received[1]), "de");
}

TEST_F(ReviewFlowTest, ASecondReviewOfTheSameListSendsNothing) {
  auto first = review(records());
  ASSERT_TRUE(first) << first.error();
  auto second = review(records());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  // Still the two requests of the first run, rank and review; the second reply came from the memo.
  EXPECT_EQ(backend.requests(), 2U);

  // Another language is another list.
  ASSERT_TRUE(review(records(), review_request("fr")));
  EXPECT_EQ(backend.requests(), 4U);
}

TEST_F(ReviewFlowTest, ClearingTheCacheEmptiesTheMemo) {
  ASSERT_TRUE(review(records()));
  // Clearing the answer cache drops the review memo as well, so the same list costs two more
  // requests.
  ASSERT_TRUE(clear_answer_cache(state));
  ASSERT_TRUE(review(records()));
  EXPECT_EQ(backend.requests(), 4U);
}

TEST_F(ReviewFlowTest, WhileAReviewRunsAnotherIsBusyTheMemoStillAnswersAndClearingIsBusy) {
  auto memoised = review(records());
  ASSERT_TRUE(memoised);

  // From here replies are held back, which keeps the next review in flight for as long as the
  // checks need.
  backend.hold();
  // Without its last record the list has another key, so the memo cannot answer it and it has to
  // reach the backend.
  std::vector<ItemRecord> other = records();
  other.pop_back();
  // The launch policy matters: a deferred task would start only at get, and the wait for its
  // request would not end.
  auto running = std::async(std::launch::async, [&] { return review(other); });
  backend.wait_requests(3);  // the running review's rank request has arrived

  // Italian has no memo, so this review would need the backend and is turned away while the other
  // one runs.
  EXPECT_EQ(review(records(), review_request("it")), std::unexpected(kAiBusy));
  EXPECT_EQ(clear_answer_cache(state), std::unexpected(kAiBusy));
  // The memo is looked up before the busy check, so a known list is still answered.
  EXPECT_EQ(review(records()), *memoised);

  // The release has to come before get, which otherwise waits for a review whose reply is held
  // back.
  backend.release();
  auto done = running.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->items.size(), 2U);
  // Two requests for the memoised review and two for the one that was held; the busy calls sent
  // nothing.
  EXPECT_EQ(backend.requests(), 4U);
  EXPECT_TRUE(clear_answer_cache(state));
}

TEST_F(ReviewFlowTest, ExcludedPathsAreNeitherSentNorKeyed) {
  ASSERT_TRUE(review(records()));
  ASSERT_TRUE(save_ai_exclusions(exclusions, "/home/me/b", true));
  auto reply = review(records());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(paths_of(reply->items), (std::vector<std::string>{"/home/me/a", "/home/me/c"}));
  const auto received = backend.received();
  ASSERT_EQ(received.size(), 4U);  // a list without b is another key
  // Ids are not renumbered when a record is taken out, so the backend sees 0 and 2.
  EXPECT_EQ(sent_ids(received[2]), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(sent_ids(received[3]), (std::vector<std::uint64_t>{0, 2}));
}

TEST_F(ReviewFlowTest, APathExcludedDuringTheRankingIsNotReviewedAndTheResultNotMemoised) {
  backend.hold();
  auto running = std::async(std::launch::async, [&] { return review(records()); });
  // Once the ranking request has arrived its list is fixed, so the exclusion saved next can only
  // affect the steps after it.
  backend.wait_requests(1);
  ASSERT_TRUE(save_ai_exclusions(exclusions, "/home/me/a", true));
  backend.release();
  auto reply = running.get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(paths_of(reply->items), (std::vector<std::string>{"/home/me/b", "/home/me/c"}));
  const auto received = backend.received();
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(sent_ids(received[0]), (std::vector<std::uint64_t>{0, 1, 2}));
  // Exclusions are read again between the two requests: the backend ranked 0, 1 and 2, but record
  // 0 is gone from the review.
  EXPECT_EQ(sent_ids(received[1]), (std::vector<std::uint64_t>{1, 2}));

  // Not memoised: the same records (now keyed without a) go out again.
  ASSERT_TRUE(save_ai_exclusions(exclusions, "/home/me/a", false));
  ASSERT_TRUE(review(records()));
  // With a back, the list equals the one first sent; a memo of the shortened result would have
  // left the count at 2.
  EXPECT_EQ(backend.requests(), 4U);
}

TEST_F(ReviewFlowTest, NoRecordsSendOnlyAnEmptyReview) {
  auto reply = review({});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (InsightsReply{.items = {}, .available = true}));
  const auto received = backend.received();
  // Ranking is skipped for an empty list, but the review request still goes out, with empty
  // metadata.
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].path, "/v1/review");
  EXPECT_TRUE(sent_ids(received[0]).empty());
}

TEST_F(ReviewFlowTest, KnownLargeItemsTheBackendDidNotPickAreAddedLocally) {
  // Only record 1 is picked, so a and c are missing from the reply, while the simulator returns
  // through its known type and its size of 2 GiB.
  backend.answer([](const fake::Received& received) {
    if (received.path == "/v1/rank") return fake::ok(R"({"ids":[1]})");
    return fake::ok(answers_json({1}));
  });
  std::vector<ItemRecord> list = records();
  list.push_back(record(3, "/home/me/Library/Developer/CoreSimulator", 2 * kGiB, "simulator"));
  auto reply = review(list);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->items.size(), 2U);
  EXPECT_EQ(reply->items[0].path, "/home/me/Library/Developer/CoreSimulator");
  EXPECT_EQ(reply->items[0].source, AnswerSource::Local);
  EXPECT_EQ(reply->items[1].path, "/home/me/b");
  EXPECT_EQ(reply->items[1].source, AnswerSource::Ai);
}

TEST_F(ReviewFlowTest, BadAnswersAndBackendFailuresChangeNothing) {
  // The repeated id already fails the ranking check, so the flow ends before a review is sent.
  backend.answer([](const fake::Received& received) {
    if (received.path == "/v1/rank") return fake::ok(R"({"ids":[0,0]})");
    return fake::ok(answers_json({}));
  });
  EXPECT_EQ(review(records()), std::unexpected(kAiInvalidResponse));
  backend.answer(fake::Reply(429, R"({"error":"ai_rate_limited"})"));
  EXPECT_EQ(review(records()), std::unexpected(kAiRateLimited));
  {
    // The block gives the lock back before the next review, which goes through the same memo.
    std::lock_guard lock(state.review_memo_mutex);
    // Neither failure above may leave a memo, or a later review could be answered from it.
    EXPECT_FALSE(state.review_memo);
  }
  // Every lock and the request slot were given back.
  backend.answer(rank_all_review_all);
  // A success right after two failures shows that they left nothing held; the slot count and the
  // clearing check the same after a success.
  EXPECT_TRUE(review(records()));
  EXPECT_EQ(state.limiter.in_flight(), 0U);
  EXPECT_TRUE(clear_answer_cache(state));
}

}  // namespace
}  // namespace tessarine::ai
