#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_input.h"
#include "framework/json.h"

// Helpers for the strict readers of the AI files, which parse JSON text with
// nlohmann's SAX interface: no value tree, repeated members seen, and the
// whole text consumed (only space, tab, line feed and carriage return may
// follow the value; a NUL byte is no end of the text).
namespace tessarine::ai::strict_json {

using Json = framework::Json;

// Whether the first byte after leading JSON white space (space, tab, line
// feed, carriage return; nothing else, a byte-order mark neither) is `open`.
// The SAX parser itself would skip a byte-order mark.
[[nodiscard]] bool opens_with(std::string_view text, char open);

// A SAX handler that refuses every event; strict readers derive from it and
// accept only what their format allows.
struct RefusingSax {
  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(Json::number_integer_t) { return false; }
  bool number_unsigned(Json::number_unsigned_t) { return false; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return false; }
  bool string(Json::string_t&) { return false; }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return false; }
  bool key(Json::string_t&) { return false; }
  bool end_object() { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

// Runs `handler` over the whole of `text` (through JsonInputIterator, so a
// late syntax error costs no more than the text); false when the text is not
// one well-formed JSON value followed only by white space, or the handler
// refused an event. Never throws.
template <class Handler>
[[nodiscard]] bool parse(std::string_view text, Handler& handler) {
  try {
    // The parser ends its input at a NUL byte; one inside the value fails
    // there, so any NUL fails the text.
    using Input = JsonInputIterator<const char*>;
    return Json::sax_parse(Input(text.data()), Input(text.data() + text.size()), &handler,
                           Json::input_format_t::json, /*strict=*/true,
                           /*ignore_comments=*/false) &&
           text.find('\0') == std::string_view::npos;
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace tessarine::ai::strict_json
