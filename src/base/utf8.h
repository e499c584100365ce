#pragma once
// UTF-8: appending one code point, the length of the sequence at a place,
// and the UTF-16 length of a text.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessarine {

/** Appends `cp` (a Unicode scalar value, at most U+10FFFF) to `out` as UTF-8. */
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

/**
 * The length (1 to 4) of the well-formed UTF-8 sequence that starts at `s[i]`
 * (`i` < `s.size()`), or 0 when it is ill-formed; on 0, `skip` is the length
 * of the maximal ill-formed subpart there (at least 1). Well-formed means the
 * shortest form of a Unicode scalar value: no overlong forms, no surrogates,
 * nothing above U+10FFFF.
 */
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& skip) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b == 0xE0) {
    len = 3;
    lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    len = 3;
  } else if (b == 0xED) {
    len = 3;
    hi = 0x9F;
  } else if (b == 0xF0) {
    len = 4;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    len = 4;
  } else if (b == 0xF4) {
    len = 4;
    hi = 0x8F;
  } else {
    skip = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      skip = k;
      return 0;
    }
    const auto c = static_cast<unsigned char>(s[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) {
      skip = k;
      return 0;
    }
  }
  return len;
}

/** The code point of the well-formed sequence of `length` bytes (utf8_sequence_length) at `s[i]`. */
inline char32_t utf8_decode(std::string_view s, std::size_t i, std::size_t length) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

/** `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed subpart). */
inline std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t skip = 0;
    const std::size_t len = utf8_sequence_length(text, i, skip);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      i += skip;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  return out;
}

/**
 * How many UTF-16 code units the text `s` takes (a character beyond U+FFFF
 * two, any other one), or -1 when `s` is not well-formed UTF-8: what a
 * JavaScript string converted to `s` has as its length.
 */
inline std::ptrdiff_t utf16_length(std::string_view s) {
  std::ptrdiff_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t skip = 0;
    const std::size_t len = utf8_sequence_length(s, i, skip);
    if (len == 0) return -1;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace tessarine
