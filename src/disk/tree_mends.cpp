#include "disk/tree_mends.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/log.h"
#include "disk/change_stamp.h"
#include "disk/link_ledger.h"
#include "disk/way_tree.h"

namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";

// Takes `n` from `count`, down to 0 at the least.
void take_from(std::atomic<std::uint64_t>& count, std::uint64_t n) {
  std::uint64_t seen = count.load(std::memory_order_relaxed);
  while (!count.compare_exchange_weak(seen, seen - std::min(seen, n), std::memory_order_relaxed)) {
  }
}

// Takes the folder `gone`, which has left the tree with all it held, out
// of the walk's counts and out of the scan's ledger: each linked file it
// named is counted at another of its names still in the tree, or forgotten
// (its file count leaves the walk's counts with it). No walk runs.
void leave_tree(WalkContext& context, const NodePtr& gone) {
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::vector<LinkShare*> shares;
  std::vector<NodePtr> pending{gone};
  while (!pending.empty()) {
    const NodePtr node = std::move(pending.back());
    pending.pop_back();
    if (node->links) shares.push_back(node->links.get());
    if (node->is_file) {
      if (!node->links) ++files;
      continue;
    }
    if (!node->unreadable) ++folders;
    files += node->file_count;
    for (const NodeSlot& slot : node->children) {
      if (NodePtr child = slot.load()) pending.push_back(std::move(child));
    }
  }
  if (!shares.empty()) {
    context.linked_files.leave(shares);
    // What the leaving shares count now are the files no name in the tree
    // is left for.
    for (const LinkShare* share : shares) files += share->files.load(std::memory_order_relaxed);
  }
  take_from(context.measurements.folder_count, folders);
  take_from(context.measurements.file_count, files);
}

NodePtr renamed(const SizeNode& node, const std::string& name) {
  std::shared_ptr<SizeNode> copy = copy_node(node);
  copy->name = name;
  return copy;
}

// Counts the files of `folder` that are folded into its sums as the last
// look's read found them (`files`), in place of the walk's. A name renamed
// while a folder is read may be missed by that read, or met twice (a link
// exchanged with a folder beside it, read under both names or under
// neither), and the read that found a subfolder moved is no more to be
// trusted for the files beside it. Files written since the walk's read
// are counted as they are now; nothing is told. `children` are the
// folder's children as mended, whose entry bytes the folder's sums hold.
void refold_files(WalkContext& context, SizeNode& folder, const std::vector<NodePtr>& children,
                  const FoldedFiles& files) {
  // Only where every file, as the walk found them and as they are now, is
  // in the folder's sums: a large or linked file, or one that became one
  // meanwhile, is counted by a node or the scan's ledger instead.
  if (!files.only_folded || folder.links) return;
  std::uint64_t entry_bytes = 0;
  for (const NodePtr& child : children) {
    if (!child || child->is_file) return;
    entry_bytes += child->entry_bytes;
  }
  const std::uint64_t before = folder.file_count;
  folder.files_size = entry_bytes + files.bytes;
  folder.file_count = files.count;
  std::atomic<std::uint64_t>& count = context.measurements.file_count;
  if (files.count >= before) {
    count.fetch_add(files.count - before, std::memory_order_relaxed);
  } else {
    take_from(count, before - files.count);
  }
}

