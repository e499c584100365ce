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

// Parses JSON text without throwing: none (discarded) on malformed input.
[[nodiscard]] Json parse_json(std::string_view text);

}  // namespace tessarine::framework
