// Scans a folder tree the way the application does and prints one JSON line:
// {"files":…,"folders":…,"hard_links":…,"bytes":…,"unreadable":…,"timed_out":…,
//  "wall_ms":…,"peak_rss_kib":…,"threads":…}
// files, folders and hard_links are the scan's counters, bytes the root's
// total size (files and folder entries), unreadable the folders the tree marks
// unreadable, timed_out the listings that overran their deadline, wall_ms the
// time from starting the scan to its on_finished call, peak_rss_kib the
// process's peak resident memory.
//
// usage: scan_bench PATH [--threads N]
#ifdef _WIN32
// windows.h first: psapi.h relies on its definitions.
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <limits>
#include <string>
#include <string_view>

#include "disk/scan.h"
#include "disk/walk.h"
#include "fs/platform.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: scan_bench PATH [--threads N]\n");
  return 2;
}

// The process's peak resident memory (Windows: its peak working set), KiB.
long peak_rss_kib() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
  struct rusage resources {};
  getrusage(RUSAGE_SELF, &resources);
  return resources.ru_maxrss;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessarine;
  std::string root;
  std::size_t threads = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (!arg.starts_with("-") && root.empty()) {
      root = arg;
    } else {
      return usage();
    }
  }
  if (root.empty()) return usage();
  disk::configure_walk_pool(threads);
  const std::size_t pool_threads = disk::walk_pool_threads();  // start the pool before timing

  std::latch finished(1);
  auto scan = disk::new_scan(
      root, [&finished] { finished.count_down(); }, fs::make_platform());
  const auto start = std::chrono::steady_clock::now();
  ThreadOwner owner;
  if (auto started = disk::spawn_scan_thread(owner, scan); !started) {
    std::fprintf(stderr, "scan_bench: %s\n", started.error().chain().c_str());
    return 1;
  }
  finished.wait();
  owner.join();
  const auto wall = std::chrono::steady_clock::now() - start;

  auto state = scan->state.load();
  if (state->kind != disk::TreeState::Kind::Complete) {
    std::fprintf(stderr, "scan_bench: the scan ended %s\n", disk::debug_text(*state).c_str());
    return 1;
  }
  const std::size_t unreadable =
      disk::collect_unreadable(scan->tree, root, std::numeric_limits<std::size_t>::max()).size();
  std::printf(
      "{\"files\":%llu,\"folders\":%llu,\"hard_links\":%llu,\"bytes\":%llu,"
      "\"unreadable\":%zu,\"timed_out\":%llu,\"wall_ms\":%.1f,\"peak_rss_kib\":%ld,"
      "\"threads\":%zu}\n",
      static_cast<unsigned long long>(scan->counters.file_count.load()),
      static_cast<unsigned long long>(scan->counters.folder_count.load()),
      static_cast<unsigned long long>(scan->counters.hard_link_count.load()),
      static_cast<unsigned long long>(disk::total_size(*scan->tree.load())), unreadable,
      static_cast<unsigned long long>(scan->counters.timed_out_folders.load()),
      std::chrono::duration<double, std::milli>(wall).count(), peak_rss_kib(), pool_threads);
  return 0;
}
