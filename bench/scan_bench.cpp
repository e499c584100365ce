// Scans a folder tree the way the application does and prints one JSON line:
// {"files":…,"folders":…,"hard_links":…,"bytes":…,"tree_files":…,"tree_folders":…,
//  "unreadable":…,"timed_out":…,"wall_ms":…,"peak_rss_kib":…,"threads":…}
// files, folders and hard_links are the scan's counters, bytes the root's
// total size (files and folder entries), unreadable the folders the tree marks
// unreadable, timed_out the listings that overran their deadline, wall_ms the
// time from starting the scan to its on_finished call, peak_rss_kib the
// process's peak resident memory.
//
// tree_files and tree_folders are the files and listed folders the finished
// tree holds (the counters' figures, counted again from the tree).
//
// usage: scan_bench PATH [--threads N] [--told FILE] [--no-mount-ids] [--through-readers]
//                   [--rescan FOLDER]...
//   --told  also writes to FILE each folder the scan tells (unreadable, or
//           changed during the scan): a letter for why (u unreadable, p
//           privacy-protected, d out of descriptors, c changed), a space and
//           its path, each ended by a NUL, since a name may hold a newline
//   --no-mount-ids  (Linux) the walk as on kernels that report no mount ids:
//           mount points known by the mount table
//   --through-readers  every listing through a reader thread under the
//           deadline, as on a volume that does not list promptly (a network
//           or user-space file system)
//   --rescan  once the scan has finished, scans FOLDER again in place (a
//           folder of the tree, named by PATH and the names below it), as
//           the window's rescan does; repeated, one after another. bytes,
//           tree_files and tree_folders are then the tree's after the last
//           one; files, folders and hard_links that rescan's counters.
#ifdef _WIN32
// windows.h first: psapi.h relies on its definitions.
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>

#include "fs/posix/posix_platform.h"
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/admin_launch.h"
#include "disk/scan.h"
#include "disk/walk.h"
#include "fs/walking_platform.h"
#include "fs/platform.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: scan_bench PATH [--threads N] [--told FILE] [--no-mount-ids] "
               "[--through-readers] [--rescan FOLDER]...\n");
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

// The system's platform, listing as on a volume that does not list
// promptly, and otherwise walked as the program walks it (the link counts
// its folders report, whether identities may repeat, the quicker reads).
class ThroughReaders final : public tessarine::fs::WalkThroughPlatform {
 public:
  using WalkThroughPlatform::WalkThroughPlatform;
  bool lists_promptly(const std::string&) override { return false; }
};

std::shared_ptr<tessarine::fs::Platform> platform(bool mount_ids, bool through_readers) {
#ifdef _WIN32
  (void)mount_ids;
  std::shared_ptr<tessarine::fs::Platform> system = tessarine::fs::make_platform();
#else
  std::shared_ptr<tessarine::fs::Platform> system = std::make_shared<tessarine::fs::PosixPlatform>(
      tessarine::fs::PosixPlatform::Options{.mount_ids = mount_ids});
#endif
  if (through_readers) system = std::make_shared<ThroughReaders>(std::move(system));
  // Wrapped as the program wraps it, so that a walk here goes through what
  // the program's walks go through.
  return tessarine::access::with_admin_measurement(std::move(system), {});
}

// The files and the listed folders a tree holds, as the walk's counters
// count them: a folder's own files (its counted linked ones included), and
// each large file node that counts its file (a linked one's share counts
// the file's bytes at one of its names only, and no files).
struct TreeCounts {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
};
TreeCounts count_tree(const tessarine::disk::NodeSlot& top) {
  using tessarine::disk::NodePtr;
  TreeCounts counts;
  std::vector<NodePtr> pending;
  if (NodePtr node = top.load()) pending.push_back(std::move(node));
  while (!pending.empty()) {
    const NodePtr node = std::move(pending.back());
    pending.pop_back();
    if (node->is_file) {
      const bool counted = !node->links || node->links->bytes.load(std::memory_order_relaxed) != 0;
      counts.files += counted ? 1 : 0;
      continue;
    }
    if (!node->unreadable) ++counts.folders;
    counts.files += tessarine::disk::own_files(*node);
    for (const tessarine::disk::NodeSlot& child : node->children) {
      if (NodePtr next = child.load()) pending.push_back(std::move(next));
    }
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessarine;
  std::string root;
  std::size_t threads = 0;
  std::string told_file;
  bool mount_ids = true;
  bool through_readers = false;
  std::vector<std::string> rescans;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--told" && i + 1 < argc) {
      told_file = argv[++i];
    } else if (arg == "--no-mount-ids") {
      mount_ids = false;
    } else if (arg == "--through-readers") {
      through_readers = true;
    } else if (arg == "--rescan" && i + 1 < argc) {
      rescans.emplace_back(argv[++i]);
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
      root, [&finished] { finished.count_down(); }, platform(mount_ids, through_readers));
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
  for (const std::string& folder : rescans) {
    std::latch rescanned(1);
    scan->on_finished = [&rescanned] { rescanned.count_down(); };
    ThreadOwner rescan_owner;
    if (auto started = disk::spawn_scan_thread(rescan_owner, scan, folder); !started) {
      std::fprintf(stderr, "scan_bench: rescan: %s\n", started.error().chain().c_str());
      return 1;
    }
    rescanned.wait();
    rescan_owner.join();
    state = scan->state.load();
    if (state->kind != disk::TreeState::Kind::Complete) {
      std::fprintf(stderr, "scan_bench: a rescan ended %s\n", disk::debug_text(*state).c_str());
      return 1;
    }
  }
  const TreeCounts in_tree = count_tree(scan->tree);
  const std::vector<disk::UnreadableFolder> told =
      disk::collect_unreadable(scan->tree, root, std::numeric_limits<std::size_t>::max());
  const std::size_t unreadable = told.size();
  if (!told_file.empty()) {
    std::FILE* out = std::fopen(told_file.c_str(), "wb");
    if (out == nullptr) {
      std::perror(told_file.c_str());
      return 1;
    }
    for (const disk::UnreadableFolder& folder : told) {
      const char why = folder.changed_during_scan  ? 'c'
                       : folder.out_of_descriptors ? 'd'
                       : folder.privacy_protected  ? 'p'
                                                   : 'u';
      std::fprintf(out, "%c ", why);
      std::fwrite(folder.path.data(), 1, folder.path.size(), out);
      std::fputc('\0', out);
    }
    if (std::fclose(out) != 0) {
      std::perror(told_file.c_str());
      return 1;
    }
  }
  std::printf(
      "{\"files\":%llu,\"folders\":%llu,\"hard_links\":%llu,\"bytes\":%llu,"
      "\"tree_files\":%llu,\"tree_folders\":%llu,\"unreadable\":%zu,\"timed_out\":%llu,\"wall_ms\":"
      "%.1f,\"peak_rss_kib\":%ld,"
      "\"threads\":%zu}\n",
      static_cast<unsigned long long>(scan->counters.file_count.load()),
      static_cast<unsigned long long>(scan->counters.folder_count.load()),
      static_cast<unsigned long long>(scan->counters.hard_link_count.load()),
      static_cast<unsigned long long>(disk::total_size(*scan->tree.load())),
      static_cast<unsigned long long>(in_tree.files),
      static_cast<unsigned long long>(in_tree.folders), unreadable,
      static_cast<unsigned long long>(scan->counters.timed_out_folders.load()),
      std::chrono::duration<double, std::milli>(wall).count(), peak_rss_kib(), pool_threads);
  return 0;
}
