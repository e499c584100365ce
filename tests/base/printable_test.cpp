#include "base/printable.h"

#include <gtest/gtest.h>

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
      {"letters of any script", "/home/ann/写真/Fotoğraflar/صور", "\"/home/ann/写真/Fotoğraflar/صور\"",
       "/home/ann/写真/Fotoğraflar/صور"},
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
      {"terminal escapes", "/a\x1B[8m\r\x1B[2K", R"("/a\x1B[8m\x0D\x1B[2K")", R"(/a\x1B[8m\x0D\x1B[2K)"},
      {"right-to-left override", "/a\u202E/toor", R"("/a\xE2\x80\xAE/toor")", R"(/a\xE2\x80\xAE/toor)"},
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
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_printable(c.text, c.form), std::nullopt);
  }
}

}  // namespace
}  // namespace tessarine
