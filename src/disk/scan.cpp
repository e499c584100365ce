#include "disk/scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/log.h"
#include "base/panic.h"
#include "disk/admin_merge.h"
#include "disk/walk.h"
#include "fs/path.h"

namespace tessarine::disk {
namespace {

// See tree_edit_count. Release after each change, acquire by the readers.
std::atomic<std::uint64_t> tree_edits{0};

constexpr std::string_view kTarget = "tessarine_lib::disk";
constexpr std::string_view kAlreadyBuilding = "tree already building or state changed concurrently";

using Clock = std::chrono::steady_clock;

// A node found by a descent: its slot, the node loaded from it, and the
// nodes from the start of the descent down to its parent (each holds the
// slot of the next, and keeps it alive while the caller uses it).
struct Found {
  NodeSlot* slot = nullptr;
  NodePtr node;
  std::vector<NodePtr> ancestors;
};

// Depth-first from `slot`: the first child whose name matches the next
// component and that leads to the whole path wins. An explicit stack, so a
// path thousands of folders deep cannot exhaust the caller's stack.
std::optional<Found> find(NodeSlot& slot, std::string_view path) {
  NodePtr node = slot.load();
  if (!node) return std::nullopt;
  std::optional<std::vector<std::string_view>> rest = fs::path::strip_prefix(path, node->name);
  if (!rest) return std::nullopt;
  struct Step {
    NodeSlot* slot;
    NodePtr node;
    std::size_t next_child = 0;
  };
  std::vector<Step> stack;
  stack.push_back({&slot, std::move(node)});
  while (!stack.empty()) {
    if (stack.size() - 1 == rest->size()) {
      Found found{stack.back().slot, stack.back().node, {}};
      found.ancestors.reserve(stack.size() - 1);
      for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
        found.ancestors.push_back(std::move(stack[i].node));
      }
      return found;
    }
    Step& top = stack.back();
    const std::string_view wanted = (*rest)[stack.size() - 1];
    bool descended = false;
    while (top.next_child < top.node->children.size()) {
      NodeSlot& child_slot = top.node->children[top.next_child++];
      NodePtr child = child_slot.load();
      if (!child || !fs::path::component_equal(child->name, wanted)) continue;
      stack.push_back({&child_slot, std::move(child)});
      descended = true;
      break;
    }
    if (!descended) stack.pop_back();
  }
  return std::nullopt;
}

std::optional<Found> find(const NodeSlot& slot, std::string_view path) {
  // Read-only descents never store into the slot they find.
  return find(const_cast<NodeSlot&>(slot), path);
}

// The link shares of `node` and every node below it, except below (and at)
// the nodes in `kept`.
std::vector<LinkShare*> shares_below(const NodePtr& node,
                                     const std::unordered_set<const SizeNode*>* kept = nullptr) {
  std::vector<LinkShare*> shares;
  std::vector<NodePtr> pending{node};
  while (!pending.empty()) {
    NodePtr n = std::move(pending.back());
    pending.pop_back();
    if (!n || (kept != nullptr && kept->contains(n.get()))) continue;
    if (n->links) shares.push_back(n->links.get());
    for (const NodeSlot& child : n->children) pending.push_back(child.load());
  }
  return shares;
}

}  // namespace

void WalkCounters::reset() {
  for (std::atomic<std::uint64_t>* c :
       {&timed_out_folders, &cloud_skipped_folders, &folder_count, &file_count, &hard_link_count,
        &listing_us, &slowest_listing_us, &largest_folder_entries, &moves_unchecked}) {
    c->store(0, std::memory_order_relaxed);
  }
}

std::shared_ptr<Scan> new_scan(std::string root, std::function<void()> on_finished,
                               std::shared_ptr<fs::Platform> platform) {
  auto scan = std::make_shared<Scan>();
  auto node = std::make_shared<SizeNode>();
  node->name = root;
  scan->root = std::move(root);
  scan->on_finished = std::move(on_finished);
  scan->platform = std::move(platform);
  scan->tree.store(std::move(node));
  scan->state.store(make_state(TreeState::Kind::Uninit));
  return scan;
}

