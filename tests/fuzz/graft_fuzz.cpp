// results.json grafted into a scan's tree, as the window grafts the
// administrator child's answer for the one path it asked, with the link
// ledger of a system whose listings tell no link counts (so the files of
// unknown link count a measurement reports are recorded too). Promises
// checked: reading and grafting hold at most 20 times the text, however
// many inode ranges those files spread over; a grafted tree's total is its
// nodes' own bytes added up, or the largest u64 where that sum is larger:
// it never wraps.
#include <vector>

#include "access/admin_files.h"
#include "disk/scan.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  const fuzz::HeapMeter meter;
  auto results = access::read_results(fuzz::text_of(data, size), 1);
  if (!results || results->empty() || !results->front().tree) return 0;
  std::optional<fs::AdminTree> tree = std::move(results->front().tree);
  tree->name = "/m";
  const std::shared_ptr<disk::Scan> scan = disk::new_scan("/m", nullptr, nullptr);
  fuzz::require(disk::graft_measured(*scan, "/m", tree), "the graft finds the scan's root");
  meter.require_within(size, "reading and grafting results.json hold at most 20 times its text");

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
