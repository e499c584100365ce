#include "disk/folder_being_walked.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "disk/descriptor_budget.h"
#include "disk/folder_paths.h"
#include "disk/listing_into_tree.h"

namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";

// A copy of the published folder `node` without its emptied child slots
// (children that left the tree) and without their `vanished_bytes` of entry
// bytes, and with the `found_bytes` of entry bytes measured late.
NodePtr node_with_late_changes(const SizeNode& node, std::uint64_t vanished_bytes,
                               std::uint64_t found_bytes) {
  std::vector<NodePtr> kept;
  kept.reserve(node.children.size());
  for (const NodeSlot& slot : node.children) {
    if (NodePtr child = slot.load()) kept.push_back(std::move(child));
  }
  std::shared_ptr<SizeNode> copy = copy_node(node);
  copy->files_size -= std::min(copy->files_size, vanished_bytes);
  copy->files_size += found_bytes;
  copy->children = std::vector<NodeSlot>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) copy->children[i].store(std::move(kept[i]));
  return copy;
}

}  // namespace

void last_child_released(FolderBeingWalked* parent) {
  parent->held_folder.store(nullptr);
  std::vector<FolderBeingWalked::ChildToWalk>().swap(parent->to_walk);
}

void last_child_done(WalkContext& context, FolderBeingWalked* walked) {
  // `walked` has no child left, nor has each folder above it whose count
  // this takes to zero.
  for (;;) {
    const std::uint64_t found = walked->found_bytes.load(std::memory_order_relaxed);
    if (walked->any_child_vanished.load(std::memory_order_acquire) || found != 0) {
      // Every child has ended, so nothing writes the old slots any more.
      walked->slot->store(node_with_late_changes(
          *walked->node, walked->vanished_bytes.load(std::memory_order_relaxed), found));
    }
    if (walked->identity) context.in_progress.remove(*walked->identity);
    if (walked->listing) {
      context.listings_in_progress.remove(FileKey{0, walked->listing->signature});
    }
    FolderBeingWalked* up = walked->parent;
    delete walked;
    walked = up;
    if (walked == nullptr || walked->children_not_done.fetch_sub(1, std::memory_order_acq_rel) != 1) {
      return;
    }
  }
}

void give_up_children(WalkContext& context, FolderBeingWalked* parent, std::size_t begin,
                      std::size_t end, const Error& why) {
  const bool no_descriptor = is_out_of_descriptors(why);
  log::warn(kTarget,
            (no_descriptor ? "folder not reached again: " : "folder changed during the scan: ") +
                why.chain(),
            {{"dir", path_of(context, parent->parent, parent->node->name)}});
  for (std::size_t k = begin; k < end; ++k) {
    const FolderToList folder = folder_at(parent, k);
    folder.slot->store(unreadable_node(*folder.slot->load(), !no_descriptor, no_descriptor));
  }
}

}  // namespace tessarine::disk
