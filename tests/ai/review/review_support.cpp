/*
 * Builds item records whose item, rank and review parts agree on number, size, kind and rule, and
 * lists item paths in the order given.
 */
#include "ai/review/review_support.h"

#include <utility>

namespace tessarine::ai::testing {

ItemRecord record(std::uint64_t i, std::string path, std::uint64_t size,
                  std::optional<std::string> rule, bool vcs) {
  ItemRecord r;
  r.item.path = std::move(path);
  // A copy, because the rank below moves `rule` away.
  r.item.rule = rule;
  r.item.input.i = i;
  r.item.input.kind = "folder";
  r.item.input.size = size;
  r.rank.i = i;
  r.rank.location = "~/x";
  r.rank.size = size;
  r.rank.kind = "folder";
  r.rank.vcs = vcs;
  r.rank.known_type = std::move(rule);
  // Assigns just the MetadataItem base of the review; its other fields keep their defaults, apart
  // from `other_bytes` below.
  static_cast<MetadataItem&>(r.review) = r.rank;
  r.review.other_bytes = size;
  return r;
}

std::vector<std::string> paths_of(const std::vector<InsightItem>& items) {
  std::vector<std::string> paths;
  for (const InsightItem& item : items) paths.push_back(item.path);
  return paths;
}

}  // namespace tessarine::ai::testing
