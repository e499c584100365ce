#include "disk/size_tree.h"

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

NodePtr folder_placeholder(std::string name, const fs::FolderEntry& e) {
  auto node = std::make_shared<SizeNode>();
  node->name = std::move(name);
  node->inode = e.file_index;
  node->device = e.has_identity ? e.volume_serial : 0;
  node->entry_bytes = e.size;
  node->unreadable = e.skip;
  node->change_stamp = e.change_stamp;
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
