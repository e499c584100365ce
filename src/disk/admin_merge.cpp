#include "disk/admin_merge.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessarine::disk {

namespace {

// One measured node still to merge: the node, its namesake in the old tree
// (or null) and the slot its merged node goes to.
struct Pending {
  fs::AdminTree* measured;
  NodePtr current;
  NodeSlot* slot;
};

// The merged node of one level; its children's slots are made empty and
// queued on `pending` (a heap stack, so any depth costs no stack).
NodePtr merge_one(fs::AdminTree& measured, const NodePtr& current, std::vector<Pending>& pending) {
  if (current && measured.unreadable && !current->unreadable && current->inode == measured.inode &&
      !current->is_file) {
    return current;
  }
  bool was_unreadable = false;
  // The old children by name; the first of two namesakes wins.
  std::unordered_map<std::string_view, NodePtr> old_children;
  if (current && current->inode == measured.inode) {
    was_unreadable = current->unreadable || current->was_unreadable;
    for (const NodeSlot& slot : current->children) {
      NodePtr child = slot.load();
      if (child) old_children.try_emplace(child->name, std::move(child));
    }
  }
  auto node = std::make_shared<SizeNode>();
  node->name = std::move(measured.name);
  node->files_size = measured.self_size;
  node->file_count = measured.file_count;
  node->inode = measured.inode;
  // The entry as the parent counts it: the measurement's parent counted the
  // entry it saw, which is the namesake's where there is one.
  if (current && !measured.is_file) node->entry_bytes = current->entry_bytes;
  node->unreadable = measured.unreadable;
  node->privacy_protected = measured.privacy_protected;
  node->is_file = measured.is_file;
  node->was_unreadable = was_unreadable;
  node->children = std::vector<NodeSlot>(measured.children.size());
  for (std::size_t i = 0; i < measured.children.size(); ++i) {
    fs::AdminTree& child = measured.children[i];
    const auto old = old_children.find(child.name);
    pending.push_back(
        {&child, old == old_children.end() ? nullptr : old->second, &node->children[i]});
  }
  return node;
}

}  // namespace

NodePtr merge_admin_tree(fs::AdminTree&& measured, const NodePtr& current) {
  // The new subtree is published only when whole, so filling its slots
  // one level after another is invisible to readers.
  std::vector<Pending> pending;
  NodePtr root = merge_one(measured, current, pending);
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    next.slot->store(merge_one(*next.measured, next.current, pending));
  }
  measured.children.clear();
  return root;
}

}  // namespace tessarine::disk
