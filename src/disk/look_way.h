#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "disk/folder_chain.h"
#include "disk/size_tree.h"
#include "disk/walk_context.h"
#include "fs/platform.h"

// Where a folder of the tree lies below the walk's top, as the last look
// knows it: the names and identities on the way down, and what the walk's
// rule of what it enters says of the folders found there.
namespace tessarine::disk {

// One folder on the way from the walk's top down to a folder: its name and
// identity as the tree records them.
struct LookStep {
  std::string name;
  FileKey identity;
};

// The way down from the top to a folder (null: the top itself).
using LookChain = FolderChain<LookStep>;

[[nodiscard]] inline FileKey identity_of(const SizeNode& node) {
  return FileKey{node.device, node.inode};
}

[[nodiscard]] inline bool is_folder(const NodePtr& node) { return node && !node->is_file; }

// The folders of a read again by identity, as indexes into the read.
// Where identities may repeat, siblings may show one identity
// (WalkContext::identities_may_repeat), so that more than one may stand
// under a key.
using FoldersByIdentity = std::unordered_multimap<FileKey, std::size_t, FileKeyHash>;

// Takes out of `by_identity` the folder of the identity of the tree's
// folder `child`: among several, the one of its name (`name_of(index)`),
// else the first. npos: none.
template <class NameOf>
[[nodiscard]] std::size_t take_folder(FoldersByIdentity& by_identity, const SizeNode& child,
                                      NameOf&& name_of) {
  auto [at, end] = by_identity.equal_range(identity_of(child));
  if (at == end) return std::string::npos;
  auto chosen = at;
  for (; at != end; ++at) {
    if (name_of(at->second) == child.name) {
      chosen = at;
      break;
    }
  }
  const std::size_t index = chosen->second;
  by_identity.erase(chosen);
  return index;
}

// Where a folder lies below the top, as the rule of what the walk enters
// (walk_leaves_out) reads it: the steps down to it, its marks and the
// identities above its entries, kept as a walk of the tree goes down and up,
// so that a step costs the same at any depth. The steps given to down()
// must outlive their time on the way.
class Way {
 public:
  explicit Way(const WalkContext& context) : context_(&context), marks_{context.marked.top()} {}

  void down(const LookStep& step);
  void up();

  // The marks of the folder (null: none).
  [[nodiscard]] const MarkedFolders::Node* marks() const { return marks_.back(); }
  // Whether the walk listed the folder itself, rather than taking it as
  // marked (a folder skipped or premeasured).
  [[nodiscard]] bool listed_by_walk() const;
  // Whether the walk enters the folder entry `e` of the folder, by the
  // listing's rule (walk_leaves_out). Where identities may repeat
  // (WalkContext::identities_may_repeat) an ancestor's identity is no
  // reason to leave a folder out: the walk tells a loop by its listing
  // (is_loop_of_links).
  [[nodiscard]] bool enters(const fs::FolderEntry& e) const;

 private:
  const WalkContext* context_;
  std::vector<const LookStep*> steps_;
  std::vector<const MarkedFolders::Node*> marks_;
  // The identities of the steps, each with how many steps have it.
  std::unordered_map<FileKey, std::size_t, FileKeyHash> above_;
};

// The way down to the folder at `chain`, whose steps it points into.
[[nodiscard]] Way way_of(const WalkContext& context, const LookChain& chain);

// The whole path of the folder at `chain` in its text form, as the log
// names it.
[[nodiscard]] std::string text_path_of(const WalkContext& context, const LookChain& chain);

}  // namespace tessarine::disk
