#pragma once

// What the tree benchmarks share: their command line (PATH [--runs N]) and a
// folder scanned to the end through Api.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "api/api.h"
#include "disk/scan.h"
#include "fs/platform.h"

namespace tessarine::bench {

struct TreeArgs {
  std::string root;
  int runs = 0;
};

// PATH [--runs N]; false (after the usage line) when they do not parse.
inline bool parse_tree_args(int argc, char** argv, const char* program, TreeArgs& args) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      args.runs = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.starts_with("-") && args.root.empty()) {
      args.root = arg;
    } else {
      args.root.clear();
      break;
    }
  }
  if (args.root.empty()) std::fprintf(stderr, "usage: %s PATH [--runs N]\n", program);
  return !args.root.empty();
}

// The size-tree nodes below and with `node`.
inline std::size_t count_nodes(const disk::SizeNode& node) {
  std::size_t n = 1;
  for (const auto& slot : node.children) {
    if (auto child = slot.load()) n += count_nodes(*child);
  }
  return n;
}

// An Api whose scan of `root` has completed; null (after a message) when the
// scan cannot start or ends otherwise.
inline std::shared_ptr<api::Api> scanned_api(const std::string& root, const char* program) {
  std::shared_ptr<api::Api> api(api::new_api(fs::make_platform()));
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  api::set_scan_finished_callback(*api, [&] {
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_all();
  });
  if (auto started = api::initialize_tree(*api, root); !started) {
    std::fprintf(stderr, "%s: %s\n", program, started.error().c_str());
    return nullptr;
  }
  {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
  }
  const auto scan = api->current_scan.load();
  if (auto state = scan->state.load(); state->kind != disk::TreeState::Kind::Complete) {
    std::fprintf(stderr, "%s: the scan ended %s\n", program, disk::debug_text(*state).c_str());
    return nullptr;
  }
  return api;
}

}  // namespace tessarine::bench
