#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "disk/look_round.h"
#include "disk/size_tree.h"
#include "disk/walk_context.h"

// What the last look changes in the tree: the folders a round found to
// mend, mended; and the folders it tells.
namespace tessarine::disk {

// New subfolders of one folder, for the walk to walk: the folder by its
// chain (null: the top itself), and the indexes of the new folders'
// placeholders among its children.
struct NewFolders {
  LookChain chain;
  std::vector<std::size_t> children;
};

// Mends the folders of `mends`, each after those below it (a mend replaces
// its folder's node, which the node above copies when it is mended in
// turn), in one walk of the tree down their chains: subfolders gone leave
// the tree (and the walk's counts and the scan's ledger) with their entry
// bytes, renamed ones take their new names, new ones join it as
// placeholders (recorded in `added`, to be walked); where every file of a
// folder is one its sums hold, then and now, its files are counted again
// from the mend's read. `moved`: the chains of those whose subfolders
// moved (a still folder short of its link count moved none that a read
// shows). No walk runs.
void apply_all(WalkContext& context, NodeSlot& top, const std::vector<Mend>& mends,
               std::vector<NewFolders>& added, std::vector<LookChain>& moved);

// Sets `mark` on the nodes (copies of them) of the folders at `chains`
// still in the tree and readable, each after those below it, as apply_all
// mends them, logging each with its path and `why`; how many it set that
// were not set before.
std::size_t tell_all(const WalkContext& context, NodeSlot& top,
                     const std::vector<LookChain>& chains, bool SizeNode::*mark,
                     std::string_view why);

}  // namespace tessarine::disk
