/*
 * Checks how JSON becomes answers, rankings and cache entries, and which input is turned away. The
 * decode functions take a value that parse() has already built, while parse_answer_cache gets raw
 * text, so only its tests can cover stray bytes, repeated names and nesting depth. Results hold
 * either a value or an error whose message is part of what is tested. Both groups accept a struct
 * written as an object or as an array of its members in order, and one bad part refuses the whole
 * input.
 */
#include "ai/provider/answers.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tessarine::ai {
namespace {

using framework::Json;

Json parse(std::string_view text) { return Json::parse(text); }

TEST(BackendAnswers, ExplainEnvelopes) {
  // Refused rows leave out the count, which is compared only when a row should decode.
  struct Case {
    std::string_view result;
    bool ok;
    std::size_t answers = 0;
  };
  // The array form of an envelope has exactly one element, the list itself. So "[[]]" is an
  // envelope with no answers, "[]" lacks its list and "[[],[]]" has one element too many. The
  // object form takes the one name "answers", in that case and with nothing beside it.
  const Case cases[] = {
      {R"({"answers":[]})", true, 0},
      {"[[]]", true, 0},
      {R"({"answers":[{"i":0,"what":"w","category":"cache"}]})", true, 1},
      {R"({"answers":[[0,"w","cache"],[1,"w","cache","x"]]})", true, 2},
      {"[]", false},
      {"[[],[]]", false},
      {"{}", false},
      {"null", false},
      {R"({"answers":{}})", false},
      {R"({"answers":[],"more":1})", false},
      {R"({"Answers":[]})", false},
      // One bad answer fails the whole envelope.
      {R"({"answers":[{"i":0,"what":"w","category":"c"},{"i":1,"what":"w"}]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    auto envelope = decode_explain_envelope(parse(c.result));
    // Stops the test on a mismatch, so the size below is never read from an envelope that holds an
    // error.
    ASSERT_EQ(envelope.has_value(), c.ok) << (envelope ? "" : envelope.error().message());
    if (c.ok) {
      EXPECT_EQ(envelope->answers.size(), c.answers);
    }
  }
}

TEST(BackendAnswers, AnswerMembers) {
  // The fourth member may be left out and is then an empty string, in the object form as well as
  // in an array of three.
  const Answer expected{0, "w", "cache", ""};
  EXPECT_EQ(decode_answer(parse(R"({"i":0,"what":"w","category":"cache"})")), expected);
  EXPECT_EQ(decode_answer(parse(R"({"category":"cache","what":"w","i":0})")), expected);
  EXPECT_EQ(decode_answer(parse(R"([0,"w","cache"])")), expected);
  EXPECT_EQ(decode_answer(parse(R"([7,"w\n\u00e9","c","r"])")),
            (Answer{7, "w\n\xC3\xA9", "c", "r"}));
  // This is 2^64 - 1, the largest index that fits. The refused list holds the next number up.
  EXPECT_EQ(decode_answer(parse(R"({"i":18446744073709551615,"what":"","category":""})"))->i,
            18446744073709551615u);
  // The index must be written as a plain unsigned integer: 1.0, 1e0 and -0 are refused although
  // their values are whole and not below zero. An array needs three or four elements. Unknown
  // members are errors here, unlike those of a cache entry.
  const std::string_view refused[] = {
      R"([0,"w"])",
      R"([0,"w","c","r","x"])",
      R"({"i":0,"what":"w","category":"c","remove_in":null})",
      R"({"i":1.0,"what":"w","category":"c"})",
      R"({"i":1e0,"what":"w","category":"c"})",
      R"({"i":-1,"what":"w","category":"c"})",
      R"({"i":-0,"what":"w","category":"c"})",
      R"({"i":"1","what":"w","category":"c"})",
      R"({"i":18446744073709551616,"what":"w","category":"c"})",
      R"({"i":0,"what":"w","category":"c","extra":1})",
      R"({"i":0,"What":"w","category":"c"})",
      R"({"i":0,"what":"w"})",
      R"({"i":0,"what":5,"category":"c"})",
      R"("text")",
      "null",
  };
  for (std::string_view text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_answer(parse(text)));
    EXPECT_FALSE(decode_review_answer(parse(text)));
  }
  // The message names the full count of four, although three elements are enough to decode.
  EXPECT_EQ(decode_answer(parse(R"([0,"w"])")).error().message(),
            "invalid length 2, expected struct Answer with 4 elements");
  // Both decoders refuse the same texts, but each names its own struct in the error.
  EXPECT_EQ(decode_review_answer(parse("null")).error().message(),
            "invalid type: null, expected struct ReviewAnswer");
}

TEST(BackendAnswers, ReviewEnvelopeCarriesReviewAnswers) {
  // The three-element array form works for review answers too, with the last member left empty.
  auto envelope = decode_review_envelope(parse(R"({"answers":[[3,"w","build"]]})"));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->answers, (std::vector<ReviewAnswer>{{3, "w", "build", ""}}));
}

