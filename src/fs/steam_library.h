#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/path.h"
#include "fs/platform.h"

// Recognising a game folder of a Steam library by its layout: a folder
// `steamapps` that holds app manifests, with the games' folders in its
// subfolder `common`. Used by the safety rules, the item lookup and the AI
// suggestions. Pure apart from one Platform listing; any thread.
namespace tessarine::fs {

// The name of the managing application that a Steam library has.
inline constexpr std::string_view kSteam = "Steam";

// Whether the listing holds an app manifest: an entry that is neither a
// folder nor a link, named "appmanifest_", one or more ASCII digits and
// ".acf" (exact case). Entries are tested in listing order.
[[nodiscard]] bool find_steam_app_manifest(const std::vector<FolderEntry>& entries);

// "Steam" when `path` lies in a game folder of a Steam library, else none.
// At the first component `steamapps` (ASCII case ignored) followed by
// `common` (likewise) and at least one more component, the `steamapps`
// folder is listed once: "Steam" when the listing holds an app manifest;
// none when it does not or the listing fails. Later components are not
// looked at. A path without such components lists nothing. Changes nothing.
[[nodiscard]] std::optional<std::string> detect_steam_library(Platform& platform,
                                                              std::string_view path,
                                                              path::Rules rules = path::kNative);

}  // namespace tessarine::fs
