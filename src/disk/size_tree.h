#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/shared_slot.h"
#include "disk/link_ledger.h"
#include "fs/platform.h"

// The size tree's nodes and the state of its walk.
//
// Every node and the state sit in atomic shared slots: a writer builds a
// whole new value and stores it, a reader loads a slot once and keeps a
// counted reference to an immutable value, so readers never lock, never
// wait for the walk and never see a half-built node.
namespace tessarine::disk {

struct SizeNode;
using NodeSlot = SharedSlot<SizeNode>;
using NodePtr = std::shared_ptr<const SizeNode>;

// Files of this size or more are nodes of their own; smaller files are folded
// into their folder's totals.
inline constexpr std::uint64_t kLargeFileBytes = 104'857'600;  // 100 MiB

// Why a folder was not read, or was read only in part, where the walk knows
// a reason that SizeNode's other flags do not tell. A folder left
// unreadable with none of them was refused for want of rights, the one case
// an administrator's measurement can help.
enum class ReadFault : std::uint8_t {
  None,
  // Unreadable: the folder is one above it again, reached through a loop
  // of links on a view that follows them; what it holds is counted there.
  LoopOfLinks,
  // Unreadable: opening or listing it failed for another reason than
  // access (an input/output error, a name too long, a listing past its
  // deadline). Read: an entry it lists could not be looked up for such a
  // reason (not because it was gone), and is counted nowhere.
  ReadError,
};

// One node of the size tree: a folder, or a file of kLargeFileBytes or more.
// Immutable once published; a change builds a new node and stores it into the
// slot that held the old one.
struct SizeNode {
  // Releases a chain of nodes that nothing else holds one node at a time, so
  // that a tree thousands of folders deep goes without a deep recursion.
  ~SizeNode();

