#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

// Saved access to folders the user picked and guidance to the system's Full
// Disk Access setting: features of another desktop platform. Here they
// answer fixed refusals and empty records; the one file they touch,
// access-bookmarks.json in the roaming application-data folder, can only lose
// entries (this platform can neither create nor resolve folder bookmarks).
// Each call runs on its caller's thread and shares nothing but the file.
namespace tessarine::access {

inline constexpr std::string_view kBookmarksFile = "access-bookmarks.json";
inline constexpr std::string_view kBookmarksUnsupported =
    "folder bookmarks are only supported on macOS";
inline constexpr std::string_view kFullDiskAccessUnsupported =
    "Full Disk Access is only available on macOS";
inline constexpr std::string_view kNotInAppStore = "not available in the App Store version";

// Resolves the roaming application-data folder (not created).
using DataDir = std::function<Result<std::filesystem::path>()>;

// The texts of the guidance panel; read and dropped here.
struct PanelText {
  std::string title;
  std::string instruction;
  std::string footer;
  std::string finder;
  std::string done;
};

// The answer of a restore: the last used folder if restored, and the
// restored folders in ascending byte order.
struct AccessRestoreReply {
  std::optional<std::string> last;
  std::vector<std::string> paths;
};

// The record of access-bookmarks.json: whether access was read and write,
// the last folder used, and each saved folder once with its bookmark's
// bytes, in byte order of the folders' paths.
struct SavedAccess {
  bool read_write = false;
  std::optional<std::string> last;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> bookmarks;
};

// Reads the text of access-bookmarks.json: a JSON object with "read_write"
// (a boolean), "last" (a string or null) and "bookmarks" (an object of
// arrays of numbers 0 to 255), other names ignored; of a name repeated in
// one object the last value counts, as when the document is read whole.
// None when the text is anything else. Takes time linear in the text (and
// the sort of its bookmarks) and holds a few times the text at most.
[[nodiscard]] std::optional<SavedAccess> read_saved_access(std::string_view text);

// Outside a store sandbox: success, nothing touched. Inside: the data
// folder's resolution error, else "folder bookmarks are only supported on
// macOS"; the file is never written.
[[nodiscard]] std::expected<void, std::string> save_folder_access(bool sandboxed,
                                                                  const DataDir& data_dir,
                                                                  std::string_view path);

// Outside a store sandbox: the empty reply, no file read. Inside: every
// saved bookmark fails to resolve and is dropped with the warning "saved
// folder access no longer works: ..."; when any was dropped the file is
// rewritten without them (`read_write` kept, `last` null), and a failure to
// write is logged as "error saving bookmarks: ...". A missing, unreadable or
// malformed file counts as empty and is left alone. Never fails.
[[nodiscard]] AccessRestoreReply restore_folder_access(bool sandboxed, const DataDir& data_dir);

// Always an error: "not available in the App Store version" inside a store
// sandbox, "Full Disk Access is only available on macOS" outside. Opens
// nothing.
[[nodiscard]] std::string open_full_disk_access(bool sandboxed, const PanelText& text);

// {"last", "paths"} as JSON text.
[[nodiscard]] std::string access_restore_json(const AccessRestoreReply& reply);

}  // namespace tessarine::access
