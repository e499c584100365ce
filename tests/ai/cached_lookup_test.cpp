/*
 * Checks the lookup that fills a list of items from stored answers without sending a request. Each
 * test puts answers into the AiState's map, mostly under the key made from item, language and
 * provider, and then reads the reply or its error code. Without consent an item that has no usable
 * answer comes back unanswered; with consent such an item can make the whole lookup fail.
 */
#include "ai/cached_lookup.h"

#include <shared_mutex>

#include <gtest/gtest.h>

#include "ai/answer_cache.h"
#include "ai/explain.h"

namespace tessarine::ai {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// The size depends on i and is part of the answer key, so an answer stored for item(7, ...) is
// found again just for an item built with the same number and path.
InsightItem item(std::uint64_t i, std::string path, bool can_enrich,
                 std::optional<std::string> rule = std::nullopt) {
  InsightItem it;
  it.path = std::move(path);
  it.input = Candidate{i, "<personal>/folder", true, "folder", 100 + i, {}};
  it.can_enrich = can_enrich;
  it.rule = std::move(rule);
  return it;
}

struct Fixture {
  BackendEndpoint endpoint;
  std::unique_ptr<AiState> state;

  // An endpoint without a base URL stands for a build with no backend.
  explicit Fixture(bool available = true) {
    if (available) endpoint.base_url = "https://ai.example.net";
    state = std::make_unique<AiState>(endpoint, [] { return kNow; });
  }
  // Builds the key from the same endpoint the state was given. Another provider or language would
  // give a key the lookup does not ask for.
  void store(const InsightItem& it, const std::string& lang, Answer answer,
             std::uint64_t at = kNow) {
    state->answers[answer_key(it, lang, provider_id(endpoint))] = Cached{std::move(answer), at};
  }
};

Request request(bool consent, std::optional<std::string> path = std::nullopt,
                std::string lang = "en") {
  return Request{std::move(path), std::move(lang), consent, false};
}

TEST(CachedLookup, FillsFreshValidAnswersFromTheCacheAndKeepsTheOrder) {
  Fixture f;
  const std::vector<InsightItem> items{
      item(0, "/a", true),                  // fresh, stored with another i
      item(1, "/b", true),                  // stale
      item(2, "/c", false),                 // not enrichable: never looked up
      item(3, "/d", true),                  // an answer that fails the check
      item(4, "/e", true),                  // nothing stored
  };
  // The stored answer carries 4 as its place; the reply must carry 0, the item's place in this
  // list.
  f.store(items[0], "en", Answer{4, "A", "cache", ""});
  // Exactly 30 days old, the first age that is stale.
  f.store(items[1], "en", Answer{1, "B", "cache", ""}, kNow - 2'592'000);
  f.store(items[2], "en", Answer{2, "C", "cache", ""});
  // Categories are matched by case, so "Cache" fails the check although "cache" passes.
  f.store(items[3], "en", Answer{3, "D", "Cache", ""});

  auto reply = lookup_cached_answers(*f.state, items, request(false));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->available);
  ASSERT_EQ(reply->items.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(reply->items[k].path, items[k].path);
  ASSERT_TRUE(reply->items[0].answer);
  EXPECT_EQ(reply->items[0].answer->i, 0u);
  EXPECT_EQ(reply->items[0].answer->what, "A");
  EXPECT_EQ(reply->items[0].source, AnswerSource::Cache);
  for (std::size_t k = 1; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(reply->items[k].answer);
    EXPECT_EQ(reply->items[k].source, AnswerSource::Local);
  }
  // Stale and invalid entries are passed over but stay in the map: a lookup does not clean up.
  EXPECT_EQ(f.state->answers.size(), 4u);  // nothing removed

  EXPECT_EQ(lookup_cached_answers(*f.state, items, request(false, std::nullopt, "EN")).error(),
            kAiInvalidLanguage);
}

TEST(CachedLookup, WithConsentAMissingItemFailsWithoutARequest) {
  struct Case {
    std::string_view name;
    bool available;
    std::optional<std::string> path;
    std::vector<InsightItem> items;
    bool clearing;
    std::string_view code;  // empty: answered
  };
  // A missing answer is excused when the item has a rule or cannot be enriched, but a rule counts
  // for nothing once a path is requested. For an item that is not excused, the code depends on the
  // state: no backend gives kAiUnavailable, a clear in progress kAiBusy, otherwise
  // kAiInvalidRequest.
  const Case cases[] = {
      {"unruled item without an answer", true, std::nullopt, {item(0, "/a", true)}, false,
       kAiInvalidRequest},
      {"the same, no backend", false, std::nullopt, {item(0, "/a", true)}, false, kAiUnavailable},
      {"the same, while clearing", true, std::nullopt, {item(0, "/a", true)}, true, kAiBusy},
      {"every enrichable item has a rule", true, std::nullopt,
       {item(0, "/a", true, "toolCache"), item(1, "/b", false)}, false, ""},
      {"a rule does not help under a path", true, "/a", {item(0, "/a", true, "toolCache")}, false,
       kAiInvalidRequest},
      {"the unruled item has its answer", true, std::nullopt, {item(7, "/cached", true)}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.available);
    f.store(item(7, "/cached", true), "en", Answer{0, "Z", "vm", ""});
    // Deferred, so the lock is taken in the clearing case alone. It is then held exclusively, as
    // during a clear, and the lookup has to report that instead of waiting for it.
    std::unique_lock<std::shared_mutex> clearing(f.state->clear_lock, std::defer_lock);
    if (c.clearing) clearing.lock();
    auto reply = lookup_cached_answers(*f.state, c.items, request(true, c.path));
    if (c.code.empty()) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->items.size(), c.items.size());
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.code);
    }
    EXPECT_EQ(f.state->limiter.in_flight(), 0u);
  }
}

TEST(CachedLookup, AnExplanationIsNotFoundUnderTheItemKey) {
  Fixture f;
  const InsightItem it = item(0, "/a", true);
  // The explanation's key is derived from the item's key and the facts sent with it. Its answer is
  // fresh and valid, so a lookup that mixed up the two kinds of key would return it here.
  const std::string key =
      explain_key(answer_key(it, "en", provider_id(f.endpoint)), R"({"size":100})");
  f.state->answers[key] = Cached{Answer{0, "X", "cache", ""}, kNow};
  auto reply = lookup_cached_answers(*f.state, {it}, request(false));
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->items[0].answer);
}

}  // namespace
}  // namespace tessarine::ai