Result<void> spawn_scan_thread(ThreadOwner& owner, const std::shared_ptr<Scan>& scan,
                               std::optional<std::string> subtree) {
  StatePtr building = make_state(TreeState::Kind::Building);
  StatePtr previous = scan->state.load();
  bool started = false;
  if (!previous->building()) {
    StatePtr expected = previous;
    if (scan->state.compare_exchange(expected, building)) {
      started = true;
      scan->scan_duration_ms.store(0, std::memory_order_relaxed);
      scan->scanned_bytes.store(0, std::memory_order_relaxed);
      scan->counters.reset();
      scan->standard_listing_base.store(fs::standard_listings().load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
    }
  }
  Result<void> spawned = owner.start(
      "tessarine-scan",
      [scan, subtree = std::move(subtree), building, started](std::stop_token stop) {
        // The owner's stop request (at its end) cancels the walk like a
        // replacement does, so the thread ends at the next folder.
        std::stop_callback cancel(
            std::move(stop), [&scan] { scan->cancelled.store(true, std::memory_order_release); });
        run_scan(scan, subtree, building, started);
      });
  if (!spawned) {
    if (started) {
      StatePtr expected = building;
      scan->state.compare_exchange(expected, previous);
    }
    if (scan->on_finished) scan->on_finished();
    return spawned;
  }
  return {};
}

void run_scan(const std::shared_ptr<Scan>& scan, const std::optional<std::string>& subtree,
              const StatePtr& building, bool started) {
  const Clock::time_point start = Clock::now();
  Result<void> result;
  bool faulted = false;
  if (!started) {
    result = fail(std::string(kAlreadyBuilding));
  } else {
    try {
      result = walk_scan(*scan, subtree, building);
    } catch (...) {
      // A fault of the program: reported like a panic (a Panic was reported
      // when it was raised), then the scan ends in error.
      panicking::report_caught(std::current_exception());
      result = fail(scan_panicked());
      faulted = true;
    }
  }
  if (!result) {
    log::error(kTarget, "error rebuilding: " + result.error().chain());
    if (started) {
      scan->scan_duration_ms.store(
          static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()),
          std::memory_order_relaxed);
      StatePtr final_state =
          faulted ? error_state(result.error()) : make_state(TreeState::Kind::Complete);
      StatePtr expected = building;
      scan->state.compare_exchange(expected, std::move(final_state));
    }
  }
  if (scan->on_finished) scan->on_finished();
}

namespace {

// Publishes by compare-and-swap from `building` (a state changed meanwhile
// is left alone) the scan's state after a walk from `start` that ended with
// `result`: success gives Complete; a failure gives Error with it for the
// root, and for a folder below it Complete when the failure is access
// denied, else Error. A folder below the root that no longer exists, or is
// no longer the folder of its node, is first taken out of the tree.
void publish_walked(Scan& scan, const WalkStart& start, const Result<void>& result,
                    const StatePtr& building) {
  StatePtr final_state;
  if (result) {
    final_state = make_state(TreeState::Kind::Complete);
  } else if (start.below_root && result.error().code() == Errc::AccessDenied) {
    final_state = make_state(TreeState::Kind::Complete);
  } else {
    if (start.below_root && result.error().code() == Errc::NotFound) {
      (void)remove_child(scan, start.below_root->parent_path, start.below_root->name);
    }
    final_state = error_state(result.error());
  }
  StatePtr expected = building;
  scan.state.compare_exchange(expected, std::move(final_state));
}

// Walks the whole tree again, every linked file forgotten first.
void walk_whole(Scan& scan, const StatePtr& building) {
  scan.linked_files.reset();
  scan.scanned_bytes.store(0, std::memory_order_relaxed);
  scan.counters.reset();
  const WalkStart start{scan.root, &scan.tree, {}};
  publish_walked(scan, start, walk_tree(scan, start), building);
}

}  // namespace

Result<void> walk_scan(Scan& scan, const std::optional<std::string>& subtree,
                       const StatePtr& building) {
  if (!subtree) {
    walk_whole(scan, building);
    return {};
  }
  if (!rescan_node(scan, *subtree, building)) {
    return fail("no such path " + quoted(*subtree));
  }
  return {};
}

