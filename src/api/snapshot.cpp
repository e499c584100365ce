#include "api/snapshot.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <utility>

#include "fs/path.h"

namespace tessarine::api {
namespace {

// The totals of one size-tree node. The nodes sit in one flat array in
// breadth-first order, each node's children in one contiguous block after it,
// so a single backwards pass over the array sees every child before its
// parent.
struct Totals {
  disk::NodePtr node;
  std::size_t first_child = 0;
  std::size_t child_count = 0;
  std::uint64_t total_size = 0;
  // The node's own figures (disk::own_bytes, disk::own_files), read once.
  std::uint64_t own_bytes = 0;
  std::uint64_t own_files = 0;
  std::uint64_t unreadable_count = 0;
  std::uint64_t protected_count = 0;
  std::uint64_t changed_unreadable_count = 0;
  std::uint64_t no_descriptor_count = 0;
  std::uint64_t changed_count = 0;
  std::uint64_t loop_count = 0;
  std::uint64_t partly_read_count = 0;
  bool marked = false;
  // On the way down to the path the caller asked to keep, or that path's node.
  bool kept = false;
};

// How many nodes ahead of the one being read the forward pass fetches.
constexpr std::size_t kFetchAhead = 8;

class SnapshotBuilder {
 public:
  SnapshotBuilder(std::vector<Totals>& flat, std::uint64_t max_depth, std::uint64_t max_children)
      : flat_(flat), max_depth_(max_depth), max_children_(max_children) {}

  // Loads every node once and computes the totals of all of them.
  void compute_totals(disk::NodePtr root) {
    flat_.push_back({.node = std::move(root)});
    for (std::size_t i = 0; i < flat_.size(); ++i) {
      // The nodes lie scattered over the heap: fetch the ones a few steps
      // ahead, and then their child arrays, while this one is read.
      if (i + kFetchAhead < flat_.size()) __builtin_prefetch(flat_[i + kFetchAhead].node.get());
      if (i + kFetchAhead / 2 < flat_.size()) {
        __builtin_prefetch(flat_[i + kFetchAhead / 2].node->children.data());
      }
      const disk::SizeNode& node = *flat_[i].node;
      const std::size_t first = flat_.size();
      for (const disk::NodeSlot& slot : node.children) {
        if (disk::NodePtr child = slot.load()) flat_.push_back({.node = std::move(child)});
      }
      // The node's own figures now, while it is at hand; the backward pass
      // then reads only the flat array.
      Totals& t = flat_[i];
      t.first_child = first;
      t.child_count = flat_.size() - first;
      t.own_bytes = disk::own_bytes(node);
      t.own_files = disk::own_files(node);
      t.total_size = t.own_bytes;
      t.unreadable_count = node.unreadable ? 1 : 0;
      t.protected_count = node.unreadable && node.privacy_protected ? 1 : 0;
      t.changed_unreadable_count = node.unreadable && node.changed_during_scan ? 1 : 0;
      t.no_descriptor_count =
          node.unreadable && node.out_of_descriptors && !node.changed_during_scan ? 1 : 0;
      t.changed_count = node.changed_during_scan ? 1 : 0;
      t.loop_count = node.unreadable && node.fault == disk::ReadFault::LoopOfLinks &&
                             !node.changed_during_scan && !node.out_of_descriptors
                         ? 1
                         : 0;
      t.partly_read_count = !node.unreadable && node.fault == disk::ReadFault::ReadError ? 1 : 0;
      t.marked = node.unreadable || node.was_unreadable;
    }
    for (std::size_t i = flat_.size(); i-- > 0;) {
      Totals& t = flat_[i];
      for (const Totals& c : children(t)) {
        t.total_size = disk::add_sizes(t.total_size, c.total_size);
        t.unreadable_count += c.unreadable_count;
        t.protected_count += c.protected_count;
        t.changed_unreadable_count += c.changed_unreadable_count;
        t.no_descriptor_count += c.no_descriptor_count;
        t.changed_count += c.changed_count;
        t.loop_count += c.loop_count;
        t.partly_read_count += c.partly_read_count;
        t.marked = t.marked || c.marked;
      }
    }
  }

  [[nodiscard]] const Totals& root() const { return flat_.front(); }

  // The total of the node at `path`: the root's name stripped as a leading
  // run of components, then one child name per component, the first child
  // that leads there winning.
  [[nodiscard]] std::optional<std::uint64_t> total_at(std::string_view path) const {
    const auto rest = fs::path::strip_prefix(path, root().node->name);
    if (!rest) return std::nullopt;
    const std::optional<std::vector<std::size_t>> way = way_to(*rest);
    if (!way) return std::nullopt;
    return way->empty() ? root().total_size : flat_[way->back()].total_size;
  }

  // Marks the node at `path` (as total_at finds it) and every node above it
  // as kept, whatever their size.
  void keep(std::string_view path) {
    if (const auto rest = fs::path::strip_prefix(path, root().node->name)) {
      if (const std::optional<std::vector<std::size_t>> way = way_to(*rest)) {
        for (const std::size_t at : *way) flat_[at].kept = true;
      }
    }
  }

  void set_min_size(std::uint64_t min_size) { min_size_ = min_size; }

