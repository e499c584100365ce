/*
 * Drives explain_flow from request to stored answer against a fake backend and a settable clock. A
 * request passes the request check, the language check and the cache lookup; only a miss goes to
 * the backend, and only an answer that passes its check is stored and saved. The tests also cover
 * the two limits on running at once: the lock shared with clearing, and the limiter on requests in
 * flight.
 */
#include "ai/explain.h"

#include <fstream>
#include <future>
#include <sstream>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "ai/answer_cache.h"
#include "ai/fake_backend.h"
#include "support/temp_tree.h"

namespace tessarine::ai {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;
// The "i" of 2 must match the number in item(); an answer for another number is refused.
const std::string kOneAnswer = R"({"answers":[{"i":2,"what":"A tool's cache","category":"cache"}]})";

// Give description() the same size, as Fixture::explain does, so that both describe one folder.
InsightItem item(std::uint64_t size = 5) {
  InsightItem it;
  it.path = "/home/u/.cache/pip";
  it.input = Candidate{2, "~/.cache/pip", false, "folder", size, {"3 files"}};
  it.rule = "toolCache";
  return it;
}

// Holds the same description twice: the text goes into the cache key, the value into the request
// body. Parsing one from the other keeps them in step.
ExplainDescription description(std::uint64_t size = 5) {
  ExplainDescription d;
  d.text = R"({"location":"~/.cache/pip","size":)" + std::to_string(size) + "}";
  d.value = nlohmann::json::parse(d.text);
  return d;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

Request request(std::string lang = "en") {
  return Request{"/home/u/.cache/pip", std::move(lang), true, false};
}

// Member order matters: state takes its endpoint from backend and its clock from now, so both must
// be built before it. The clock is atomic because some tests run flows on other threads.
struct Fixture {
  fake::FakeBackend backend;
  std::atomic<std::int64_t> now{kNow};
  AiState state{backend.endpoint(), [this] { return now.load(); }};
  testing::TempTree tree;

  Fixture() {
    backend.answer(fake::ok(kOneAnswer));
    // Ties the cache to the empty tree, where a stored answer is then saved as ai-answers-v1.json.
    load_answer_cache(state, tree.root());
  }
  AiResult<InsightsReply> explain(std::uint64_t size = 5, std::string lang = "en") {
    return explain_flow(state, item(size), description(size), request(std::move(lang)));
  }
};

TEST(Explain, AMissAsksTheBackendOnceAndTheNextExplainAnswersFromTheCache) {
  Fixture f;
  auto first = f.explain();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->items.size(), 1u);
  EXPECT_TRUE(first->available);
  EXPECT_EQ(first->items[0].source, AnswerSource::Ai);
  ASSERT_TRUE(first->items[0].answer);
  EXPECT_EQ(first->items[0].answer->what, "A tool's cache");
  const auto got = f.backend.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/explain");
  // The body is compared as text, so its keys must come in this sorted order without blanks.
  EXPECT_EQ(got[0].body, R"({"effort":"low","lang":"en","metadata":{"location":"~/.cache/pip","size":5},)"
                         R"("profile":"openai-rado","version":12})");

  auto second = f.explain();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->items[0].source, AnswerSource::Cache);
  // The request count below must stay at 1: the second answer equals the first but did not come
  // from the backend.
  EXPECT_EQ(second->items[0].answer, first->items[0].answer);
  EXPECT_EQ(f.backend.requests(), 1u);

