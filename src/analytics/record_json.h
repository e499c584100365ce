#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "framework/args.h"
#include "framework/json.h"

// One strict reader and one writer for the analytics records, driven by a
// table of field descriptors per record instead of code per record.
//
// Reading takes a parsed JSON value (each key of an object held once) and
// gives the record or one error whose message names the fault:
// - a record is a JSON object (keys visited in ascending byte order, an
//   unknown key refused, then the first missing required field in declaration
//   order refused) or a JSON array with one position per field in declaration
//   order (a short array refused unless every missing position has a default,
//   a long one refused after all positions have been read);
// - an optional field takes null or an absent key as none; a defaulted field
//   takes its default only when absent; a required field refuses null;
// - integers are whole JSON numbers in the type's range (a fraction or an
//   exponent counts as a floating-point number and is the wrong type);
// - an enum is one of its names, exactly, or an object whose one key is a
//   name and whose value is null.
// Nothing read before a fault survives it. Writing gives a JSON object with
// the fields in declaration order; per field the descriptor says whether a
// field that is none is left out or written as null.
//
// Pure functions over their arguments; any thread.
namespace tessarine::analytics::record_json {

using framework::Json;

// The names of an enum, in declaration order: value i of the enum is
// static_cast<E>(i). Specialise with
//   static constexpr std::size_t count;
//   static std::string_view name(E value);
template <class E>
struct EnumNames;

// A record's descriptors. Specialise with
//   static constexpr std::string_view name;   // the type name in expectations
//   static constexpr std::array<Field<R>, N> fields;
template <class R>
struct RecordFields;

// How a field that is none is written.
enum class Written : std::uint8_t { Always, OmittedWhenNone, NullWhenNone };

template <class R>
struct Field {
  std::string_view key;
  // Absent from an object: refused when required, default or none otherwise.
  bool required = true;
  // Absent from the end of an array: takes its default instead of refusing.
  bool has_default = false;
  Result<void> (*read)(const Json& value, R& record) = nullptr;
  void (*write)(const R& record, std::string_view key, Json& object) = nullptr;
};

// Error texts. `expected` names what the reader wanted.
[[nodiscard]] Error invalid_type(const Json& found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] Error invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] Error unknown_variant(std::string_view found,
                                    const std::vector<std::string_view>& names);
[[nodiscard]] Error unknown_field(std::string_view found,
                                  const std::vector<std::string_view>& names);
[[nodiscard]] Error missing_field(std::string_view key);
// "fewer elements in array": the expectation of an array that is too long.
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// Reads one of `names` from a JSON string, or (when `map_form`) from an
// object {"<name>": null}; its index. `wrong_type` is the expectation when the
// value is of another JSON type.
[[nodiscard]] Result<std::size_t> read_variant(const Json& value,
                                               const std::vector<std::string_view>& names,
                                               bool map_form, std::string_view wrong_type);

// The object's entries in ascending byte order of their keys.
[[nodiscard]] std::vector<const Json::object_t::value_type*> sorted_entries(const Json& object);

template <class R>
[[nodiscard]] Result<R> read_record(const Json& value);
template <class R>
[[nodiscard]] Json write_record(const R& record);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires {
  EnumNames<T>::count;
};

template <class T>
concept Record = requires {
  RecordFields<T>::fields;
};

template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
  using record = C;
  using type = T;
};

template <NamedEnum E>
const std::vector<std::string_view>& enum_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < EnumNames<E>::count; ++i) {
      out.push_back(EnumNames<E>::name(static_cast<E>(i)));
    }
    return out;
  }();
  return names;
}

template <Record R>
const std::vector<std::string_view>& field_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& f : RecordFields<R>::fields) out.push_back(f.key);
    return out;
  }();
  return names;
}

