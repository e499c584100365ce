#include "base/printable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace tessarine {
namespace {

using namespace std::string_literals;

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
      {"Hebrew letters", "/home/u/א/2024", R"("/home/u/\xD7\x90/2024")",
       R"(/home/u/\xD7\x90/2024)"},
      {"Arabic letters", "/a/صور", R"("/a/\xD8\xB5\xD9\x88\xD8\xB1")",
       R"(/a/\xD8\xB5\xD9\x88\xD8\xB1)"},
      {"Arabic-Indic digits", "/a/١٢", R"("/a/\xD9\xA1\xD9\xA2")", R"(/a/\xD9\xA1\xD9\xA2)"},
      {"an unassigned right-to-left code point", "/a\u05FF", R"("/a\xD7\xBF")", R"(/a\xD7\xBF)"},
      {"a Hebrew point on an escaped letter", "/\u05D1\u05BC", R"("/\xD7\x91\xD6\xBC")",
       R"(/\xD7\x91\xD6\xBC)"},
      {"look-alike quotes", "/a\u02BA\u201C\u201D\u2033\uFF02",
       R"("/a\xCA\xBA\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xB3\xEF\xBC\x82")",
       R"(/a\xCA\xBA\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xB3\xEF\xBC\x82)"},
      {"look-alike backslashes", "/a\uFF3C\u2216", R"("/a\xEF\xBC\xBC\xE2\x88\x96")",
       R"(/a\xEF\xBC\xBC\xE2\x88\x96)"},
      {"two marks on a letter", "/re\u0301\u0323sume", "\"/re\u0301\u0323sume\"",
       "/re\u0301\u0323sume"},
      {"a third mark", "/e\u0301\u0323\u0308", "\"/e\u0301\u0323\\xCC\\x88\"",
       "/e\u0301\u0323\\xCC\\x88"},
      {"a mark with nothing to draw on", "\u0301/a \u0301", R"("\xCC\x81/a \xCC\x81")",
       R"(\xCC\x81/a\x20\xCC\x81)"},
      {"a mark on a quote", "/\"\u0338", R"("/\"\xCC\xB8")", R"(/\"\xCC\xB8)"},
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
      {"right-to-left override", "/a\u202E/toor", R"("/a\xE2\x80\xAE/toor")",
       R"(/a\xE2\x80\xAE/toor)"},
      {"isolate", "/a\u2067b", R"("/a\xE2\x81\xA7b")", R"(/a\xE2\x81\xA7b)"},
      {"zero-width space", "/a\u200Bb", R"("/a\xE2\x80\x8Bb")", R"(/a\xE2\x80\x8Bb)"},
      {"no-break space", "/a\u00A0b", R"("/a\xC2\xA0b")", R"(/a\xC2\xA0b)"},
      {"ideographic space", "/a\u3000b", R"("/a\xE3\x80\x80b")", R"(/a\xE3\x80\x80b)"},
      {"Hangul filler", "/a\u3164", R"("/a\xE3\x85\xA4")", R"(/a\xE3\x85\xA4)"},
      {"Braille blank", "/a\u2800", R"("/a\xE2\xA0\x80")", R"(/a\xE2\xA0\x80)"},
      {"tag character", "/a\U000E0041", R"("/a\xF3\xA0\x81\x81")", R"(/a\xF3\xA0\x81\x81)"},
      {"private use", "/a\uE000", R"("/a\xEE\x80\x80")", R"(/a\xEE\x80\x80)"},
      {"replacement character", "/a\uFFFD", R"("/a\xEF\xBF\xBD")", R"(/a\xEF\xBF\xBD)"},
      {"empty", "", R"("")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.bytes, PrintableForm::Quoted), c.quoted);
    EXPECT_EQ(printable(c.bytes, PrintableForm::Bare), c.bare);
    EXPECT_EQ(from_printable(c.quoted, PrintableForm::Quoted), c.bytes);
    EXPECT_EQ(from_printable(c.bare, PrintableForm::Bare), c.bytes);
  }
}

TEST(Printable, EveryByteReadsBackAndPrintsAsItself) {
  for (int b = 0; b < 256; ++b) {
    const std::string bytes = "/x"s + static_cast<char>(b) + "y";
    for (const PrintableForm form : {PrintableForm::Quoted, PrintableForm::Bare}) {
      const std::string text = printable(bytes, form);
      EXPECT_EQ(from_printable(text, form), bytes) << b;
      for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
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
        most = std::max(most, ++kept_in_a_row);
        ++i;
      } else {
        kept_in_a_row = 0;
      }
    }
    EXPECT_EQ(most, kMaxMarksOnOneCharacter);
    EXPECT_EQ(text.find("a\u0301\u0353\\xCC\\x81\\xCD\\x93"), text.find('a'));
  }
}

// Each text has one form: anything else is refused, so a reader of the form
// never reads a folder in two ways.
TEST(Printable, ReadsOnlyTheOneFormItWrites) {
  struct Case {
    std::string_view name;
    std::string text;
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
      {"a mark kept on an escape", "\"/\\xD7\\x90\u05BC\"", PrintableForm::Quoted},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_printable(c.text, c.form), std::nullopt);
  }
}

}  // namespace
}  // namespace tessarine
