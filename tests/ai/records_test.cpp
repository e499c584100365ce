/*
 * Pins the records exchanged around an insight request: which answers are accepted for a set of
 * candidates, the exact JSON written for items and replies, and how a request is read from an
 * object or an array. The request tests call the two readers directly first, then go through
 * decode_insights_request, which picks a reader by JSON type and puts the command's prefix before
 * its message. Error texts are compared in full, so a change of wording fails here.
 */
#include "ai/records.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tessarine::ai {
namespace {

using framework::Json;

// The string constructor that takes a count repeats a single char, while the tests need whole
// UTF-8 sequences repeated. Two bytes repeated 500 times give 1000 bytes but 500 characters.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += unit;
  return out;
}

// Only the id varies, so the outcome of a check turns on the ids and the answer's texts.
Candidate candidate(std::uint64_t i) {
  return Candidate{i, "<personal>/folder", true, "folder", 1, {}};
}

// A set passes when it has one answer for each candidate and the ids pair up one to one, in
// whatever order. One faulty answer fails the whole set.
TEST(CheckAnswers, CountsIdsAndTexts) {
  const std::vector<Candidate> two = {candidate(0), candidate(1)};
  // An empty remove_in is fine, whereas an empty what is refused below.
  const Answer good{0, "A cache of downloaded packages.", "cache", ""};
  struct Case {
    std::string name;
    std::vector<Candidate> candidates;
    std::vector<Answer> answers;
    bool ok;
  };
  const auto one = [&](Answer a) { return std::vector<Answer>{std::move(a)}; };
  const std::vector<Candidate> first = {candidate(0)};
  // Limits count characters, not bytes: 500 two-byte letters pass and 501 fail. Blanks count too,
  // as 1 + 498 + 1 makes 500. Blank means Unicode white space, so no-break or ideographic spaces
  // alone do not make a text, though one between letters is fine. Control characters are refused,
  // the two-byte C1 ones included. The literal with a no-break space inside is split because b is
  // a hex digit and would be taken into the escape before it.
  const std::vector<Case> cases = {
      {"both empty", {}, {}, true},
      {"one candidate, no answer", first, {}, false},
      {"no candidate, one answer", {}, one(good), false},
      {"good", first, one(good), true},
      {"blank what", first, one({0, " \t ", "cache", ""}), false},
      {"empty what", first, one({0, "", "cache", ""}), false},
      {"no-break spaces only", first, one({0, "\xC2\xA0\xC2\xA0", "cache", ""}), false},
      {"ideographic space only", first, one({0, "\xE3\x80\x80", "cache", ""}), false},
      {"no-break space inside", first,
       one({0,
            "a\xC2\xA0"
            "b",
            "cache", ""}),
       true},
      {"what of 500", first, one({0, std::string(500, 'x'), "cache", ""}), true},
      {"what of 501", first, one({0, std::string(501, 'x'), "cache", ""}), false},
      {"what of 500 two-byte letters", first, one({0, repeat("\xC3\xA9", 500), "cache", ""}), true},
      {"what of 501 two-byte letters", first, one({0, repeat("\xC3\xA9", 501), "cache", ""}),
       false},
      {"what of 500 with blanks around", first,
       one({0, " " + std::string(498, 'x') + " ", "cache", ""}), true},
      {"line feed in what", first, one({0, "a\nb", "cache", ""}), false},
      {"tab in what", first, one({0, "a\tb", "cache", ""}), false},
      {"DEL in what", first, one({0, "a\x7F", "cache", ""}), false},
      {"C1 control in what", first, one({0, "a\xC2\x9F", "cache", ""}), false},
      {"remove_in of 200", first, one({0, "w", "cache", std::string(200, 'r')}), true},
      {"remove_in of 201", first, one({0, "w", "cache", std::string(201, 'r')}), false},
      {"control in remove_in", first, one({0, "w", "cache", "a\rb"}), false},
      {"capital category", first, one({0, "w", "Cache", ""}), false},
      {"app_data", first, one({0, "w", "app_data", ""}), true},
      {"unknown category", first, one({0, "w", "games", ""}), false},
      {"i of no candidate", first, one({1, "w", "vm", ""}), false},
      {"two answers, one i", two, {{0, "w", "vm", ""}, {0, "w", "vm", ""}}, false},
      {"two answers, both i", two, {{1, "w", "vm", ""}, {0, "w", "vcs", ""}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = check_answers(c.candidates, c.answers);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!result) {
      EXPECT_EQ(result.error(), "ai_invalid_response");
    }
  }
  // Walking the shared list itself means that a category added there but refused by check_answers
  // shows up here.
  for (std::string_view category : kAnswerCategories) {
    SCOPED_TRACE(category);
    EXPECT_TRUE(check_answers(first, one({0, "w", std::string(category), ""})));
  }
}

TEST(InsightRecords, WritersKeepTheirMemberOrder) {
  // The optional members stay unset, so the text below also shows that they are written as null
  // rather than left out.
  InsightItem bare;
  bare.path = "/home/me/.cache";
  bare.input = {3, "~/.cache", false, "folder", 104857600, {"2 .zip", "5 files"}};
  bare.rule = "toolCache";
  bare.can_mark = true;
  // The reply is compared byte by byte, so member order, spacing and number format all count. The
  // first four members come before path, which is not the order in which this test sets them.
  EXPECT_EQ(write_insights_reply({{bare}, false}),
            R"({"items":[{"last_opened":null,"can_preview":false,"managed_by":null,)"
            R"("remover":null,"path":"/home/me/.cache","input":{"i":3,"sig":"~/.cache",)"
            R"("personal":false,"kind":"folder","size":104857600,"children":["2 .zip",)"
            R"("5 files"]},"rule":"toolCache","can_mark":true,"can_enrich":false,)"
            R"("answer":null,"source":"local"}],"available":false})");

  // Starting from the bare item, this fills the members that were null, so the two items together
  // cover both forms.
  InsightItem full = bare;
  full.last_opened = 1700000000;
  full.can_preview = true;
  full.managed_by = "Steam";
  full.remover = ManagedApp{"Steam", true, std::nullopt};
  full.answer = Answer{3, "w \"q\"", "cache", ""};
  full.source = AnswerSource::Cache;
  api::JsonWriter out;
  write_insight_item(out, full);
  // Parsing keeps the members in the order of the text, which the comparison of keys relies on; a
  // sorted map would put answer first.
  const Json parsed = Json::parse(out.text());
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"last_opened", "can_preview", "managed_by", "remover",
                                            "path", "input", "rule", "can_mark", "can_enrich",
                                            "answer", "source"}));
  // An unset member inside the nested object is also written as null.
  EXPECT_EQ(parsed["remover"].dump(), R"({"app":"Steam","installed":true,"guide":null})");
  // The quotes inside the text must come back escaped, and the empty remove_in stays an empty
  // string, not null.
  EXPECT_EQ(parsed["answer"].dump(),
            R"({"i":3,"what":"w \"q\"","category":"cache","remove_in":""})");
  EXPECT_EQ(parsed["source"], "cache");
  EXPECT_EQ(parsed["last_opened"], 1700000000);
  EXPECT_EQ(answer_source_text(AnswerSource::Ai), "ai");

  // Without items the list is written as an empty array, and available does not depend on there
  // being items.
  EXPECT_EQ(write_insights_reply({{}, true}), R"({"items":[],"available":true})");
}

