#include "base/unicode_classes.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace tessarine {
namespace {

// The ranges of code points for which `has` holds, as the tables write them.
std::string ranges_of(const std::function<bool(char32_t)>& has) {
  std::string text;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!has(c) || (c > 0 && has(c - 1))) continue;
    char32_t last = c;
    while (last < 0x10FFFF && has(last + 1)) ++last;
    char range[32];
    std::snprintf(range, sizeof range, " {0x%04X, 0x%04X},", static_cast<unsigned>(c),
                  static_cast<unsigned>(last));
    text += range;
  }
  return text;
}

// Each table holds exactly what ICU says of every code point; where one does
// not, the failure writes out the ranges it should hold.
TEST(UnicodeClasses, AreIcus) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> spoof(uspoof_open(&status),
                                                                      &uspoof_close);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  auto skeleton = [&](char32_t c) {
    UChar text[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(text, length, static_cast<UChar32>(c));
    UChar out[32];
    UErrorCode failed = U_ZERO_ERROR;
    const int32_t written = uspoof_getSkeleton(spoof.get(), 0, text, length, out, 32, &failed);
    return U_SUCCESS(failed) ? std::u16string(reinterpret_cast<const char16_t*>(out), written)
                             : std::u16string();
  };
  const std::u16string quote = skeleton('"');
  const std::u16string backslash = skeleton('\\');
  struct Table {
    const char* name;
    std::function<bool(char32_t)> ours;
    std::function<bool(char32_t)> icus;
  };
  const Table tables[] = {
      {"kRightToLeft", is_right_to_left,
       [](char32_t c) {
         const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
         return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
       }},
      {"kMarks", is_combining_mark,
       [](char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }},
      {"kLookAlikes", looks_like_quote_or_backslash,
       [&](char32_t c) {
         if (c == '"' || c == '\\' || (c >= 0xD800 && c <= 0xDFFF)) return false;
         const std::u16string of = skeleton(c);
         return of == quote || of == backslash;
       }},
  };
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    char32_t differs = 0x110000;
    for (char32_t c = 0; c <= 0x10FFFF && differs > 0x10FFFF; ++c) {
      if (table.ours(c) != table.icus(c)) differs = c;
    }
    EXPECT_GT(differs, 0x10FFFFU) << "first at U+" << std::hex << static_cast<unsigned>(differs)
                                  << "; ICU's ranges:" << ranges_of(table.icus);
  }
  // The look-alikes of the form's own quote and backslash that a prompt could
  // show: a double prime, curly and full-width quotes, a full-width reverse
  // solidus, a set minus.
  for (const char32_t c : {0x02BA, 0x201C, 0x201D, 0x2033, 0xFF02, 0xFF3C, 0x2216}) {
    EXPECT_TRUE(looks_like_quote_or_backslash(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace tessarine
