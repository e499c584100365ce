#include "framework/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessarine::framework {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t k = 0; k < times; ++k) out += piece;
  return out;
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ReadJson, ReadsOneValueKeepingMemberOrder) {
  auto read = read_json(" {\"b\":[true,null,\"x\",1.5,-3,18446744073709551615],\"a\":{}}\r\n\t");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->dump(), R"({"b":[true,null,"x",1.5,-3,18446744073709551615],"a":{}})");
  EXPECT_TRUE((*read)["b"][5].is_number_unsigned());
}

TEST(ReadJson, RefusesWhatTheLibraryWouldLetThrough) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;
  };
  std::string many = "{";
  for (int k = 0; k < 100; ++k) many += "\"k" + std::to_string(k) + "\":0,";
  many += "\"k42\":1}";
  const Case cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"a NUL byte after the value", std::string("{}\0{\"x\":1}", 10),
       "trailing characters at line 1 column 3"},
      {"a NUL byte after white space", std::string("[1]\n \0", 6),
       "trailing characters at line 2 column 2"},
      {"a second value", "{} {}",
       "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column "
       "4"},
      {"a repeated member", R"({"a":1,"b":{"a":2},"a":3})",
       "duplicate field \"a\" at line 1 column 22"},
      {"a repeated member among many", many, "duplicate field \"k42\" at line 1 column 796"},
      {"a number beyond a double", "[1e400]", "number out of range at line 1 column 6"},
      {"nesting beyond the limit", nested(kMaxJsonDepth + 1),
       "nested more than 512 deep at line 1 column 513"},
      {"nesting 100,000 deep", nested(100'000), "nested more than 512 deep at line 1 column 513"},
      {"an integer above 64 bits", "[18446744073709551616]",
       "integer beyond 64 bits at line 1 column 21"},
      {"an integer below 64 bits", "{\"id\":-9223372036854775809}",
       "integer beyond 64 bits at line 1 column 26"},
      {"an integer beyond 64 bits at the end", "18446744073709551617",
       "integer beyond 64 bits at line 1 column 20"},
      {"not UTF-8", "[\"\xFF\"]",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
       "'[\"\xFF' at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_json(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
}

TEST(ReadJson, ReadsTheWidestIntegersAndNumbersWithFractionsOrExponents) {
  auto read = read_json("[18446744073709551615,-9223372036854775808,1e19,1.5e300,2.0]");
  ASSERT_TRUE(read) << read.error().message();
  const Json& a = *read;
  EXPECT_EQ(a[0].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(a[1].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_TRUE(a[4].is_number_float());
}

// A syntax error quotes what was read since the last string or number, which
// can be nearly the whole text: the quote keeps only its last bytes.
TEST(ReadJson, ASyntaxErrorQuotesAShortWindow) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;
  };
  const std::string mib(std::size_t{1} << 20, '\n');
  const Case cases[] = {
      {"a short token whole", "[tru]",
       "syntax error while parsing value - invalid literal; last read: '[tru]' at line 1 column 5"},
      {"after a MiB of line feeds", "[" + mib + "x",
       "syntax error while parsing value - invalid literal; last read: "
       "'...<U+000A><U+000A><U+000A><U+000A><U+000A><U+000A><U+000A><U+000A><U+000A><U+000A>"
       "<U+000A><U+000A><U+000A><U+000A><U+000A><U+000A><U+000A><U+000A><U+000A><U+000A>"
       "<U+000A><U+000A><U+000A>x' at line 1048577 column 1"},
      {"a raw control character in a string", "[\"a\tb\"]",
       "syntax error while parsing value - invalid string: control character U+0009 (HT) must be "
       "escaped to \\u0009 or \\t; last read: '[\"a<U+0009>' at line 1 column 4"},
      {"in a long string", "[\"" + std::string(std::size_t{1} << 20, 'a'),
       "syntax error while parsing value - invalid string: missing closing quote; last read: "
       "'..." + std::string(24, 'a') + "' at line 1 column 1048578"},
      {"a long run of literals, then a wrong token", "[" + repeated("true,", 100'000) + "]",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at "
       "line 1 column 500002"},
      // The window starts at the next character, never inside one.
      {"a character cut", "[\"" + repeated("\u20AC", 100) + "x",
       "syntax error while parsing value - invalid string: missing closing quote; last read: "
       "'..." + repeated("\u20AC", 7) + "x' at line 1 column 303"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_json(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
}

// Each level of a deep value gains members after the level below: the value
// is built whole, in the written order, as deep as the limit allows.
TEST(ReadJson, ReadsNestedObjectsWithMembersAfterTheNestedValue) {
  const std::size_t depth = kMaxJsonDepth - 1;
  const std::string text =
      repeated("{\"a\":", depth) + "[0]" + repeated(",\"b\":[1],\"c\":{\"d\":2}}", depth);
  auto read = read_json(text);
  ASSERT_TRUE(read) << read.error().message();
  const Json* level = &*read;
  for (std::size_t k = 0; k < depth; ++k) {
    ASSERT_TRUE(level->is_object());
    ASSERT_EQ(level->size(), 3u);
    EXPECT_EQ(level->begin().key(), "a");
    EXPECT_EQ((*level)["b"], Json::array({1}));
    EXPECT_EQ((*level)["c"]["d"], 2);
    level = &(*level)["a"];
  }
  EXPECT_EQ(*level, Json::array({0}));
  EXPECT_EQ(read->dump().size(), text.size());
}

// A builder given room builds and frees a value far deeper than any
// thread's stack could recurse into, and a part-built one too.
TEST(JsonBuilder, BuildsAndFreesADeepValueWithoutRecursion) {
  constexpr std::size_t kDeep = 200'000;
  {
    JsonBuilder builder(kDeep);
    for (std::size_t k = 0; k < kDeep; ++k) {
      ASSERT_TRUE(k % 2 == 0 ? builder.open_array() : builder.open_object());
      if (k % 2 == 1) {
        ASSERT_TRUE(builder.name("a"));
      }
    }
    EXPECT_FALSE(builder.open_array());
    EXPECT_EQ(builder.error(), "nested more than 200000 deep");
    for (std::size_t k = 0; k < kDeep; ++k) builder.close();
    Json deep = builder.take();
    EXPECT_TRUE(deep.is_array());
    EXPECT_TRUE(deep[0].is_object());
  }
  JsonBuilder part_built(kDeep);
  for (std::size_t k = 0; k < kDeep / 2; ++k) ASSERT_TRUE(part_built.open_array());
  for (std::size_t k = 0; k < kDeep / 4; ++k) part_built.close();
  EXPECT_EQ(part_built.depth(), kDeep / 4);
}

// A value may take kJsonBytesPerTextByte of memory per byte of its text
// (and kJsonSpareBytes besides): texts dense in arrays, objects or empty
// strings are refused as the value outgrows that, whatever their size;
// what peers write, numbers one digit each included, is read.
TEST(ReadJson, AValueTakesAtMostAFewTimesItsText) {
  const auto array_of = [](std::string_view element, std::size_t size) {
    std::string text = "[";
    text.reserve(size + element.size() + 2);
    while (text.size() + element.size() + 2 <= size) {
      if (text.size() > 1) text += ',';
      text += element;
    }
    return text + "]";
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string nested = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  struct Case {
    std::string_view name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"one-digit numbers", array_of("0", kMiB), true},
      {"three-letter strings", array_of("\"abc\"", kMiB), true},
      {"small records", array_of(R"({"path":"/home/ann/file-0001","size":1048576})", kMiB), true},
      {"a few empty arrays", array_of("[]", 4096), true},
      {"empty arrays", array_of("[]", kMiB), false},
      {"empty objects", array_of("{}", kMiB), false},
      {"empty strings", array_of("\"\"", kMiB), false},
      {"arrays nested as deep as allowed", array_of(nested, kMiB), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_json(c.text);
    ASSERT_EQ(read.has_value(), c.read) << (read ? "read" : read.error().message());
    if (!read) {
      EXPECT_TRUE(read.error().message().starts_with(
          "the value needs more than " + std::to_string(json_memory_limit(c.text.size())) +
          " bytes of memory at line 1 column "))
          << read.error().message();
    }
  }
  EXPECT_EQ(json_memory_limit(1000), kJsonSpareBytes + 8000);
}

// The builder counts the memory of the value as the JSON library takes it,
// and refuses the first piece beyond its limit.
TEST(JsonBuilder, RefusesThePieceThatWouldTakeTooMuch) {
  // The root, an array, and one element of it.
  constexpr std::size_t kArray = sizeof(Json) + sizeof(Json::array_t) + sizeof(Json);
  JsonBuilder builder(kMaxJsonDepth, 0, kArray);
  ASSERT_TRUE(builder.open_array());
  ASSERT_TRUE(builder.value(Json(1)));
  EXPECT_FALSE(builder.value(Json(2)));
  EXPECT_EQ(builder.error(), "the value needs more than " + std::to_string(kArray) +
                                 " bytes of memory");
  // A string holds 15 bytes inside itself, and asks for longer ones whole.
  constexpr std::size_t kString = sizeof(Json) + sizeof(std::string);
  JsonBuilder strings(kMaxJsonDepth, 0,
                      sizeof(Json) + sizeof(Json::array_t) + 2 * kString + 17);
  ASSERT_TRUE(strings.open_array());
  ASSERT_TRUE(strings.value(Json(std::string(15, 'a'))));
  ASSERT_TRUE(strings.value(Json(std::string(16, 'a'))));
  EXPECT_FALSE(strings.value(Json(0)));
  strings.close();
  EXPECT_EQ(strings.take().size(), 2u);
}

// What a reader skips is read under the rules of what it builds.
TEST(JsonSkipper, NestsNoDeeperAndNamesEachMemberOnce) {
  JsonSkipper skipper(4, 1);
  ASSERT_TRUE(skipper.open_object());
  ASSERT_TRUE(skipper.name("a"));
  ASSERT_TRUE(skipper.open_array());
  ASSERT_TRUE(skipper.open_object());
  EXPECT_FALSE(skipper.open_array());
  EXPECT_EQ(skipper.error(), "nested more than 4 deep");
  // The same name in another object is no repeat.
  ASSERT_TRUE(skipper.name("a"));
  skipper.close();
  skipper.close();
  EXPECT_FALSE(skipper.name("a"));
  EXPECT_EQ(skipper.error(), "duplicate field \"a\"");
  // Beyond the few names looked through, a set of them.
  JsonSkipper wide;
  ASSERT_TRUE(wide.open_object());
  for (int k = 0; k < 100; ++k) ASSERT_TRUE(wide.name("m" + std::to_string(k)));
  EXPECT_FALSE(wide.name("m7"));
  EXPECT_FALSE(wide.name("m99"));
  EXPECT_EQ(wide.depth(), 1u);
  wide.close();
  EXPECT_EQ(wide.depth(), 0u);
}

// Integers beyond 64 bits are what a page writes for 2**64 and the like:
// read as the doubles the page held when asked.
TEST(ReadJson, ReadsIntegersBeyond64BitsAsDoublesWhenAsked) {
  const std::string text =
      "[18446744073709552000,-9223372036854775809,1e21,18446744073709551615,-1,99999999999999999999"
      "9]";
  auto refused = read_json(text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "integer beyond 64 bits at line 1 column 21");
  auto read = read_json(text, kMaxJsonDepth, WideIntegers::AsDouble);
  ASSERT_TRUE(read) << read.error().message();
  const Json& a = *read;
  EXPECT_TRUE(a[0].is_number_float());
  EXPECT_EQ(a[0].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(a[1].is_number_float());
  EXPECT_EQ(a[1].get<double>(), -9223372036854775808.0);
  EXPECT_EQ(a[2].get<double>(), 1e21);
  EXPECT_TRUE(a[3].is_number_unsigned());
  EXPECT_EQ(a[4], -1);
  EXPECT_EQ(a[5].get<double>(), 1e21);
  // Beyond a double's range a number is refused all the same.
  EXPECT_FALSE(
      read_json("[1" + std::string(400, '0') + "]", kMaxJsonDepth, WideIntegers::AsDouble));
}

// Names alike in every byte but a few, or of every length, each told from
// the others wherever the repeated one stands, by the builder and by the
// skipper alike.
TEST(ReadJson, TellsARepeatedNameAmongManyAlikeNames) {
  struct Case {
    std::string_view name;
    std::string (*name_of)(int k);
  };
  const Case cases[] = {
      {"a long common start", [](int k) { return std::string(300, 'p') + std::to_string(k); }},
      {"a long common end", [](int k) { return std::to_string(k) + std::string(300, 's'); }},
      {"every length", [](int k) { return std::string(static_cast<std::size_t>(k), 'a'); }},
      {"one byte apart",
       [](int k) {
         std::string name(40, 'x');
         name[static_cast<std::size_t>(k % 40)] = static_cast<char>('A' + k / 40);
         return name;
       }},
  };
  constexpr int kNames = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string members;
    for (int k = 0; k < kNames; ++k) {
      members += (k == 0 ? "\"" : ",\"") + c.name_of(k) + "\":" + std::to_string(k);
    }
    auto read = read_json("{" + members + "}");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->size(), static_cast<std::size_t>(kNames));
    for (const int again : {0, 15, 16, 17, kNames / 2, kNames - 1}) {
      SCOPED_TRACE(again);
      const std::string text = "{" + members + ",\"" + c.name_of(again) + "\":0}";
      auto refused = read_json(text);
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().message().starts_with("duplicate field \""))
          << refused.error().message();
      EXPECT_TRUE(refused.error().message().ends_with("at line 1 column " +
                                                      std::to_string(text.size() - 3)))
          << refused.error().message();

      JsonSkipper skipper;
      ASSERT_TRUE(skipper.open_object());
      for (int k = 0; k < kNames; ++k) ASSERT_TRUE(skipper.name(c.name_of(k)));
      EXPECT_FALSE(skipper.name(c.name_of(again)));
      EXPECT_TRUE(skipper.error().starts_with("duplicate field \""));
    }
  }
}

// The message of a repeated name quotes it as quoted() does: escapes, and a
// long name by its start and its end, so a refused text of megabytes gives a
// message of a few hundred bytes.
TEST(ReadJson, QuotesARepeatedNameShort) {
  auto escaped = read_json(R"({"a\"b\n":1,"a\"b\n":2})");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().message(), R"(duplicate field "a\"b\n" at line 1 column 20)");

  const std::string name = "start" + std::string(std::size_t{2} << 20, 'm') + "end";
  const std::string text = "{\"" + name + "\":1,\"" + name + "\":2}";
  auto refused = read_json(text);
  ASSERT_FALSE(refused);
  const std::string& message = refused.error().message();
  EXPECT_TRUE(message.starts_with("duplicate field \"startmmm")) << message.substr(0, 64);
  EXPECT_NE(message.find(kQuotedCutMark), std::string::npos);
  EXPECT_NE(message.find("mmmend\" at line 1 column "), std::string::npos);
  EXPECT_LE(message.size(), kQuotedPathBytes + 64);
  EXPECT_EQ(duplicate_field(name), "duplicate field " + tessarine::quoted(name));
}

// The index finds every name it was given and no other, however many.
TEST(NameIndex, AddsEachNameOnce) {
  std::vector<std::string> names;
  NameIndex index;
  const auto name_at = [&](std::size_t place) -> const std::string& { return names[place]; };
  for (int k = 0; k < 100'000; ++k) {
    std::string name = "n" + std::to_string(k);
    ASSERT_TRUE(index.add(name, name_at));
    names.push_back(std::move(name));
  }
  EXPECT_EQ(index.size(), names.size());
  EXPECT_LE(index.bytes(), 4 * sizeof(std::uint64_t) * names.size());
  for (int k = 0; k < 100'000; k += 7) {
    EXPECT_FALSE(index.add("n" + std::to_string(k), name_at));
  }
  EXPECT_TRUE(index.add("n100000", name_at));
  EXPECT_TRUE(index.add("", name_at));
}

TEST(ReadJson, NestsUpToTheLimitAndTheCallersOwn) {
  EXPECT_TRUE(read_json(nested(kMaxJsonDepth)));
  EXPECT_TRUE(read_json(R"({"a":[1]})", 2));
  auto refused = read_json(R"({"a":[[1]]})", 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "nested more than 2 deep at line 1 column 7");
}

// Tabs, line feeds and carriage returns are white space outside strings
// and are kept as they are inside them.
TEST(ReadJson, WhiteSpaceOutsideStringsAndControlCharactersInside) {
  auto read = read_json("{\t\"a\\\"\\\\\":\r\n[\"x\\ty\",\n1\t]\r}\n");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->dump(), R"({"a\"\\":["x\ty",1]})");
  EXPECT_EQ((*read)["a\"\\"][0].get<std::string>(), "x\ty");
  EXPECT_FALSE(read_json("[\"x\ny\"]"));
  EXPECT_FALSE(read_json("[\"\\\"\n\"]"));
}

TEST(ReadJson, MinusZeroIsAFloatingPointNumber) {
  auto read = read_json("[-0,0,-0.0,-1]");
  ASSERT_TRUE(read);
  const Json& a = *read;
  EXPECT_TRUE(a[0].is_number_float());
  EXPECT_TRUE(std::signbit(a[0].get<double>()));
  EXPECT_TRUE(a[1].is_number_unsigned());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_EQ(a[3], -1);
}

TEST(ReadJson, ReadsAWideObjectWhole) {
  std::string text = "{";
  for (int k = 0; k < 200'000; ++k) {
    text += (k == 0 ? "\"" : ",\"") + std::to_string(k) + "\":" + std::to_string(k);
  }
  text += "}";
  auto read = read_json(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 200'000u);
  EXPECT_EQ(read->begin().key(), "0");
  EXPECT_EQ((*read)["199999"], 199'999);
}

}  // namespace
}  // namespace tessarine::framework
