/*
 * Tracks a way down from the top as three records that move together: the steps, the marks at each
 * depth (one more than the steps, for the top) and a count of each identity passed. way_of replays
 * a chain through down(), and enters() judges an entry from the state this leaves.
 */
#include "disk/look_way.h"

#include <algorithm>
#include <optional>

#include "base/path_text.h"
#include "disk/folder_being_walked.h"
#include "fs/path.h"

namespace tessarine::disk {

void Way::down(const LookStep& step) {
  steps_.push_back(&step);
  marks_.push_back(MarkedFolders::below(marks_.back(), step.name));
  ++above_[step.identity];
}

void Way::up() {
  // One identity may stand on the way twice: at a count of 2, leaving the lower folder keeps the
  // key, so the upper one still counts as an ancestor. Needs a down() not yet undone.
  const auto it = above_.find(steps_.back()->identity);
  if (--it->second == 0) above_.erase(it);
  steps_.pop_back();
  marks_.pop_back();
}

bool Way::listed_by_walk() const {
  const MarkedFolders::Node* here = marks();
  return here == nullptr || (!here->skip && !here->premeasured);
}

bool Way::enters(const fs::FolderEntry& e) const {
  const WalkContext& context = *context_;
  const FileKey parent = steps_.empty() ? *context.top_identity : steps_.back()->identity;
  const auto ancestor = [&](const FileKey& key) {
    if (context.identities_may_repeat) return false;
    // The binary search needs outer_ancestors sorted by key_less.
    return key == *context.top_identity ||
           std::binary_search(context.outer_ancestors.begin(), context.outer_ancestors.end(), key,
                              key_less) ||
           above_.contains(key);
  };
  // The path is built in a callback, so its append for each step is paid only when walk_leaves_out
  // calls it.
  return !walk_leaves_out(context, MarkedFolders::below(marks(), e.name), e, &parent, ancestor,
                          [&]() -> std::optional<std::string> {
                            if (!context.real_top) return std::nullopt;
                            std::string here = *context.real_top;
                            for (const LookStep* step : steps_) fs::path::append(here, step->name);
                            fs::path::append(here, e.name);
                            return here;
                          });
}

Way way_of(const WalkContext& context, const LookChain& chain) {
  Way way(context);
  for (const LookStep* step : chain.steps()) way.down(*step);
  return way;
}

std::string text_path_of(const WalkContext& context, const LookChain& chain) {
  std::string path = context.top_path;
  for (const LookStep* step : chain.steps()) fs::path::append(path, step->name);
  return path_text(path);
}

}  // namespace tessarine::disk
