#include "base/printable.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/unicode_classes.h"
#include "base/utf8.h"

namespace tessarine {

namespace {

// The characters that do not print as themselves, as sorted closed ranges.
constexpr std::pair<char32_t, char32_t> kNotPrinted[] = {
    {0x0000, 0x001F},    // C0 controls
    {0x007F, 0x00A0},    // delete, C1 controls, no-break space
    {0x00AD, 0x00AD},    // soft hyphen
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x0600, 0x0605},    // Arabic number signs (format)
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah (format)
    {0x070F, 0x070F},    // Syriac abbreviation mark (format)
    {0x0890, 0x0891},    // Arabic pound and piastre marks (format)
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah (format)
    {0x115F, 0x1160},    // Hangul fillers
    {0x1680, 0x1680},    // Ogham space mark
    {0x17B4, 0x17B5},    // Khmer inherent vowels
    {0x180B, 0x180F},    // Mongolian variation selectors and vowel separator
    {0x2000, 0x200F},    // spaces, zero-width characters, LRM, RLM
    {0x2028, 0x202F},    // line and paragraph separators, embeddings, overrides, narrow space
    {0x205F, 0x206F},    // medium space, word joiner, invisible operators, isolates
    {0x2800, 0x2800},    // Braille pattern blank
    {0x3000, 0x3000},    // ideographic space
    {0x3164, 0x3164},    // Hangul filler
    {0xD800, 0xDFFF},    // surrogates (never well-formed UTF-8; listed for completeness)
    {0xE000, 0xF8FF},    // private use
    {0xFDD0, 0xFDEF},    // noncharacters
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFEFF, 0xFEFF},    // zero-width no-break space, byte order mark
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF0, 0xFFFB},    // unassigned specials, interlinear annotation controls
    {0xFFFD, 0xFFFF},    // replacement character, noncharacters
    {0x110BD, 0x110BD},  // Kaithi number sign (format)
    {0x110CD, 0x110CD},  // Kaithi number sign above (format)
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0x1FFFE, 0x1FFFF},  // noncharacters
    {0x2FFFE, 0x2FFFF},
    {0x3FFFE, 0x3FFFF},
    {0x4FFFE, 0x4FFFF},
    {0x5FFFE, 0x5FFFF},
    {0x6FFFE, 0x6FFFF},
    {0x7FFFE, 0x7FFFF},
    {0x8FFFE, 0x8FFFF},
    {0x9FFFE, 0x9FFFF},
    {0xAFFFE, 0xAFFFF},
    {0xBFFFE, 0xBFFFF},
    {0xCFFFE, 0xCFFFF},
};

// Beyond the table: the last noncharacters, tags and the supplementary
// variation selectors, and the two supplementary private-use planes.
bool in_upper_planes_not_printed(char32_t c) {
  if (c >= 0xDFFFE && c <= 0xDFFFF) return true;
  if (c >= 0xE0000 && c <= 0xE0FFF) return true;
  if (c >= 0xEFFFE && c <= 0xEFFFF) return true;
  return c >= 0xF0000;
}

constexpr char kHex[] = "0123456789ABCDEF";

void append_escaped_bytes(std::string& out, std::string_view bytes) {
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
}

// A character escaped: ASCII as its byte (\xHH), any other as its code point,
// \uHHHH or, past U+FFFF, \u{HHHHH}: one escape a character, as the page
// writes a character it does not show.
void append_escaped_character(std::string& out, char32_t c) {
  if (c < 0x80) {
    const char byte = static_cast<char>(c);
    append_escaped_bytes(out, std::string_view(&byte, 1));
    return;
  }
  const int digits = c > 0xFFFF ? (c > 0xFFFFF ? 6 : 5) : 4;
  out += c > 0xFFFF ? "\\u{" : "\\u";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0x0F];
  if (c > 0xFFFF) out += '}';
}

// The character that starts at `i`, none where no well-formed one does.
std::optional<char32_t> character_at(std::string_view bytes, std::size_t i) {
  if (i >= bytes.size()) return std::nullopt;
  std::size_t skip = 0;
  const std::size_t length = utf8_sequence_length(bytes, i, skip);
  if (length == 0) return std::nullopt;
  return utf8_decode(bytes, i, length);
}

