// Scans a folder tree through Api, then times the tree query the front end
// polls (get_tree: the snapshot, then the reply's JSON text) and prints one
// JSON line: {"nodes":…,"reply_bytes":…,"median_ms":…}
// nodes is the number of size-tree nodes each query visits, reply_bytes the
// length of the reply's text, median_ms the median time of one query.
//
// usage: tree_get_bench PATH [--runs N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "api/api_json.h"
#include "api/tree_reply.h"
#include "disk/scan.h"
#include "fs/platform.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tree_get_bench PATH [--runs N]\n");
  return 2;
}

std::size_t count_nodes(const tessarine::disk::SizeNode& node) {
  std::size_t n = 1;
  for (const auto& slot : node.children) {
    if (auto child = slot.load()) n += count_nodes(*child);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessarine;
  std::string root;
  int runs = 51;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.starts_with("-") && root.empty()) {
      root = arg;
    } else {
      return usage();
    }
  }
  if (root.empty()) return usage();

  auto api = api::new_api(fs::make_platform());
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  api::set_scan_finished_callback(*api, [&] {
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_all();
  });
  if (auto started = api::initialize_tree(*api, root); !started) {
    std::fprintf(stderr, "tree_get_bench: %s\n", started.error().c_str());
    return 1;
  }
  {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
  }
  const auto scan = api->current_scan.load();
  if (auto state = scan->state.load(); state->kind != disk::TreeState::Kind::Complete) {
    std::fprintf(stderr, "tree_get_bench: the scan ended %s\n", disk::debug_text(*state).c_str());
    return 1;
  }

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
  std::printf("{\"nodes\":%zu,\"reply_bytes\":%zu,\"median_ms\":%.2f}\n",
              count_nodes(*scan->tree.load()), reply_bytes, median);
  return 0;
}
