#include "disk/admin_merge.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/keyed_hash.h"

namespace tessarine::disk {

namespace {

// One measured node still to merge: the node, its namesake in the old tree
// (or null) and the slot its merged node goes to.
struct Pending {
  fs::AdminTree* measured;
  NodePtr current;
  NodeSlot* slot;
  std::uint64_t parent_inode;
};

// Where a merged node's own entry bytes come from: the measured root's
// parent is the scan's, which counted the entry the scan saw; a node below
// it is counted by its measured parent, which counted the entry the
// measurement saw.
enum class Level { Root, Below };

// The linked files `measured` names, and the files of unknown link count it
// counted, leave its figures where it counted them and go to a share of
// `node`, their names to `names`: the scan's ledger decides where each is
// counted.
void take_linked(fs::AdminTree& measured, SizeNode& node, std::uint64_t parent_inode,
                 GraftedNames& names) {
  if (!names.take_unreported) {
    std::vector<fs::AdminTree::UnreportedFile>().swap(measured.unreported);
  }
  if (measured.linked.empty() && measured.unreported.empty()) return;
  const bool file = measured.is_file;
  auto share = std::make_shared<LinkShare>(file ? LinkShare::Kind::File : LinkShare::Kind::Folder,
                                           file ? parent_inode : measured.inode);
  auto take_out = [&](std::uint64_t size) {
    if (file) {
      node.files_size = size;  // the file's node shows its size; the share counts it
      return;
    }
    node.files_size -= std::min(node.files_size, size);
    if (node.file_count != 0) --node.file_count;
  };
  for (const fs::AdminTree::LinkedName& name : measured.linked) {
    if (file || name.counted) take_out(name.size);
    names.linked.push_back({FileKey{name.device, name.inode}, name.size, share});
  }
  for (const fs::AdminTree::UnreportedFile& counted : measured.unreported) {
    take_out(counted.size);
    names.unreported.push_back({FileKey{counted.device, counted.inode}, counted.size, share});
  }
  node.links = std::move(share);
  // Freed now rather than with the measured tree: the names hold them.
  std::vector<fs::AdminTree::LinkedName>().swap(measured.linked);
  std::vector<fs::AdminTree::UnreportedFile>().swap(measured.unreported);
}

// The merged node of one level; its children's slots are made empty and
// queued on `pending` (a heap stack, so any depth costs no stack).
NodePtr merge_one(fs::AdminTree& measured, const NodePtr& current, std::uint64_t parent_inode,
                  std::vector<Pending>& pending, GraftedNames* names, Level level) {
  if (current && measured.unreadable && !current->unreadable && current->inode == measured.inode &&
      !current->is_file) {
    return current;
  }
  bool was_unreadable = false;
  // The old children by name; the first of two namesakes wins.
  KeyedMap<std::string_view, NodePtr> old_children;
  if (current && current->inode == measured.inode) {
    was_unreadable = current->unreadable || current->was_unreadable;
    old_children.reserve(current->children.size());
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
  if (current && current->inode == measured.inode) node->device = current->device;
  // The entry as the parent counts it (see Level); where the measurement
  // did not say (an older child's results), the namesake's.
  if (!measured.is_file) {
    const std::uint64_t scanned = current ? current->entry_bytes : 0;
    node->entry_bytes = level == Level::Below && measured.entry_bytes != 0 ? measured.entry_bytes
                                                                           : scanned;
  }
  node->unreadable = measured.unreadable;
  node->privacy_protected = measured.privacy_protected;
  node->is_file = measured.is_file;
  node->was_unreadable = was_unreadable;
  if (names != nullptr) take_linked(measured, *node, parent_inode, *names);
  node->children = std::vector<NodeSlot>(measured.children.size());
  for (std::size_t i = 0; i < measured.children.size(); ++i) {
    fs::AdminTree& child = measured.children[i];
    const auto old = old_children.find(child.name);
    pending.push_back({&child, old == old_children.end() ? nullptr : old->second,
                       &node->children[i], node->inode});
  }
  return node;
}

}  // namespace

std::optional<std::string> admin_tree_fault(const fs::AdminTree& measured) {
  if (measured.is_file) {
    return "the measured root " + tessarine::quoted(measured.name) + " is a file";
  }
  std::vector<const fs::AdminTree*> pending{&measured};
  while (!pending.empty()) {
    const fs::AdminTree& node = *pending.back();
    pending.pop_back();
    if (node.children.empty()) continue;
    if (node.is_file) return "the measured file " + tessarine::quoted(node.name) + " has children";
    if (node.children.size() >= 2) {
      KeyedSet<std::string_view> names;
      names.reserve(node.children.size());
      for (const fs::AdminTree& child : node.children) {
        if (!names.insert(child.name).second) {
          return "the measured folder " + tessarine::quoted(node.name) + " holds two items named " +
                 tessarine::quoted(child.name);
        }
      }
    }
    for (const fs::AdminTree& child : node.children) pending.push_back(&child);
  }
  return std::nullopt;
}

NodePtr merge_admin_tree(fs::AdminTree&& measured, const NodePtr& current, GraftedNames* names,
                         std::uint64_t parent_inode) {
  // The new subtree is published only when whole, so filling its slots
  // one level after another is invisible to readers.
  std::vector<Pending> pending;
  NodePtr root = merge_one(measured, current, parent_inode, pending, names, Level::Root);
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    next.slot->store(
        merge_one(*next.measured, next.current, next.parent_inode, pending, names, Level::Below));
  }
  measured.children.clear();
  return root;
}

}  // namespace tessarine::disk
