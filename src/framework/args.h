#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "framework/json.h"
#include "framework/texts.h"

// Argument binding for command bodies: reads one argument of an invoke's JSON
// arguments by key, with the framework's error texts. Pure functions, any
// thread. The error of a failed binding is the text to answer the invoke with.
namespace tessarine::framework {

namespace args_detail {

std::string json_type_name(const Json& value);

template <class T>
Result<T> convert(const Json& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Json>) {
    return value;
  } else if constexpr (std::is_same_v<U, bool>) {
    if (!value.is_boolean())
      return fail("invalid type: " + json_type_name(value) + ", expected a boolean");
    return value.get<bool>();
  } else if constexpr (std::is_same_v<U, std::string>) {
    if (!value.is_string())
      return fail("invalid type: " + json_type_name(value) + ", expected a string");
    return value.get<std::string>();
  } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U>) {
    if (value.is_number_integer()) {
      const bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
      if (!negative && value.get<std::uint64_t>() <= std::numeric_limits<U>::max()) {
        return static_cast<U>(value.get<std::uint64_t>());
      }
      return fail("invalid value: integer `" + value.dump() + "`, expected u" +
                  std::to_string(sizeof(U) * 8));
    }
    return fail("invalid type: " + json_type_name(value) + ", expected u" +
                std::to_string(sizeof(U) * 8));
  } else if constexpr (std::is_integral_v<U>) {
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if (value.is_number_unsigned() &&
          value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<U>::max())) {
        return fail("invalid value: integer `" + value.dump() + "`, expected i" +
                    std::to_string(sizeof(U) * 8));
      }
      if (v < std::numeric_limits<U>::min() || v > std::numeric_limits<U>::max()) {
        return fail("invalid value: integer `" + value.dump() + "`, expected i" +
                    std::to_string(sizeof(U) * 8));
      }
      return static_cast<U>(v);
    }
    return fail("invalid type: " + json_type_name(value) + ", expected i" +
                std::to_string(sizeof(U) * 8));
  } else if constexpr (std::is_floating_point_v<U>) {
    if (!value.is_number())
      return fail("invalid type: " + json_type_name(value) + ", expected a number");
    return value.get<U>();
  } else {
    try {
      return value.get<U>();
    } catch (const Json::exception& e) {
      return fail(e.what());
    }
  }
}

// The argument `key` of `args` bound by `convert` (Json -> Result<T>). A
// missing key fails when `required`, else gives none, and so does JSON null
// when not `required`.
template <class T, class Convert>
Result<std::optional<T>> bind(const Json& args, std::string_view command, std::string_view key,
                              bool required, Convert convert) {
  if (!args.is_object()) {
    return fail(texts::invalid_args(key, command, texts::bytes_payload(command, key)),
                Errc::InvalidArgument);
  }
  auto it = args.find(key);
  if (!required && (it == args.end() || it->is_null())) return std::optional<T>{};
  if (it == args.end()) {
    return fail(texts::invalid_args(key, command, texts::missing_required_key(command, key)),
                Errc::InvalidArgument);
  }
  Result<T> value = convert(*it);
  if (!value) {
    return fail(texts::invalid_args(key, command, value.error().message()), Errc::InvalidArgument);
  }
  return std::optional<T>(std::move(*value));
}

}  // namespace args_detail

// A required argument: the key must be present (JSON null is a value of the
// wrong type unless T is Json). Errors: "invalid args `key` for
// command `command`: <reason>", the reason being "command <command> missing
// required key <key>" for a missing key, the bytes-payload text when `args`
// is not an object, else the type mismatch.
template <class T>
Result<T> required_arg(const Json& args, std::string_view command, std::string_view key) {
  auto value = args_detail::bind<T>(args, command, key, true, args_detail::convert<T>);
  if (!value) return std::unexpected(value.error());
  return std::move(**value);
}

// An optional argument: a missing key or JSON null gives none; any other value
// must have the right type (same errors as required_arg).
template <class T>
Result<std::optional<T>> optional_arg(const Json& args, std::string_view command,
                                      std::string_view key) {
  return args_detail::bind<T>(args, command, key, false, args_detail::convert<T>);
}

// The native path that a JSON string in the text form of base/path_text.h
// stands for, as its exact bytes. Fails with the reason "invalid type: ...,
// expected a string" for another JSON kind, and "invalid value: string ...,
// expected a path's text form" for a string that is no path's text form.
Result<std::string> path_value(const Json& value);

// Arguments that name native paths: as required_arg and optional_arg of a
// string, bound through path_value.
Result<std::string> required_path_arg(const Json& args, std::string_view command,
                                      std::string_view key);
Result<std::optional<std::string>> optional_path_arg(const Json& args, std::string_view command,
                                                     std::string_view key);

}  // namespace tessarine::framework
