/*
 * Turns a scanned folder tree and its candidates into the numbered records of a review, and writes
 * such records as JSON. collect_item_records indexes the candidates by path, walks the tree once
 * from the root, then sorts, cuts and numbers what the walk appended. The walk judges each node by
 * its path, size, candidate and manager, and asks the exclusion and safety checks only about nodes
 * that pass the earlier tests. On the JSON side one template per record shape serves both the text
 * and the value form, so the two carry the same members.
 */
#include "ai/metadata/item_records.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <span>
#include <utility>

#include "ai/exclusions.h"
#include "ai/locations.h"
#include "ai/metadata/location.h"
#include "ai/metadata/record_json.h"
#include "api/json_writer.h"
#include "framework/json.h"
#include "fs/path.h"
#include "fs/steam_library.h"
#include "trash/path_rules.h"

namespace tessarine::ai {
namespace {

namespace path = fs::path;

constexpr std::uint64_t kDownloadsFileBytes = 104'857'600;  // 100 MiB
constexpr std::uint64_t kLargeFileBytes = 1'073'741'824;    // 1 GiB
constexpr std::uint64_t kLargeFolderBytes = 5'368'709'120;  // 5 GiB
constexpr std::uint64_t kGameFolderBytes = 1'073'741'824;   // 1 GiB

// Age buckets: an age below `below` seconds is `bucket`.
struct AgeBucket {
  std::uint64_t below;
  std::string_view bucket;
};
// Must stay in ascending order, since opened_bucket returns the first bucket whose limit lies
// above the age.
constexpr std::array<AgeBucket, 3> kAgeBuckets = {{
    {2'678'400, "within_month"},  // 31 days
    {15'811'200, "1_6_months"},   // 183 days
    {31'622'400, "6_12_months"},  // 366 days
}};
constexpr std::string_view kOverAYear = "over_a_year";

// Compared in exact case with each name below home; one match anywhere on the path keeps the item
// from being picked for being large.
constexpr std::array<std::string_view, 4> kToolingNames = {".git", ".svn", ".hg", "node_modules"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_equal_folded(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The order of these assignments is the member order of the text form, so moving one changes the
// bytes that keys are hashed from.
template <class Json>
Json metadata_json(const MetadataItem& m) {
  Json out = Json::object();
  out["environment"] = record_json::environment<Json>(m.environment);
  out["i"] = m.i;
  out["location"] = m.location;
  out["size"] = m.size;
  out["kind"] = m.kind;
  out["vcs"] = m.vcs;
  out["known_type"] = record_json::optional_value<Json>(m.known_type);
  if (m.managed_by) out["managed_by"] = *m.managed_by;
  if (m.opened) out["opened"] = *m.opened;
  return out;
}

template <class Json>
Json review_json(const ReviewMetadataItem& r) {
  Json out = metadata_json<Json>(r);
  Json children = Json::array();
  for (const LargestChild& c : r.largest_children) {
    Json child = Json::object();
    child["name"] = c.name;
    child["size"] = c.size;
    child["kind"] = c.kind;
    children.push_back(std::move(child));
  }
  out["largest_children"] = std::move(children);
  out["other_bytes"] = r.other_bytes;
  out["other_file_count"] = r.other_file_count;
  return out;
}

// The candidates by path text.
struct CandidateIndex {
  std::map<std::string, InsightItem> by_path;
};

// Holds references only: the scope, index and output vector must outlive the walk.
struct RecordWalk {
  const InsightsScope& scope;
  const CandidateIndex& candidates;
  std::uint64_t now;
  std::vector<ItemRecord>& out;
};

// Whether the folder rule makes a folder large: no child folder holds nine
// tenths of it, and it holds 5 GiB or more.
bool large_folder(const api::TreeNode& node) {
  // Dividing first keeps the product from overflowing. A folder of 6,000,000,000 bytes gives
  // 5,400,000,000, so a child folder of 5,500,000,000 rules it out and may be picked in its place.
  // Child files are ignored, so a folder around one huge file still counts.
  const std::uint64_t nine_tenths = (node.total_size / 10) * 9;
  for (const api::TreeNode& child : node.children) {
    if (!child.is_file && child.total_size >= nine_tenths) return false;
  }
  return node.total_size >= kLargeFolderBytes;
}

// Only the direct parent counts: ".../common/Game" passes, ".../common/Game/data" does not.
bool parent_is_common(std::string_view p) {
  const std::vector<std::string_view> named = path::named_components(p);
  if (named.size() < 2) return false;
  const std::string_view parent = named[named.size() - 2];
  return api::valid_utf8(parent) == parent && ascii_equal_folded(parent, "common");
}

std::vector<LargestChild> largest_children(const api::TreeNode& node, std::string_view p,
                                           const InsightsScope& scope) {
  std::vector<LargestChild> children;
  const std::size_t n = std::min(node.children.size(), kMaxLargestChildren);
  for (std::size_t k = 0; k < n; ++k) {
    const api::TreeNode& child = node.children[k];
    // The name is worked out with its parent path because its place decides whether it becomes a
    // placeholder: a folder directly under "home" is written as <user>.
    children.push_back({record_child_name(p, child.name, scope.home, scope.mounts),
                        child.total_size, child.is_file ? "file" : "folder"});
  }
  return children;
}

// `p` is the path as scanned, used for joining and for platform lookups; `text` is its valid UTF-8
// form, used for the candidate lookup, the exclusion and safety checks and the stored path.
void walk_item_records(const api::TreeNode& node, const std::string& p, const RecordWalk& walk) {
  const InsightsScope& scope = walk.scope;
  const std::string text = api::valid_utf8(p);
  const std::uint64_t size = node.total_size;

  // 1. Home facts.
  std::optional<std::vector<std::string_view>> below;
  if (!scope.home.empty()) below = path::strip_prefix(p, scope.home);
  bool home_ranked = false;
  bool in_downloads = false;
  // The home folder and what lies directly in it are not picked by size: home/Downloads/a.iso
  // leaves two names and qualifies, home/a.iso leaves one and does not.
  if (below && below->size() >= 2) {
    home_ranked = std::ranges::none_of(*below, [](std::string_view c) {
      return std::ranges::find(kToolingNames, api::valid_utf8(c)) != kToolingNames.end();
    });
    in_downloads = home_ranked && ascii_equal_folded(api::valid_utf8(below->front()), "downloads");
  }
  // 2, 3. Candidate and manager.
  const auto candidate = walk.candidates.by_path.find(text);
  const bool has_candidate = candidate != walk.candidates.by_path.end();
  const std::optional<std::string> managed = fs::detect_steam_library(scope.platform, p);

  // 4. Size.
  bool game_folder = false;
  bool large = false;
  if (node.is_file) {
    // A 300 MiB file is large in Downloads but not elsewhere.
    large = size >= (in_downloads ? kDownloadsFileBytes : kLargeFileBytes);
  } else {
    game_folder = managed && size >= kGameFolderBytes && parent_is_common(p);
    large = large_folder(node);
  }

  // 5, 6. The choice.
  const bool inside_candidate = std::ranges::any_of(walk.candidates.by_path, [&](const auto& c) {
    return c.first != text && path::lies_inside(p, c.first);
  });
  // In a Steam library only a game folder gets through, wherever the library lies. Elsewhere the
  // item must lie under home and be a candidate or large.
  bool chosen = !inside_candidate && ((below && !managed) || game_folder) &&
                node.unreadable_count == 0 &&
                (has_candidate || game_folder || (home_ranked && large)) &&
                !is_ai_excluded(scope.exclusions, text);
  if (chosen) {
    const trash::Verdict verdict = trash::classify_path(scope.platform, scope.scan, text);
    chosen = verdict || verdict.error().kind == trash::PathRule::Kind::ManagedApp || managed;
  }

  if (chosen) {
    // 8. The suggestion.
    ItemRecord record;
    if (has_candidate) {
      record.item = candidate->second;
    } else {
      // No rule is set here, which puts the item behind those with one when the list is cut. The 0
      // stands until collect_item_records numbers the records.
      LocationMatch match = match_known_location(p, scope.home, node.is_file);
      record.item.path = text;
      record.item.input = Candidate{
          0, std::move(match.sig), match.personal, node.is_file ? "file" : "folder", size, {}};
      record.item.can_mark = true;
    }
    // 9. Version control, for items that size picked.
    bool vcs = false;
    if (!has_candidate) {
      // For a file the check is given the parent folder, built from all path parts but the last.
      std::string folder = p;
      if (node.is_file) {
        const std::vector<std::string_view> parts = path::components(p);
        if (parts.size() >= 2 && !path::named_components(p).empty()) {
          folder = path::join_components(std::span(parts).first(parts.size() - 1));
        }
      }
      vcs = is_under_version_control(scope.platform, folder, scope.home, node);
    }
    // 10, 11. The two faces.
    MetadataItem& rank = record.rank;
    rank.location = describe_location(p, scope.home, scope.mounts);
    rank.size = size;
    rank.kind = record.item.input.kind;
    rank.vcs = vcs;
    rank.known_type = record.item.rule;
    rank.managed_by = managed;
    rank.opened = opened_bucket(scope.platform.last_opened(p), walk.now);
    // Assigns just the shared base members; those of the review alone are filled in below.
    static_cast<MetadataItem&>(record.review) = rank;
    record.review.largest_children = largest_children(node, p, scope);
    std::uint64_t listed = 0;
    for (const LargestChild& c : record.review.largest_children) listed += c.size;
    // Guards the unsigned subtraction against wrapping: 1,000 bytes with 700 listed leave 300,
    // with 1,200 listed 0.
    record.review.other_bytes = size > listed ? size - listed : 0;
    record.review.other_file_count = node.file_count;
    walk.out.push_back(std::move(record));
  }

  // 13. Every child, whatever was decided here.
  for (const api::TreeNode& child : node.children) {
    walk_item_records(child, path::join(p, child.name), walk);
  }
}

bool size_then_path(const ItemRecord& a, const ItemRecord& b) {
  return by_size_then_path(a.item, b.item);
}

}  // namespace

void write_environment(std::string& out, const Environment& environment) {
  record_json::append_text(out, record_json::environment<framework::Json>(environment));
}
void write_metadata_item(std::string& out, const MetadataItem& item) {
  record_json::append_text(out, metadata_json<framework::Json>(item));
}
void write_review_metadata_item(std::string& out, const ReviewMetadataItem& item) {
  record_json::append_text(out, review_json<framework::Json>(item));
}

nlohmann::json environment_to_value(const Environment& environment) {
  return record_json::environment<nlohmann::json>(environment);
}
nlohmann::json metadata_item_to_value(const MetadataItem& item) {
  return metadata_json<nlohmann::json>(item);
}
nlohmann::json review_metadata_item_to_value(const ReviewMetadataItem& item) {
  return review_json<nlohmann::json>(item);
}

std::optional<std::string> opened_bucket(std::optional<fs::UnixSeconds> opened, std::uint64_t now) {
  if (!opened) return std::nullopt;
  // Clamping keeps a huge `now` from turning negative in the cast. A time before 1970 works too:
  // opened -100 at now 50 gives an age of 150.
  const auto now_signed = static_cast<fs::UnixSeconds>(
      std::min<std::uint64_t>(now, std::numeric_limits<fs::UnixSeconds>::max()));
  if (*opened > now_signed) return std::nullopt;
  // Exact in unsigned arithmetic: the difference is below 2^64.
  const std::uint64_t age =
      static_cast<std::uint64_t>(now_signed) - static_cast<std::uint64_t>(*opened);
  // Limits are exclusive: an age of 2,678,399 is "within_month", 2,678,400 is "1_6_months".
  for (const AgeBucket& b : kAgeBuckets) {
    if (age < b.below) return std::string(b.bucket);
  }
  return std::string(kOverAYear);
}

std::vector<ItemRecord> collect_item_records(const api::TreeNode& root, const InsightsScope& scope,
                                             std::vector<InsightItem> candidates,
                                             std::uint64_t now) {
  CandidateIndex index;
  for (InsightItem& c : candidates) {
    // The path is copied before its item is moved into the map. For a repeated path, emplace keeps
    // the first candidate.
    std::string key = c.path;
    index.by_path.emplace(std::move(key), std::move(c));
  }
  std::vector<ItemRecord> records;
  // The root's name serves as its full path, and all other paths are joined onto it.
  walk_item_records(root, root.name, RecordWalk{scope, index, now, records});
  // This order serves only the cut: of 100 records, 10 of them with a rule, those 10 stay along
  // with the 70 largest others.
  std::ranges::stable_sort(records, [](const ItemRecord& a, const ItemRecord& b) {
    if (a.item.rule.has_value() != b.item.rule.has_value()) return a.item.rule.has_value();
    return size_then_path(a, b);
  });
  if (records.size() > kMaxItemRecords) records.resize(kMaxItemRecords);
  std::ranges::stable_sort(records, size_then_path);
  // Numbering has to follow the last sort, so that `i` equals the position in the returned list in
  // all three faces.
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].item.input.i = i;
    records[i].rank.i = i;
    records[i].review.i = i;
  }
  return records;
}

}  // namespace tessarine::ai