TEST(InsightsRequest, ObjectAndArrayForms) {
  using Reader = Result<Request> (*)(const Json&);
  // Both readers have the same signature, so one table can hold cases for either form through a
  // plain function pointer.
  const Reader object = read_request_object;
  const Reader array = read_insights_request_arg;
  struct Case {
    std::string_view name;
    Reader read;
    std::string_view json;
    std::optional<Request> request;  // none: the reading fails with `message`
    std::string_view message = {};
  };
  // In an object, a missing consent or review_ai reads as false but an explicit null is an error,
  // while a null path equals a missing one. An array is read by position as path, lang, consent,
  // review_ai, and the last two may be left off. Elements are read before the length is judged:
  // [5] fails on the type of its path, ["/p"] on length 1 once lang is not there, and a fifth
  // element is reported only when the first four are good.
  const Case cases[] = {
      {"only lang", object, R"({"lang":"en"})", Request{std::nullopt, "en", false, false}},
      {"review", object, R"({"path":null,"lang":"en","consent":true,"review_ai":true})",
       Request{std::nullopt, "en", true, true}},
      {"empty path is a path", object, R"({"path":"","lang":"en","consent":true})",
       Request{"", "en", true, false}},
      {"extra key skipped", object, R"({"lang":"en","extra":[1,{"x":null}]})",
       Request{std::nullopt, "en", false, false}},
      {"unchecked language", object, R"({"lang":"EN","path":"/x"})",
       Request{"/x", "EN", false, false}},
      {"consent null", object, R"({"lang":"en","consent":null})", std::nullopt,
       "invalid type: null, expected a boolean"},
      {"lang null", object, R"({"lang":null})", std::nullopt,
       "invalid type: null, expected a string"},
      {"path number", object, R"({"lang":"en","path":5})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {"review_ai string", object, R"({"lang":"en","review_ai":"true"})", std::nullopt,
       R"(invalid type: string "true", expected a boolean)"},
      {"key in another case", object, R"({"Lang":"en"})", std::nullopt, "missing field `lang`"},
      {"empty object", object, "{}", std::nullopt, "missing field `lang`"},
      // Members are read in key order: consent's fault comes before lang's.
      {"first fault in key order", object, R"({"lang":1,"consent":2})", std::nullopt,
       "invalid type: integer `2`, expected a boolean"},
      {"path and lang", array, R"([null,"en"])", Request{std::nullopt, "en", false, false}},
      {"three elements", array, R"(["/p","de",true])", Request{"/p", "de", true, false}},
      {"four elements", array, R"(["/p","de",false,true])", Request{"/p", "de", false, true}},
      {"empty array", array, "[]", std::nullopt,
       "invalid length 0, expected struct Request with 4 elements"},
      {"only a path", array, R"(["/p"])", std::nullopt,
       "invalid length 1, expected struct Request with 4 elements"},
      {"path of a number", array, R"([5])", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {"five elements", array, R"([null,"en",true,false,0])", std::nullopt,
       "invalid length 5, expected fewer elements in array"},
      {"fourth element faulty first", array, R"([null,"en",true,1,0])", std::nullopt,
       "invalid type: integer `1`, expected a boolean"},
      {"lang null", array, R"([null,null])", std::nullopt, "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = c.read(Json::parse(c.json));
    // An expected request means that the reading must succeed; without one, only the message is
    // compared.
    if (c.request) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, *c.request);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), c.message);
    }
  }
}

