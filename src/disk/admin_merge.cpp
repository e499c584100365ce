#include "disk/admin_merge.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace tessarine::disk {

NodePtr merge_admin_tree(fs::AdminTree&& measured, const NodePtr& current) {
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
  node->unreadable = measured.unreadable;
  node->privacy_protected = measured.privacy_protected;
  node->is_file = measured.is_file;
  node->was_unreadable = was_unreadable;
  node->children = std::vector<NodeSlot>(measured.children.size());
  for (std::size_t i = 0; i < measured.children.size(); ++i) {
    fs::AdminTree& child = measured.children[i];
    const auto old = old_children.find(child.name);
    node->children[i].store(
        merge_admin_tree(std::move(child), old == old_children.end() ? nullptr : old->second));
  }
  measured.children.clear();
  return node;
}

}  // namespace tessarine::disk
