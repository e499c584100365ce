// Scans a folder tree through Api, then times the tree query the front end
// polls (get_tree: the snapshot, then the reply's JSON text) and prints one
// JSON line: {"nodes":…,"reply_bytes":…,"median_ms":…,"pass_ms":…}
// nodes is the number of size-tree nodes a snapshot visits, reply_bytes the
// length of the reply's text, median_ms the median time of one query (of the
// finished, unchanged tree: the snapshot kept from the query before),
// pass_ms the median time of one new snapshot, the pass over every node that
// a query makes while the scan runs or after the tree changed.
//
// usage: tree_get_bench PATH [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/api_json.h"
#include "api/snapshot.h"
#include "api/tree_reply.h"
#include "scanned_tree.h"

int main(int argc, char** argv) {
  using namespace tessarine;
  bench::TreeArgs args{.root = {}, .runs = 51};
  if (!bench::parse_tree_args(argc, argv, "tree_get_bench", args)) return 2;
  const int runs = args.runs;
  auto api = bench::scanned_api(args.root, "tree_get_bench");
  if (!api) return 1;
  const auto scan = api->current_scan.load();

  // One query first: it fixes the scan's measurements, which later polls
  // only copy.
  std::size_t reply_bytes = api::tree_reply_json(api::get_tree(*api)).size();
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = api::tree_reply_json(api::get_tree(*api));
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    reply_bytes = text.size();
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];

  std::vector<double> passes;
  passes.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const api::Snapshot snapshot = api::tree_snapshot(scan->tree);
    passes.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(passes.begin(), passes.end());
  std::printf("{\"nodes\":%zu,\"reply_bytes\":%zu,\"median_ms\":%.2f,\"pass_ms\":%.2f}\n",
              bench::count_nodes(*scan->tree.load()), reply_bytes, median,
              passes[passes.size() / 2]);
  return 0;
}
