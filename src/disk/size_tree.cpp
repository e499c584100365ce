#include "disk/size_tree.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <string_view>
#include <utility>

namespace tessarine::disk {
namespace {

constexpr std::string_view kPanicMessage = "the scan thread panicked";

}  // namespace

SizeNode::~SizeNode() {
  std::vector<NodePtr> last;  // nodes this one held the only reference to
  const auto take_children = [&last](const SizeNode& node) {
    for (NodeSlot& slot : node.children) {
      NodePtr child = slot.exchange(nullptr);
      if (child && child.use_count() == 1) last.push_back(std::move(child));
    }
  };
  take_children(*this);
  while (!last.empty()) {
    NodePtr node = std::move(last.back());
    last.pop_back();
    // Nothing else holds it, so nothing else reads its slots.
    take_children(*node);
  }
}

std::shared_ptr<SizeNode> copy_node(const SizeNode& node) {
  auto copy = std::make_shared<SizeNode>();
  copy->name = node.name;
  copy->files_size = node.files_size;
  copy->file_count = node.file_count;
  copy->inode = node.inode;
  copy->device = node.device;
  copy->entry_bytes = node.entry_bytes;
  copy->unreadable = node.unreadable;
  copy->changed_during_scan = node.changed_during_scan;
  copy->out_of_descriptors = node.out_of_descriptors;
  copy->privacy_protected = node.privacy_protected;
  copy->fault = node.fault;
  copy->was_unreadable = node.was_unreadable;
  copy->is_file = node.is_file;
  copy->change_stamp = node.change_stamp;
  copy->links = node.links;
  copy->children = std::vector<NodeSlot>(node.children.size());
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    copy->children[i].store(node.children[i].load());
  }
  return copy;
}

namespace {

// Gives a new node the facts its entry in its parent's listing carries.
void with_entry_facts(SizeNode& node, std::string&& name, const fs::FolderEntry& e) {
  node.name = std::move(name);
  node.inode = e.file_index;
  node.device = e.has_identity ? e.volume_serial : 0;
  node.entry_bytes = e.size;
  node.unreadable = e.skip;
  node.change_stamp = e.change_stamp;
}

}  // namespace

NodePtr folder_placeholder(std::string name, const fs::FolderEntry& e) {
  auto node = std::make_shared<SizeNode>();
  with_entry_facts(*node, std::move(name), e);
  return node;
}

// A block of placeholders: this header, then the nodes (with their
// reference counts) one after the other. `live` starts at kUnretired, is
// lowered by one for every node freed, and by kUnretired less the nodes
// made once the slab is done with the block: whoever brings it to 0 frees
// the block. The rest is written by the slab's thread only; `begin` and
// `end` never change once the block is made.
struct PlaceholderSlab::Block {
  static constexpr std::size_t kUnretired = std::size_t{1} << 62;
  std::atomic<std::size_t> live{kUnretired};
  char* begin = nullptr;
  char* end = nullptr;
  char* next = nullptr;
  std::size_t made = 0;

  static Block* make(std::size_t bytes) {
    void* memory = ::operator new(sizeof(Block) + bytes);
    auto* block = new (memory) Block;
    block->begin = block->next = reinterpret_cast<char*>(block + 1);
    block->end = block->begin + bytes;
    return block;
  }
  // Lowers `live` by `count`, and frees the block where that leaves none.
  void release(std::size_t count) {
    if (live.fetch_sub(count, std::memory_order_acq_rel) == count) {
      this->~Block();
      ::operator delete(this);
    }
  }
};

namespace {

constexpr std::size_t kSlabAlign = alignof(std::max_align_t);

constexpr std::size_t slab_round(std::size_t bytes) {
  return (bytes + kSlabAlign - 1) / kSlabAlign * kSlabAlign;
}

// Room for one placeholder with its reference counts (allocate_shared's
// control block: a table pointer, two counts and this allocator), with a
// margin; a node that does not fit takes an allocation of its own.
constexpr std::size_t kPlaceholderBytes = slab_round(sizeof(SizeNode) + 48);

// Gives the memory of allocate_shared's one allocation from a block, and
// takes it back there.
template <typename T>
struct SlabAllocator {
  using value_type = T;
  PlaceholderSlab::Block* block;

  explicit SlabAllocator(PlaceholderSlab::Block* b) : block(b) {}
  template <typename U>
  explicit SlabAllocator(const SlabAllocator<U>& other) : block(other.block) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = slab_round(n * sizeof(T));
    static_assert(alignof(T) <= kSlabAlign);
    if (static_cast<std::size_t>(block->end - block->next) < bytes) {
      return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    T* at = reinterpret_cast<T*>(block->next);
    block->next += bytes;
    ++block->made;
    return at;
  }
  void deallocate(T* p, std::size_t) {
    const char* at = reinterpret_cast<const char*>(p);
    if (at < block->begin || at >= block->end) {
      ::operator delete(p);
      return;
    }
    block->release(1);
  }
  template <typename U>
  bool operator==(const SlabAllocator<U>& other) const {
    return block == other.block;
  }
};

}  // namespace

PlaceholderSlab::~PlaceholderSlab() {
  if (block_ != nullptr) block_->release(Block::kUnretired - block_->made);
}

NodePtr PlaceholderSlab::make(std::string&& name, const fs::FolderEntry& e) {
  if (block_ == nullptr ||
      static_cast<std::size_t>(block_->end - block_->next) < kPlaceholderBytes) {
    if (expected_ == 0) return folder_placeholder(std::move(name), e);
    if (block_ != nullptr) {
      block_->release(Block::kUnretired - block_->made);
      block_ = nullptr;
    }
    const std::size_t count = std::min(expected_, kPlaceholdersPerBlock);
    expected_ -= count;
    block_ = Block::make(count * kPlaceholderBytes);
  }
  auto node = std::allocate_shared<SizeNode>(SlabAllocator<SizeNode>(block_));
  with_entry_facts(*node, std::move(name), e);
  return node;
}

std::uint64_t total_size(const SizeNode& node) {
  // Iterative, so very deep trees cannot exhaust the caller's stack.
  std::uint64_t total = own_bytes(node);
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
    total = add_sizes(total, own_bytes(*n));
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

}  // namespace tessarine::disk
