#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Outside text (a path, a name) written so that it prints as itself wherever
// it is shown, a password prompt above all: nothing in it can be invisible,
// move other text, end a line, or pass for something written around it.
//
// Every well-formed UTF-8 character that prints as itself is kept, unless
// it could draw or read as something around it. A backslash is written `\\`
// and a double quote `\"`; every byte that is not part of well-formed UTF-8,
// and every ASCII character escaped, is written `\xHH` (two upper-case hex
// digits, as the page shows a byte that is not text); any other character
// escaped is written as its code point, `\uHHHH` or, past U+FFFF,
// `\u{HHHHH}` (upper-case hex, as the page shows a character it does not
// show). Escaped are a character that does not print as itself
// (printed_as_itself), and
// - a character of a right-to-left bidirectional class in any Unicode from
//   6.3 on (is_right_to_left): what is kept has no strong right-to-left
//   direction under any layout library, so a prompt laid out with the
//   bidirectional algorithm, in a left-to-right or a right-to-left
//   paragraph, shows each text whole, in its place, its characters in their
//   order, whatever other texts stand beside it;
// - a character that looks like the form's own quote or backslash
//   (looks_like_quote_or_backslash), and each of two or more quote halves
//   side by side (is_quote_half; marks on one do not part them), which read
//   as the quote together;
// - a character that draws larger than its place (draws_beyond_its_place:
//   an enclosing mark among them, on whatever character it stands), so that
//   a few characters cannot push what follows off a screen or draw over it:
//   a text draws about as large as ASCII of as many bytes;
// - a mark (is_combining_mark) past kMaxMarksOnOneCharacter on one
//   character, or one with no character of the text kept before it to draw
//   on (at the start, after a space or an escape), so that no stack of marks
//   reaches over other lines or onto the form's own quotes and escapes.
// Spaces are kept only where they cannot hide or split anything
// (PrintableForm).
// The form of a text is one text only, so a reader that takes only that
// form (from_printable) reads each text in one way. Pure functions, any
// thread.
namespace tessarine {

enum class PrintableForm {
  // Between double quotes: a space is kept where it stands alone between
  // two other characters; a space at either end, or next to another space,
  // is written \x20, so a run of blanks can push nothing out of sight.
  Quoted,
  // Without quotes, as one word: every space is written \x20.
  Bare,
};

// The marks kept on one character; the others are escaped.
inline constexpr std::size_t kMaxMarksOnOneCharacter = 2;

// Whether the character `c` (a Unicode scalar value) shows as a glyph of its
// own where text is printed: false for control characters, format
// characters (the bidirectional controls and isolates, zero-width
// characters, the byte order mark), line and paragraph separators, spaces
// other than U+0020, characters that are ignored by default (variation
// selectors, tags, fillers that draw nothing), the blank Braille pattern,
// noncharacters, private-use characters (their look is any font's) and
// U+FFFD (which stands for a byte that is not text).
[[nodiscard]] bool printed_as_itself(char32_t c);

// `bytes` in the printable form `form`; within quotes for Quoted.
[[nodiscard]] std::string printable(std::string_view bytes, PrintableForm form);

// The bytes whose printable form in `form` is exactly `text`; none for any
// other text (an escape that printable() would not have written, a
// character it would have escaped, quotes missing for Quoted).
[[nodiscard]] std::optional<std::string> from_printable(std::string_view text, PrintableForm form);

}  // namespace tessarine
