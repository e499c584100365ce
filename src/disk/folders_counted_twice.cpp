#include "disk/folders_counted_twice.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/path_text.h"
#include "disk/look_way.h"
#include "fs/path.h"

namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";

// Where identities may repeat, whether two folder nodes of one identity,
// held by the folders `a_holder` and `b_holder`, are taken for one folder:
// held by folders of different identities (siblings of one identity are
// two folders the view shows, bound side by side or two file systems of one
// kind; ext4's lost+found is inode 11 in the root, inode 2, of every such
// file system) and read alike, as two reads of one folder are: the same
// files, and the same children by name, kind, identity, size and stamp,
// which two folders of different file systems shown on one device are not
// (their subfolders' stamps differ). Not their own stamps: a folder moved
// takes a new one.
bool looks_alike(const SizeNode& a, const FileKey& a_holder, const SizeNode& b,
                 const FileKey& b_holder) {
  if (a_holder == b_holder || a.files_size != b.files_size || a.file_count != b.file_count ||
      a.children.size() != b.children.size()) {
    return false;
  }
  using Child = std::tuple<std::string, bool, std::uint64_t, std::uint64_t, std::uint64_t>;
  const auto children = [](const SizeNode& node) {
    std::vector<Child> out;
    out.reserve(node.children.size());
    for (const NodeSlot& slot : node.children) {
      const NodePtr child = slot.load();
      if (!child) continue;
      out.emplace_back(child->name, child->is_file, child->inode,
                       child->is_file ? child->files_size : child->entry_bytes,
                       child->change_stamp);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  return children(a) == children(b);
}

}  // namespace

std::size_t tell_doubled_folders(const WalkContext& context, NodeSlot& top) {
  struct Visit {
    NodeSlot* slot;
    NodePtr node;        // as the slot held it when visited
    std::size_t parent;  // the index of its parent's visit; its own for the top
    std::size_t depth;
  };
  const NodePtr top_node = top.load();
  if (!is_folder(top_node)) return 0;
  // The folders only, each node loaded once: a tree holds many more files.
  std::vector<Visit> visits{{&top, top_node, 0, 0}};
  std::unordered_map<FileKey, std::size_t, FileKeyHash> first;  // the visit of each identity
  std::vector<std::size_t> doubled;                             // the visits met before
  // The identity of the folder holding the folder of visit `i`.
  const auto holder = [&](std::size_t i) {
    const std::size_t parent = visits[i].parent;
    return parent == 0 ? *context.top_identity : identity_of(*visits[parent].node);
  };
  for (std::size_t i = 0; i < visits.size(); ++i) {
    const SizeNode& node = *visits[i].node;
    if (i != 0 && node.inode != 0 && !node.unreadable &&
        (node.file_count != 0 || node.links || !node.children.empty())) {
      const auto [at, added] = first.emplace(identity_of(node), i);
      if (!added && (!context.identities_may_repeat ||
                     looks_alike(*visits[at->second].node, holder(at->second), node, holder(i)))) {
        doubled.push_back(at->second);
        doubled.push_back(i);
      }
    }
    for (const NodeSlot& child : node.children) {
      NodePtr below = child.load();
      if (!is_folder(below)) continue;
      // The slots of a published node change (copy_node).
      visits.push_back({const_cast<NodeSlot*>(&child), std::move(below), i, visits[i].depth + 1});
    }
  }
  if (doubled.empty()) return 0;
  // The folders holding them, each once, the deepest first.
  std::vector<std::size_t> holders;
  for (const std::size_t i : doubled) holders.push_back(visits[i].parent);
  std::sort(holders.begin(), holders.end(), [&](std::size_t a, std::size_t b) {
    return visits[a].depth != visits[b].depth ? visits[a].depth > visits[b].depth : a < b;
  });
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  // A holder's slot is still the one its parent's node held when visited:
  // a deeper folder's mark replaced the nodes below the holder only.
  std::size_t told = 0;
  for (const std::size_t i : holders) {
    const NodePtr node = visits[i].slot->load();
    if (!node || node->unreadable || node->changed_during_scan) continue;
    std::shared_ptr<SizeNode> copy = copy_node(*node);
    copy->changed_during_scan = true;
    std::vector<std::string> names;
    for (std::size_t at = i; at != 0; at = visits[at].parent) {
      names.push_back(visits[at].slot->load()->name);
    }
    std::string path = context.top_path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) fs::path::append(path, *name);
    visits[i].slot->store(std::move(copy));
    ++told;
    log::warn(kTarget, "folder changed during the scan: a folder it holds is counted twice",
              {{"dir", path_text(path)}});
  }
  return told;
}

}  // namespace tessarine::disk