TEST(InsightsRequest, DecodeFromInvokeArguments) {
  // The same command argument may hold either form, and both lead to equal requests when their
  // values agree.
  EXPECT_EQ(decode_insights_request(Json::parse(R"({"request":{"lang":"fr"}})")),
            (Request{std::nullopt, "fr", false, false}));
  EXPECT_EQ(decode_insights_request(Json::parse(R"({"request":[null,"fr",true]})")),
            (Request{std::nullopt, "fr", true, false}));
  struct Case {
    std::string_view args;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({})",
       "invalid args `request` for command `ai_insights`: command ai_insights missing "
       "required key request"},
      {R"({"request":"en"})",
       R"(invalid args `request` for command `ai_insights`: invalid type: string "en", expected struct Request)"},
      {R"({"request":3})",
       "invalid args `request` for command `ai_insights`: invalid type: integer `3`, expected "
       "struct Request"},
      {R"({"request":true})",
       "invalid args `request` for command `ai_insights`: invalid type: boolean `true`, expected "
       "struct Request"},
      {R"({"request":null})",
       "invalid args `request` for command `ai_insights`: invalid type: null, expected struct "
       "Request"},
      {R"({"request":{}})",
       "invalid args `request` for command `ai_insights`: missing field `lang`"},
      {R"({"request":[]})",
       "invalid args `request` for command `ai_insights`: invalid length 0, expected struct "
       "Request with 4 elements"},
      {R"({"request":{"path":"/a\u0000b","lang":"en"}})",
       R"(invalid args `request` for command `ai_insights`: invalid value: string "/a\u0000b", expected a string without NUL)"},
      {R"({"request":["/a\u0000","en"]})",
       R"(invalid args `request` for command `ai_insights`: invalid value: string "/a\u0000", expected a string without NUL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto read = decode_insights_request(Json::parse(c.args));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

}  // namespace
}  // namespace tessarine::ai
