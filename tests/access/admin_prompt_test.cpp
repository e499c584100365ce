// The password prompt of a measurement as an agent shows it: the policy's
// message with the command line that write_child_arguments writes, laid out
// by the bidirectional algorithm of the system's own library (fribidi), drawn
// with the system's Pango and fonts, and measured against a text agent's
// 80 x 24 terminal.
#include <fribidi.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "access/admin_child.h"
#include "base/printable.h"
#include "base/unicode_classes.h"
#include "base/utf8.h"
#include "fs/posix/elevated.h"

namespace tessarine::access {
namespace {

// The message of the measuring action, as packaging/com.tessarine.policy.in
// writes it, with "$(command_line)" where polkit puts the command line.
std::string policy_message() {
  std::ifstream in(std::string(TESSARINE_SOURCE_DIR) + "/packaging/com.tessarine.policy.in");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string policy = text.str();
  const std::size_t action = policy.find("<action id=\"com.tessarine.measure-as-admin\">");
  const std::size_t start = policy.find("<message>", action) + std::string_view("<message>").size();
  return policy.substr(start, policy.find("</message>", start) - start);
}

// The prompt of a request whose arguments after the mode are `args`, and
// where in it (in code points) the first argument begins and the last ends.
struct Prompt {
  std::u32string text;
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t skip = 0;
    const std::size_t length = utf8_sequence_length(utf8, i, skip);
    if (length == 0) {
      out += U'\uFFFD';
      i += skip;
      continue;
    }
    out += utf8_decode(utf8, i, length);
    i += length;
  }
  return out;
}

Prompt prompt_of(const std::vector<std::string>& args) {
  const std::string message = policy_message();
  const std::size_t at = message.find("$(command_line)");
  std::string before = message.substr(0, at) + std::string(fs::posix::kInstalledProgram) + " " +
                       std::string(kMeasureAsAdmin) + " ";
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) joined += (i == 0 ? "" : " ") + args[i];
  Prompt prompt;
  prompt.begin = code_points(before).size();
  prompt.end = prompt.begin + code_points(joined).size();
  prompt.text = code_points(before + joined +
                            message.substr(at + std::string_view("$(command_line)").size()));
  return prompt;
}

// Whether, laid out as one line of a paragraph of direction `direction`,
// the prompt shows the characters from `begin` to `end` side by side in
// their logical order, left to right.
bool shown_in_order(const Prompt& prompt, FriBidiParType direction) {
  const auto length = static_cast<FriBidiStrIndex>(prompt.text.size());
  std::vector<FriBidiChar> text(prompt.text.begin(), prompt.text.end());
  std::vector<FriBidiCharType> types(text.size());
  std::vector<FriBidiBracketType> brackets(text.size());
  std::vector<FriBidiLevel> levels(text.size());
  fribidi_get_bidi_types(text.data(), length, types.data());
  fribidi_get_bracket_types(text.data(), length, types.data(), brackets.data());
  FriBidiParType base = direction;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &base,
                                          levels.data()) == 0) {
    return false;
  }
  // The logical place shown at each visual place.
  std::vector<FriBidiStrIndex> shown(text.size());
  for (FriBidiStrIndex i = 0; i < length; ++i) shown[static_cast<std::size_t>(i)] = i;
  if (fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), length, 0, base, levels.data(),
                           nullptr, shown.data()) == 0) {
    return false;
  }
  std::size_t first = 0;
  while (static_cast<std::size_t>(shown[first]) != prompt.begin) ++first;
  for (std::size_t k = 0; prompt.begin + k < prompt.end; ++k) {
    if (first + k >= shown.size() ||
        static_cast<std::size_t>(shown[first + k]) != prompt.begin + k) {
      return false;
    }
  }
  return true;
}

FriBidiCharType system_class(char32_t c) { return fribidi_get_bidi_type(static_cast<FriBidiChar>(c)); }

bool right_to_left_class(FriBidiCharType type) {
  return type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL || type == FRIBIDI_TYPE_AN;
}