TEST(BackendAnswers, RankedIds) {
  // Ids keep their order and their repeats; nothing is sorted or merged.
  EXPECT_EQ(decode_ranked(parse(R"({"ids":[2,0,2]})")), (Ranked{{2, 0, 2}}));
  EXPECT_EQ(decode_ranked(parse(R"({"ids":[]})")), Ranked{});
  EXPECT_EQ(decode_ranked(parse(R"([[5]])")), (Ranked{{5}}));
  // As with the other envelopes, "[]" lacks the list and "[[1],[2]]" has one element too many.
  for (std::string_view text : {R"({"ids":[1],"x":0})", R"({"ids":[1.5]})", R"({"ids":[-1]})",
                                R"({"ids":null})", "{}", "[]", R"([[1],[2]])", R"({"ids":"1"})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_ranked(parse(text)));
  }
}

TEST(AnswerCacheText, ValidDocuments) {
  EXPECT_EQ(parse_answer_cache("{}"), AnswerMap{});
  // Space, tab, carriage return and line feed may surround the object. A form feed may not, as the
  // refused documents show.
  EXPECT_EQ(parse_answer_cache(" \t\r\n{ } \n"), AnswerMap{});

  // An entry is an object with its members in any order, or the array [answer, at]. The unknown
  // "note" is skipped. Key "b" comes twice, and the entry with at 9 replaces the one with at 5.
  const auto map = parse_answer_cache(R"({
    "b": {"at": 5, "answer": {"i": 1, "what": "w", "category": "cache"}, "note": {"x": 1, "y": 2}},
    "a": [[0, "w", "vm", "r"], 0],
    "b": {"answer": [2, "later", "build"], "at": 9}
  })");
  ASSERT_TRUE(map) << map.error().message();
  // A repeated key keeps its later entry; keys come in byte order.
  EXPECT_EQ(*map, (AnswerMap{{"a", Cached{{0, "w", "vm", "r"}, 0}},
                             {"b", Cached{{2, "later", "build", ""}, 9}}}));
}

TEST(AnswerCacheText, RefusedDocuments) {
  // The two string_view rows give their lengths because a plain literal would end at the first
  // NUL: the first would shrink to "{}", which is valid. A repeated member is refused even when it
  // is the skipped "note", and one bad entry loses the good ones beside it.
  const std::string_view refused[] = {
      "",
      "   ",
      "[]",
      "null",
      "\xEF\xBB\xBF{}",
      "{} x",
      "{}{}",
      "{}\f",
      R"({"k":{"answer":[0,"w","c"]}})",
      R"({"k":{"at":1}})",
      R"({"k":{"answer":[0,"w","c"],"at":1,"at":2}})",
      R"({"k":{"answer":{"i":0,"i":0,"what":"w","category":"c"},"at":1}})",
      R"({"k":[{"i":0,"i":1,"what":"w","category":"c"},1]})",
      R"({"k":{"answer":{"i":0,"what":"w","category":"c","x":1},"at":1}})",
      R"({"k":{"answer":[0,"w","c"],"at":1.5}})",
      R"({"k":{"answer":[0,"w","c"],"at":-1}})",
      R"({"k":[[0,"w","c"]]})",
      R"({"k":[[0,"w","c"],1,2]})",
      R"({"k":1})",
      R"({"good":[[0,"w","c"],1],"bad":null})",
      "{\"k\":[[0,\"w\xFF\",\"c\"],1]}",
      R"({"k":[[0,"\ud800","c"],1]})",
      "{\"k\":[[0,\"w\tx\",\"c\"],1]}",
      "{\"k\":[[0,\"w\\\"\n\",\"c\"],1]}",
      R"({"k":[[0,"w","c"],1],})",
      R"({"k":[[0,"w","c"],1])",
      std::string_view("{}\0{\"k\":1}", 10),
      std::string_view("{\"k\":[[0,\"w\",\"c\"],1]}\n\0", 23),
      R"({"k":[[0,"w","c"],-0]})",
      R"({"k":[[0,"w","c"],1],"n":1e400})",
      R"({"k":{"answer":[0,"w","c"],"at":1,"note":1,"note":2}})",
  };
  for (std::string_view text : refused) {
    SCOPED_TRACE(text);
    auto map = parse_answer_cache(text);
    EXPECT_FALSE(map);
    // The check above does not stop the test, so the error is read only where there is one.
    if (!map) {
      EXPECT_FALSE(map.error().message().empty());
    }
  }
}

TEST(AnswerCacheText, SkippedMembersAreNeitherBuiltNorSearched) {
  // Wide and deep members of an entry that Cached skips, inside the 2 MB the
  // loader reads.
  std::string wide = R"({"k":{"answer":[0,"w","c"],"at":1,"note":{)";
  // The names must differ, since a repeat would be refused. 190,000 members come to about 1.98
  // million bytes, just inside the 2 MB.
  for (int n = 0; n < 190'000; ++n) wide += (n == 0 ? "\"" : ",\"") + std::to_string(n) + "\":0";
  wide += "}}}";
  auto read = parse_answer_cache(wide);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->at("k").at, 1u);
  // As deep as the file may nest: the top object and the entry, then 510.
  const std::size_t kDeep = framework::kMaxJsonDepth - 2;
  // The nest stands before "answer" and "at", so the reader has to get past it to find the members
  // it needs.
  const std::string deep = R"({"k":{"note":)" + std::string(kDeep, '[') + std::string(kDeep, ']') +
                           R"(,"answer":[0,"w","c"],"at":1}})";
  read = parse_answer_cache(deep);
  ASSERT_TRUE(read) << read.error().message();

  // Skipping applies to the entry only. An unknown member inside the answer is an error, reported
  // with the entry's key.
  auto refused = parse_answer_cache(R"({"k":{"answer":{"i":0,"x":[1]},"at":1}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "entry k: unknown field \"x\"");
}

