#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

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

// How deep read_json lets arrays and objects nest: far beyond anything the
// program or its peers write, and shallow enough that the JSON library's
// recursive copy, comparison and writing stay well within any thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The strict reader of JSON text from outside the program (page messages,
// server answers, settings files). The text must be one JSON value with only
// space, tab, line feed and carriage return around it: a byte-order mark, or
// anything after the value (a NUL byte included), is refused. An object may
// name each member once. Arrays and objects may nest `max_depth` deep; deeper
// text is refused as it is read, before anything of that depth exists. A
// number beyond the range of a double is refused; `-0` is read as the
// floating-point -0.0, so it is never taken for an unsigned integer. Reading
// is linear in the size of the text, whatever the number of members.
//
// Failure: "<what> at line L column C", where reading stopped (C counts the
// bytes of that line up to and including the last one read). Pure; any
// thread.
[[nodiscard]] Result<Json> read_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace tessarine::framework