namespace {

// Why a folder of the tree below its root cannot be reached by its path
// from the root: a folder on the way is gone (renamed or deleted), is a link
// or something else now, or is another folder than the tree's; none when
// every one is the folder its node stands for (by its inode when `by_index`,
// else by being a folder).
std::optional<Error> unreachable_ancestor(Scan& scan, const Found& found, bool by_index) {
  std::string path = found.ancestors.front()->name;
  for (std::size_t i = 0; i < found.ancestors.size(); ++i) {
    if (i > 0) fs::path::append(path, found.ancestors[i]->name);
    // The root may be reached through a link; the folders below it never.
    Result<fs::FolderEntry> facts =
        i == 0 ? scan.platform->path_facts(path) : scan.platform->link_facts(path);
    if (!facts) {
      // Only a folder that is not there says so; anything else (a path too
      // long to look up whole, no right to search) the walk itself finds
      // out, opening one folder at a time.
      if (facts.error().code() != Errc::NotFound) return std::nullopt;
      return facts.error().context(std::string(kFolderUnreachable) + ": " + quoted(path),
                                   Errc::Other);
    }
    // Nodes keep inodes only (a btrfs subvolume has a device of its own).
    const std::uint64_t inode = by_index ? found.ancestors[i]->inode : 0;
    const bool other = !facts->is_dir || facts->is_symlink ||
                       (i > 0 && inode != 0 && facts->has_identity && facts->file_index != inode);
    if (other) {
      return Error(std::string(kFolderUnreachable) + ": " + quoted(path) +
                   " is no longer the scanned folder");
    }
  }
  return std::nullopt;
}

}  // namespace

bool rescan_node(Scan& scan, std::string_view path, const StatePtr& building) {
  std::optional<Found> found = find(scan.tree, path);
  if (!found) return false;
  if (found->ancestors.empty()) {
    walk_whole(scan, building);
    return true;
  }
  // Spelt with the tree's names, however the caller spelt it.
  WalkStart start;
  start.slot = found->slot;
  start.below_root.emplace();
  WalkStart::BelowRoot& below = *start.below_root;
  below.parent_path = found->ancestors.front()->name;
  for (std::size_t i = 1; i < found->ancestors.size(); ++i) {
    fs::path::append(below.parent_path, found->ancestors[i]->name);
    below.ancestor_inodes.push_back(found->ancestors[i]->inode);
    below.ancestor_devices.push_back(found->ancestors[i]->device);
  }
  below.name = found->node->name;
  below.inode = found->node->inode;
  below.device = found->node->device;
  start.path = fs::path::join(below.parent_path, below.name);
  const bool by_index = scan.platform->keeps_file_indexes(scan.root);
  if (!by_index) {
    // Inodes handed out anew (FAT, exFAT): the folder is the one its path
    // from the root names, a folder and never a link, whatever its number.
    below.inode = 0;
    below.ancestor_inodes.clear();
  }
  if (std::optional<Error> unreachable = unreachable_ancestor(scan, *found, by_index)) {
    // Whether the folder is still there cannot be told: the tree stays as it
    // was, and a rescan once the path is back works as usual.
    log::warn(kTarget, "rescan refused: " + unreachable->chain(), {{"dir", start.path}});
    StatePtr expected = building;
    scan.state.compare_exchange(expected, error_state(std::move(*unreachable)));
    return true;
  }
  // What the old subtree counted is counted elsewhere, or forgotten until the
  // walk meets it again.
  scan.linked_files.leave_for_rescan(shares_below(found->node));
  const Result<void> walked = walk_tree(scan, start);
  const bool settled = scan.linked_files.rescan_settled();
  if (walked && !settled && !scan.cancelled.load(std::memory_order_acquire)) {
    // A hard-linked file of the folder may be counted twice, or at a name
    // gone, by what the tree holds outside it: only a walk of the whole
    // tree counts it once.
    log::info(kTarget,
              "rescan widened to the whole tree: a hard-linked file of the folder has names "
              "outside it that changed since the tree counted them",
              {{"dir", start.path}});
    walk_whole(scan, building);
    return true;
  }
  publish_walked(scan, start, walked, building);
  return true;
}

std::optional<NodeFacts> lookup_node(const NodeSlot& slot, std::string_view path) {
  std::optional<Found> found = find(slot, path);
  if (!found) return std::nullopt;
  const SizeNode& node = *found->node;
  return NodeFacts{node.inode, node.device, total_size(node), node.is_file,
                   node.is_file ? node.files_size : 0};
}

std::optional<bool> is_file_at(const NodeSlot& slot, std::string_view path) {
  std::optional<Found> found = find(slot, path);
  if (!found) return std::nullopt;
  return found->node->is_file;
}