// Whether a quote half follows the character that ends before `i`, past
// the marks drawn on it: the two would read as the form's quote.
bool quote_half_follows(std::string_view bytes, std::size_t i) {
  while (const std::optional<char32_t> next = character_at(bytes, i)) {
    if (!is_combining_mark(*next)) return is_quote_half(*next);
    std::size_t skip = 0;
    i += utf8_sequence_length(bytes, i, skip);
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool printed_as_itself(char32_t c) {
  if (c >= 0xDFFFE) return !in_upper_planes_not_printed(c);
  const auto after = std::upper_bound(std::begin(kNotPrinted), std::end(kNotPrinted), c,
                                      [](char32_t value, const auto& range) { return value < range.first; });
  return after == std::begin(kNotPrinted) || c > std::prev(after)->second;
}

std::string printable(std::string_view bytes, PrintableForm form) {
  const bool quoted = form == PrintableForm::Quoted;
  std::string out;
  out.reserve(bytes.size() + 2);
  if (quoted) out += '"';
  // How many more marks may be kept on the character written last: none
  // where no character of the text's own stands there for a mark to draw on.
  std::size_t room_for_marks = 0;
  // Whether the last character other than a mark was a quote half.
  bool after_quote_half = false;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t skip = 0;
    const std::size_t length = utf8_sequence_length(bytes, i, skip);
    if (length == 0) {
      append_escaped_bytes(out, bytes.substr(i, skip));
      room_for_marks = 0;
      after_quote_half = false;
      i += skip;
      continue;
    }
    const char32_t c = utf8_decode(bytes, i, length);
    const bool mark = is_combining_mark(c);
    // Two quote halves side by side, whatever marks stand on the first,
    // read as the form's own quote: each of them is escaped.
    const bool half_of_a_quote =
        is_quote_half(c) && (after_quote_half || quote_half_follows(bytes, i + length));
    if (!mark) after_quote_half = is_quote_half(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
      room_for_marks = 0;
    } else if (c == ' ') {
      // A space alone between two other characters shows as what it is;
      // any other could hide in a run or at an end.
      const bool alone = quoted && i > 0 && i + 1 < bytes.size() && bytes[i - 1] != ' ' &&
                         bytes[i + 1] != ' ';
      if (alone) {
        out += ' ';
      } else {
        append_escaped_bytes(out, " ");
      }
      room_for_marks = 0;
    } else if (printed_as_itself(c) && !is_right_to_left(c) && !looks_like_quote_or_backslash(c) &&
               !draws_beyond_its_place(c) && !half_of_a_quote && (!mark || room_for_marks > 0)) {
      out.append(bytes.substr(i, length));
      room_for_marks = mark ? room_for_marks - 1 : kMaxMarksOnOneCharacter;
    } else {
      append_escaped_character(out, c);
      room_for_marks = 0;
    }
    i += length;
  }
  if (quoted) out += '"';
  return out;
}

std::optional<std::string> from_printable(std::string_view text, PrintableForm form) {
  std::string_view body = text;
  if (form == PrintableForm::Quoted) {
    if (body.size() < 2 || body.front() != '"' || body.back() != '"') return std::nullopt;
    body = body.substr(1, body.size() - 2);
  }
  std::string bytes;
  bytes.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      bytes += body[i];
      continue;
    }
    if (i + 1 == body.size()) return std::nullopt;
    const char next = body[++i];
    if (next == '\\' || next == '"') {
      bytes += next;
    } else if (next == 'x' && i + 2 < body.size() && hex_value(body[i + 1]) >= 0 &&
               hex_value(body[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(body[i + 1]) * 16 + hex_value(body[i + 2]));
      i += 2;
    } else if (next == 'u') {
      // \uHHHH, or \u{HHHHH} and \u{HHHHHH}; whether it is the one escape
      // of a character that printable() writes is checked below.
      const bool braced = i + 1 < body.size() && body[i + 1] == '{';
      std::size_t at = i + (braced ? 2 : 1);
      std::size_t digits = 0;
      char32_t c = 0;
      while (at < body.size() && hex_value(body[at]) >= 0 && digits < (braced ? 6U : 4U)) {
        c = c * 16 + static_cast<char32_t>(hex_value(body[at++]));
        ++digits;
      }
      if (braced ? (digits < 5 || at >= body.size() || body[at++] != '}') : digits != 4) {
        return std::nullopt;
      }
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
      append_utf8(bytes, c);
      i = at - 1;
    } else {
      return std::nullopt;
    }
  }
  // Only the one form printable() writes: whatever it would have written
  // otherwise (a character kept that it escapes, an escape of a character
  // it keeps) is not that form.
  if (printable(bytes, form) != text) return std::nullopt;
  return bytes;
}

}  // namespace tessarine
