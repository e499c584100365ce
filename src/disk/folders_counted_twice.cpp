#include "disk/folders_counted_twice.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "disk/descriptor_budget.h"
#include "disk/folder_cursor.h"
#include "disk/look_way.h"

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

// An entry of a folder by what a copy of the folder shares with it: its
// name, kind (folder, link) and size, not its identity or stamp.
using CopiedEntry = std::tuple<std::string, bool, bool, std::uint64_t>;

// The entries of the folder at `chain` as they are now, sorted: the folder
// reopened by its names from the top, each step checked (FolderCursor),
// and read again. None where it cannot be reached or read whole, or where
// the file system, asked anew past what a view keeps of its folders for a
// while (Platform::fresh_folder_facts), no longer gives it `identity`.
std::optional<std::vector<CopiedEntry>> entries_now(WalkContext& context, const LookChain& chain,
                                                    const FileKey& identity) {
  FolderCursor cursor(context, nullptr);
  if (!cursor.go_to(chain)) return std::nullopt;
  const fs::OpenFolder& folder = *cursor.folder();
  fs::Platform& platform = *context.platform;
  const Result<fs::FolderEntry> facts = platform.fresh_folder_facts(folder);
  if (!facts || !facts->has_identity ||
      !(FileKey{facts->volume_serial, facts->file_index} == identity)) {
    return std::nullopt;
  }
  struct Entries final : fs::EntrySink {
    void entry(const fs::FolderEntry& e, std::string_view name) override {
      read.emplace_back(std::string(name), e.is_dir, e.is_symlink, e.size);
    }
    void entry_error(std::string_view, Error) override { failed = true; }
    void read_failed(Error) override { failed = true; }
    std::vector<CopiedEntry> read;
    bool failed = false;
  } entries;
  if (!platform.read_open_folder(folder, entries) || entries.failed) return std::nullopt;
  std::sort(entries.read.begin(), entries.read.end());
  return std::move(entries.read);
}

// Where identities may repeat, whether the folders at `a` and `b`, of one
// identity `identity` and read alike (looks_alike), are two folders rather
// than one met in both places: each still stands where the walk found it
// (entries_now) and the two list the same entries, as a folder and its copy
// on two disks of one view do. A folder moved during the walk stands in one
// place at most; what shows its identity in the other by chance lists
// otherwise, or lists the same and so holds what the tree counts there.
// Without a seat (the walk cancelled, or no descriptors to spare) nothing
// shows them two.
bool two_folders(WalkContext& context, const LookChain& a, const LookChain& b,
                 const FileKey& identity) {
  const DescriptorBudget::Seat seat(*context.descriptors, &context.cancelled);
  if (!seat.taken()) return false;
  const std::optional<std::vector<CopiedEntry>> in_a = entries_now(context, a, identity);
  if (!in_a) return false;
  const std::optional<std::vector<CopiedEntry>> in_b = entries_now(context, b, identity);
  return in_b && *in_a == *in_b;
}

}  // namespace

std::size_t tell_doubled_folders(WalkContext& context, NodeSlot& top) {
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
  // The way down to the folder of visit `i`, by the names and identities
  // the tree records.
  const auto chain_of = [&](std::size_t i) {
    std::vector<const SizeNode*> down;
    for (std::size_t at = i; at != 0; at = visits[at].parent) down.push_back(visits[at].node.get());
    LookChain chain;
    for (auto at = down.rbegin(); at != down.rend(); ++at) {
      chain = LookChain::below(std::move(chain), LookStep{(*at)->name, identity_of(**at)});
    }
    return chain;
  };
  for (std::size_t i = 0; i < visits.size(); ++i) {
    const SizeNode& node = *visits[i].node;
    if (i != 0 && node.inode != 0 && !node.unreadable &&
        (node.file_count != 0 || node.links || !node.children.empty())) {
      const auto [at, added] = first.emplace(identity_of(node), i);
      if (!added && (!context.identities_may_repeat ||
                     (looks_alike(*visits[at->second].node, holder(at->second), node, holder(i)) &&
                      !two_folders(context, chain_of(at->second), chain_of(i), at->first)))) {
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
    visits[i].slot->store(std::move(copy));
    ++told;
    log::warn(kTarget, "folder changed during the scan: a folder it holds is counted twice",
              {{"dir", text_path_of(context, chain_of(i))}});
  }
  return told;
}

}  // namespace tessarine::disk
