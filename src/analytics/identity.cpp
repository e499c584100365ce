#include "analytics/identity.h"

#include <set>
#include <vector>

#include "analytics/record_json.h"
#include "fs/files.h"

namespace tessarine::analytics {

namespace {

using framework::Json;

constexpr std::string_view kUuidExpected = "a UUID string";
constexpr std::string_view kInvalidSettings = "invalid analytics settings";

Result<void> read_installation_id(const Json& value, Identity& identity) {
  if (!value.is_string()) return std::unexpected(record_json::invalid_type(value, kUuidExpected));
  const auto& text = value.get_ref<const std::string&>();
  auto id = parse_uuid(text);
  if (!id) return std::unexpected(record_json::invalid_value(text, kUuidExpected));
  identity.installation_id = *id;
  return {};
}

void write_installation_id(const Identity& identity, std::string_view key, Json& object) {
  object[std::string(key)] = identity.installation_id.to_string();
}

// Parses JSON text, refusing an object that names a key twice (the JSON
// library would keep the last one silently).
Result<Json> parse_unique_keys(std::string_view text) {
  std::vector<std::set<std::string>> open;  // one key set per open object or array
  std::string duplicate;
  Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text, check, true, false);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
  return value;
}

}  // namespace

namespace record_json {
template <>
struct RecordFields<Identity> {
  using R = Identity;
  static constexpr std::string_view name = "Identity";
  static constexpr std::array fields{
      Field<Identity>{"installation_id", true, false, &read_installation_id,
                      &write_installation_id},
      field<&R::enabled>("enabled")};
};
}  // namespace record_json

std::string write_identity(const Identity& identity) {
  return record_json::write_record(identity).dump();
}

Result<Identity> read_identity(std::string_view bytes) {
  // The JSON library skips a byte-order mark by itself; the file must not
  // have one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  auto value = parse_unique_keys(bytes);
  if (!value) return std::unexpected(value.error());
  return record_json::read_record<Identity>(*value);
}

Result<Identity> load_identity(const std::filesystem::path& folder) {
  if (auto made = fs::create_folders(folder); !made) return std::unexpected(made.error());
  const auto path = folder / kIdentityFileName;

  const Identity fresh{new_uuid_v4(), true};
  auto created = fs::create_file_once(path, write_identity(fresh));
  if (!created) return std::unexpected(created.error());
  if (*created) return fresh;

  auto bytes = fs::read_small_file(path, kIdentityFileLimit);
  if (!bytes) return std::unexpected(bytes.error());
  auto identity = read_identity(*bytes);
  if (!identity) return std::unexpected(identity.error().context(std::string(kInvalidSettings)));
  return identity;
}

Result<void> store_identity(const std::filesystem::path& folder, const Identity& identity) {
  return fs::replace_file(folder / kIdentityFileName, write_identity(identity));
}

}  // namespace tessarine::analytics
