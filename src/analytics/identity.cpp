/*
 * Turns an identity into JSON text and back, and keeps that text in one file of a given folder. A
 * single field table serves both directions, with the id going through its own pair of functions
 * because it is a UUID in memory and a string in the file. Loading tries to create the file first
 * and reads it only when it was already there; storing replaces it.
 */
#include "analytics/identity.h"

#include "analytics/record_json.h"
#include "fs/files.h"

namespace tessarine::analytics {

namespace {

using framework::Json;

constexpr std::string_view kUuidExpected = "a UUID string";
constexpr std::string_view kInvalidSettings = "invalid analytics settings";

// A value that is not a string and a string that is no UUID give different errors; in both cases
// the identity is left as it was.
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
  // Strict: no byte-order mark, nothing after the value, no repeated key.
  auto value = framework::read_json(bytes);
  if (!value) return std::unexpected(value.error());
  return record_json::read_record<Identity>(*value);
}

Result<Identity> load_identity(const std::filesystem::path& folder) {
  if (auto made = fs::create_folders(folder); !made) return std::unexpected(made.error());
  const auto path = folder / kIdentityFileName;

  const Identity fresh{new_uuid_v4(), true};
  // The creation itself decides which id counts: true means the fresh one is now in the file,
  // false that a file was there and the fresh one is dropped. A separate check beforehand would
  // leave a gap in which two starting processes could each settle on their own id.
  auto created = fs::create_file_once(path, write_identity(fresh));
  if (!created) return std::unexpected(created.error());
  if (*created) return fresh;

  auto bytes = fs::read_small_file(path, kIdentityFileLimit);
  if (!bytes) return std::unexpected(bytes.error());
  auto identity = read_identity(*bytes);
  // Only text that does not parse gets this context; the I/O errors above pass through unchanged.
  if (!identity) return std::unexpected(identity.error().context(std::string(kInvalidSettings)));
  return identity;
}

Result<void> store_identity(const std::filesystem::path& folder, const Identity& identity) {
  return fs::replace_file(folder / kIdentityFileName, write_identity(identity));
}

}  // namespace tessarine::analytics