  // Stored under the explain key only, and saved.
  const std::string key = explain_key(
      answer_key(item(), "en", provider_id(f.state.backend)), description().text);
  ASSERT_EQ(f.state.answers.size(), 1u);
  EXPECT_EQ(f.state.answers.begin()->first, key);
  EXPECT_EQ(f.state.answers.begin()->second.at, static_cast<std::uint64_t>(kNow));
  // Memory and file must agree after each stored answer, so the file is parsed and compared as a
  // whole.
  auto file = parse_answer_cache(read_text(f.tree.root() / "ai-answers-v1.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, f.state.answers);
}

TEST(Explain, AnotherLanguageOrDescriptionAsksAgainAndAStaleAnswerIsReplaced) {
  Fixture f;
  ASSERT_TRUE(f.explain());
  ASSERT_TRUE(f.explain(5, "de"));
  EXPECT_EQ(f.backend.requests(), 2u);
  // Size 6 changes the description text and so the key, although path and language are the same.
  ASSERT_TRUE(f.explain(6));
  EXPECT_EQ(f.backend.requests(), 3u);
  EXPECT_EQ(f.state.answers.size(), 3u);  // the old entries stay

  // At an age of exactly 2,592,000 the entry no longer counts as fresh. The new answer has the
  // same key and replaces it, so the count stays at 3 while the requests rise to 4.
  f.now = kNow + 2'592'000;
  auto again = f.explain();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->items[0].source, AnswerSource::Ai);
  EXPECT_EQ(f.backend.requests(), 4u);
  EXPECT_EQ(f.state.answers.size(), 3u);
}

TEST(Explain, TheRequestIsCheckedBeforeTheLanguageAndTheLanguageBeforeTheCache) {
  struct Case {
    std::string_view name;
    Request request;
    std::string_view code;  // empty: answered
  };
  // The first row breaks two rules and must report the request, which shows that this check comes
  // first. Language codes match exactly, so pt-BR passes and pt-br does not.
  const Case cases[] = {
      {"no consent, bad language", Request{"/p", "xx", false, false}, kAiInvalidRequest},
      {"no path", Request{std::nullopt, "en", true, false}, kAiInvalidRequest},
      {"review asked for", Request{"/p", "en", true, true}, kAiInvalidRequest},
      {"pt-BR", Request{"/p", "pt-BR", true, false}, ""},
      {"zh-Hans", Request{"/p", "zh-Hans", true, false}, ""},
      {"pt-br", Request{"/p", "pt-br", true, false}, kAiInvalidLanguage},
      {"zh-Hant", Request{"/p", "zh-Hant", true, false}, kAiInvalidLanguage},
      {"empty", Request{"/p", "", true, false}, kAiInvalidLanguage},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = explain_flow(f.state, item(), description(), c.request);
    if (c.code.empty()) {
      EXPECT_TRUE(reply) << reply.error();
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.code);
    }
  }
  // Just pt-BR and zh-Hans got through, each with its own key; refused requests never reach the
  // backend.
  EXPECT_EQ(f.backend.requests(), 2u);
}

TEST(Explain, AFreshAnswerIsGivenWithoutTheBackendButNothingElseIs) {
  // A base URL that fails the check: no backend, the same provider id.
  BackendEndpoint none;
  none.base_url = "http://ai.example.net";
  AiState offline(none, [] { return kNow; });
  // Stored at the clock's own time, so its age is 0 and it is fresh.
  offline.answers[explain_key(answer_key(item(), "en", provider_id(none)), description().text)] =
      Cached{Answer{2, "Stored", "cache", ""}, kNow};
  auto cached = explain_flow(offline, item(), description(), request());
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(cached->items[0].source, AnswerSource::Cache);
  EXPECT_FALSE(cached->available);
  // Size 6 has no stored answer, so the flow needs the backend and fails.
  EXPECT_EQ(explain_flow(offline, item(6), description(6), request()).error(), kAiUnavailable);

  // While a clearing holds the lock, only the cached answer comes.
  Fixture f;
  ASSERT_TRUE(f.explain());
  // Held exclusively, as by a clearing in progress. A flow that misses the cache gives up with
  // kAiBusy instead of waiting, and sends nothing.
  std::unique_lock clearing(f.state.clear_lock);
  EXPECT_TRUE(f.explain());
  EXPECT_EQ(f.explain(6).error(), kAiBusy);
  EXPECT_EQ(f.backend.requests(), 1u);
}

