#include "base/json_input.h"

#include <algorithm>

namespace tessarine {
namespace {

// The names the JSON library gives its tokens in "; expected <name>".
constexpr std::string_view kTokenNames[] = {
    "<uninitialized>", "true literal", "false literal", "null literal", "string literal",
    "number literal",  "'['",          "'{'",           "']'",          "'}'",
    "':'",             "','",          "<parse error>", "end of input", "'[', '{', or a literal",
    "unknown token"};

// The library's own escape of a control character in a quoted token.
void append_quoted(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) <= 0x1F) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "<U+00";
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
      out += '>';
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string json_parse_error(int id, std::string_view what, std::string_view text,
                             std::size_t position) {
  constexpr int kNumberOverflow = 406;  // out_of_range.406: beyond a double's range
  if (id == kNumberOverflow) return "number out of range";
  // "[json.exception.parse_error.101] parse error at line 1, column 3: <what>"
  if (const std::size_t colon = what.find(": "); colon != std::string_view::npos) {
    what = what.substr(colon + 2);
  }
  constexpr std::string_view kLastRead = "; last read: '";
  const std::size_t quote = what.find(kLastRead);
  if (quote == std::string_view::npos) return std::string(what);
  const std::string_view rest = what.substr(quote + kLastRead.size());
  std::string tail = "'";
  for (const std::string_view name : kTokenNames) {
    const std::string expected = "'; expected " + std::string(name);
    if (rest.ends_with(expected)) tail = expected;
  }
  const std::size_t end = std::min(position, text.size());
  std::size_t begin = end > kQuotedBytes ? end - kQuotedBytes : 0;
  // Not inside a UTF-8 character: at most three continuation bytes to pass.
  for (int k = 0; k < 3 && begin > 0 && begin < end &&
                  (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80;
       ++k) {
    ++begin;
  }
  std::string out(what.substr(0, quote + kLastRead.size()));
  if (begin > 0) out += "...";
  append_quoted(out, text.substr(begin, end - begin));
  out += tail;
  return out;
}

}  // namespace tessarine
