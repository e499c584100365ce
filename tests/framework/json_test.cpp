#include "framework/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tessarine::framework {
namespace {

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
      {"a repeated member", R"({"a":1,"b":{"a":2},"a":3})", "duplicate field `a` at line 1 column 22"},
      {"a repeated member among many", many, "duplicate field `k42` at line 1 column 796"},
      {"a number beyond a double", "[1e400]", "number out of range at line 1 column 6"},
      {"nesting beyond the limit", nested(kMaxJsonDepth + 1),
       "nested more than 512 deep at line 1 column 513"},
      {"nesting 100,000 deep", nested(100'000), "nested more than 512 deep at line 1 column 513"},
      {"not UTF-8", "[\"\xFF\"]",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
       "'\"\xFF' at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_json(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
}

TEST(ReadJson, NestsUpToTheLimitAndTheCallersOwn) {
  EXPECT_TRUE(read_json(nested(kMaxJsonDepth)));
  EXPECT_TRUE(read_json(R"({"a":[1]})", 2));
  auto refused = read_json(R"({"a":[[1]]})", 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "nested more than 2 deep at line 1 column 7");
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
