#include "base/printable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tessarine {
namespace {

using namespace std::string_literals;

// Neighbours decide some of the escapes. One apostrophe stays, but two in a row look like a double
// quote and are both escaped. In "a pair with a mark on the first" the mark does not part the two,
// so both become \x27, and the mark, left with an escape before it, is escaped as well.
TEST(Printable, WritesWhatCouldHideOrMisleadAsEscapes) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string quoted;
    std::string bare;
  };
  const Case cases[] = {
      {"plain", "/home/ann/Photos", R"("/home/ann/Photos")", "/home/ann/Photos"},
      {"letters of left-to-right scripts", "/home/ann/写真/Fotoğraflar/Фото",
       "\"/home/ann/写真/Fotoğraflar/Фото\"", "/home/ann/写真/Fotoğraflar/Фото"},
      {"Hebrew letters", "/home/u/א/2024", R"("/home/u/\u05D0/2024")", R"(/home/u/\u05D0/2024)"},
      {"Arabic letters", "/a/صور", R"("/a/\u0635\u0648\u0631")", R"(/a/\u0635\u0648\u0631)"},
      {"Arabic-Indic digits", "/a/١٢", R"("/a/\u0661\u0662")", R"(/a/\u0661\u0662)"},
      {"an unassigned right-to-left code point", "/a\u05FF", R"("/a\u05FF")", R"(/a\u05FF)"},
      {"a Hebrew point on an escaped letter", "/\u05D1\u05BC", R"("/\u05D1\u05BC")",
       R"(/\u05D1\u05BC)"},
      {"marks and neutrals assigned in right-to-left blocks since Unicode 10",
       "/a\u07FD\u0898\u08CA\uFD40\uFDCF\uFDFE", R"("/a\u07FD\u0898\u08CA\uFD40\uFDCF\uFDFE")",
       R"(/a\u07FD\u0898\u08CA\uFD40\uFDCF\uFDFE)"},
      {"right-to-left past U+FFFF", "/a\U00010D24\U00010EAB\U0001E900",
       R"("/a\u{10D24}\u{10EAB}\u{1E900}")", R"(/a\u{10D24}\u{10EAB}\u{1E900})"},
      {"look-alike quotes", "/a\u02BA\u201C\u201D\u2033\uFF02",
       R"("/a\u02BA\u201C\u201D\u2033\uFF02")", R"(/a\u02BA\u201C\u201D\u2033\uFF02)"},
      {"look-alike backslashes", "/a\uFF3C\u2216", R"("/a\uFF3C\u2216")", R"(/a\uFF3C\u2216)"},
      {"two right single quotes", "/Photos\u2019\u2019", R"("/Photos\u2019\u2019")",
       R"(/Photos\u2019\u2019)"},
      {"two modifier apostrophes", "/a\u02BC\u02BCb", R"("/a\u02BC\u02BCb")", R"(/a\u02BC\u02BCb)"},
      {"two apostrophes", "/a''b", R"("/a\x27\x27b")", R"(/a\x27\x27b)"},
      {"a mixed pair", "/a\u02B9'", R"("/a\u02B9\x27")", R"(/a\u02B9\x27)"},
      {"three in a row", "/\u02C8\u02C8\u02C8", R"("/\u02C8\u02C8\u02C8")",
       R"(/\u02C8\u02C8\u02C8)"},
      {"a pair with a mark on the first", "/a'\u0301'", R"("/a\x27\u0301\x27")",
       R"(/a\x27\u0301\x27)"},
      {"one apostrophe", "/Ann's/Ann\u2019s", "\"/Ann's/Ann\u2019s\"", "/Ann's/Ann\u2019s"},
      {"quote halves parted by a letter", "/'a'", R"("/'a'")", R"(/'a')"},
      {"glyphs larger than their place", "/a\U0001242B\U00013000\u2E3B",
       R"("/a\u{1242B}\u{13000}\u2E3B")", R"(/a\u{1242B}\u{13000}\u2E3B)"},
      {"a presentation-form ligature", "/a\uFDFD", R"("/a\uFDFD")", R"(/a\uFDFD)"},
      {"two marks on a letter", "/re\u0301\u0323sume", "\"/re\u0301\u0323sume\"",
       "/re\u0301\u0323sume"},
      {"a third mark", "/e\u0301\u0323\u0308", "\"/e\u0301\u0323\\u0308\"",
       "/e\u0301\u0323\\u0308"},
      {"a mark with nothing to draw on", "\u0301/a \u0301", R"("\u0301/a \u0301")",
       R"(\u0301/a\x20\u0301)"},
      {"a mark on a quote", "/\"\u0338", R"("/\"\u0338")", R"(/\"\u0338)"},
      {"one space between words", "/home/ann/My Photos", R"("/home/ann/My Photos")",
       R"(/home/ann/My\x20Photos)"},
      {"a run of spaces", "/a  b", R"("/a\x20\x20b")", R"(/a\x20\x20b)"},
      {"spaces at the ends", " /a ", R"("\x20/a\x20")", R"(\x20/a\x20)"},
      {"quote and backslash", "/a\"b\\c", R"("/a\"b\\c")", R"(/a\"b\\c)"},
      {"a byte that is not UTF-8", "/home/ann/Photos\xFF", R"("/home/ann/Photos\xFF")",
       R"(/home/ann/Photos\xFF)"},
      {"a truncated sequence", "/a\xE2\x80", R"("/a\xE2\x80")", R"(/a\xE2\x80)"},
      {"line breaks", "/a\n\nOnly this folder", R"("/a\x0A\x0AOnly this folder")",
       R"(/a\x0A\x0AOnly\x20this\x20folder)"},
      {"terminal escapes", "/a\x1B[8m\r\x1B[2K", R"("/a\x1B[8m\x0D\x1B[2K")",
       R"(/a\x1B[8m\x0D\x1B[2K)"},
      {"right-to-left override", "/a\u202E/toor", R"("/a\u202E/toor")", R"(/a\u202E/toor)"},
      {"isolate", "/a\u2067b", R"("/a\u2067b")", R"(/a\u2067b)"},
      {"zero-width space", "/a\u200Bb", R"("/a\u200Bb")", R"(/a\u200Bb)"},
      {"no-break space", "/a\u00A0b", R"("/a\u00A0b")", R"(/a\u00A0b)"},
      {"ideographic space", "/a\u3000b", R"("/a\u3000b")", R"(/a\u3000b)"},
      {"Hangul filler", "/a\u3164", R"("/a\u3164")", R"(/a\u3164)"},
      {"Braille blank", "/a\u2800", R"("/a\u2800")", R"(/a\u2800)"},
      {"tag character", "/a\U000E0041", R"("/a\u{E0041}")", R"(/a\u{E0041})"},
      {"private use", "/a\uE000", R"("/a\uE000")", R"(/a\uE000)"},
      {"supplementary private use", "/a\U00100000", R"("/a\u{100000}")", R"(/a\u{100000})"},
      {"replacement character", "/a\uFFFD", R"("/a\uFFFD")", R"(/a\uFFFD)"},
      {"empty", "", R"("")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.bytes, PrintableForm::Quoted), c.quoted);
    EXPECT_EQ(printable(c.bytes, PrintableForm::Bare), c.bare);
    // Reads back the expected text and not printable's output, so that two matching mistakes in
    // the two directions cannot cancel out.
    EXPECT_EQ(from_printable(c.quoted, PrintableForm::Quoted), c.bytes);
    EXPECT_EQ(from_printable(c.bare, PrintableForm::Bare), c.bytes);
  }
}

// The folder names people use are shown as themselves, between quotes and
// bare alike.
TEST(Printable, FolderNamesOfEveryDayScriptsStayAsTheyAre) {
  struct Case {
    std::string_view name;
    std::string folder;
  };
  // Scripts such as Devanagari, Thai and Tamil write with combining marks, so these rows fail if
  // the bound on marks becomes so tight that ordinary words break up into escapes.
  const Case cases[] = {
      {"Latin with accents", "/home/anne/Résumés/Çağrı/Žluťoučký kůň/Ærø/Ñandú"},
      {"Vietnamese", "/home/lan/Tài liệu/Ảnh chụp/Ở đây"},
      {"Greek", "/home/eleni/Φωτογραφίες/Έγγραφα"},
      {"Cyrillic", "/home/ivan/Документы/Фото/Їжак"},
      {"CJK", "/home/wang/文档/照片/写真"},
      {"Kana", "/home/yuki/ドキュメント/しゃしん"},
      {"Hangul", "/home/minji/문서/사진"},
      {"Devanagari", "/home/priya/दस्तावेज़/तस्वीरें"},
      {"Thai", "/home/somchai/เอกสาร/รูปภาพ"},
      {"Tamil", "/home/kavi/ஆவணங்கள்/படங்கள்"},
      {"emoji of one and two columns", "/home/ann/📷 Photos/☀/⭐ 2024/🎉"},
      {"an apostrophe and a right single quote", "/home/ann/Ann's/Ann’s notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spaces in these names stand alone between words, so quoting adds nothing but the quotes.
    EXPECT_EQ(printable(c.folder, PrintableForm::Quoted), '"' + c.folder + '"');
    EXPECT_EQ(from_printable('"' + c.folder + '"', PrintableForm::Quoted), c.folder);
    std::string bare = c.folder;
    // The search goes on from the place just replaced; that is enough, because \x20 holds no space
    // and cannot be found again.
    for (std::size_t at = 0; (at = bare.find(' ', at)) != std::string::npos;) {
      bare.replace(at, 1, "\\x20");
    }
    EXPECT_EQ(printable(c.folder, PrintableForm::Bare), bare);
  }
}

TEST(Printable, EveryByteReadsBackAndPrintsAsItself) {
  for (int b = 0; b < 256; ++b) {
    // The s suffix makes this a std::string, so that + appends the byte, a NUL included, instead
    // of moving a pointer. Between x and y a space is a lone one, and a byte from 0x80 up can
    // never be part of a UTF-8 sequence: 0xC3 gives \xC3.
    const std::string bytes = "/x"s + static_cast<char>(b) + "y";
    for (const PrintableForm form : {PrintableForm::Quoted, PrintableForm::Bare}) {
      const std::string text = printable(bytes, form);
      EXPECT_EQ(from_printable(text, form), bytes) << b;
      for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
          // These bounds leave out the control characters and DEL, which must show as escapes.
          EXPECT_TRUE(u >= 0x20 && u < 0x7f) << b;
        }
      }
    }
  }
}

// However many marks a text stacks on its characters, each keeps at most
// kMaxMarksOnOneCharacter: the rest are escapes, which take their own room.
TEST(Printable, StackedMarksAreEscapedPastTheBound) {
  std::string stacked = "/";
  for (int letter = 0; letter < 40; ++letter) {
    stacked += 'a';
    // Each letter gets 48 marks, far past the bound, and the two kinds alternate so that the bound
    // is tested on a mix and not on repeats of one mark.
    for (int mark = 0; mark < 48; ++mark) stacked += (mark % 2 == 0) ? "\u0301" : "\u0353";
  }
  for (const PrintableForm form : {PrintableForm::Quoted, PrintableForm::Bare}) {
    const std::string text = printable(stacked, form);
    EXPECT_EQ(from_printable(text, form), stacked);
    std::size_t kept_in_a_row = 0;
    std::size_t most = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // U+0301 and U+0353 are written CC 81 and CD 93.
      const auto lead = static_cast<unsigned char>(text[i]);
      if (lead == 0xCC || lead == 0xCD) {
        // Counts only marks kept as characters: an escaped one is plain ASCII, which ends the run
        // in the other branch. The extra step of `i` passes over the mark's second byte.
        most = std::max(most, ++kept_in_a_row);
        ++i;
      } else {
        kept_in_a_row = 0;
      }
    }
    // Equal, not merely at most, so a form that escapes marks too early fails as well.
    EXPECT_EQ(most, kMaxMarksOnOneCharacter);
    // Both searches must stop at the first letter, which shows that it keeps two marks and that
    // its third and fourth are escapes. If the pattern is absent, npos differs from the letter's
    // place.
    EXPECT_EQ(text.find("a\u0301\u0353\\u0301\\u0353"), text.find('a'));
  }
}

