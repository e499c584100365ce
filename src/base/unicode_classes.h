#pragma once

// The few Unicode properties the printable form (base/printable.h) looks at,
// as tables of this program's own, so that the form is the same wherever the
// program is built and whichever Unicode library the system has. Marks and
// look-alikes hold the values of Unicode 15 as ICU 72 gives them (a test
// compares each code point with ICU); the right-to-left table holds more
// than any one version (is_right_to_left), and the table of characters
// drawn larger than their place is this program's own rule, checked on the
// system's fonts (draws_beyond_its_place). Pure functions of a Unicode
// scalar value, any thread.
namespace tessarine {

// Whether `c` is of the bidirectional class R, AL or AN in some version of
// Unicode from 6.3 (the first with isolates) on, whatever the version of the
// layout library that lays it out: every code point of the ranges Unicode
// reserves for right-to-left scripts, assigned or not (a mark assigned there
// since is R or AL to a library of the Unicode before it), and U+200F. The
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

// Whether `c` looks like `'` (its confusable skeleton is that of `'`, which
// is one itself): a prime, a right single quote, a modifier apostrophe.
// Since the skeleton of `"` is two of them, two side by side read as `"`.
[[nodiscard]] bool is_quote_half(char32_t c);

// Whether `c` draws larger than its place in a line: in the fonts a desktop
// installs, its glyph is more than 2.5 em wide, sets a line more than 2.5
// times as tall as a Latin one, or inks more than half an em beside its
// advance or more than half its line's height above or below its line, so
// that a few of them push the text after them off a screen or draw over it.
// Whole blocks of picture scripts (cuneiform, Egyptian and Anatolian
// hieroglyphs, SignWriting), the enclosing marks (general category Me),
// drawn around the character before them whatever it is, and the few
// characters elsewhere measured so (a test draws every other kept character
// with the system's fonts).
[[nodiscard]] bool draws_beyond_its_place(char32_t c);

}  // namespace tessarine
