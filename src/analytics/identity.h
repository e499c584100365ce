#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "analytics/uuid.h"
#include "base/error.h"

// The install identity and the user's analytics setting, kept in
// `analytics.json` in the program's roaming data folder. The file holds the
// compact JSON {"installation_id":"<uuid>","enabled":true} and nothing else.
namespace tessarine::analytics {

struct Identity {
  Uuid installation_id;  // never changes once the file exists
  bool enabled = false;
  friend bool operator==(const Identity&, const Identity&) = default;
};

inline constexpr std::string_view kIdentityFileName = "analytics.json";
// A file larger than this is refused unread: the document is about 70 bytes.
inline constexpr std::size_t kIdentityFileLimit = 64 * 1024;

// The file's text: no white space, no line end, installation_id first.
[[nodiscard]] std::string write_identity(const Identity& identity);

// Reads the file's text strictly: an object with exactly the two keys (any
// order, none twice) or the array [installation_id, enabled]; white space
// around it only; no byte-order mark. The id in any of parse_uuid's forms.
// The error names the first fault ("struct Identity" as the expectation).
[[nodiscard]] Result<Identity> read_identity(std::string_view bytes);

// Reads `folder`/analytics.json, or on the first start creates the folder
// (with its parents) and the file with a new random id and `enabled` true.
// The new file takes its name only once it is complete and on the disk, so a
// crash leaves either no file or a whole one. An existing file is never
// changed here; one that does not read fails with "invalid analytics
// settings" (its cause says why). Other failures are the I/O error.
[[nodiscard]] Result<Identity> load_identity(const std::filesystem::path& folder);

// Replaces `folder`/analytics.json with `identity` in one rename, after the
// new text was written whole and flushed.
[[nodiscard]] Result<void> store_identity(const std::filesystem::path& folder,
                                          const Identity& identity);

}  // namespace tessarine::analytics
