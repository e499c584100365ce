#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai/errors.h"
#include "fs/path.h"

// The paths the user hid from AI suggestions and explanations: an ordered set
// of at most 5000 absolute paths, loaded once at start from
// excluded-suggestions.json in the roaming application-data folder and
// written back whole after every change. Equality, containment and order all
// follow the build's path component rules (fs/path.h); nothing here looks at
// the file system except the document itself.
namespace tessarine::ai {

inline constexpr std::size_t kMaxExclusions = 5000;
// The document is read only when it is smaller than this.
inline constexpr std::uintmax_t kExclusionsDocumentLimit = 1'000'000;
inline constexpr std::string_view kExclusionsFileName = "excluded-suggestions.json";

// Orders paths by components under `rules` (fs::path::compare).
struct PathLess {
  fs::path::Rules rules = fs::path::kNative;
  bool operator()(const std::string& a, const std::string& b) const;
};

using PathSet = std::set<std::string, PathLess>;

// One per process, a member of Api. Every operation below (and the load at
// start, files.h) takes `mutex` for its whole run, file work included; no
// other lock is taken under it.
struct AiExclusions {
  explicit AiExclusions(fs::path::Rules path_rules = fs::path::kNative)
      : rules(path_rules), paths(PathLess{path_rules}) {}

  // Constant after construction: the component rules (the build's own; tests
  // may choose the other set).
  const fs::path::Rules rules;

  std::mutex mutex;
  // The document's path; none until load_ai_exclusions (files.h) ran, and
  // then changes live in memory only. Text rather than a filesystem path:
  // this header reaches every user of Api, and <filesystem> brings in
  // std::quoted, which makes their unqualified calls of quoted() ambiguous.
  std::optional<std::string> file;  // guarded by mutex
  // Each entry as the text it was added with: absolute, without "." or ".."
  // components, no two equal by components, at most kMaxExclusions.
  PathSet paths;  // guarded by mutex
};

// Whether `path` may be an entry: absolute, with no "." or ".." component and
// no NUL character.
[[nodiscard]] bool is_valid_exclusion(std::string_view path, fs::path::Rules rules);

// The entries of the document's text as the load keeps them (files.h):
// empty for a malformed document; invalid entries dropped, then the first
// 5000 in path order.
[[nodiscard]] PathSet read_exclusions_document(std::string_view text, fs::path::Rules rules);

// Every entry's text, in path order.
[[nodiscard]] std::vector<std::string> list_ai_exclusions(AiExclusions& exclusions);

// Adds (`excluded` true) or removes the entry equal to `path` by components
// and writes the document (when one was loaded) before the change becomes
// visible. Adding a path already present, or removing one that is absent,
// changes nothing but still rewrites the document. Result: every entry in
// path order, or kAiExclusionFailed when the path is not valid, the set would
// exceed 5000 entries or the document cannot be written; the set and the
// document are then as before.
[[nodiscard]] AiResult<std::vector<std::string>> save_ai_exclusions(AiExclusions& exclusions,
                                                                    std::string_view path,
                                                                    bool excluded);

// Whether a path is an item of the current scan, still on disk as scanned
// (the item lookup of the scan; its own error is not needed).
using ScannedItemCheck = std::function<bool(std::string_view path)>;

// The work of the command ai_set_excluded: an addition needs `is_scanned_item`
// to accept the path (kAiExclusionFailed otherwise); a removal asks nothing of
// the scan. Then as save_ai_exclusions.
[[nodiscard]] AiResult<std::vector<std::string>> set_ai_excluded(
    AiExclusions& exclusions, const ScannedItemCheck& is_scanned_item, std::string_view path,
    bool excluded);

// True when an entry is `path` or contains it, or lies inside `path`. Touches
// no file. Any thread.
[[nodiscard]] bool is_ai_excluded(AiExclusions& exclusions, std::string_view path);

}  // namespace tessarine::ai