// "struct X" and "struct X with N element(s)".
template <Record R>
std::string struct_text() {
  return "struct " + std::string(RecordFields<R>::name);
}
template <Record R>
std::string struct_length_text() {
  const std::size_t n = RecordFields<R>::fields.size();
  return struct_text<R>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Reads a value of type T (not an optional).
template <class T>
Result<T> read_value(const Json& value) {
  if constexpr (NamedEnum<T>) {
    auto index = read_variant(value, enum_names<T>(), true, "string or map");
    if (!index) return std::unexpected(index.error());
    return static_cast<T>(*index);
  } else if constexpr (Record<T>) {
    return read_record<T>(value);
  } else if constexpr (is_vector<T>::value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    T out;
    out.reserve(value.size());
    for (const Json& element : value) {
      auto item = read_value<typename T::value_type>(element);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  } else {
    // Integers, booleans and texts: the framework's argument rules and texts.
    return framework::args_detail::convert<T>(value);
  }
}

template <class T>
Json write_value(const T& value) {
  if constexpr (NamedEnum<T>) {
    return Json(std::string(EnumNames<T>::name(value)));
  } else if constexpr (Record<T>) {
    return write_record(value);
  } else if constexpr (is_vector<T>::value) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(write_value(item));
    return out;
  } else {
    return Json(value);
  }
}

template <auto Member>
Result<void> read_member(const Json& value, typename member_of<decltype(Member)>::record& record) {
  using T = typename member_of<decltype(Member)>::type;
  if constexpr (is_optional<T>::value) {
    if (value.is_null()) {
      (record.*Member).reset();
      return {};
    }
    auto read = read_value<typename T::value_type>(value);
    if (!read) return std::unexpected(read.error());
    record.*Member = std::move(*read);
  } else {
    auto read = read_value<T>(value);
    if (!read) return std::unexpected(read.error());
    record.*Member = std::move(*read);
  }
  return {};
}

template <auto Member, Written W>
void write_member(const typename member_of<decltype(Member)>::record& record, std::string_view key,
                  Json& object) {
  using T = typename member_of<decltype(Member)>::type;
  const auto& value = record.*Member;
  if constexpr (is_optional<T>::value) {
    static_assert(W != Written::Always, "an optional field says how none is written");
    if (value) {
      object[std::string(key)] = write_value(*value);
    } else if constexpr (W == Written::NullWhenNone) {
      object[std::string(key)] = nullptr;
    }
  } else {
    static_assert(W == Written::Always, "only an optional field can be none");
    object[std::string(key)] = write_value(value);
  }
}

}  // namespace detail

// A field read and written by its member's type: required unless the member
// is an optional; an optional names how none is written.
template <auto Member, Written W = Written::Always>
constexpr Field<typename detail::member_of<decltype(Member)>::record> field(std::string_view key) {
  using T = typename detail::member_of<decltype(Member)>::type;
  return {key, !detail::is_optional<T>::value, false, &detail::read_member<Member>,
          &detail::write_member<Member, W>};
}

// A field that takes the member's initial value when it is absent (from an
// object, or from the end of an array); null is read by the member's type.
template <auto Member>
constexpr Field<typename detail::member_of<decltype(Member)>::record> defaulted_field(
    std::string_view key) {
  return {key, false, true, &detail::read_member<Member>,
          &detail::write_member<Member, Written::Always>};
}

template <class R>
Result<R> read_record(const Json& value) {
  const auto& fields = RecordFields<R>::fields;
  R record{};
  if (value.is_object()) {
    std::array<bool, std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>> seen{};
    for (const auto* entry : sorted_entries(value)) {
      const auto it = std::find_if(fields.begin(), fields.end(),
                                   [&](const Field<R>& f) { return f.key == entry->first; });
      if (it == fields.end()) {
        return std::unexpected(unknown_field(entry->first, detail::field_names<R>()));
      }
      seen[static_cast<std::size_t>(it - fields.begin())] = true;
      if (auto read = it->read(entry->second, record); !read) {
        return std::unexpected(read.error());
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required) return std::unexpected(missing_field(fields[i].key));
    }
    return record;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        if (fields[i].has_default) continue;
        return std::unexpected(invalid_length(i, detail::struct_length_text<R>()));
      }
      if (auto read = fields[i].read(value[i], record); !read) {
        return std::unexpected(read.error());
      }
    }
    if (value.size() > fields.size()) {
      return std::unexpected(invalid_length(value.size(), kFewerElements));
    }
    return record;
  }
  return std::unexpected(invalid_type(value, detail::struct_text<R>()));
}

template <class R>
Json write_record(const R& record) {
  Json object = Json::object();
  for (const auto& f : RecordFields<R>::fields) f.write(record, f.key, object);
  return object;
}

}  // namespace tessarine::analytics::record_json
