/*
 * Builds JSON text in one string, piece by piece, in the order of the calls. Values, keys and
 * opening brackets first pass through separate(), which puts in a comma where one is due, and
 * strings go through one escaping routine. The writer does not check nesting: the caller must
 * close what it opens and follow a key with exactly one value.
 */
#include "api/json_writer.h"

#include <charconv>

#include "base/path_text.h"
#include "base/utf8.h"

namespace tessarine::api {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      // Copy the run of plain ASCII at once.
      std::size_t j = i + 1;
      // Stops before the first byte that needs care, so the outer loop looks at that byte again.
      // DEL (0x7F) counts as plain, since JSON does not require it to be escaped.
      while (j < s.size()) {
        const auto c = static_cast<unsigned char>(s[j]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      ++i;
      continue;
    }
    std::size_t skip = 0;
    const std::size_t len = utf8_sequence_length(s, i, skip);
    if (len == 0) {
      out += kReplacement;
      // The loop moves on by the skip that utf8_sequence_length reports, so that must be at least
      // 1 whenever the length is 0.
      i += skip;
      continue;
    }
    // U+2028 and U+2029 are valid JSON but end a line in a script.
    if (len == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.data() + i, len);
    }
    i += len;
  }
  out += '"';
}

}  // namespace

std::string valid_utf8(std::string_view text) { return tessarine::valid_utf8(text); }

void JsonWriter::separate() {
  // For an object with a=1 and b=2, the brace clears the flag, key a adds no comma, its colon
  // clears the flag again, value 1 sets it, and key b then writes the comma: {"a":1,"b":2}.
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

void JsonWriter::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}

void JsonWriter::end_object() {
  out_ += '}';
  // One flag serves any depth without a stack: once a container closes, the one around it has at
  // least one element, so a comma is due next.
  need_comma_ = true;
}

void JsonWriter::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}

void JsonWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_escaped(out_, name);
  out_ += ':';
  need_comma_ = false;
  return *this;
}

void JsonWriter::value(std::string_view text) {
  separate();
  append_escaped(out_, text);
}

void JsonWriter::path(std::string_view native) {
  separate();
  // Text already in its own form is escaped directly, which saves building a converted string.
  if (is_own_path_text(native)) {
    append_escaped(out_, native);
  } else {
    append_escaped(out_, path_text(native));
  }
}

void JsonWriter::value(std::uint64_t number) {
  separate();
  // The longest unsigned 64-bit number has 20 digits, so the buffer cannot be too small and ec
  // needs no check.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, end);
}

void JsonWriter::value(std::int64_t number) {
  separate();
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, end);
}

void JsonWriter::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

}  // namespace tessarine::api