// Mends the folder of `mend` in the tree, at `way` and in `slot` (null: no
// longer in the tree), as apply_all says. Whether its subfolders moved.
bool apply(WalkContext& context, const Way& way, NodeSlot* slot, const Mend& mend,
           std::vector<NewFolders>& added) {
  if (slot == nullptr) return true;  // gone with a folder above it: settled there
  const NodePtr node = slot->load();
  if (!node || node->unreadable) return false;
  std::shared_ptr<SizeNode> copy = copy_node(*node);
  bool moved = mend.unsettled != Unsettled::No;
  std::vector<std::size_t> fresh;
  if (mend.read) {
    std::vector<const fs::FolderEntry*> now;
    FoldersByIdentity by_identity;
    // No two of them share an identity (folders_now) but siblings where
    // identities may repeat.
    for (const fs::FolderEntry& e : mend.folders) {
      if (!e.has_identity || !way.enters(e)) continue;
      if (context.identities_may_repeat ||
          !by_identity.contains(FileKey{e.volume_serial, e.file_index})) {
        by_identity.emplace(FileKey{e.volume_serial, e.file_index}, now.size());
        now.push_back(&e);
      }
    }
    const auto name_of = [&](std::size_t i) -> const std::string& { return now[i]->name; };
    std::vector<bool> used(now.size());
    std::vector<NodePtr> children;
    children.reserve(node->children.size());
    for (const NodeSlot& s : node->children) {
      NodePtr child = s.load();
      if (!child) continue;
      if (!is_folder(child) || child->inode == 0) {
        children.push_back(std::move(child));
        continue;
      }
      const std::size_t found = take_folder(by_identity, *child, name_of);
      if (found == std::string::npos) {
        // Gone from this folder since it was listed.
        copy->files_size -= std::min(copy->files_size, child->entry_bytes);
        leave_tree(context, child);
        moved = true;
        continue;
      }
      if (child->unreadable && child->changed_during_scan) {
        // Told as changed by the walk, and here after all: walked again.
        copy->files_size -= std::min(copy->files_size, child->entry_bytes);
        moved = true;
        continue;
      }
      used[found] = true;
      if (now[found]->name != child->name) {
        child = renamed(*child, now[found]->name);
        moved = true;
      }
      children.push_back(std::move(child));
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (used[i] || now[i]->kind_unknown) continue;  // perhaps a file deleted: no folder moved
      moved = true;
      if (now[i]->size_unknown) continue;  // moved on again: the next round sees where
      copy->files_size += now[i]->size;
      if (!now[i]->skip) fresh.push_back(children.size());
      children.push_back(folder_placeholder(now[i]->name, *now[i]));
    }
    if (way.listed_by_walk()) {
      refold_files(context, *copy, children, mend.files);
    }
    copy->children = std::vector<NodeSlot>(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) copy->children[i].store(std::move(children[i]));
    copy->change_stamp = mend.stamp;
  } else {
    copy->change_stamp = kNoStampRecorded;  // read again in the next round
  }
  slot->store(std::move(copy));
  if (!fresh.empty()) added.push_back(NewFolders{mend.chain, std::move(fresh)});
  return moved;
}

// Sets `mark` on the node in `slot` (a copy of it) of the folder at
// `chain`, when it is still in the tree (`slot` not null) and readable,
// logging it with `why`; whether it was not set before.
bool tell(const WalkContext& context, NodeSlot* slot, const LookChain& chain,
          bool SizeNode::*mark, std::string_view why) {
  if (slot == nullptr) return false;
  const NodePtr node = slot->load();
  if (!node || node->unreadable || (*node).*mark) return false;
  std::shared_ptr<SizeNode> copy = copy_node(*node);
  (*copy).*mark = true;
  slot->store(std::move(copy));
  log::warn(kTarget, why, {{"dir", text_path_of(context, chain)}});
  return true;
}

}  // namespace

void apply_all(WalkContext& context, NodeSlot& top, const std::vector<Mend>& mends,
               std::vector<NewFolders>& added, std::vector<LookChain>& moved) {
  WayTree tree;
  for (std::size_t i = 0; i < mends.size(); ++i) tree.add(mends[i].chain, i);
  Way way(context);
  tree.walk(
      top,
      [&](const WayTree::Place& place, NodeSlot*) {
        if (place.chain) way.down(place.chain.step());
      },
      [&](const WayTree::Place& place, NodeSlot* slot) {
        for (const std::size_t i : place.items) {
          if (apply(context, way, slot, mends[i], added) &&
              mends[i].unsettled != Unsettled::StillShort) {
            moved.push_back(mends[i].chain);
          }
        }
        if (place.chain) way.up();
      });
}

std::size_t tell_all(const WalkContext& context, NodeSlot& top,
                     const std::vector<LookChain>& chains, bool SizeNode::*mark,
                     std::string_view why) {
  WayTree tree;
  for (std::size_t i = 0; i < chains.size(); ++i) tree.add(chains[i], i);
  std::size_t told = 0;
  tree.walk(
      top, [](const WayTree::Place&, NodeSlot*) {},
      [&](const WayTree::Place& place, NodeSlot* slot) {
        for (const std::size_t i : place.items) {
          if (tell(context, slot, chains[i], mark, why)) ++told;
        }
      });
  return told;
}

}  // namespace tessarine::disk
