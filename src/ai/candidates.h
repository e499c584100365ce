#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/errors.h"
#include "ai/exclusions.h"
#include "ai/metadata/location.h"
#include "ai/records.h"
#include "api/snapshot.h"
#include "disk/scan.h"
#include "fs/platform.h"
#include "trash/path_rules.h"

// Candidates: the items of the scanned tree worth an AI suggestion or
// explanation, chosen by local rules alone (well-known reclaimable
// locations, build output, large files of a known kind, video collections),
// each described by its anonymised Candidate. Runs on the thread of one
// ai_insights request; reads the snapshot that request took, probes the file
// system through the Platform and asks the exclusions and the safety rules.
namespace tessarine::ai {

// Sizes the rules compare with, in bytes.
inline constexpr std::uint64_t kMiB100 = 104'857'600;
inline constexpr std::uint64_t kGiB = 1'073'741'824;
inline constexpr std::uint64_t kGiB5 = 5'368'709'120;

// At most this many candidates come out of collect_candidates.
inline constexpr std::size_t kMaxCandidates = 30;

// What the local rules read beside the snapshot, for one request. All
// references outlive the call they are given to.
struct InsightsScope {
  std::string_view home;     // the home folder of the AI work (ai_home_folder)
  fs::Platform& platform;    // the Api's platform
  AiExclusions& exclusions;  // the paths the user hid from suggestions
  MountTable mounts;         // the platform's mount points, read once per request
  const disk::Scan& scan;    // the current scan, for the safety rules
  const trash::Snapshot& safety;  // what the safety rules know of the machine, read once per request
};

// The home folder of the AI work: `home` (the environment's HOME) when it is
// an absolute path, else `user_profile` (USERPROFILE) when it is one, else
// none (the AI work is then unavailable). An empty or relative value counts
// as unset: it would put every path, or none, "under home".
[[nodiscard]] std::optional<std::string> ai_home_folder(const char* home, const char* user_profile);
// The same from this process's environment.
[[nodiscard]] std::optional<std::string> ai_home_folder();

// How a candidate qualified; higher classes win when candidates overlap.
enum class CandidateClass : std::uint8_t { Unmatched = 0, Media = 1, LargeFile = 2, Location = 3 };

// One result of the walk: the suggestion as the walk filled it (source
// "local", no answer, no local facts yet) and its class.
struct FoundCandidate {
  InsightItem item;
  CandidateClass cls = CandidateClass::Unmatched;
};

// Visits `node` (whose full path is `path`) and its descendants depth first,
// appending to `found` in pre-order. Without `requested`, every node that
// qualifies by a rule and may be marked is appended (qualifying, nothing
// unreadable inside, not excluded, allowed by the safety rules). With
// `requested`, only the branch leading to it is visited and exactly the node
// whose path text equals it byte for byte is appended, whatever its class;
// its can_mark tells whether it may be marked.
void walk_candidates(const api::TreeNode& node, std::string path,
                     std::vector<FoundCandidate>& found,
                     const std::optional<std::string>& requested, const InsightsScope& scope);

// The candidates of the snapshot under `root` (whose name is the scan's root
// path): walked, ordered by class, size and path, freed of nested items (of
// two overlapping candidates the one first in that order stays), then the
// first kMaxCandidates by size descending and path ascending, numbered from
// 0 in that order. With `requested` a list of one item, or ai_not_in_scan
// when the walk found no node with that path; without, possibly empty.
[[nodiscard]] AiResult<std::vector<InsightItem>> collect_candidates(
    const api::TreeNode& root, const std::optional<std::string>& requested,
    const InsightsScope& scope);

// Whether one path lies at or under the other, by components (equal paths
// overlap).
[[nodiscard]] bool paths_overlap(std::string_view a, std::string_view b);

// The order of candidates and suggestions: size descending, then path text
// ascending byte by byte (a proper prefix first).
[[nodiscard]] bool by_size_then_path(const InsightItem& a, const InsightItem& b);

// The children sample of a reported node: per key ("folder", ".<known
// extension>", or "file", which also counts the node's folded files), the
// count and key as "<count> <key>", keys in byte order, at most six.
[[nodiscard]] std::vector<std::string> children_sample(const api::TreeNode& node);

}  // namespace tessarine::ai