  // Fixed when the node is built, in listing order (folders and large files
  // mixed); each child is replaced in its own slot. Empty for files and for
  // folders not (yet) listed. Mutable because the slots' contents change in a
  // published node; the array itself never does.
  mutable std::vector<NodeSlot> children;
  // The entry name; for the root node the full root path.
  std::string name;
  // Folder: bytes of the small files (and folder entries) folded into it, not
  // counting child nodes. File node: the file's size.
  std::uint64_t files_size = 0;
  // Folder: number of files folded into it. File node: 0.
  std::uint64_t file_count = 0;
  // The entry's inode as the listing reported it; 0 for the root and where
  // none is known. Kept when the node is rebuilt.
  std::uint64_t inode = 0;
  // The entry's device as the listing reported it (a btrfs subvolume and
  // what lies in it have their own); 0 for the root and where none is known
  // (a node an administrator measurement made): then its parent's. Kept
  // when the node is rebuilt.
  std::uint64_t device = 0;
  // A folder's own entry bytes, which its parent's files_size counts (as
  // the parent's listing reported them), so that they leave the parent with
  // the folder; 0 for the root and for large files. Kept when the node is
  // rebuilt.
  std::uint64_t entry_bytes = 0;
  // Listing the folder failed (or it is a folder not to be entered); it has
  // no children.
  bool unreadable = false;
  // Unreadable because the folder vanished, or was replaced, between its
  // parent's listing and its own, and was not found again in its parent:
  // the walk tells it rather than leave it out of the total unsaid.
  bool changed_during_scan = false;
  // Unreadable because no file descriptor came free to open it, even after
  // the walk let go of its own (see disk/descriptor_budget.h): the process's
  // limit of open files is too low for the walk and the rest of the program.
  // On a folder that is not unreadable: read, but the walk's last look could
  // not open it again to see whether it changed since.
  bool out_of_descriptors = false;
  // Unreadable because of a privacy protection (set only by a graft of an
  // administrator measurement; the walk never sets it).
  bool privacy_protected = false;
  // The walk's other reason, where it knows one (see ReadFault); a node an
  // administrator measurement made has none.
  ReadFault fault = ReadFault::None;
  // The folder was unreadable in an earlier pass and has been listed since.
  bool was_unreadable = false;
  // The node is a large file.
  bool is_file = false;
  // A folder's change stamp (fs::FolderEntry::change_stamp) taken on its
  // descriptor before its entries were read, for the walk's last look (a
  // placeholder's: as its parent's listing read it); 0 when unknown, or
  // when it is to be read again in any case.
  std::uint64_t change_stamp = 0;
  // The hard-linked files (more than one link) the node names, and the bytes
  // of those it counts: a folder's small ones, or a large file node's own.
  // A folder's are not in files_size and file_count, since the scan's
  // LinkLedger may move the count to another name; a large linked file's
  // node keeps its size in files_size but counts only its share's bytes.
  // Null when it names none.
  std::shared_ptr<LinkShare> links;
};

// The bytes and the number of files a node counts as its own: a folder's
// folded files, its counted linked files included (see SizeNode::links); a
// file node's size, or for a linked one the bytes its share counts (0 where
// the file is counted at another of its names).
[[nodiscard]] inline std::uint64_t own_bytes(const SizeNode& node) {
  if (!node.links) return node.files_size;
  const std::uint64_t linked = node.links->bytes.load(std::memory_order_relaxed);
  return node.is_file ? linked : add_sizes(node.files_size, linked);
}
[[nodiscard]] inline std::uint64_t own_files(const SizeNode& node) {
  return node.file_count + (node.links ? node.links->files.load(std::memory_order_relaxed) : 0);
}

// Total size of a node: own_bytes plus the totals of all children,
// recursively, from the children's slots as they are now; the largest u64
// where the sum would be larger (add_sizes).
[[nodiscard]] std::uint64_t total_size(const SizeNode& node);

// A copy of `node` that shares its children's current nodes (in new slots)
// and its link share.
[[nodiscard]] std::shared_ptr<SizeNode> copy_node(const SizeNode& node);

// The node of a subfolder not yet listed, named `name`, from its entry in
// its parent's listing (with the change stamp that listing read); unreadable
// when the entry is one to skip.
[[nodiscard]] NodePtr folder_placeholder(std::string name, const fs::FolderEntry& e);

// Makes the placeholders of one listing's subfolders (folder_placeholder)
// in blocks of memory they share, rather than one allocation each: a
// block is taken per kPlaceholdersPerBlock of them. Each block counts the
// nodes made in it that are still alive, and is freed by whichever thread
// lets go of its last one, once the slab is done with it; a block thus
// lives as long as the longest-lived of its siblings, never longer. Used
// by one thread at a time; the nodes it makes go anywhere.
class PlaceholderSlab {
 public:
  // `expected`: how many placeholders it will make at most (more are made
  // one allocation each).
  explicit PlaceholderSlab(std::size_t expected) : expected_(expected) {}
  ~PlaceholderSlab();
  PlaceholderSlab(const PlaceholderSlab&) = delete;
  PlaceholderSlab& operator=(const PlaceholderSlab&) = delete;

  // Takes `name` (left empty or not) rather than a copy of it.
  [[nodiscard]] NodePtr make(std::string&& name, const fs::FolderEntry& e);

  struct Block;

 private:
  static constexpr std::size_t kPlaceholdersPerBlock = 256;
  std::size_t expected_;
  Block* block_ = nullptr;
};

// The state of a scan's tree. Always replaced whole; compare-and-swap compares
// the pointer, so every Building value is a distinct object.
struct TreeState {
  enum class Kind { Uninit, Building, Complete, Error };
  Kind kind = Kind::Uninit;
  tessarine::Error error;  // meaningful only for Kind::Error

  [[nodiscard]] bool building() const { return kind == Kind::Building; }
  [[nodiscard]] bool finished() const { return kind == Kind::Complete || kind == Kind::Error; }
};
using StatePtr = std::shared_ptr<const TreeState>;

[[nodiscard]] StatePtr make_state(TreeState::Kind kind);
[[nodiscard]] StatePtr error_state(tessarine::Error error);
// "Uninit", "Building", "Complete", "Error(<error's debug text>)".
[[nodiscard]] std::string debug_text(const TreeState& state);

// The error of a walk that faulted (a C++ exception escaped it): message "the
// scan thread panicked", debug text "ScanPanicked".
[[nodiscard]] tessarine::Error scan_panicked();
[[nodiscard]] bool is_scan_panicked(const tessarine::Error& error);
// "ScanPanicked" for scan_panicked(), else the error's message chain.
[[nodiscard]] std::string debug_text(const tessarine::Error& error);

}  // namespace tessarine::disk
