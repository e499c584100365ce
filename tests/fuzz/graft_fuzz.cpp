// results.json grafted into a scan's tree, as the window grafts the
// administrator child's answer for the one path it asked, with the link
// ledger of a system whose listings tell no link counts (so the files of
// unknown link count a measurement reports are recorded too). Promises
// checked: a measured tree is grafted exactly when a walk could have made
// it (its root a folder, no file with children, no two children of one
// folder with one name), and every grafted tree keeps those shapes; reading
// and grafting hold at most 20 times the text, however many inode ranges
// those files spread over; a grafted tree's total is its nodes' own bytes
// added up, or the largest u64 where that sum is larger: it never wraps.
#include <set>
#include <string_view>
#include <vector>

#include "access/admin_files.h"
#include "access/admin_measure.h"
#include "disk/scan.h"
#include "fuzz_support.h"

namespace {

using namespace tessarine;

// Whether a walk could have made `tree`, told independently of the graft.
bool walk_shaped(const fs::AdminTree& tree) {
  if (tree.is_file) return false;
  std::vector<const fs::AdminTree*> pending{&tree};
  while (!pending.empty()) {
    const fs::AdminTree& node = *pending.back();
    pending.pop_back();
    if (node.is_file && !node.children.empty()) return false;
    std::set<std::string_view> names;
    for (const fs::AdminTree& child : node.children) {
      if (!names.insert(child.name).second) return false;
      pending.push_back(&child);
    }
  }
  return true;
}

// Whether the tree under `root` has the walk's shapes.
bool keeps_walk_shapes(const disk::NodePtr& root) {
  if (root->is_file) return false;
  std::vector<disk::NodePtr> pending{root};
  while (!pending.empty()) {
    const disk::NodePtr node = std::move(pending.back());
    pending.pop_back();
    std::set<std::string> names;
    for (const disk::NodeSlot& slot : node->children) {
      disk::NodePtr child = slot.load();
      if (!child) continue;
      if (node->is_file || !names.insert(child->name).second) return false;
      pending.push_back(std::move(child));
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::HeapMeter meter;
  auto results = access::read_results(fuzz::text_of(data, size), 1);
  if (!results || results->empty() || !results->front().tree) return 0;
  std::optional<fs::AdminTree> tree = std::move(results->front().tree);
  tree->name = "/m";
  const bool shaped = walk_shaped(*tree);
  const std::shared_ptr<disk::Scan> scan = disk::new_scan("/m", nullptr, nullptr);
  // The root as this window's walk recorded it: the folder the child
  // measured.
  auto facts = std::make_shared<fs::FolderEntry>();
  facts->has_identity = true;
  facts->file_index = tree->inode;
  scan->root_facts.store(std::move(facts));
  const bool grafted = access::graft_admin_tree(*scan, "/m", tree).has_value();
  fuzz::require(grafted == shaped, "a measured tree is grafted exactly when a walk could make it");
  meter.require_within(size, "reading and grafting results.json hold at most 20 times its text");
  if (!grafted) return 0;
  fuzz::require(keeps_walk_shapes(scan->tree.load()), "a grafted tree keeps the walk's shapes");

  unsigned __int128 sum = 0;
  std::vector<disk::NodePtr> pending{scan->tree.load()};
  while (!pending.empty()) {
    disk::NodePtr node = std::move(pending.back());
    pending.pop_back();
    sum += disk::own_bytes(*node);
    for (const disk::NodeSlot& child : node->children) {
      if (disk::NodePtr c = child.load()) pending.push_back(std::move(c));
    }
  }
  const std::uint64_t want = sum > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(sum);
  fuzz::require(disk::total_size(*scan->tree.load()) == want, "a total never wraps");
  return 0;
}
