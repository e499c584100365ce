/*
 * Tells whether a path runs through `steamapps`, `common` and a further component, and whether
 * that `steamapps` folder holds an app manifest. The path is split and matched as text first, so
 * the platform is asked for a listing only once the layout fits. Folder names are compared without
 * regard to ASCII case, manifest names exactly.
 */
#include "fs/steam_library.h"

#include <cstddef>
#include <span>

namespace tessarine::fs {
namespace {

constexpr std::string_view kSteamApps = "steamapps";
constexpr std::string_view kCommon = "common";
constexpr std::string_view kManifestPrefix = "appmanifest_";
constexpr std::string_view kManifestSuffix = ".acf";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal when only the ASCII letters A to Z differ in case; other bytes,
// non-ASCII ones included, must be the same.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_manifest_name(std::string_view name) {
  if (!name.starts_with(kManifestPrefix) || !name.ends_with(kManifestSuffix)) return false;
  // The prefix (12) and suffix (4) take 16 characters, so "appmanifest_.acf" fails here and
  // "appmanifest_7.acf" (17) goes on. Without this the loop below would accept an empty run of
  // digits.
  if (name.size() < kManifestPrefix.size() + 1 + kManifestSuffix.size()) return false;
  const std::string_view digits = name.substr(
      kManifestPrefix.size(), name.size() - kManifestPrefix.size() - kManifestSuffix.size());
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool find_steam_app_manifest(const std::vector<FolderEntry>& entries) {
  for (const FolderEntry& entry : entries) {
    if (!entry.is_dir && !entry.is_symlink && is_manifest_name(entry.name)) return true;
  }
  return false;
}

std::optional<std::string> detect_steam_library(Platform& platform, std::string_view path,
                                                path::Rules rules) {
  const std::vector<std::string_view> parts = path::components(path, rules);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!ascii_iequal(parts[i], kSteamApps)) continue;
    // Asks for a component below `common`: in "a/steamapps/common/g" i is 1 and 3 < 4 holds;
    // "a/steamapps/common" has only 3 parts and is passed over.
    if (i + 2 >= parts.size() || !ascii_iequal(parts[i + 1], kCommon)) continue;
    const std::string steamapps = path::join_components(std::span(parts).first(i + 1), rules);
    const Result<std::vector<FolderEntry>> listing = platform.list_folder(steamapps);
    if (listing && find_steam_app_manifest(*listing)) return std::string(kSteam);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tessarine::fs
