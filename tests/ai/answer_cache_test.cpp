/*
 * Checks the store of AI answers, its file and the request limiter against a real temporary
 * folder. Most tests share a fixture whose AiState reads a settable clock; they put entries
 * straight into the state's map, run one operation, and compare the map, the file's exact bytes or
 * both. load_answer_cache also sets the path that later saves and clears write to, so a test that
 * expects a file must load first, even from an empty or absent folder.
 */
#include "ai/answer_cache.h"

#include <atomic>
#include <fstream>
#include <future>
#include <shared_mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace tessarine::ai {
namespace {

namespace stdfs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000;

// An AiState whose clock reads `*now`.
struct Fixture {
  // Declared before the state, so it outlives the clock callback that reads it through `this`. The
  // atomic member also keeps a Fixture from being copied or moved, which would leave the callback
  // pointing at the old object.
  std::atomic<std::int64_t> now{kNow};
  AiState state{BackendEndpoint{}, [this] { return now.load(); }};
  testing::TempTree tree;

  [[nodiscard]] stdfs::path file() const { return tree.root() / "ai-answers-v1.json"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before a load
  // reads it. Binary mode keeps the byte count exact on Windows too, which the size limit test
  // needs.
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  [[nodiscard]] std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

// Hashing gives distinct, repeatable keys whose order has nothing to do with n. A test that
// depends on key order has to compare the keys themselves.
std::string key(int n) { return sha256_hex(std::to_string(n)); }

Cached entry(std::uint64_t at, std::uint64_t i = 0) { return Cached{Answer{i, "w", "cache", ""}, at}; }

// The file form of entry(at) under the key k, so tests can write one and expect the other. The key
// is not escaped and must need no JSON escaping.
std::string entry_text(const std::string& k, std::uint64_t at) {
  return "\"" + k + R"(":{"answer":{"i":0,"what":"w","category":"cache","remove_in":""},"at":)" +
         std::to_string(at) + "}";
}

InsightItem item(std::uint64_t i, std::uint64_t size = 5) {
  InsightItem it;
  it.path = "/home/u/.cache/pip";
  it.input = Candidate{i, "~/.cache/pip", false, "folder", size, {"3 files"}};
  return it;
}

TEST(AnswerCache, Sha256Hex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AnswerCache, TheItemKeyHashesTheItemTheLanguageAndTheProviderButNotThePlace) {
  const std::string provider = "cloudflare:https://ai.example.net:openai-rado:low";
  // Pins the exact text that is hashed. Reordering a member or adding a space would change the
  // key, and answers already stored on disk would no longer be found.
  EXPECT_EQ(answer_key(item(0), "en", provider),
            sha256_hex(R"([12,"/home/u/.cache/pip",{"i":0,"sig":"~/.cache/pip","personal":false,)"
                       R"("kind":"folder","size":5,"children":["3 files"]},"en",)"
                       R"("cloudflare:https://ai.example.net:openai-rado:low"])"));
  // The place is hashed as 0 whatever it is, so an answer stored for an item is still found after
  // the item moves to another place in the list.
  EXPECT_EQ(answer_key(item(0), "en", provider), answer_key(item(5), "en", provider));
  EXPECT_NE(answer_key(item(0), "en", provider), answer_key(item(0), "de", provider));
  EXPECT_NE(answer_key(item(0), "en", provider), answer_key(item(0, 6), "en", provider));
  EXPECT_NE(answer_key(item(0), "en", provider), answer_key(item(0), "en", provider + "x"));
  auto moved = item(0);
  moved.path += "2";
  EXPECT_NE(answer_key(item(0), "en", provider), answer_key(moved, "en", provider));
}

TEST(AnswerCache, Freshness) {
  struct Case {
    std::string_view name;
    std::int64_t clock;
    std::uint64_t at;
    bool fresh;
  };
  // An entry is fresh for less than 30 days: 30 * 86,400 = 2,592,000 seconds, and exactly that age
  // is already stale. A clock of -5 counts as 0, so an entry at 1 lies in the future, and future
  // entries are fresh.
  const Case cases[] = {
      {"just stored", kNow, kNow, true},
      {"2,591,999 s old", kNow, kNow - 2'591'999, true},
      {"2,592,000 s old", kNow, kNow - 2'592'000, false},
      {"in the future", kNow, kNow + 1000, true},
      {"clock before 1970", -5, 0, true},
      {"clock before 1970, old entry", -5, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_fresh(entry(c.at), c.clock), c.fresh);
  }
  Fixture f;
  f.now = -100;
  EXPECT_EQ(now_seconds(f.state), 0u);
  f.now = kNow;
  EXPECT_EQ(now_seconds(f.state), static_cast<std::uint64_t>(kNow));
}

TEST(AnswerCache, LoadsAFileOfUpTo2000000BytesAndTheNextSaveReplacesALargerOne) {
  for (const std::uint64_t size : {kMaxAnswerFileBytes, kMaxAnswerFileBytes + 1}) {
    SCOPED_TRACE(size);
    Fixture f;
    const std::string body = "{" + entry_text(key(1), kNow) + "}";
    // Trailing blanks are valid JSON, so both files hold the same entry and differ by one byte of
    // length alone. The larger one loads nothing, yet the file path is still set.
    f.write(body + std::string(size - body.size(), ' '));
    load_answer_cache(f.state, f.tree.root());
    EXPECT_EQ(f.state.answers.size(), size == kMaxAnswerFileBytes ? 1u : 0u);
    EXPECT_EQ(f.state.answer_file, f.file());

    // The save rewrites the whole file from the map. After the refused load that drops key(1), and
    // in both cases the padding goes.
    f.state.answers[key(2)] = entry(7);
    save_answer_cache(f.state);
    EXPECT_EQ(f.read(), answer_file_text(f.state.answers));
  }
}

TEST(AnswerCache, LoadsTheFirst256KeysWhateverTheirAge) {
  Fixture f;
  std::string text = "{";
  for (int n = 0; n < 300; ++n) {
    if (n > 0) text += ",";
    text += entry_text(key(n), static_cast<std::uint64_t>(n));  // some stale, some fresh
  }
  f.write(text + "}");
  load_answer_cache(f.state, f.tree.root());
  ASSERT_EQ(f.state.answers.size(), 256u);
  // The first 256 are meant in key order, not in the order of the file, which was written by n.
  // Walking a map of all 300 from its start gives the expected keys and entries.
  AnswerMap all;
  for (int n = 0; n < 300; ++n) all[key(n)] = entry(static_cast<std::uint64_t>(n));
  auto expected = all.begin();
  for (const auto& [k, e] : f.state.answers) {
    EXPECT_EQ(k, expected->first);
    EXPECT_EQ(e, expected->second);
    ++expected;
  }
}

TEST(AnswerCache, AnInvalidFileLoadsNothing) {
  const std::string answer = R"({"i":0,"what":"w","category":"cache"})";
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t loaded;
  };
  // An entry may lack remove_in and may carry unknown members beside the answer, but the answer
  // itself may not. One bad entry rejects the whole file: in "entry without at" the valid "a" is
  // not loaded either.
  const Case cases[] = {
      {"valid", R"({"k":{"answer":)" + answer + R"(,"at":1}})", 1},
      {"entry with a further member", R"({"k":{"answer":)" + answer + R"(,"at":1,"note":[1]}})", 1},
      {"entry without at", R"({"a":{"answer":)" + answer + R"(,"at":1},"k":{"answer":)" + answer + "}}",
       0},
      {"answer with a fifth member",
       R"({"k":{"answer":{"i":0,"what":"w","category":"cache","remove_in":"","x":1},"at":1}})", 0},
      // 40 KB nested 20,000 deep in the answer, with "at" after it: once a
      // stack overflow at every start-up.
      {"deep answer",
       R"({"k":{"answer":)" + std::string(20'000, '[') + std::string(20'000, ']') + R"(,"at":1}})",
       0},
      {"not json", "{", 0},
      {"byte-order mark", "\xEF\xBB\xBF{}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.write(c.text);
    load_answer_cache(f.state, f.tree.root());
    EXPECT_EQ(f.state.answers.size(), c.loaded);
    EXPECT_EQ(f.read(), c.text);  // the file is not touched
  }
}

TEST(AnswerCache, SavesCompactlyInKeyOrderAndStaleEntriesToo) {
  Fixture f;
  // Nothing exists at this path, so the load finds no entries and just sets where the save will
  // write.
  load_answer_cache(f.state, f.tree.root() / "gone" / "again");
  // Inserted before "a" and stored at second 1, long stale: the file must still list "a" first and
  // keep this entry. The quotes in the text check the escaping.
  f.state.answers["b"] = Cached{Answer{3, "w \"q\"", "build", "Settings"}, 1};
  f.state.answers["a"] = entry(kNow);
  save_answer_cache(f.state);
  // The folder did not exist; the save makes it.
  std::ifstream in(f.tree.root() / "gone" / "again" / "ai-answers-v1.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            R"({"a":{"answer":{"i":0,"what":"w","category":"cache","remove_in":""},"at":1800000000},)"
            R"("b":{"answer":{"i":3,"what":"w \"q\"","category":"build","remove_in":"Settings"},"at":1}})");
  auto reread = parse_answer_cache(text.str());
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, f.state.answers);
}

TEST(AnswerCache, TrimRemovesTheOldestAndTheLowestKeyAmongEquals) {
  Fixture f;
  // These take `at` from 1000 to 1255. With the two entries at 5 the map holds 258, two above the
  // limit of 256, so the trim removes exactly that pair.
  for (int n = 0; n < 256; ++n) f.state.answers[key(n)] = entry(1000 + static_cast<std::uint64_t>(n));
  // Two entries share the smallest `at`; the one with the lower key goes first.
  const std::string low = std::min(key(1000), key(1001));
  const std::string high = std::max(key(1000), key(1001));
  f.state.answers[key(1000)] = entry(5);
  f.state.answers[key(1001)] = entry(5);
  ASSERT_EQ(f.state.answers.size(), 258u);
  trim_answer_cache(f.state);
  EXPECT_EQ(f.state.answers.size(), 256u);
  EXPECT_EQ(f.state.answers.count(low), 0u);
  EXPECT_EQ(f.state.answers.count(high), 0u);
  // Now 257 entries, so one must go. The new one is the youngest and stays.
  f.state.answers[key(2000)] = entry(5000);
  trim_answer_cache(f.state);
  EXPECT_EQ(f.state.answers.size(), 256u);
  EXPECT_EQ(f.state.answers.count(key(2000)), 1u);
  EXPECT_EQ(f.state.answers.count(key(0)), 0u);  // at 1000, now the oldest
}

TEST(AnswerCache, ClearingIsRefusedWhileAFlowHoldsTheLockAndThenWritesAnEmptyFile) {
  Fixture f;
  load_answer_cache(f.state, f.tree.root());
  f.state.answers[key(1)] = entry(kNow);
  f.state.review_memo = ReviewMemo{"list", {}};
  save_answer_cache(f.state);
  const std::string before = f.read();
  {
    // The lock is held by this same thread, so a clear that waited for it would hang the test. It
    // has to return kAiBusy at once and leave the map, the memo and the file as they were.
    std::shared_lock flow(f.state.clear_lock);
    EXPECT_EQ(clear_answer_cache(f.state).error(), kAiBusy);
    EXPECT_EQ(f.state.answers.size(), 1u);
    EXPECT_TRUE(f.state.review_memo);
    EXPECT_EQ(f.read(), before);
  }
  EXPECT_TRUE(clear_answer_cache(f.state));
  EXPECT_TRUE(f.state.answers.empty());
  EXPECT_FALSE(f.state.review_memo);
  // The file is rewritten as an empty object rather than deleted.
  EXPECT_EQ(f.read(), "{}");
}

TEST(AnswerCache, ClearingWithoutALocalFolderEmptiesTheMapAndWritesNothing) {
  // No load here, so the state has no file path and the clear has nowhere to write.
  Fixture f;
  f.state.answers[key(1)] = entry(kNow);
  EXPECT_TRUE(clear_answer_cache(f.state));
  EXPECT_TRUE(f.state.answers.empty());
  EXPECT_TRUE(stdfs::is_empty(f.tree.root()));
}

TEST(RequestLimiter, AFourthRequestWaitsForOneOfTheFirstThree) {
  RequestLimiter limiter;
  for (int k = 0; k < 3; ++k) limiter.acquire();
  auto fourth = std::async(std::launch::async, [&] { limiter.acquire(); });
  // Without this wait the checks below could run before the other thread has reached acquire(),
  // and would then pass without showing that it blocks.
  limiter.wait_until_waiting(1);
  EXPECT_EQ(limiter.in_flight(), 3u);
  EXPECT_EQ(fourth.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Hands one slot on: 3 - 1 + 1 leaves three in flight. The get() must come before the count is
  // read, since it is what shows that the fourth acquire has returned.
  limiter.release();
  fourth.get();
  EXPECT_EQ(limiter.in_flight(), 3u);
  EXPECT_EQ(limiter.waiting(), 0u);
  for (int k = 0; k < 3; ++k) limiter.release();
  EXPECT_EQ(limiter.in_flight(), 0u);
}

}  // namespace
}  // namespace tessarine::ai
