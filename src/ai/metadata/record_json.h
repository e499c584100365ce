#pragma once

#include <string>

#include "ai/metadata/item_records.h"
#include "api/drive_info.h"
#include "framework/json.h"

// The shared builders of the records' two JSON forms. Each writes the members
// in declared order: a framework::Json (ordered) keeps that order for the
// text form, a nlohmann::json sorts them by key for the value form.
namespace tessarine::ai::record_json {

template <class Json>
Json optional_value(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

template <class Json>
Json optional_value(const std::optional<bool>& flag) {
  return flag ? Json(*flag) : Json(nullptr);
}

template <class Json>
Json drive(const Drive& d) {
  Json out = Json::object();
  out["kind"] = std::string(api::drive_kind_value(d.kind));
  out["network"] = optional_value<Json>(d.network);
  out["removable"] = optional_value<Json>(d.removable);
  return out;
}

template <class Json>
Json environment(const Environment& e) {
  Json out = Json::object();
  out["platform"] = e.platform;
  out["drive"] = drive<Json>(e.drive);
  return out;
}

// Compact text, characters beyond ASCII as UTF-8, never throwing.
inline void append_text(std::string& out, const framework::Json& value) {
  out += value.dump(-1, ' ', false, framework::Json::error_handler_t::replace);
}

}  // namespace tessarine::ai::record_json