  void build(const Totals& t, std::uint64_t depth, TreeNode& out) {
    const disk::SizeNode& node = *t.node;
    out.name = node.name;
    out.total_size = t.total_size;
    out.unreadable_count = t.unreadable_count;
    out.protected_count = t.protected_count;
    out.changed_unreadable_count = t.changed_unreadable_count;
    out.no_descriptor_count = t.no_descriptor_count;
    out.changed_count = t.changed_count;
    out.loop_count = t.loop_count;
    out.partly_read_count = t.partly_read_count;
    out.unreadable = node.unreadable;
    out.privacy_protected = node.privacy_protected;
    out.changed_during_scan = node.changed_during_scan;
    out.out_of_descriptors = node.unreadable && node.out_of_descriptors;
    out.fault = node.fault;
    out.is_file = node.is_file;
    out.file_count = t.own_files;
    out.files_size = t.own_files != 0 ? t.own_bytes : 0;

    std::vector<const Totals*> kept;
    if (depth < max_depth_ && max_children_ != 0) {
      for (const Totals& c : children(t)) {
        if (c.total_size >= min_size_ || c.marked || c.kept) kept.push_back(&c);
      }
      const auto first_wins = [](const Totals* a, const Totals* b) {
        if (a->kept != b->kept) return a->kept;
        const bool a_unreadable = a->unreadable_count != 0;
        const bool b_unreadable = b->unreadable_count != 0;
        if (a_unreadable != b_unreadable) return a_unreadable;
        if (a->marked != b->marked) return a->marked;
        if (a->total_size != b->total_size) return a->total_size > b->total_size;
        return a->node->name < b->node->name;
      };
      if (kept.size() > max_children_) {
        const auto middle = kept.begin() + static_cast<std::ptrdiff_t>(max_children_);
        std::partial_sort(kept.begin(), middle, kept.end(), first_wins);
        kept.erase(middle, kept.end());
      } else {
        std::sort(kept.begin(), kept.end(), first_wins);
      }
    }

    std::uint64_t kept_size = 0;
    out.children.resize(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
      kept_size += kept[k]->total_size;
      build(*kept[k], depth + 1, out.children[k]);
    }
    out.hidden_count = t.child_count - kept.size();
    out.self_size = t.total_size - kept_size;
    out.hidden_size = out.self_size - t.own_bytes;
  }

 private:
  [[nodiscard]] std::span<const Totals> children(const Totals& t) const {
    return {flat_.data() + t.first_child, t.child_count};
  }

  // The nodes (their places in flat_) from a child of the root down to the
  // node at `rest` below the root, one child name per component, the first
  // child that leads there winning; none when no node is there. Depth first
  // with a stack of its own rather than the thread's, since a path may be
  // as deep as the tree.
  [[nodiscard]] std::optional<std::vector<std::size_t>> way_to(
      const std::vector<std::string_view>& rest) const {
    std::vector<std::size_t> way;  // the node matched for each component so far
    if (rest.empty()) return way;
    // For each component from the first to the one being matched: the next
    // child to try for it.
    std::vector<std::size_t> next{root().first_child};
    while (!next.empty()) {
      const std::size_t at = next.size() - 1;
      const Totals& parent = at == 0 ? root() : flat_[way.back()];
      const std::size_t end = parent.first_child + parent.child_count;
      std::size_t& i = next.back();
      while (i < end && !fs::path::component_equal(flat_[i].node->name, rest[at])) ++i;
      if (i == end) {
        next.pop_back();
        if (!way.empty()) way.pop_back();
        continue;
      }
      way.push_back(i++);
      if (way.size() == rest.size()) return way;
      next.push_back(flat_[way.back()].first_child);
    }
    return std::nullopt;
  }

  std::vector<Totals>& flat_;
  std::uint64_t max_depth_;
  std::uint64_t max_children_;
  std::uint64_t min_size_ = 0;
};

// The flat array of an earlier call, kept for its capacity: the front end
// polls on whichever runtime thread is free, and a new array for a tree of
// 150,000 folders costs as much as the pass itself (its pages faulted in
// afresh). One spare is enough: calls rarely overlap, and one that finds
// none builds its own.
std::mutex spare_mutex;
std::vector<Totals> spare;  // guarded by spare_mutex

std::vector<Totals> take_spare() {
  std::lock_guard lock(spare_mutex);
  return std::exchange(spare, {});
}

// Drops the node references (each count sits beside its node, so those a few
// steps ahead are fetched meanwhile) and keeps the emptied array as the spare
// unless a larger one is kept already.
void give_back(std::vector<Totals>& flat) {
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (i + kFetchAhead < flat.size()) __builtin_prefetch(flat[i + kFetchAhead].node.get(), 1);
    flat[i].node.reset();
  }
  flat.clear();
  std::lock_guard lock(spare_mutex);
  if (flat.capacity() > spare.capacity()) std::swap(flat, spare);
}

}  // namespace

Snapshot tree_snapshot(const disk::NodeSlot& root_slot, SnapshotLimits limits,
                       std::optional<std::string_view> path, std::optional<std::string_view> keep) {
  std::vector<Totals> flat = take_spare();
  struct Release {
    std::vector<Totals>& v;
    ~Release() { give_back(v); }
  } release{flat};

  Snapshot snapshot;
  disk::NodePtr root = root_slot.load();
  if (!root) return snapshot;

  SnapshotBuilder builder(flat, limits.max_depth.value_or(kDefaultMaxDepth),
                          limits.max_children.value_or(kDefaultMaxChildren));
  builder.compute_totals(std::move(root));
  if (path) snapshot.path_total = builder.total_at(*path);
  if (keep) builder.keep(*keep);
  builder.set_min_size(std::min(builder.root().total_size / 1000, kMaxMinSize));
  builder.build(builder.root(), 0, snapshot.root);
  return snapshot;
}

}  // namespace tessarine::api
