/*
 * Sorts a path into a StuckIn value by comparing whole components as text. The data volume prefix
 * is folded away first, so that one set of rules serves both spellings of a path. The tests then
 * run in order and the first match returns, so a cloud folder wins even when `network` or
 * `removable` is set.
 */
#include "disk/stuck_location.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "fs/path.h"

namespace tessarine::disk {
namespace {

constexpr std::string_view kDataVolume = "/System/Volumes/Data";

}  // namespace

StuckIn classify_stuck_location(std::string_view path, bool network, bool removable) {
  std::vector<std::string_view> parts = fs::path::components(path);
  // A path on the data volume of a split system volume is read from "/".
  const std::vector<std::string_view> data = fs::path::components(kDataVolume);
  if (parts.size() >= data.size() && std::equal(data.begin(), data.end(), parts.begin())) {
    // Component 0, the "/", stays: "/", "System", "Volumes", "Data", "Users", "ann" becomes "/",
    // "Users", "ann".
    parts.erase(parts.begin() + 1, parts.begin() + static_cast<std::ptrdiff_t>(data.size()));
  }
  // Looks for the pair at any depth, not just in a home; `i + 1 < size` also holds up for an empty
  // path, where `size - 1` would wrap.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "Library" &&
        (parts[i + 1] == "Mobile Documents" || parts[i + 1] == "CloudStorage")) {
      return StuckIn::CloudFolder;
    }
  }
  if (network) return StuckIn::NetworkVolume;
  if (removable) return StuckIn::Removable;

  auto one_of = [](std::string_view v, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), v) != names.end();
  };
  if (parts.size() >= 4 && parts[0] == "/" && parts[1] == "Users") {
    // Starts after "/", "Users" and the user's name; the size test above makes r[0] exist.
    const std::span<const std::string_view> r(parts.begin() + 3, parts.end());
    if (one_of(r[0], {"Desktop", "Documents", "Downloads"})) return StuckIn::ProtectedFolder;
    if (r.size() >= 2 && r[0] == "Pictures" && r[1].size() > 13 &&
        r[1].ends_with(".photoslibrary")) {
      return StuckIn::ProtectedFolder;
    }
    if (r.size() >= 2 && r[0] == "Library") {
      if (one_of(r[1], {"Mail", "Safari", "Cookies", "HomeKit", "Messages", "Metadata", "Calendars",
                        "Reminders", "Suggestions", "IdentityServices"})) {
        return StuckIn::ProtectedFolder;
      }
      // "Containers" on its own is not a match, since the rules below need the name inside it.
      if (r.size() >= 3) {
        if (r[1] == "Containers" && r[2].starts_with("com.apple.")) return StuckIn::ProtectedFolder;
        if (r[1] == "Group Containers" && r[2].starts_with("group.com.apple.")) {
          return StuckIn::ProtectedFolder;
        }
        if (r[1] == "Application Support" && one_of(r[2], {"FaceTime", "Knowledge", "AddressBook",
                                                           "CallHistoryDB", "com.apple.TCC"})) {
          return StuckIn::ProtectedFolder;
        }
      }
    }
  }
  // The system-wide folder, outside any home; whatever lies below it matches too.
  const std::array<std::string_view, 4> tcc{"/", "Library", "Application Support", "com.apple.TCC"};
  if (parts.size() >= tcc.size() && std::equal(tcc.begin(), tcc.end(), parts.begin())) {
    return StuckIn::ProtectedFolder;
  }
  return StuckIn::Other;
}

}  // namespace tessarine::disk