bool graft_measured(Scan& scan, std::string_view path, std::optional<fs::AdminTree>& measured) {
  if (!measured) return false;
  std::optional<Found> found = find(scan.tree, path);
  if (!found) return false;
  fs::AdminTree tree = std::move(*measured);
  measured.reset();
  NodeSlot merged;
  GraftedNames names;
  names.take_unreported = scan.platform == nullptr || !scan.platform->reports_link_counts();
  const std::uint64_t parent_inode =
      found->ancestors.empty() ? 0 : found->ancestors.back()->inode;
  merged.store(merge_admin_tree(std::move(tree), found->node, &names, parent_inode));
  {
    // The merge keeps some old nodes whole (folders the measurement could not
    // read); the shares of the others leave the tree.
    std::unordered_set<const SizeNode*> kept;
    std::vector<NodePtr> pending{merged.load()};
    while (!pending.empty()) {
      NodePtr n = std::move(pending.back());
      pending.pop_back();
      kept.insert(n.get());
      for (const NodeSlot& child : n->children) {
        if (NodePtr c = child.load()) pending.push_back(std::move(c));
      }
    }
    if (scan.linked_files.size() != 0) scan.linked_files.leave(shares_below(found->node, &kept));
    // Every name the measurement saw is recorded: a file counted already,
    // inside the graft or outside it, is not counted again. Where listings
    // tell no link counts the measurement knows only the names it counted,
    // and the tree only whether a file is counted somewhere: one counted
    // outside the graft (or in a folder the graft kept) stays counted there.
    if (!names.linked.empty()) (void)scan.linked_files.add_names(names.linked);
    if (!names.unreported.empty()) {
      (void)scan.linked_files.add_measured_unreported(names.unreported);
    }
  }
  found->slot->exchange(merged.load());
  tree_edits.fetch_add(1, std::memory_order_release);
  return true;
}

std::optional<Removed> remove_child(Scan& scan, std::string_view parent_path,
                                    std::string_view name) {
  std::optional<Found> found = find(scan.tree, parent_path);
  if (!found) return std::nullopt;
  const SizeNode& parent = *found->node;
  NodePtr removed;
  std::vector<NodePtr> kept;
  kept.reserve(parent.children.size());
  for (const NodeSlot& slot : parent.children) {
    NodePtr child = slot.load();
    if (!removed && child && child->name == name) {
      removed = std::move(child);
      continue;
    }
    kept.push_back(std::move(child));
  }
  if (!removed) return Removed{};

  // Files it counted that keep a name elsewhere are counted there from now
  // on, and no longer in its total.
  if (scan.linked_files.size() != 0) scan.linked_files.leave(shares_below(removed));
  // Its own entry leaves the parent's files_size with it.
  const std::uint64_t entry = std::min(removed->entry_bytes, parent.files_size);
  Removed out{true, total_size(*removed) + entry};

  std::shared_ptr<SizeNode> copy = copy_node(parent);
  copy->files_size -= entry;
  copy->children = std::vector<NodeSlot>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) copy->children[i].store(std::move(kept[i]));
  found->slot->store(std::move(copy));
  tree_edits.fetch_add(1, std::memory_order_release);
  return out;
}

std::uint64_t tree_edit_count() { return tree_edits.load(std::memory_order_acquire); }

std::vector<UnreadableFolder> collect_unreadable(const NodeSlot& slot, std::string_view path,
                                                 std::size_t limit) {
  std::vector<UnreadableFolder> out;
  std::optional<Found> found = find(slot, path);
  if (!found || limit == 0) return out;
  // Pre-order with an explicit stack: children pushed in reverse come off in
  // order. A path is written out only for an unreadable node, from the names
  // on the way down to it, so a deep tree costs no path per node.
  std::vector<std::pair<NodePtr, std::size_t>> pending;  // a node and its depth
  std::vector<NodePtr> down;  // the nodes from the found one to the current one
  pending.emplace_back(found->node, 0);
  while (!pending.empty() && out.size() < limit) {
    auto [node, depth] = std::move(pending.back());
    pending.pop_back();
    down.resize(depth);
    down.push_back(node);
    if (node->unreadable || node->changed_during_scan || node->out_of_descriptors ||
        node->fault != ReadFault::None) {
      std::string node_path(path);
      for (std::size_t i = 1; i < down.size(); ++i) fs::path::append(node_path, down[i]->name);
      out.push_back({std::move(node_path), node->privacy_protected, node->changed_during_scan,
                     node->out_of_descriptors, node->fault});
    }
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      if (NodePtr child = it->load()) pending.emplace_back(std::move(child), depth + 1);
    }
  }
  return out;
}

}  // namespace tessarine::disk
