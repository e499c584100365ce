#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disk/lagging_stamps.h"
#include "disk/look_way.h"
#include "disk/size_tree.h"
#include "disk/walk_context.h"
#include "fs/platform.h"

// One round of the last look: every folder of the tree looked at again,
// from the top down, in parallel, and what it found to mend (see
// disk/last_look.h for the whole look).
namespace tessarine::disk {

// The files of a folder that a listing folds into its sums
// (folded_into_folder): how many, and their bytes. `only_folded`: every
// file met was one of those, none large or linked (or of a link count not
// reported), which a folder's sums do not hold.
struct FoldedFiles {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool only_folded = true;

  void add(const fs::FolderEntry& e);
};

// What a folder to mend holds beyond what its read shows.
enum class Unsettled {
  // Nothing: its read shows all that moved.
  No,
  // Something moved that this look could not settle (a folder below could
  // not be reached, or a read failed or fell short of the folder's link
  // count): looked at again in the next round, told in the last.
  Yes,
  // Where every folder is read again: only a read short of the folder's
  // link count, the folder still (its read the tree's subfolders, its
  // stamp as the look left it), which a volume whose counts are not what
  // its folders hold shows every time. Moves nothing that a read shows.
  StillShort,
};

// A folder whose subfolders may have changed since the walk listed it.
struct Mend {
  LookChain chain;  // null: the top
  // What its node is to record as its stamp (disk/change_stamp.h).
  std::uint64_t stamp = 0;
  // `folders` holds its subfolders as they are now, and `files` its files
  // as the same read found them.
  bool read = false;
  FoldedFiles files;
  Unsettled unsettled = Unsettled::No;
  std::vector<fs::FolderEntry> folders;
};

// What one round found: the folders to mend, those it could not open for
// want of descriptors, and, where identities may repeat
// (WalkContext::identities_may_repeat), those whose linked files are not
// as the walk read them (LinkLedger::named_as_read): a file of one identity
// read with other facts is counted as another file, so a file whose facts
// moved during the walk may be counted twice, and the folder is told.
struct Found {
  std::vector<Mend> mends;
  std::vector<LookChain> short_of_descriptors;
  std::vector<LookChain> linked_changed;
};

// Looks at every folder of the tree below `top_node` (the tree's top), the
// walk's top opened again for this round as `top`: each folder's stamp
// taken again on its descriptor (or, where `budget` reads every folder,
// its subfolders read again and compared with the tree's), depth first on
// each thread with one open folder (FolderCursor), a folder below handed
// to another task where its parent can be held open. Stops early when the
// walk is cancelled or a read goes beyond `budget`. Called on a thread of
// the walk's pool; returns once every task has ended.
[[nodiscard]] Found look_round(WalkContext& context, std::shared_ptr<fs::OpenFolder> top,
                               RereadBudget& budget, NodePtr top_node);

}  // namespace tessarine::disk
