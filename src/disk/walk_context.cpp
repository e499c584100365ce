/*
 * Keeps three pieces of a walk's shared state. Marked folders form a tree of names below the
 * walk's top, folders in progress are counted in locked shards behind lock-free tallies, and the
 * context holds the first exception of the walk's tasks, which stops the walk just as cancelling
 * does.
 */
#include "disk/walk_context.h"

#include <exception>
#include <string>
#include <utility>

#include "fs/path.h"

namespace tessarine::disk {

MarkedFolders::Node* MarkedFolders::mark(std::string_view path, std::string_view top) {
  std::optional<std::vector<std::string_view>> rest = fs::path::strip_prefix(path, top);
  if (!rest) return nullptr;
  Node* node = &root_;
  for (std::string_view name : *rest) {
    // A reference into the map, so a path marked twice gives one node: with top /a, marking /a/b/c
    // makes b and c and returns c, while marking /a itself returns the root.
    std::unique_ptr<Node>& next = node->children[std::string(name)];
    if (!next) next = std::make_unique<Node>();
    node = next.get();
  }
  marked_ = true;
  return node;
}

const MarkedFolders::Node* MarkedFolders::find(const Node& node, std::string_view name) {
  const auto it = node.children.find(name);
  return it == node.children.end() ? nullptr : it->second.get();
}

FoldersInProgress::Place FoldersInProgress::place(const FileKey& key) const {
  const std::size_t hash = FileKeyHash{}(key);
  // The quotient picks the tally, so keys of one shard still spread over tallies: hash 130 gives
  // shard 2 (130 % 64) and tally 2 (130 / 64).
  return {shards_[hash % kShards], tallies_[(hash / kShards) % kTallies]};
}

void FoldersInProgress::add(const FileKey& key) {
  const Place at = place(key);
  at.tally.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(at.shard.mutex);
  ++at.shard.counts[key];
}

void FoldersInProgress::remove(const FileKey& key) {
  const Place at = place(key);
  {
    std::lock_guard lock(at.shard.mutex);
    const auto it = at.shard.counts.find(key);
    // A key that was never added must leave the tally alone, which other keys may share and which
    // would wrap below 0.
    if (it == at.shard.counts.end()) return;
    if (--it->second == 0) at.shard.counts.erase(it);
  }
  at.tally.fetch_sub(1, std::memory_order_relaxed);
}

bool FoldersInProgress::contains(const FileKey& key) const {
  const Place at = place(key);
  if (at.tally.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard lock(at.shard.mutex);
  return at.shard.counts.contains(key);
}

WalkContext::WalkContext(std::shared_ptr<fs::Platform> platform, const std::atomic<bool>& cancelled,
                         std::atomic<std::uint64_t>& scanned_bytes, WalkCounters& measurements,
                         LinkLedger& linked_files)
    : platform(std::move(platform)),
      cancelled(cancelled),
      scanned_bytes(scanned_bytes),
      measurements(measurements),
      linked_files(linked_files) {
  // The parameter is a reference, so this is the address of the caller's atomic.
  timed.cancelled = &cancelled;
}

bool WalkContext::stopping() const {
  return cancelled.load(std::memory_order_relaxed) || faulted.load(std::memory_order_relaxed);
}

void WalkContext::keep_fault() {
  std::lock_guard lock(fault_mutex);
  if (!fault) fault = std::current_exception();
  faulted.store(true, std::memory_order_relaxed);
}

void configure_walk_pool(std::size_t threads) { fs::configure_task_pool(threads); }

std::size_t walk_pool_threads() { return fs::task_pool_threads(); }

}  // namespace tessarine::disk
