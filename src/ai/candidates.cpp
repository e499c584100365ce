/*
 * Recursively classifies the nodes of a scanned tree by location signature, size, name and
 * neighbouring project files, and turns those that qualify into suggestion items. walk_candidates
 * carries the growing path and one shared result list down the tree; its class decision draws on
 * the small predicates above it. collect_candidates then sorts the list by class so that a greedy
 * pass can settle overlaps, sorts the survivors again by size, cuts the list and numbers it. The
 * numbering has to come last, since the indices stand for positions in the final list.
 */
#include "ai/candidates.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <span>
#include <utility>

#include "ai/exclusions.h"
#include "ai/locations.h"
#include "api/json_writer.h"
#include "fs/path.h"
#include "trash/path_rules.h"

namespace tessarine::ai {
namespace {

namespace path = fs::path;

constexpr std::size_t kMaxSampleKeys = 6;

// Build output: a folder name and the files beside it that mark its project.
struct BuildFolder {
  std::string_view name;
  std::array<std::string_view, 2> markers;  // tried in order; empty: none
};
constexpr std::array<BuildFolder, 3> kBuildFolders = {{
    {"build", {"build.gradle", "build.gradle.kts"}},
    {"target", {"Cargo.toml", ""}},
    {".build", {"Package.swift", ""}},
}};

// Signatures of folders that are reclaimable locations when large enough.
constexpr std::array<std::string_view, 6> kLocationSignatures = {
    "~/.cache",
    "~/.npm/_cacache",
    "~/.gradle/caches",
    "~/AppData/Local/CrashDumps",
    "~/Library/Developer/Xcode/DerivedData",
    "~/Library/Developer/Xcode/Archives",
};
// Also listed in kLocationSignatures; it has a name of its own because location_minimum asks 1 GiB
// of it instead of 100 MiB.
constexpr std::string_view kArchivesSig = "~/Library/Developer/Xcode/Archives";
constexpr std::string_view kSimulatorDeviceSig =
    "~/Library/Developer/CoreSimulator/Devices/<device>";

// Compared byte for byte with the first component below home, so a folder named "library" still
// counts as user area.
constexpr std::array<std::string_view, 3> kNotUserArea = {"Library", "AppData", "Applications"};

// The path without its last component; none for a path without a name.
std::optional<std::string> parent_of(std::string_view p) {
  const std::vector<std::string_view> parts = path::components(p);
  if (parts.size() < 2 || path::named_components(p).empty()) return std::nullopt;
  return path::join_components(std::span(parts).first(parts.size() - 1));
}

// The last component of the path when it is a name.
std::optional<std::string_view> name_of(std::string_view p) {
  const std::vector<std::string_view> named = path::named_components(p);
  if (named.empty()) return std::nullopt;
  return named.back();
}

// Whether `folder` holds `name` as a plain file (links not followed); any
// error counts as absent.
bool holds_plain_file(fs::Platform& platform, std::string_view folder, std::string_view name) {
  const Result<fs::FolderEntry> facts = platform.link_facts(path::join(folder, name));
  return facts && !facts->is_dir && !facts->is_symlink;
}

// The build-output signature of a folder without a rule id, when it is one.
std::optional<std::string> build_output_sig(fs::Platform& platform, std::string_view p) {
  const std::optional<std::string_view> name = name_of(p);
  if (!name || api::valid_utf8(*name) != *name) return std::nullopt;
  const auto folder = std::ranges::find(kBuildFolders, *name, &BuildFolder::name);
  if (folder == kBuildFolders.end()) return std::nullopt;
  const std::optional<std::string> parent = parent_of(p);
  if (!parent) return std::nullopt;
  for (std::string_view marker : folder->markers) {
    if (!marker.empty() && holds_plain_file(platform, *parent, marker)) {
      return "*/<project>/" + std::string(*name);
    }
  }
  return std::nullopt;
}

// The two text tests come first, so the file system is probed only for paths whose signature
// already has the right form.
bool node_modules_project(fs::Platform& platform, std::string_view sig, std::string_view p) {
  if (!sig.starts_with("*/") || !sig.ends_with("/node_modules")) return false;
  const std::optional<std::string> parent = parent_of(p);
  return parent && holds_plain_file(platform, *parent, "package.json");
}

// Where a path lies relative to the home folder.
struct HomeFacts {
  bool user_area = false;  // below home, first component not Library, AppData, Applications
  bool tooling = false;    // some component below home is node_modules or .git
  std::size_t depth = 0;   // components below home
};

// All fields keep their defaults when home is empty or the path is home itself or outside it, and
// user_area false then rules out both large files and media. With home "/home/u", the path
// "/home/u/Videos/trip" gives depth 2 and user_area true.
HomeFacts home_facts(std::string_view p, std::string_view home) {
  HomeFacts facts;
  if (home.empty()) return facts;
  const auto below = path::strip_prefix(p, home);
  if (!below || below->empty()) return facts;
  std::vector<std::string> names;
  for (std::string_view c : *below) names.push_back(api::valid_utf8(c));
  facts.depth = names.size();
  facts.user_area = std::ranges::find(kNotUserArea, names.front()) == kNotUserArea.end();
  facts.tooling = std::ranges::any_of(
      names, [](const std::string& n) { return n == "node_modules" || n == ".git"; });
  return facts;
}

// Looks at signature and rule alone; the caller must also compare the size with location_minimum
// before it treats the folder as a location.
bool location_folder(std::string_view sig, const std::optional<std::string>& rule,
                     bool node_modules) {
  return std::ranges::find(kLocationSignatures, sig) != kLocationSignatures.end() ||
         sig.starts_with("~/Library/Caches/") ||
         (sig.starts_with("~/Library/Containers/") && sig.ends_with("/Data/Library/Caches")) ||
         sig.starts_with("~/.cache/") || sig.ends_with("DeviceSupport/<version>") ||
         sig == kSimulatorDeviceSig || node_modules || rule == "buildOutput";
}

std::uint64_t location_minimum(std::string_view sig) {
  return sig == kArchivesSig || sig == kSimulatorDeviceSig ? kGiB : kMiB100;
}

// 7/10 of `total`, rounded down; the product saturates.
std::uint64_t seven_tenths(std::uint64_t total) {
  // Multiplying before dividing keeps the precision: 15 gives 105 / 10 = 10, where 15 / 10 * 7
  // would give 7. Totals above kMax / 7 would wrap around, so they yield kMax / 10 instead.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t product = total > kMax / 7 ? kMax : total * 7;
  return product / 10;
}

// A folder directly below home is refused, but its subfolders may qualify. The version control
// test follows the cheap comparisons so that few folders reach it.
bool is_media(const api::TreeNode& node, std::string_view p, const HomeFacts& facts,
              const InsightsScope& scope) {
  if (node.is_file || !facts.user_area || facts.depth == 1 || node.total_size < kGiB5 ||
      facts.tooling) {
    return false;
  }
  if (is_under_version_control(scope.platform, p, scope.home, node)) return false;
  std::uint64_t video = 0;
  // Counts video files that are direct children; videos deeper down must qualify through their own
  // folder.
  for (const api::TreeNode& child : node.children) {
    if (child.is_file && large_file_kind(child.name) == "video") video += child.total_size;
  }
  // Up to about 7.14 GiB of total size the fixed 5 GiB is the stricter bound, above that the share
  // is. A folder of 8 GiB needs about 5.6 GiB of video.
  return video >= kGiB5 && video >= seven_tenths(node.total_size);
}

// Expects the item's final rule, after the large file kind or "mediaCollection" was filled in;
// those and "buildOutput" end at the last return. A cache or node_modules signature that carries
// the placeholder tested here is refused as well.
bool enrichable(const std::optional<std::string>& rule, std::string_view sig) {
  if (!rule) return true;
  if ((*rule == "toolCache" || *rule == "appCache") &&
      (sig.starts_with("~/Library/Caches/") || sig.starts_with("~/.cache/") ||
       sig.starts_with("~/Library/Containers/"))) {
    return sig.find("<app>") == std::string_view::npos;
  }
  if (*rule == "nodeModules" && sig.starts_with("*/")) {
    return sig.find("/<parent>/") == std::string_view::npos;
  }
  return false;
}

std::optional<std::string> absolute_or_none(const char* value) {
  // getenv returns null for an unset variable, so the null test must precede the conversion to a
  // string view.
  if (value == nullptr || !path::is_absolute(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

bool paths_overlap(std::string_view a, std::string_view b) {
  return path::lies_inside(a, b) || path::lies_inside(b, a);
}

bool by_size_then_path(const InsightItem& a, const InsightItem& b) {
  if (a.input.size != b.input.size) return a.input.size > b.input.size;
  return a.path < b.path;
}

std::optional<std::string> ai_home_folder(const char* home, const char* user_profile) {
  if (auto found = absolute_or_none(home)) return found;
  return absolute_or_none(user_profile);
}

std::optional<std::string> ai_home_folder() {
  return ai_home_folder(std::getenv("HOME"), std::getenv("USERPROFILE"));
}

// The map's byte order decides what survives the limit: "." sorts before letters and "file" before
// "folder", so six different extensions push both words out. Three folders, two files of known
// extension mp4, one unknown file and a file_count of 4 give "2 .mp4", "5 file", "3 folder".
std::vector<std::string> children_sample(const api::TreeNode& node) {
  std::map<std::string, std::uint64_t> counts;
  for (const api::TreeNode& child : node.children) {
    if (!child.is_file) {
      ++counts["folder"];
    } else if (const std::optional<std::string> ext = known_extension(child.name)) {
      ++counts["." + *ext];
    } else {
      ++counts["file"];
    }
  }
  // This creates the "file" key even when nothing is added; the zero test in the loop below drops
  // it again.
  counts["file"] += node.file_count;
  std::vector<std::string> sample;
  for (const auto& [key, count] : counts) {
    if (count == 0) continue;
    if (sample.size() == kMaxSampleKeys) break;
    sample.push_back(std::to_string(count) + " " + key);
  }
  return sample;
}

// A requested path also ends the walk just below its node, because the requested path does not lie
// inside any child of it.
void walk_candidates(const api::TreeNode& node, std::string p, std::vector<FoundCandidate>& found,
                     const std::optional<std::string>& requested, const InsightsScope& scope) {
  // 1. With a requested path, only its branch.
  if (requested && !path::lies_inside(*requested, p)) return;

  // 3, 4, 5. Signature, build output, node_modules of a project.
  LocationMatch match = match_known_location(p, scope.home, node.is_file);
  // A rule from the known locations takes precedence; build output is tried just for folders left
  // without one.
  if (!node.is_file && !match.rule) {
    if (std::optional<std::string> sig = build_output_sig(scope.platform, p)) {
      match = LocationMatch{std::move(*sig), false, "buildOutput"};
    }
  }
  const bool node_modules = !node.is_file && node_modules_project(scope.platform, match.sig, p);

  // 6, 7. The rules.
  const HomeFacts facts = home_facts(p, scope.home);
  const bool location =
      node.is_file ? match.rule == "dockerDisk" && node.total_size >= location_minimum(match.sig)
                   : location_folder(match.sig, match.rule, node_modules) &&
                         node.total_size >= location_minimum(match.sig);
  std::optional<std::string_view> large_kind;
  if (node.is_file && facts.user_area && !facts.tooling && node.total_size >= kGiB) {
    large_kind = large_file_kind(p);
  }
  // Evaluated last, so a node that already has a class skips the version control test and the sum
  // over its children.
  const bool media = !location && !large_kind && is_media(node, p, facts, scope);

  // 8. Class and markability.
  const CandidateClass cls = location     ? CandidateClass::Location
                             : large_kind ? CandidateClass::LargeFile
                             : media      ? CandidateClass::Media
                                          : CandidateClass::Unmatched;
  // The chain stops at the first failure, so unmatched nodes, the first test, never take the
  // exclusions lock or consult the safety rules.
  const bool markable = cls != CandidateClass::Unmatched && node.unreadable_count == 0 &&
                        !is_ai_excluded(scope.exclusions, p) &&
                        trash::classify_path(scope.platform, scope.scan, scope.safety, p).has_value();

  // 9, 10, 11. The report.
  const bool report = requested ? p == *requested : markable;
  if (report) {
    FoundCandidate candidate;
    InsightItem& item = candidate.item;
    item.path = p;
    item.rule = match.rule;
    // A rule found by location stays. A location matched by signature alone keeps no rule, which
    // enrichable accepts.
    if (!item.rule && large_kind) item.rule = std::string(*large_kind);
    if (!item.rule && media) item.rule = "mediaCollection";
    item.can_mark = markable;
    item.can_enrich = enrichable(item.rule, match.sig);
    // The index 0 is provisional until collect_candidates numbers the list. The signature is moved
    // out here, so enrichable has to read it beforehand.
    item.input = Candidate{0,
                           std::move(match.sig),
                           match.personal,
                           node.is_file ? "file" : "folder",
                           node.total_size,
                           children_sample(node)};
    candidate.cls = cls;
    found.push_back(std::move(candidate));
  }

  // 12. Every child, below reported, excluded and plain nodes alike.
  for (const api::TreeNode& child : node.children) {
    // Descending below a reported node matters because a child of a higher class can displace it
    // later.
    walk_candidates(child, path::join(p, child.name), found, requested, scope);
  }
}

AiResult<std::vector<InsightItem>> collect_candidates(const api::TreeNode& root,
                                                      const std::optional<std::string>& requested,
                                                      const InsightsScope& scope) {
  std::vector<FoundCandidate> found;
  walk_candidates(root, root.name, found, requested, scope);
  if (found.empty()) {
    if (requested) return std::unexpected(kAiNotInScan);
    return std::vector<InsightItem>{};
  }
  // Class outranks size here: a 200 MiB build folder inside an 8 GiB video collection comes first
  // and so removes the collection. At equal class and size a parent precedes its child, its path
  // being a prefix.
  std::ranges::stable_sort(found, [](const FoundCandidate& a, const FoundCandidate& b) {
    if (a.cls != b.cls) return a.cls > b.cls;
    return by_size_then_path(a.item, b.item);
  });
  std::vector<InsightItem> kept;
  for (FoundCandidate& candidate : found) {
    // Compares with kept items alone, so a candidate that overlapped just a dropped one still gets
    // its place.
    const bool nested = std::ranges::any_of(
        kept, [&](const InsightItem& k) { return paths_overlap(k.path, candidate.item.path); });
    if (!nested) kept.push_back(std::move(candidate.item));
  }
  // Class has done its work once overlaps are gone. Cutting after this sort means nested items use
  // up no places and the largest remain.
  std::ranges::stable_sort(kept, by_size_then_path);
  if (kept.size() > kMaxCandidates) kept.resize(kMaxCandidates);
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i].input.i = i;
  return kept;
}

}  // namespace tessarine::ai