// An enclosing mark draws around the character before it and over its
// neighbours, whatever that character is: escaped on any base, like the
// other characters drawn larger than their place. A mark drawn above (U+20E1)
// stays.
TEST(Printable, EnclosingMarksAreEscapedOnAnyBase) {
  const std::string bases[] = {"a", "1", "#", "写", "😀", "e\u0301", "\u0BF5"};
  const char32_t enclosing[] = {0x20DD, 0x20DE, 0x20DF, 0x20E0, 0x20E2, 0x20E3, 0x20E4,
                                0x0488, 0x0489, 0x1ABE, 0xA670, 0xA671, 0xA672};
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    for (const char32_t mark : enclosing) {
      SCOPED_TRACE(static_cast<unsigned>(mark));
      std::string bytes = "/" + base;
      append_utf8(bytes, mark);
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(mark));
      EXPECT_EQ(printable(bytes, PrintableForm::Quoted), "\"/" + base + escape + '"');
      EXPECT_EQ(printable(bytes, PrintableForm::Bare), "/" + base + escape);
      EXPECT_EQ(from_printable("/" + base + escape, PrintableForm::Bare), bytes);
    }
  }
  EXPECT_EQ(printable("/a\u20E1", PrintableForm::Bare), "/a\u20E1");
}

// Each text has one form: anything else is refused, so a reader of the form
// never reads a folder in two ways.
TEST(Printable, ReadsOnlyTheOneFormItWrites) {
  struct Case {
    std::string_view name;
    std::string text;
    // The form belongs to the case: a lone space between words is right when quoted and refused
    // when bare.
    PrintableForm form;
  };
  const Case refused[] = {
      {"no quotes", "/a", PrintableForm::Quoted},
      {"one quote", "\"", PrintableForm::Quoted},
      {"open quote", "\"/a", PrintableForm::Quoted},
      {"a quote inside", R"("/a"b")", PrintableForm::Quoted},
      {"quotes when bare", R"("/a")", PrintableForm::Bare},
      {"a bare space", "/a b", PrintableForm::Bare},
      {"a run of spaces", R"("/a  b")", PrintableForm::Quoted},
      {"a space at the start", R"(" /a")", PrintableForm::Quoted},
      {"an escaped lone space", R"("/a\x20b")", PrintableForm::Quoted},
      {"an escaped letter", R"("/\x61")", PrintableForm::Quoted},
      {"lower-case hex", R"("/a\xff")", PrintableForm::Quoted},
      {"short escape", R"("/a\xf")", PrintableForm::Quoted},
      {"unknown escape", R"("/a\n")", PrintableForm::Quoted},
      {"backslash at the end", "/a\\", PrintableForm::Bare},
      {"a control kept", "\"/a\nb\"", PrintableForm::Quoted},
      {"an override kept", "\"/a\u202Eb\"", PrintableForm::Quoted},
      {"a byte that is not UTF-8 kept", "\"/a\xFF\"", PrintableForm::Quoted},
      {"a character escaped that prints", R"("/\xC3\xA9")", PrintableForm::Quoted},
      {"a right-to-left letter kept", "\"/\u05D0\"", PrintableForm::Quoted},
      {"an Arabic-Indic digit kept", "/\u0661", PrintableForm::Bare},
      {"a look-alike quote kept", "\"/a\u02BA\"", PrintableForm::Quoted},
      {"a third mark kept", "\"/e\u0301\u0323\u0308\"", PrintableForm::Quoted},
      {"a mark kept on an escape", "\"/\\u05D0\u0301\"", PrintableForm::Quoted},
      {"a character written as its bytes", R"("/\xD7\x90")", PrintableForm::Quoted},
      {"an ASCII character written as its code point", R"("/a\u0027\u0027")", PrintableForm::Quoted},
      {"lower-case code point", R"("/\u05d0")", PrintableForm::Quoted},
      {"a short code point", R"("/\u5D0")", PrintableForm::Quoted},
      {"a code point in braces within U+FFFF", R"("/\u{05D0}")", PrintableForm::Quoted},
      {"a code point padded", R"("/\u{010D24}")", PrintableForm::Quoted},
      {"an unclosed brace", R"("/\u{10D24")", PrintableForm::Quoted},
      {"a surrogate", R"("/\uD800")", PrintableForm::Quoted},
      {"past U+10FFFF", R"("/\u{110000}")", PrintableForm::Quoted},
      {"a pair of quote halves kept", "\"/a\u2019\u2019\"", PrintableForm::Quoted},
      {"one of a pair kept", "\"/a\u2019\\u2019\"", PrintableForm::Quoted},
      {"a lone quote half escaped", R"("/Ann\u2019s")", PrintableForm::Quoted},
      {"a glyph larger than its place kept", "\"/\U0001242B\"", PrintableForm::Quoted},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // The refusal is nullopt and not an empty string, since an empty string is the proper reading
    // of a pair of quotes with nothing between them.
    EXPECT_EQ(from_printable(c.text, c.form), std::nullopt);
  }
}

}  // namespace
}  // namespace tessarine
