/*
 * Checks the reversible mapping between a native path, which may hold bytes that are not UTF-8,
 * and its text form, which is UTF-8. Valid characters stand for themselves, and each byte outside
 * one becomes a block character. Block characters that a path really holds are written byte by
 * byte too, which keeps the mapping one-to-one. Texts that path_text would not write must give
 * nullopt.
 */
#include "base/path_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace tessarine {
namespace {

// The block character that stands for byte `b`, as UTF-8.
std::string raw(unsigned char b) {
  // Meant for bytes from 0x80 up. The block ends at U+EFFF, so 0xFF becomes U+EFFF, which is EE BF
  // BF in UTF-8.
  const char32_t cp = kRawByteFirst - 0x80 + b;
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

const std::string kFffd = "\xEF\xBF\xBD";

// The refused cases further down reuse this type with `native` left empty.
struct Case {
  std::string_view name;
  std::string native;
  std::string text;
};

// kFffd must stay defined above this table, which copies it while the file's globals are
// initialised in order.
const Case kCases[] = {
    {"ascii", "plain name.txt", "plain name.txt"},
    {"valid UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x81", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x81"},
    {"valid U+FFFD stays", "bad" + kFffd + kFffd + "name", "bad" + kFffd + kFffd + "name"},
    {"invalid bytes", "bad\xFF\xFEname", "bad" + raw(0xFF) + raw(0xFE) + "name"},
    {"latin-1", "lat1_\xE9t\xE9", "lat1_" + raw(0xE9) + "t" + raw(0xE9)},
    {"lone continuation", "a\x80z", "a" + raw(0x80) + "z"},
    {"truncated at the end", "a\xE2\x82", "a" + raw(0xE2) + raw(0x82)},
    {"lead before a whole sequence", "\xE2\xE2\x82\xAC", raw(0xE2) + "\xE2\x82\xAC"},
    {"overlong", "\xC0\xAF", raw(0xC0) + raw(0xAF)},
    {"surrogate form (Windows)", "\xED\xA0\x80", raw(0xED) + raw(0xA0) + raw(0x80)},
    {"above U+10FFFF", "\xF4\x90\x80\x80", raw(0xF4) + raw(0x90) + raw(0x80) + raw(0x80)},
    // The escape's own characters are written byte by byte.
    {"first block character", "\xEE\xBE\x80", raw(0xEE) + raw(0xBE) + raw(0x80)},
    {"last block character", "x\xEE\xBF\xBFy", "x" + raw(0xEE) + raw(0xBF) + raw(0xBF) + "y"},
    {"neighbours of the block stay", "\xEE\xBD\xBF\xEF\x80\x80", "\xEE\xBD\xBF\xEF\x80\x80"},
    {"separators and backslashes stay", "/a\\b\xFF/c", "/a\\b" + raw(0xFF) + "/c"},
    {"empty", "", ""},
};

TEST(PathText, TextFormsAndTheirWayBack) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_text(c.native), c.text);
    EXPECT_EQ(is_own_path_text(c.native), c.native == c.text);
    EXPECT_EQ(native_path(c.text), c.native);
  }
}

TEST(PathText, EveryByteAloneAndInPairsMakesTheRoundTrip) {
  std::set<std::string> texts;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string native = {'/', static_cast<char>(a), static_cast<char>(b)};
      const std::string text = path_text(native);
      // native_path refuses NUL, so pairs that hold one are checked only for having a text of
      // their own.
      if (native.find('\0') == std::string::npos) {
        ASSERT_EQ(native_path(text), native) << a << " " << b;
      }
      // One-to-one: no two byte strings share a text form.
      ASSERT_TRUE(texts.insert(text).second) << a << " " << b;
    }
  }
}

TEST(PathText, LookAlikeNamesKeepApartTexts) {
  const std::string forms[] = {
      path_text("bad\xFF\xFEname"),
      path_text("bad" + kFffd + kFffd + "name"),
      path_text("\x80"),
      path_text("\xEE\xBE\x80"),
      raw(0x80),  // what a name holding the byte 0x80 shows
  };
  EXPECT_NE(forms[0], forms[1]);
  // The byte 0x80 becomes the one character U+EF80, while a name that holds U+EF80 itself becomes
  // three block characters.
  EXPECT_NE(forms[2], forms[3]);
  EXPECT_EQ(forms[2], forms[4]);
}

TEST(PathText, JoiningTextsIsJoiningPaths) {
  // The page joins a parent's text, a separator and a name's text.
  const std::string parent = "/home/\xE2\x82";
  // The parent ends in a cut sequence and the name starts with continuation bytes; the separator
  // keeps them from joining into a character, so converting the parts equals converting the whole.
  const std::string name = "\x82\xAC x";
  EXPECT_EQ(path_text(parent + "/" + name), path_text(parent) + "/" + path_text(name));
  EXPECT_EQ(native_path(path_text(parent) + "/" + path_text(name)), parent + "/" + name);
}

TEST(PathText, TextsThatAreNoTextFormNameNothing) {
  // C3 A9 is a valid "é", which path_text keeps as it is. Accepting its two block characters as
  // well would give one path two texts.
  const Case refused[] = {
      {"not UTF-8", "", "/a\xFF"},
      {"a NUL character", "", std::string("/a\0b", 4)},
      {"block characters spelling valid UTF-8", "", "/" + raw(0xC3) + raw(0xA9)},
      {"block characters spelling a character beside text", "", raw(0xE2) + raw(0x82) + raw(0xAC)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(native_path(c.text), std::nullopt);
  }
}

}  // namespace
}  // namespace tessarine