// The window's request for `folders`.
ChildArguments request_for(const std::vector<std::string>& folders) {
  ChildArguments arguments;
  arguments.folders = folders;
  arguments.paths = std::string(kPathsOnInput);
  arguments.results = "/tmp/tessarine-admin-0f0e0d0c-0b0a-4908-8706-050403020100/results.json";
  arguments.app_pid = "1721";
  return arguments;
}

std::vector<std::string> arguments_for(const std::vector<std::string>& folders) {
  auto written = write_child_arguments(request_for(folders));
  EXPECT_TRUE(written) << written.error().chain();
  return written.value_or(std::vector<std::string>{});
}

// Whatever scripts the folders mix, the prompt shows every argument whole
// and in its place, each quote, space and slash where it stands and each
// component in its order, in a left-to-right and a right-to-left paragraph.
TEST(AdminPrompt, EveryFolderIsOneRunInItsPlaceAndOrder) {
  struct Case {
    std::string_view name;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"a digit after a Hebrew letter", {"/home/u/\u05D0", "/2024/root"}},
      {"Hebrew folders side by side",
       {"/home/u/\u05EA\u05DE\u05D5\u05E0\u05D5\u05EA",
        "/\u05E9\u05E8\u05EA/\u05D2\u05D9\u05D1\u05D5\u05D9"}},
      {"slashes inside a right-to-left run",
       {"/a/\u05E9\u05E8\u05EA/1/\u05D2\u05D9\u05D1\u05D5\u05D9/b"}},
      {"Arabic letters", {"/home/u/\u0635\u0648\u0631", "/\u0628\u064A\u0627\u0646\u0627\u062A/x"}},
      {"Arabic-Indic digits", {"/a/\u0663\u0664/b", "/\u0661/2"}},
      {"European digits after Arabic letters", {"/\u0627\u0644/1.5/x", "/3"}},
      {"unassigned right-to-left code points", {"/a\u05FF/b", "/\U00010FFF/1"}},
      {"left-to-right and right-to-left in one name", {"/home/u/abc\u05D0 2/x", "/y"}},
      // Assigned since the system library's Unicode as marks or neutrals in
      // right-to-left blocks: R or AL to it.
      {"an ornate parenthesis before digits", {"/home/ann/Music/\uFD40", "/2024/secret"}},
      {"marks of later Unicode after a slash",
       {"/a/\u07FD/\u0898/\u08CA", "/1/\uFDCF/\uFDFE", "/\U00010D24\U00010EAB/2"}},
      {"later marks past U+FFFF",
       {"/\U00010EFD/\U00010F46/\U00010F82", "/3/\U00010D27", "/4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Prompt prompt = prompt_of(arguments_for(c.folders));
    EXPECT_TRUE(shown_in_order(prompt, FRIBIDI_PAR_LTR));
    EXPECT_TRUE(shown_in_order(prompt, FRIBIDI_PAR_RTL));
  }
  // The folders as they are, not in their form, move one another: the check
  // sees it.
  const Prompt raw = prompt_of({"\"/home/u/\u05D0\"", "\"/2024/root\"", "-", "/tmp/r", "1721"});
  EXPECT_FALSE(shown_in_order(raw, FRIBIDI_PAR_LTR));
}

// The longest request the window makes, or the measuring mode takes, with the
// policy's message before it, fits a text agent's 80 x 24 terminal beside the
// agent's own lines (its heading, the identity, the password question and one
// spare): no byte of it takes more than one column, and a row holds at least
// 79 columns of it.
TEST(AdminPrompt, TheLongestRequestFitsOneScreen) {
  constexpr std::size_t kRows = 24 - 4;
  constexpr std::size_t kColumns = 79;
  std::vector<std::string> args;
  std::size_t folder_bytes = 0;
  for (std::size_t i = 0; i < kMaxNamedFolders; ++i) {
    const std::size_t bytes = kMaxFolderArgumentBytes / kMaxNamedFolders;
    args.push_back("\"/" + std::string(bytes - 3, 'a') + '"');
    folder_bytes += bytes;
  }
  ASSERT_EQ(folder_bytes, kMaxFolderArgumentBytes);
  args.push_back("-");
  args.push_back(std::string(kMaxOtherArgumentBytes - 1 - 10, 'r'));
  args.push_back("4294967295");
  const std::string message = policy_message();
  std::size_t bytes = message.size() - std::string_view("$(command_line)").size() +
                      fs::posix::kInstalledProgram.size() + 1 + kMeasureAsAdmin.size();
  for (const std::string& arg : args) bytes += 1 + arg.size();
  EXPECT_LE(bytes, kRows * kColumns);
  EXPECT_TRUE(parse_child_arguments(args)) << "the longest request the mode takes";
}

// Not a code point the form keeps is of a right-to-left class to the
// system's own layout library, whatever Unicode it was built with; the same
// holds for the program's table, which holds more.
TEST(AdminPrompt, NothingKeptIsRightToLeftToTheSystemsLibrary) {
  std::vector<char32_t> kept_right_to_left;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string bytes;
    append_utf8(bytes, c);
    const bool kept = printable(bytes, PrintableForm::Bare) == bytes;
    if (kept && (right_to_left_class(system_class(c)) || is_right_to_left(c))) {
      kept_right_to_left.push_back(c);
    }
  }
  EXPECT_TRUE(kept_right_to_left.empty())
      << kept_right_to_left.size() << " kept, the first U+" << std::hex
      << static_cast<unsigned>(kept_right_to_left.front());
  // What the system's library takes as right-to-left although the program's
  // Unicode does not: each is escaped.
  for (const char32_t c : {0x07FD, 0xFD40, 0xFDFE, 0x10D24}) {
    EXPECT_TRUE(right_to_left_class(system_class(c))) << std::hex << static_cast<unsigned>(c);
    EXPECT_TRUE(is_right_to_left(c)) << std::hex << static_cast<unsigned>(c);
  }
}

