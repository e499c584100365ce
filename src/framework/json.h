#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tessarine::framework {

// Objects keep their keys in insertion order, so an answer goes out with its
// keys in the order the command wrote them (and parsed text keeps its order).
using Json = nlohmann::ordered_json;

// JSON text that is safe to place inside a script: U+2028 and U+2029 are
// written as escapes, and invalid UTF-8 in strings is replaced rather than
// thrown. Only text made by this function goes into script sent to a page.
[[nodiscard]] std::string script_json(const Json& value);

// JSON text made safe to place inside a script the same way: `text` must be
// valid JSON in UTF-8 (what a JSON writer produced); raw U+2028 and U+2029,
// which can only stand inside its strings, become escapes. One pass; the text
// is returned unchanged (not copied) when it holds neither.
[[nodiscard]] std::string script_safe(std::string text);
// Whether `text` holds a raw U+2028 or U+2029 (which script_safe escapes).
[[nodiscard]] bool holds_raw_line_separator(std::string_view text);

// Parses JSON text without throwing: none (discarded) on malformed input.
[[nodiscard]] Json parse_json(std::string_view text);

}  // namespace tessarine::framework
