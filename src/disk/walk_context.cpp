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
    std::unique_ptr<Node>& next = node->children[std::string(name)];
    if (!next) next = std::make_unique<Node>();
    node = next.get();
  }
  marked_ = true;
  return node;
}

const MarkedFolders::Node* MarkedFolders::below(const Node* node, std::string_view name) {
  if (node == nullptr || node->children.empty()) return nullptr;
  const auto it = node->children.find(std::string(name));
  return it == node->children.end() ? nullptr : it->second.get();
}

FoldersInProgress::Shard& FoldersInProgress::shard(const FileKey& key) const {
  return shards_[FileKeyHash{}(key) % kShards];
}

void FoldersInProgress::add(const FileKey& key) {
  Shard& s = shard(key);
  std::lock_guard lock(s.mutex);
  ++s.counts[key];
}

void FoldersInProgress::remove(const FileKey& key) {
  Shard& s = shard(key);
  std::lock_guard lock(s.mutex);
  const auto it = s.counts.find(key);
  if (it != s.counts.end() && --it->second == 0) s.counts.erase(it);
}

bool FoldersInProgress::contains(const FileKey& key) const {
  const Shard& s = shard(key);
  std::lock_guard lock(s.mutex);
  return s.counts.contains(key);
}

WalkContext::WalkContext(std::shared_ptr<fs::Platform> platform, const std::atomic<bool>& cancelled,
                         std::atomic<std::uint64_t>& scanned_bytes, WalkCounters& measurements,
                         LinkLedger& linked_files)
    : platform(std::move(platform)),
      cancelled(cancelled),
      scanned_bytes(scanned_bytes),
      measurements(measurements),
      linked_files(linked_files) {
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

std::optional<fs::FolderEntry> expected_facts(const WalkContext& context,
                                              const std::optional<FileKey>& identity) {
  if (!identity) return std::nullopt;
  fs::FolderEntry expected;
  expected.has_identity = true;
  expected.volume_serial = identity->device;
  expected.file_index = identity->index;
  expected.mount_id = context.top_mount;
  return expected;
}

void configure_walk_pool(std::size_t threads) { fs::configure_task_pool(threads); }

std::size_t walk_pool_threads() { return fs::task_pool_threads(); }

}  // namespace tessarine::disk
