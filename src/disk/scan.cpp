#include "disk/scan.h"

#include <atomic>
#include <chrono>
#include <stop_token>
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
constexpr std::string_view kPanicMessage = "the scan thread panicked";
constexpr std::string_view kAlreadyBuilding = "tree already building or state changed concurrently";

using Clock = std::chrono::steady_clock;

// A node found by a descent: its slot, the node loaded from it, and the node
// that holds the slot (null for the slot the descent started from), which
// keeps the slot alive while the caller uses it.
struct Found {
  NodeSlot* slot = nullptr;
  NodePtr node;
  NodePtr owner;
};

bool descend(NodeSlot& slot, const NodePtr& node, const NodePtr& owner,
             const std::vector<std::string_view>& rest, std::size_t at, Found& found) {
  if (at == rest.size()) {
    found = Found{&slot, node, owner};
    return true;
  }
  for (NodeSlot& child_slot : node->children) {
    NodePtr child = child_slot.load();
    if (!child || !fs::path::component_equal(child->name, rest[at])) continue;
    if (descend(child_slot, child, node, rest, at + 1, found)) return true;
  }
  return false;
}

std::optional<Found> find(NodeSlot& slot, std::string_view path) {
  NodePtr node = slot.load();
  if (!node) return std::nullopt;
  std::optional<std::vector<std::string_view>> rest = fs::path::strip_prefix(path, node->name);
  if (!rest) return std::nullopt;
  Found found;
  if (!descend(slot, node, nullptr, *rest, 0, found)) return std::nullopt;
  return found;
}

std::optional<Found> find(const NodeSlot& slot, std::string_view path) {
  // Read-only descents never store into the slot they find.
  return find(const_cast<NodeSlot&>(slot), path);
}

}  // namespace

std::uint64_t total_size(const SizeNode& node) {
  // Iterative, so very deep trees cannot exhaust the caller's stack.
  std::uint64_t total = node.files_size;
  std::vector<NodePtr> pending;
  auto push_children = [&pending](const SizeNode& n) {
    for (const NodeSlot& child : n.children) {
      if (NodePtr c = child.load()) pending.push_back(std::move(c));
    }
  };
  push_children(node);
  while (!pending.empty()) {
    NodePtr n = std::move(pending.back());
    pending.pop_back();
    total += n->files_size;
    push_children(*n);
  }
  return total;
}

StatePtr make_state(TreeState::Kind kind) {
  auto state = std::make_shared<TreeState>();
  state->kind = kind;
  return state;
}

StatePtr error_state(Error error) {
  auto state = std::make_shared<TreeState>();
  state->kind = TreeState::Kind::Error;
  state->error = std::move(error);
  return state;
}

std::string debug_text(const TreeState& state) {
  switch (state.kind) {
    case TreeState::Kind::Uninit:
      return "Uninit";
    case TreeState::Kind::Building:
      return "Building";
    case TreeState::Kind::Complete:
      return "Complete";
    case TreeState::Kind::Error:
      return "Error(" + debug_text(state.error) + ")";
  }
  return {};
}

Error scan_panicked() { return Error(std::string(kPanicMessage)); }

bool is_scan_panicked(const Error& error) {
  return error.message() == kPanicMessage && error.cause() == nullptr &&
         error.os_error() == nullptr;
}

std::string debug_text(const Error& error) {
  return is_scan_panicked(error) ? "ScanPanicked" : error.chain();
}

void WalkCounters::reset() {
  for (std::atomic<std::uint64_t>* c :
       {&timed_out_folders, &cloud_skipped_folders, &folder_count, &file_count, &hard_link_count,
        &listing_us, &slowest_listing_us, &largest_folder_entries}) {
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

Result<void> walk_scan(Scan& scan, const std::optional<std::string>& subtree,
                       const StatePtr& building) {
  if (!subtree) {
    walk_tree(scan, scan.root, scan.tree, building);
    return {};
  }
  if (!rescan_node(scan.tree, *subtree, scan, building)) {
    return fail("no such path " + quoted(*subtree));
  }
  return {};
}

bool rescan_node(NodeSlot& slot, const std::string& path, Scan& scan, const StatePtr& building) {
  std::optional<Found> found = find(slot, path);
  if (!found) return false;
  walk_tree(scan, path, *found->slot, building);
  return true;
}

std::optional<NodeFacts> lookup_node(const NodeSlot& slot, std::string_view path) {
  std::optional<Found> found = find(slot, path);
  if (!found) return std::nullopt;
  return NodeFacts{found->node->inode, total_size(*found->node), found->node->is_file};
}

std::optional<bool> is_file_at(const NodeSlot& slot, std::string_view path) {
  std::optional<Found> found = find(slot, path);
  if (!found) return std::nullopt;
  return found->node->is_file;
}

bool graft_measured(NodeSlot& slot, std::string_view path, std::optional<fs::AdminTree>& measured) {
  if (!measured) return false;
  std::optional<Found> found = find(slot, path);
  if (!found) return false;
  fs::AdminTree tree = std::move(*measured);
  measured.reset();
  found->slot->exchange(merge_admin_tree(std::move(tree), found->node));
  tree_edits.fetch_add(1, std::memory_order_release);
  return true;
}

std::optional<bool> remove_child(NodeSlot& slot, std::string_view parent_path,
                                 std::string_view name) {
  std::optional<Found> found = find(slot, parent_path);
  if (!found) return std::nullopt;
  const SizeNode& parent = *found->node;
  std::size_t index = parent.children.size();
  std::vector<NodePtr> kept;
  kept.reserve(parent.children.size());
  for (std::size_t i = 0; i < parent.children.size(); ++i) {
    NodePtr child = parent.children[i].load();
    if (index == parent.children.size() && child && child->name == name) {
      index = i;
      continue;
    }
    kept.push_back(std::move(child));
  }
  if (index == parent.children.size()) return false;

  auto copy = std::make_shared<SizeNode>();
  copy->name = parent.name;
  copy->files_size = parent.files_size;
  copy->file_count = parent.file_count;
  copy->inode = parent.inode;
  copy->unreadable = parent.unreadable;
  copy->privacy_protected = parent.privacy_protected;
  copy->was_unreadable = parent.was_unreadable;
  copy->is_file = parent.is_file;
  copy->children = std::vector<NodeSlot>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) copy->children[i].store(std::move(kept[i]));
  found->slot->store(std::move(copy));
  tree_edits.fetch_add(1, std::memory_order_release);
  return true;
}

std::uint64_t tree_edit_count() { return tree_edits.load(std::memory_order_acquire); }

std::vector<UnreadableFolder> collect_unreadable(const NodeSlot& slot, std::string_view path,
                                                 std::size_t limit) {
  std::vector<UnreadableFolder> out;
  std::optional<Found> found = find(slot, path);
  if (!found || limit == 0) return out;
  // Pre-order with an explicit stack: children pushed in reverse come off in order.
  std::vector<std::pair<NodePtr, std::string>> pending;
  pending.emplace_back(found->node, std::string(path));
  while (!pending.empty() && out.size() < limit) {
    auto [node, node_path] = std::move(pending.back());
    pending.pop_back();
    if (node->unreadable) out.push_back({node_path, node->privacy_protected});
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      if (NodePtr child = it->load()) {
        std::string child_path = fs::path::join(node_path, child->name);
        pending.emplace_back(std::move(child), std::move(child_path));
      }
    }
  }
  return out;
}

}  // namespace tessarine::disk
