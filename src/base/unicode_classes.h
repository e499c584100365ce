#pragma once

// The few Unicode properties the printable form (base/printable.h) looks at,
// as tables of this program's own, so that the form is the same wherever the
// program is built and whichever Unicode library the system has. The tables
// hold the values of Unicode 15 as ICU 72 gives them (a test compares each
// code point with ICU). Pure functions of a Unicode scalar value, any thread.
namespace tessarine {

// Whether the bidirectional class of `c` is R, AL or AN (its default for a
// code point not yet assigned in a right-to-left block included): the
// characters that turn the direction of the text around them, or take it
// from a right-to-left letter, where the bidirectional algorithm lays it out.
[[nodiscard]] bool is_right_to_left(char32_t c);

// Whether `c` is a mark (general category Mn, Mc or Me): drawn on the
// character before it, a run of them stacked on one character.
[[nodiscard]] bool is_combining_mark(char32_t c);

// Whether `c` on its own looks like `"` or `\` (its confusable skeleton,
// Unicode Technical Standard 39, is theirs), other than those two themselves:
// a double prime, curly or full-width quotes, a set minus, a full-width
// reverse solidus and the like.
[[nodiscard]] bool looks_like_quote_or_backslash(char32_t c);

}  // namespace tessarine