// Text drawn by the system's Pango with the fonts installed, as an agent's
// dialog draws its message.
class Drawn {
 public:
  // `family` at `pixels` pixels to the em.
  Drawn(const char* family, int pixels)
      : context_(pango_font_map_create_context(pango_cairo_font_map_get_default()), g_object_unref),
        layout_(pango_layout_new(context_.get()), g_object_unref),
        font_(pango_font_description_from_string(family), pango_font_description_free) {
    pango_font_description_set_absolute_size(font_.get(), pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout_.get(), font_.get());
  }

  // Ink and logical boxes of `text`, in pixels; false where a character of it
  // has no glyph in any font installed.
  bool extents(std::string_view text, PangoRectangle& ink, PangoRectangle& logical) {
    pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(text.size()));
    if (pango_layout_get_unknown_glyphs_count(layout_.get()) > 0) return false;
    pango_layout_get_pixel_extents(layout_.get(), &ink, &logical);
    return true;
  }

  // The height of `text` wrapped at `columns` characters, as a label of that
  // many characters' width wraps it (at spaces, and within a word that
  // fills a whole line).
  int wrapped_height(std::string_view text, int columns) {
    std::unique_ptr<PangoFontMetrics, decltype(&pango_font_metrics_unref)> metrics(
        pango_context_get_metrics(context_.get(), font_.get(), nullptr), pango_font_metrics_unref);
    pango_layout_set_width(layout_.get(),
                           columns * pango_font_metrics_get_approximate_char_width(metrics.get()));
    pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD_CHAR);
    PangoRectangle ink{};
    PangoRectangle logical{};
    extents(text, ink, logical);
    pango_layout_set_width(layout_.get(), -1);
    return std::max(ink.y + ink.height, logical.y + logical.height) - std::min(ink.y, logical.y);
  }

 private:
  std::unique_ptr<PangoContext, decltype(&g_object_unref)> context_;
  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout_;
  std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font_;
};

