/*
 * Words the errors for JSON that doesn't match the expected shape, and offers two reading helpers
 * built around them. read_variant turns a name into its index in a caller's list and returns one
 * of these errors on a mismatch. sorted_entries gives a JSON object's entries in a fixed order.
 */
#include "analytics/record_json.h"

namespace tessarine::analytics::record_json {

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names) {
  std::string out;
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names read "`a` or `b`"; three or more are separated by commas after "one of".
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace

Error invalid_type(const Json& found, std::string_view expected) {
  return Error("invalid type: " + framework::args_detail::json_type_name(found) + ", expected " +
               std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Error unknown_variant(std::string_view found, const std::vector<std::string_view>& names) {
  return Error("unknown variant `" + std::string(found) + "`, expected " + one_of(names));
}

Error unknown_field(std::string_view found, const std::vector<std::string_view>& names) {
  return Error("unknown field `" + std::string(found) + "`, expected " + one_of(names));
}

Error missing_field(std::string_view key) {
  return Error("missing field `" + std::string(key) + "`");
}

// With the names "a" and "b", the string "b" gives 1, and so does {"b": null} if map_form is set.
// The key is checked before its value, so {"c": 5} reports the unknown variant, while {"b": 5}
// reports the wrong type.
Result<std::size_t> read_variant(const Json& value, const std::vector<std::string_view>& names,
                                 bool map_form, std::string_view wrong_type) {
  const auto index_of = [&](std::string_view text) -> Result<std::size_t> {
    const auto it = std::find(names.begin(), names.end(), text);
    if (it == names.end()) return std::unexpected(unknown_variant(text, names));
    return static_cast<std::size_t>(it - names.begin());
  };
  if (value.is_string()) return index_of(value.get_ref<const std::string&>());
  if (map_form && value.is_object()) {
    if (value.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    // Taking the first entry is valid because the size was just found to be exactly one.
    const auto& [key, unit] = *value.get_ref<const Json::object_t&>().begin();
    auto index = index_of(key);
    if (!index) return index;
    if (!unit.is_null()) return std::unexpected(invalid_type(unit, "unit variant"));
    return index;
  }
  return std::unexpected(invalid_type(value, wrong_type));
}

// Sorts pointers rather than copies. They point into the object, so it must outlive the result and
// stay unchanged. The value must be a JSON object, or get_ref throws.
std::vector<const Json::object_t::value_type*> sorted_entries(const Json& object) {
  std::vector<const Json::object_t::value_type*> entries;
  const auto& map = object.get_ref<const Json::object_t&>();
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  // std::string compares as unsigned bytes: ascending byte order.
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

}  // namespace tessarine::analytics::record_json
