#include "api/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/path_text.h"

namespace tessarine::api {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ValidUtf8, IllFormedSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string_view name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii", "plain name.txt", "plain name.txt"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x81",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x81"},
      {"lone continuation", "a\x80z", "a" + kFffd + "z"},
      {"truncated at the end", "a\xE2\x82", "a" + kFffd},
      {"truncated before ascii", "\xE2\x82z", kFffd + "z"},
      {"overlong", "\xC0\xAF", kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"latin-1 byte", "caf\xE9", "caf" + kFffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_utf8(c.in), c.out);
  }
}

TEST(JsonWriter, StringsNumbersAndStructure) {
  JsonWriter out;
  out.begin_object();
  out.key("quote").value("say \"hi\"\\");
  out.key("controls").value(std::string_view("\n\t\x01\x7f", 4));
  out.key("separators")
      .value(
          "a\xE2\x80\xA8"
          "b\xE2\x80\xA9"
          "c");
  out.key("bad").value("x\xFFy");
  out.key("max").value(std::numeric_limits<std::uint64_t>::max());
  out.key("code").value(std::numeric_limits<std::int32_t>::min());
  out.key("none").value(std::optional<std::uint64_t>());
  out.key("some").value(std::optional<std::uint64_t>(0));
  out.key("flags").begin_array();
  out.value(true);
  out.value(false);
  out.begin_object();
  out.end_object();
  out.begin_array();
  out.end_array();
  out.end_array();
  out.end_object();
  EXPECT_EQ(out.text(),
            "{\"quote\":\"say \\\"hi\\\"\\\\\",\"controls\":\"\\n\\t\\u0001\x7f\","
            "\"separators\":\"a\\u2028b\\u2029c\",\"bad\":\"x\xEF\xBF\xBDy\","
            "\"max\":18446744073709551615,\"code\":-2147483648,\"none\":null,\"some\":0,"
            "\"flags\":[true,false,{},[]]}");
  // And a JSON reader agrees.
  const auto parsed = nlohmann::json::parse(out.text());
  EXPECT_EQ(parsed["quote"], "say \"hi\"\\");
  EXPECT_EQ(parsed["max"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parsed["separators"],
            "a\xE2\x80\xA8"
            "b\xE2\x80\xA9"
            "c");
}

TEST(JsonWriter, PathsAreWrittenInTheirTextForm) {
  const std::string names[] = {"plain", "bad\xFF\xFEname", "bad\xEF\xBF\xBD\xEF\xBF\xBDname",
                               "\xEE\xBE\x80", "quote\"and\\\xE2\x80\xA8"};
  JsonWriter out;
  out.begin_array();
  for (const std::string& name : names) out.path(name);
  out.end_array();
  const auto parsed = nlohmann::json::parse(out.text());
  ASSERT_EQ(parsed.size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed[i], path_text(names[i]));
    EXPECT_EQ(native_path(parsed[i].get<std::string>()), names[i]);
  }
  EXPECT_EQ(out.text().find("\xE2\x80\xA8"), std::string::npos);  // still escaped for scripts
}

}  // namespace
}  // namespace tessarine::api
