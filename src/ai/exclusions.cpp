/*
 * Maintains a set of hidden paths in memory with a JSON array on disk behind it, and tells whether
 * a given path overlaps one of them. Loading replaces the set with the valid entries of the
 * document. A change is made on a copy, written out and then moved into place, all under the
 * mutex, so a failed write leaves the set as it was. set_ai_excluded puts the scan check in front
 * of that same save.
 */
#include "ai/exclusions.h"

#include <utility>

#include "ai/files.h"
#include "ai/strict_json.h"

namespace tessarine::ai {
namespace {

namespace path = fs::path;

// The document's reader: one array of strings, nothing else.
struct ArrayOfStrings : strict_json::RefusingSax {
  // Returning false from a handler aborts the parse. The opened flag refuses a nested array as
  // well as a bare string outside the array.
  std::vector<std::string> strings;
  bool opened = false;

  bool start_array(std::size_t) {
    if (opened) return false;
    opened = true;
    return true;
  }
  bool end_array() { return true; }
  bool string(strict_json::Json::string_t& text) {
    if (!opened) return false;
    strings.push_back(std::move(text));
    return true;
  }
};

// Strings are handed out after the whole text has parsed, so a document broken near its end yields
// none of its entries.
std::optional<std::vector<std::string>> parse_document(std::string_view text) {
  if (!strict_json::opens_with(text, '[')) return std::nullopt;
  ArrayOfStrings reader;
  if (!strict_json::parse(text, reader)) return std::nullopt;
  return std::move(reader.strings);
}

// Compact: "[", the entries as JSON strings separated by ",", "]"; characters
// beyond ASCII as UTF-8.
std::string write_document(const PathSet& paths) {
  // Starting from an explicit array makes an empty set come out as "[]"; a default Json value
  // would be written as "null".
  strict_json::Json array = strict_json::Json::array();
  for (const std::string& p : paths) array.push_back(p);
  // The replace handler substitutes invalid UTF-8, where the default handler would throw.
  return array.dump(-1, ' ', false, strict_json::Json::error_handler_t::replace);
}

std::vector<std::string> texts_of(const PathSet& paths) { return {paths.begin(), paths.end()}; }

// Whether the components of `leading` are a leading run of those of `parts`.
bool begins_with(const std::vector<std::string_view>& parts,
                 const std::vector<std::string_view>& leading, path::Rules rules) {
  // Besides deciding the result, this keeps parts[i] in range. Whole components are compared, so
  // "/a/bc" does not begin with "/a/b".
  if (leading.size() > parts.size()) return false;
  for (std::size_t i = 0; i < leading.size(); ++i) {
    if (!path::component_equal(parts[i], leading[i], rules)) return false;
  }
  return true;
}

}  // namespace

bool PathLess::operator()(const std::string& a, const std::string& b) const {
  // Paths that compare as 0 are one entry to the set, so insert and erase follow the component
  // rules and not the exact bytes.
  return path::compare(a, b, rules) < 0;
}

bool is_valid_exclusion(std::string_view p, path::Rules rules) {
  // A NUL (\u0000 in JSON text) would end the path at the system's interface.
  if (p.find('\0') != std::string_view::npos || !path::is_absolute(p, rules)) return false;
  for (std::string_view c : path::components(p, rules)) {
    if (c == "." || c == "..") return false;
  }
  return true;
}

void load_ai_exclusions(AiExclusions& exclusions, const std::filesystem::path& folder,
                        const std::function<void()>& locked) {
  std::lock_guard lock(exclusions.mutex);
  // The callback runs with the mutex held and must not call anything that locks the same
  // exclusions.
  if (locked) locked();
  const std::filesystem::path file = folder / kExclusionsFileName;
  auto text = read_small_file(file, kExclusionsDocumentLimit);
  exclusions.paths = read_exclusions_document(text ? *text : "", exclusions.rules);
  exclusions.file = file.string();
}

PathSet read_exclusions_document(std::string_view text, path::Rules rules) {
  PathSet loaded(PathLess{rules});
  if (auto strings = parse_document(text)) {
    // Document order: of equal paths the first stays.
    for (std::string& s : *strings) loaded.insert(std::move(s));
  }
  PathSet kept(PathLess{rules});
  // Invalid entries do not count towards the limit: of 5003 distinct entries with three invalid
  // ones, all 5000 others are kept. The end hint fits because loaded is already in order.
  for (auto it = loaded.begin(); it != loaded.end() && kept.size() < kMaxExclusions; ++it) {
    if (is_valid_exclusion(*it, rules)) kept.insert(kept.end(), *it);
  }
  return kept;
}

std::vector<std::string> list_ai_exclusions(AiExclusions& exclusions) {
  std::lock_guard lock(exclusions.mutex);
  return texts_of(exclusions.paths);
}

AiResult<std::vector<std::string>> save_ai_exclusions(AiExclusions& exclusions, std::string_view p,
                                                      bool excluded) {
  if (!is_valid_exclusion(p, exclusions.rules)) return std::unexpected(kAiExclusionFailed);
  std::lock_guard lock(exclusions.mutex);
  PathSet copy = exclusions.paths;
  std::string text(p);
  if (excluded) {
    copy.insert(std::move(text));  // an equal entry keeps its own text
  } else {
    copy.erase(text);
  }
  // Tested after the insertion, so adding a path again to a full set of 5000 still succeeds, as
  // the size does not grow.
  if (copy.size() > kMaxExclusions) return std::unexpected(kAiExclusionFailed);
  if (exclusions.file && !replace_file(*exclusions.file, write_document(copy))) {
    return std::unexpected(kAiExclusionFailed);
  }
  exclusions.paths = std::move(copy);
  return texts_of(exclusions.paths);
}

AiResult<std::vector<std::string>> set_ai_excluded(AiExclusions& exclusions,
                                                   const ScannedItemCheck& is_scanned_item,
                                                   std::string_view p, bool excluded) {
  // An empty check function refuses additions. The check runs before save_ai_exclusions takes the
  // mutex.
  if (excluded && !(is_scanned_item && is_scanned_item(p))) {
    return std::unexpected(kAiExclusionFailed);
  }
  return save_ai_exclusions(exclusions, p, excluded);
}

// With the entry "/a/b", both "/a/b/c" and "/a" are excluded, the latter because it contains the
// hidden path; "/a/c" is not.
bool is_ai_excluded(AiExclusions& exclusions, std::string_view p) {
  const auto parts = path::components(p, exclusions.rules);
  std::lock_guard lock(exclusions.mutex);
  for (const std::string& entry : exclusions.paths) {
    const auto entry_parts = path::components(entry, exclusions.rules);
    if (begins_with(parts, entry_parts, exclusions.rules) ||
        begins_with(entry_parts, parts, exclusions.rules)) {
      return true;
    }
  }
  return false;
}

}  // namespace tessarine::ai
