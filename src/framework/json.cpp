#include "framework/json.h"

#include <string_view>

namespace tessarine::framework {

namespace {

// Where the next raw U+2028 or U+2029 (E2 80 A8/A9) starts at or after `from`.
std::size_t next_line_separator(std::string_view text, std::size_t from) {
  for (std::size_t i = text.find('\xE2', from); i != std::string_view::npos;
       i = text.find('\xE2', i + 1)) {
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string script_json(const Json& value) {
  return script_safe(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool holds_raw_line_separator(std::string_view text) {
  return next_line_separator(text, 0) != std::string_view::npos;
}

std::string script_safe(std::string text) {
  std::size_t at = next_line_separator(text, 0);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t done = 0;
  for (; at != std::string::npos; at = next_line_separator(text, done)) {
    out.append(text, done, at - done);
    out += static_cast<unsigned char>(text[at + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    done = at + 3;
  }
  out.append(text, done);
  return out;
}

Json parse_json(std::string_view text) { return Json::parse(text, nullptr, false); }

}  // namespace tessarine::framework
