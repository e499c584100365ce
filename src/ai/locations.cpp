/*
 * Turns an item's path into a signature by testing its components against ordered patterns, and
 * looks for version-control markers around a folder. The first match wins, and an item that
 * matches nothing gets the generic signature, so a missing rule reveals less and not more. Varying
 * names reach a signature only through safe_component; other text comes from fixed lists. Matching
 * works on path text alone, while the marker tests ask the platform.
 */
#include "ai/locations.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "api/json_writer.h"

namespace tessarine::ai {
namespace {

namespace path = fs::path;

// Counted in bytes, not characters: 40 two-byte letters already fill it.
constexpr std::size_t kMaxSafeComponentBytes = 80;
// Bounds the cost of the downward search: 24 folders with 3 markers each make at most 72 probes.
constexpr std::size_t kProbedSubfolders = 24;

// Compared with exact case, so "documents" is not a personal folder here.
constexpr std::array<std::string_view, 6> kPersonalFolders = {"Documents", "Desktop", "Pictures",
                                                              "Downloads", "Movies",  "Music"};
constexpr std::array<std::string_view, 3> kVcsMarkers = {".git", ".hg", ".svn"};
constexpr std::array<std::string_view, 24> kKnownExtensions = {
    "db",  "rs",  "js",  "ts",  "py",  "pdf",  "zip",  "dmg",  "mp4",  "mov",  "jpg",   "png",
    "txt", "csv", "iso", "mp3", "wav", "jpeg", "heic", "docx", "xlsx", "json", "qcow2", "sqlite"};
constexpr std::array<std::string_view, 3> kDeviceSupportFolders = {
    "iOS DeviceSupport", "tvOS DeviceSupport", "watchOS DeviceSupport"};

// Home-relative paths that name one well-known folder each, in testing order.
struct FixedPath {
  std::string_view text;
  std::string_view rule;
};
// Each text is compared with the whole home-relative path, so it matches that folder and nothing
// below it: "Library/Caches" is found here, "Library/Caches/x" by the shaped rules. The texts use
// "/" because the path is rejoined with it before the comparison.
constexpr std::array<FixedPath, 8> kFixedPaths = {{
    {".npm/_cacache", "npm"},
    {"Library/Developer/Xcode/DerivedData", "derivedData"},
    {"Library/Caches", "appCache"},
    {".gradle/caches", "gradleCache"},
    {".cache", "toolCache"},
    {"Library/Developer/Xcode/Archives", "archives"},
    {"Library/Developer/CoreSimulator", "simulator"},
    {"AppData/Local/CrashDumps", "crashDumps"},
}};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The conversion leaves valid text unchanged, so a difference means the input was not UTF-8.
bool is_valid_utf8(std::string_view text) { return api::valid_utf8(text) == text; }

// The item's own name: its last component when that is a name.
std::optional<std::string_view> own_name(const std::vector<std::string_view>& named) {
  if (named.empty() || named.back() == "." || named.back() == "..") return std::nullopt;
  return named.back();
}

std::string safe_or(std::string_view component, std::string_view placeholder) {
  return safe_component(component).value_or(std::string(placeholder));
}

LocationMatch matched(std::string sig, std::string_view rule) {
  return {std::move(sig), false, std::string(rule)};
}

// The shaped folder rules, by number of home-relative components.
std::optional<LocationMatch> shaped_folder_rule(const std::vector<std::string>& c) {
  // The exact count is tested first, which keeps the indexing in range and stops deeper folders
  // from matching: ".cache/pip" gives "~/.cache/pip", but ".cache/pip/http" does not match.
  if (c.size() == 2 && c[0] == ".cache") {
    return matched("~/.cache/" + safe_or(c[1], "<app>"), "toolCache");
  }
  if (c.size() == 3 && c[0] == "Library" && c[1] == "Caches") {
    return matched("~/Library/Caches/" + safe_or(c[2], "<app>"), "appCache");
  }
  if (c.size() == 5 && c[0] == "Library" && c[1] == "Developer" && c[2] == "Xcode" &&
      is_one_of(c[3], kDeviceSupportFolders)) {
    // c[3] can be copied as it is because it equals one of the listed names; the version below it
    // is replaced by a placeholder.
    return matched("~/Library/Developer/Xcode/" + c[3] + "/<version>", "deviceSupport");
  }
  // Any name is accepted for c[4], and it is left out of the signature.
  if (c.size() == 5 && c[0] == "Library" && c[1] == "Developer" && c[2] == "CoreSimulator" &&
      c[3] == "Devices") {
    return matched("~/Library/Developer/CoreSimulator/Devices/<device>", "simulatorDevice");
  }
  // Only c[2] varies here. A container name that safe_component refuses, such as one with "@",
  // becomes "<app>".
  if (c.size() == 6 && c[0] == "Library" && c[1] == "Containers" && c[3] == "Data" &&
      c[4] == "Library" && c[5] == "Caches") {
    return matched("~/Library/Containers/" + safe_or(c[2], "<app>") + "/Data/Library/Caches",
                   "appCache");
  }
  return std::nullopt;
}

std::optional<LocationMatch> file_rule(const std::vector<std::string>& c) {
  if (c.size() == 4 && c[0] == ".android" && c[1] == "avd" && c[2].size() >= 4 &&
      c[2].ends_with(".avd") && c[3] == "userdata-qemu.img.qcow2") {
    return matched("~/.android/avd/<device>.avd/userdata-qemu.img.qcow2", "androidEmulatorData");
  }
  // c[5] is deliberately left untested: any folder name under vms matches and is written as "<n>".
  if (c.size() == 8 && c[0] == "Library" && c[1] == "Containers" && c[2] == "com.docker.docker" &&
      c[3] == "Data" && c[4] == "vms" && c[6] == "data" && c[7] == "Docker.raw") {
    return matched("~/Library/Containers/com.docker.docker/Data/vms/<n>/data/Docker.raw",
                   "dockerDisk");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> safe_component(std::string_view component) {
  if (component.empty() || component.size() > kMaxSafeComponentBytes) return std::nullopt;
  for (std::size_t i = 0; i < component.size(); ++i) {
    const auto b = static_cast<unsigned char>(component[i]);
    // Bytes from 0x80 up pass this test, since they are parts of longer UTF-8 characters; the
    // two-byte control characters are caught below.
    if (b < 0x20 || b == 0x7F || b == '@') return std::nullopt;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < component.size()) {
      const auto next = static_cast<unsigned char>(component[i + 1]);
      // The bytes C2 85 are refused, while C2 A0, the no-break space, is kept.
      if (next >= 0x80 && next <= 0x9F) return std::nullopt;
    }
  }
  return std::string(component);
}

std::optional<std::string> known_extension(std::string_view p, path::Rules rules) {
  const auto name = own_name(path::named_components(p, rules));
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  // No dot, or only a leading one (".zip" is a name, not an extension).
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // Only the text after the last dot counts: "a.tar.ZIP" gives "zip". A name that ends in a dot
  // gives an empty extension, which is not in the list.
  std::string ext(name->substr(dot + 1));
  if (!is_valid_utf8(ext)) return std::nullopt;
  // Lowers ASCII letters only, so the result does not depend on the locale.
  for (char& ch : ext) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (!is_one_of(ext, kKnownExtensions)) return std::nullopt;
  return ext;
}

std::optional<std::string_view> large_file_kind(std::string_view p, path::Rules rules) {
  const auto ext = known_extension(p, rules);
  if (!ext) return std::nullopt;
  if (*ext == "mp4" || *ext == "mov") return "video";
  if (*ext == "dmg" || *ext == "iso") return "diskImage";
  if (*ext == "zip") return "archive";
  if (*ext == "qcow2") return "virtualDisk";
  return std::nullopt;
}

LocationMatch match_known_location(std::string_view p, std::string_view home, bool is_file,
                                   path::Rules rules) {
  // 1. The components below the home folder, as text.
  std::vector<std::string> relative;
  // Outside the home folder, and for the home folder itself, the list stays empty, and none of the
  // home rules can then match.
  if (auto rest = path::strip_prefix(p, home, rules)) {
    for (std::string_view c : *rest) relative.push_back(api::valid_utf8(c));
  }
  std::string relative_text;
  for (const std::string& c : relative) {
    if (!relative_text.empty()) relative_text += '/';
    relative_text += c;
  }
  // Unlike relative, these components cover the whole path, including those above or outside home,
  // and are not converted to valid UTF-8.
  const auto named = path::named_components(p, rules);

  // Shows at most the first folder below home, and only if it is a personal one:
  // "Downloads/trip/b.zip" gives "~/Downloads/<personal>/file.zip", while "work/Documents/x" gives
  // no more than "<personal>/" and the word.
  const auto generic = [&](std::string_view suffix) {
    const std::string word = std::string(is_file ? "file" : "folder") + std::string(suffix);
    if (!relative.empty() && is_one_of(relative.front(), kPersonalFolders)) {
      return LocationMatch{"~/" + relative.front() + "/<personal>/" + word, true, std::nullopt};
    }
    return LocationMatch{"<personal>/" + word, true, std::nullopt};
  };

  // 3. Files: the two file rules, else generic with a known extension.
  if (is_file) {
    if (auto m = file_rule(relative)) return *m;
    const auto ext = known_extension(p, rules);
    // An unlisted extension is left out, so it cannot carry part of a private name into the
    // signature.
    return generic(ext ? "." + *ext : std::string());
  }
  // 2 and 4. A folder with a personal folder name anywhere in its path.
  if (std::any_of(named.begin(), named.end(),
                  [](std::string_view c) { return is_one_of(c, kPersonalFolders); })) {
    return generic("");
  }
  // 5. Shaped rules, 6. fixed home paths.
  if (auto m = shaped_folder_rule(relative)) return *m;
  for (const FixedPath& fixed : kFixedPaths) {
    if (relative_text == fixed.text) return matched("~/" + relative_text, fixed.rule);
  }
  // 7. Names anywhere.
  const auto name = own_name(named);
  if (name == "node_modules") {
    std::string parent = "<parent>";
    if (named.size() >= 2 && named[named.size() - 2] != "." && named[named.size() - 2] != ".." &&
        is_valid_utf8(named[named.size() - 2])) {
      parent = safe_or(named[named.size() - 2], "<parent>");
    }
    return matched("*/" + parent + "/node_modules", "nodeModules");
  }
  if (name == ".git") return matched("*/.git", "git");
  return generic("");
}

bool folder_has_vcs_marker(fs::Platform& platform, std::string_view folder, path::Rules rules) {
  for (std::string_view marker : kVcsMarkers) {
    auto facts = platform.link_facts(path::join(folder, marker, rules));
    // The error is read only when there are no facts. Any failure other than not-found counts as a
    // marker, so doubt leads to "under version control".
    if (facts || facts.error().code() != Errc::NotFound) return true;
  }
  return false;
}

bool is_under_version_control(fs::Platform& platform, std::string_view folder,
                              std::string_view limit, const api::TreeNode& node,
                              path::Rules rules) {
  // The folder and its ancestors inside `limit` are `limit` joined with each
  // leading run of the rest; probed from the folder itself upwards.
  if (auto rest = path::strip_prefix(folder, limit, rules)) {
    // For limit "/h" and folder "/h/a/b" the chain is "/h", "/h/a", "/h/a/b". It is walked
    // backwards, so the nearest folder is probed first.
    std::vector<std::string> chain{std::string(limit)};
    for (std::string_view c : *rest) chain.push_back(path::join(chain.back(), c, rules));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (folder_has_vcs_marker(platform, *it, rules)) return true;
    }
  }
  std::size_t probed = 0;
  for (const api::TreeNode& child : node.children) {
    if (child.is_file) continue;
    // The counter moves for folders only. Values 0 to 23 let a folder be probed, and the 25th
    // folder ends the loop.
    if (probed++ == kProbedSubfolders) break;
    if (folder_has_vcs_marker(platform, path::join(folder, child.name, rules), rules)) return true;
  }
  return false;
}

}  // namespace tessarine::ai
