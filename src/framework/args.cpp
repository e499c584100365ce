/*
 * Turns JSON arguments into native path bytes and words the kind of a mismatched value: bind
 * settles missing and null keys, path_value checks and converts the rest, and bind wraps its
 * failure reason in the final error text.
 */
#include "framework/args.h"

#include "base/path_text.h"

namespace tessarine::framework::args_detail {

// Scalars show their value, so 5 reads integer `5`, while arrays and objects give just their kind,
// which keeps a large payload out of the error text.
std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace tessarine::framework::args_detail

namespace tessarine::framework {

Result<std::string> path_value(const Json& value) {
  auto text = args_detail::convert<std::string>(value);
  if (!text) return text;
  std::optional<std::string> native = native_path(*text);
  if (!native) {
    return fail("invalid value: " + args_detail::json_type_name(value) +
                ", expected a path's text form");
  }
  return std::move(*native);
}

Result<std::string> required_path_arg(const Json& args, std::string_view command,
                                      std::string_view key) {
  auto value = args_detail::bind<std::string>(args, command, key, true, path_value);
  if (!value) return std::unexpected(value.error());
  // Two layers come off: the Result, checked above, and the optional, which bind leaves empty only
  // when the key is not required.
  return std::move(**value);
}

Result<std::optional<std::string>> optional_path_arg(const Json& args, std::string_view command,
                                                     std::string_view key) {
  return args_detail::bind<std::string>(args, command, key, false, path_value);
}

}  // namespace tessarine::framework