// What a skipped member holds is read under the rules of the rest of the
// file: it nests no deeper, and its objects name each member once.
TEST(AnswerCacheText, SkippedMembersFollowTheStrictReadersRules) {
  // The entry is complete without the note, so an error can come only from what the note holds.
  // The note is pasted in as raw JSON.
  const auto skipped = [](const std::string& note) {
    return R"({"k":{"answer":[0,"w","c"],"note":)" + note + R"(,"at":1}})";
  };
  // Builds m0 to m99 and then m42 again, so the repeat lies far from its first use.
  std::string wide_repeated = "{";
  for (int n = 0; n < 100; ++n) wide_repeated += "\"m" + std::to_string(n) + "\":0,";
  wide_repeated += "\"m42\":1}";
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;
  };
  // The first row has 511 arrays inside the top object and the entry, which makes 513 levels, one
  // over the limit.
  const Case cases[] = {
      {"one level deeper than the file may nest",
       skipped(std::string(framework::kMaxJsonDepth - 1, '[') +
               std::string(framework::kMaxJsonDepth - 1, ']')),
       "entry k: nested more than 512 deep"},
      {"600 levels", skipped(std::string(600, '[') + std::string(600, ']')),
       "entry k: nested more than 512 deep"},
      {"500,000 levels", skipped(std::string(500'000, '[') + std::string(500'000, ']')),
       "entry k: nested more than 512 deep"},
      {"a repeated name", skipped(R"({"x":1,"x":2})"), "entry k: duplicate field \"x\""},
      {"a repeated name further in", skipped(R"([{"a":[{"x":1,"y":{},"x":2}]}])"),
       "entry k: duplicate field \"x\""},
      {"a repeated name among many", skipped(wide_repeated), "entry k: duplicate field \"m42\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_answer_cache(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
  // The same name in two objects, or in an object and the entry, is no repeat.
  auto read = parse_answer_cache(skipped(R"([{"x":1},{"x":2,"at":3,"note":4}])"));
  ASSERT_TRUE(read) << read.error().message();
}

// An entry nests as deep as the strict reader lets a whole file nest (the
// top object is one level), so a deep answer is refused as it is read, and
// the members after it never make anything deep grow.
TEST(AnswerCacheText, AnEntryNestsNoDeeperThanTheStrictReaderAllows) {
  // The brackets take the place of the answer, and the text after them still belongs to the entry.
  const auto answer_nested = [](std::size_t depth, std::string_view after) {
    return R"({"k":{"answer":)" + std::string(depth, '[') + std::string(depth, ']') +
           std::string(after) + "}}";
  };
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;
  };
  // At the limit, 2 + 510 levels are read and the outermost array then fails as an answer with one
  // element. One level more and the depth error comes first, even where "at" is missing
  // altogether.
  const Case cases[] = {
      // The file's own 512 levels: an answer of the wrong type, read whole.
      {"at the limit", answer_nested(framework::kMaxJsonDepth - 2, R"(,"at":1)"),
       "entry k: invalid length 1, expected struct Answer with 4 elements"},
      {"one deeper", answer_nested(framework::kMaxJsonDepth - 1, R"(,"at":1)"),
       "entry k: nested more than 512 deep"},
      // 40 KB, which once overflowed the stack at every start-up.
      {"20,000 deep, then at", answer_nested(20'000, R"(,"at":1)"),
       "entry k: nested more than 512 deep"},
      {"900,000 deep", answer_nested(900'000, ""), "entry k: nested more than 512 deep"},
      {"a deep entry array", R"({"k":)" + std::string(450'000, '[') + std::string(450'000, ']') + "}",
       "entry k: nested more than 512 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_answer_cache(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
}

TEST(AnswerCacheText, AnIntegerBeyond64BitsIsRefusedUnlessSkipped) {
  // 2^64 does not fit the index, and the reader reports that before any complaint about types.
  auto refused = parse_answer_cache(R"({"k":{"answer":[18446744073709551616,"w","c"],"at":1}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "entry k: integer beyond 64 bits");
  refused = parse_answer_cache(R"({"k":{"answer":[0,"w","c"],"at":99999999999999999999}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "entry k: integer beyond 64 bits");
  // The same number passes inside the skipped note, while "at" takes 2^64 - 1 in full.
  auto read = parse_answer_cache(
      R"({"k":{"note":[18446744073709551616],"answer":[0,"w","c"],"at":18446744073709551615}})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->at("k").at, 18446744073709551615u);
}

}  // namespace
}  // namespace tessarine::ai
