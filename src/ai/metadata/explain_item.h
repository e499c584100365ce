#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/errors.h"
#include "ai/exclusions.h"
#include "ai/metadata/item_records.h"
#include "ai/metadata/location.h"
#include "ai/records.h"
#include "api/snapshot.h"
#include "fs/platform.h"

// The one item of an explain request: what the AI backend is told about the
// item the user asked about, without its full local path. Built for one
// request on its thread; reads the snapshot and lists the item's folder once.
namespace tessarine::ai {

// The children sample looks at this many snapshot children, reads this many
// entries of the folder and holds this many entries at most.
inline constexpr std::size_t kExplainSnapshotChildren = 8;
inline constexpr std::size_t kExplainListingCap = 128;
inline constexpr std::size_t kExplainMaxChildren = 16;

// One entry of the children sample. Members: name, size, kind.
struct ExplainChild {
  std::string name;                   // explain_child_name of the child
  std::optional<std::uint64_t> size;  // none: a folder only the listing shows, or unreadable
  std::string kind;                   // "folder", "file", "symlink" or "unknown"

  friend bool operator==(const ExplainChild&, const ExplainChild&) = default;
};

// Members in this order: i, location, size, kind, known_type,
// can_move_to_trash, environment, children, children_sample_incomplete,
// contents_unreadable.
struct ExplainItem {
  std::uint64_t i = 0;
  std::string location;  // explain_location of the item's path
  std::uint64_t size = 0;
  std::string kind;                       // "file" or "folder"
  std::optional<std::string> known_type;  // the candidate's rule id
  bool can_move_to_trash = false;         // the candidate's can_mark
  Environment environment;
  std::vector<ExplainChild> children;  // at most 16, sorted by name byte by byte
  bool children_sample_incomplete = false;
  bool contents_unreadable = false;

  friend bool operator==(const ExplainItem&, const ExplainItem&) = default;
};

// The item for `candidate` (the requested path's candidate, numbered) in the
// snapshot under `root`. Its node is found by the candidate's path below the
// root's name, one child name at a time; ai_not_in_scan when the path is not
// under the root or a name is missing. A folder's sample takes its first 8
// snapshot children (excluded ones left out but counted), then entries of one
// listing capped at 128 (excluded ones and names already present skipped)
// until 16 are held. The sample is incomplete when the listing failed, was
// cut, held 17 entries or more, or did not fit; the contents are unreadable
// when the node has unreadable entries, the listing failed or an entry's
// facts could not be read.
[[nodiscard]] AiResult<ExplainItem> describe_explain_item(const InsightItem& candidate,
                                                          const api::TreeNode& root,
                                                          std::string_view home, MountTable mounts,
                                                          fs::Platform& platform,
                                                          const Environment& environment,
                                                          AiExclusions& exclusions);

// Appends the text form: compact JSON in declared order, known_type and a
// missing size written as null. Its bytes are part of the answer cache's keys.
void write_explain_item(std::string& out, const ExplainItem& item);

// The value form for the request body: members sorted by key.
[[nodiscard]] nlohmann::json explain_item_to_value(const ExplainItem& item);

}  // namespace tessarine::ai