// Every code point the form keeps draws within its place, in the fonts the
// system has, in the desktop's sans-serif and monospace fonts (skipping
// those with no glyph): an advance of at most 2.5 em, a line at most 2.5
// times as tall as a Latin one, and ink within half an em of its advance on
// either side and within half its line's height above and below its line.
// Marks are drawn on the character before them and are left out. Where one
// does not, the failure writes out the ranges that kLargerThanTheirPlace
// should add.
TEST(AdminPrompt, KeptGlyphsDrawInTheirPlace) {
  constexpr int kEm = 40;
  for (const char* family : {"Sans", "Monospace"}) {
    SCOPED_TRACE(family);
    Drawn drawn(family, kEm);
    PangoRectangle ink{};
    PangoRectangle line{};
    ASSERT_TRUE(drawn.extents("x", ink, line));
    const int latin_line = line.height;
    std::string larger;
    std::size_t measured = 0;
    for (char32_t c = 0x21; c <= 0x10FFFF; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || is_combining_mark(c) ||
          g_unichar_type(static_cast<gunichar>(c)) == G_UNICODE_UNASSIGNED) {
        continue;
      }
      std::string bytes;
      append_utf8(bytes, c);
      if (printable(bytes, PrintableForm::Bare) != bytes) continue;
      PangoRectangle logical{};
      if (!drawn.extents(bytes, ink, logical)) continue;
      ++measured;
      const bool within =
          logical.width * 2 <= 5 * kEm && logical.height * 2 <= 5 * latin_line &&
          (ink.width == 0 ||
           (ink.x * 2 >= -kEm && (ink.x + ink.width - logical.width) * 2 <= kEm &&
            (ink.y - logical.y) * 2 >= -logical.height &&
            (ink.y + ink.height - logical.y) * 2 <= 3 * logical.height));
      if (!within) {
        char range[32];
        std::snprintf(range, sizeof range, " {0x%04X, 0x%04X},", static_cast<unsigned>(c),
                      static_cast<unsigned>(c));
        larger += range;
      }
    }
    EXPECT_GT(measured, 10000U) << "the fonts of scripts/setup are installed";
    EXPECT_EQ(larger, "") << "draw larger than their place";
  }
}

// Sixteen folders of one character each, as many as the bounds let the
// window name, drawn in a label 60 characters wide, take no more than twice
// the height of a request in ASCII of the same length: kept or escaped,
// nothing draws much larger than a letter.
TEST(AdminPrompt, TheLongestRequestDrawsNoLargerThanTwiceOneInAscii) {
  const std::string message = policy_message();
  const std::size_t at = message.find("$(command_line)");
  auto prompt = [&](const std::vector<std::string>& args) {
    std::string text = message.substr(0, at) + std::string(fs::posix::kInstalledProgram) + " " +
                       std::string(kMeasureAsAdmin);
    for (const std::string& arg : args) text += " " + arg;
    return text + message.substr(at + std::string_view("$(command_line)").size());
  };
  struct Case {
    std::string_view name;
    char32_t c;
  };
  const Case cases[] = {
      {"a presentation-form ligature", 0xFDFD}, {"cuneiform", 0x1242B},
      {"a hieroglyph", 0x13000},                {"a three-em dash", 0x2E3B},
      {"a Tamil sign", 0x0BF5},                 {"Tibetan", 0x0F40},
      {"Balinese", 0x1B0D},                     {"CJK", 0x4E00},
  };
  Drawn drawn("Sans", 15);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string character;
    append_utf8(character, c.c);
    std::vector<std::string> folders(kMaxNamedFolders, "/");
    std::vector<std::string> args = arguments_for(folders);
    // One more character in each folder in turn while the request still fits.
    for (std::size_t turn = 0;; ++turn) {
      std::vector<std::string> longer = folders;
      longer[turn % longer.size()] += character;
      auto written = write_child_arguments(request_for(longer));
      if (!written) break;
      folders = std::move(longer);
      args = std::move(*written);
    }
    std::vector<std::string> ascii = args;
    for (std::size_t i = 0; i < kMaxNamedFolders; ++i) {
      ascii[i] = "\"/" + std::string(args[i].size() - 3, 'a') + '"';
    }
    const int height = drawn.wrapped_height(prompt(args), 60);
    const int ascii_height = drawn.wrapped_height(prompt(ascii), 60);
    EXPECT_LE(height, 2 * ascii_height) << prompt(args);
  }
}

}  // namespace
}  // namespace tessarine::access