TEST(Explain, AnswersThatFailTheCheckOrABackendErrorStoreNothing) {
  struct Case {
    std::string_view name;
    fake::Reply reply;
    std::string_view code;
  };
  // The category is case-sensitive, so "Cache" is unknown, and exactly one answer is accepted,
  // numbered like the item.
  const Case cases[] = {
      {"two answers",
       fake::ok(R"({"answers":[{"i":2,"what":"a","category":"cache"},{"i":3,"what":"b","category":"cache"}]})"),
       kAiInvalidResponse},
      {"no answer", fake::ok(R"({"answers":[]})"), kAiInvalidResponse},
      {"another i", fake::ok(R"({"answers":[{"i":0,"what":"a","category":"cache"}]})"), kAiInvalidResponse},
      {"unknown category", fake::ok(R"({"answers":[{"i":2,"what":"a","category":"Cache"}]})"), kAiInvalidResponse},
      {"rate limited", fake::Reply(429, R"({"error":"ai_rate_limited"})"), kAiRateLimited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.backend.answer(c.reply);
    EXPECT_EQ(f.explain().error(), c.code);
    EXPECT_TRUE(f.state.answers.empty());
    EXPECT_FALSE(std::filesystem::exists(f.tree.root() / "ai-answers-v1.json"));
    // A failed flow must give its slot back, or a few errors would block all later requests.
    EXPECT_EQ(f.state.limiter.in_flight(), 0u);
  }
}

TEST(Explain, ClearingWhileAnExplanationWaitsForTheBackendIsBusy) {
  Fixture f;
  f.backend.hold();
  auto pending = std::async(std::launch::async, [&] { return f.explain(); });
  // Without this wait the clearing could run before the flow has started, and would then succeed.
  f.backend.wait_requests(1);
  EXPECT_EQ(clear_answer_cache(f.state).error(), kAiBusy);
  f.backend.release();
  // get() returns when the flow has ended and let go of the lock, so the clearing below can
  // succeed.
  ASSERT_TRUE(pending.get());
  EXPECT_EQ(f.state.answers.size(), 1u);
  EXPECT_TRUE(clear_answer_cache(f.state));
  EXPECT_TRUE(f.state.answers.empty());
  // Clearing leaves an empty object in the file; it does not delete the file.
  EXPECT_EQ(read_text(f.tree.root() / "ai-answers-v1.json"), "{}");
}

TEST(Explain, AtMostThreeRequestsAreInFlight) {
  Fixture f;
  f.backend.hold();
  std::vector<std::future<AiResult<InsightsReply>>> flows;
  // Four different sizes give four keys, so no flow can be answered from the cache.
  for (std::uint64_t size = 10; size < 14; ++size) {
    flows.push_back(std::async(std::launch::async, [&f, size] { return f.explain(size); }));
  }
  f.backend.wait_requests(3);
  // Waits until the fourth flow is queued at the limiter. Otherwise the count of 3 might only mean
  // that it had not arrived yet.
  f.state.limiter.wait_until_waiting(1);
  EXPECT_EQ(f.backend.requests(), 3u);
  EXPECT_EQ(f.state.limiter.in_flight(), 3u);
  f.backend.release();
  for (auto& flow : flows) EXPECT_TRUE(flow.get());
  EXPECT_EQ(f.backend.requests(), 4u);
  EXPECT_EQ(f.state.answers.size(), 4u);
  EXPECT_EQ(f.state.limiter.in_flight(), 0u);
}

TEST(Explain, AnExplainItemIsSentInItsValueFormAndKeyedByItsTextForm) {
  Fixture f;
  ExplainItem described;
  described.i = 2;
  described.location = "~/.cache/pip";
  described.size = 5;
  described.kind = "folder";
  described.known_type = "toolCache";
  described.children = {ExplainChild{"wheels", 3, "folder"}};
  auto reply = explain_flow(f.state, item(), described, request());
  ASSERT_TRUE(reply) << reply.error();

  const auto got = f.backend.received();
  ASSERT_EQ(got.size(), 1u);
  const auto body = nlohmann::json::parse(got[0].body);
  EXPECT_EQ(body.at("metadata"), explain_item_to_value(described));
  // The 11 characters of "metadata": are skipped, so the dumped value must start right there: the
  // description goes out unchanged and in the same key order.
  EXPECT_EQ(got[0].body.find(body.at("metadata").dump()), got[0].body.find(R"("metadata":)") + 11);

  std::string text;
  write_explain_item(text, described);
  const std::string key =
      explain_key(answer_key(item(), "en", provider_id(f.state.backend)), text);
  EXPECT_EQ(f.state.answers.count(key), 1u);
  // Fixes the exact text that is hashed: the description stands in the array as raw JSON, not as a
  // quoted string. Another form would give other keys, and answers already saved would not be
  // found.
  EXPECT_EQ(explain_key("k", "{}"), sha256_hex(R"([12,"explain","k",{}])"));
}

}  // namespace
}  // namespace tessarine::ai
