#include "base/unicode_classes.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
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

// The ranges DerivedBidiClass.txt of Unicode 15 gives the default classes R
// and AL, assigned or not: those of Unicode 6.3 split finer, the same in all.
constexpr std::pair<char32_t, char32_t> kReservedRightToLeft[] = {
    {0x0590, 0x05FF},   {0x0600, 0x07BF},   {0x07C0, 0x085F},   {0x0860, 0x08FF},
    {0xFB1D, 0xFB4F},   {0xFB50, 0xFDCF},   {0xFDF0, 0xFDFF},   {0xFE70, 0xFEFF},
    {0x10800, 0x10CFF}, {0x10D00, 0x10D3F}, {0x10D40, 0x10EBF}, {0x10EC0, 0x10EFF},
    {0x10F00, 0x10F2F}, {0x10F30, 0x10F6F}, {0x10F70, 0x10FFF}, {0x1E800, 0x1EC6F},
    {0x1EC70, 0x1ECBF}, {0x1ECC0, 0x1ECFF}, {0x1ED00, 0x1ED4F}, {0x1ED50, 0x1EDFF},
    {0x1EE00, 0x1EEFF}, {0x1EF00, 0x1EFFF},
};

bool enclosing_mark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_ME_MASK) != 0;
}

// Each table holds exactly what ICU says of every code point (the
// right-to-left one with the reserved ranges besides); where one does not,
// the failure writes out the ranges it should hold.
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
  const std::u16string apostrophe = skeleton('\'');
  ASSERT_EQ(quote, apostrophe + apostrophe) << "two quote halves read as the quote";
  struct Table {
    const char* name;
    std::function<bool(char32_t)> ours;
    std::function<bool(char32_t)> icus;
  };
  const Table tables[] = {
      {"kRightToLeft", is_right_to_left,
       [](char32_t c) {
         for (const auto& [first, last] : kReservedRightToLeft) {
           if (c >= first && c <= last) return true;
         }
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
      {"kQuoteHalves", is_quote_half,
       [&](char32_t c) { return !(c >= 0xD800 && c <= 0xDFFF) && skeleton(c) == apostrophe; }},
      // Every enclosing mark draws around the character before it, so
      // kLargerThanTheirPlace holds each.
      {"the enclosing marks of kLargerThanTheirPlace",
       [](char32_t c) { return enclosing_mark(c) && draws_beyond_its_place(c); }, enclosing_mark},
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
  for (const char32_t c : {0x0027, 0x2019, 0x02BC, 0x02B9, 0x02C8, 0x2032}) {
    EXPECT_TRUE(is_quote_half(c)) << std::hex << static_cast<unsigned>(c);
  }
  // The code points assigned since fribidi's Unicode 10 as marks or neutrals
  // in right-to-left blocks: right-to-left to that library.
  for (const char32_t c : {0x07FD, 0x0898, 0x08CA, 0xFD40, 0xFDCF, 0xFDFE, 0x10D24, 0x10EAB,
                           0x10EFD, 0x10F46, 0x10F82}) {
    EXPECT_TRUE(is_right_to_left(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace tessarine
