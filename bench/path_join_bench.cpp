// Times the path helpers, and the work of the two commands that take a path
// from the page and check it whole (item_actions and trash_check), on paths
// of 1, 2 and 4 MiB made of one-byte names ("/a/a/a…", the most components a
// path of that length can hold, below a scanned folder), and prints one JSON
// line per operation:
// {"operation":…,"ms_per_mib":[…],"ratio":…,"within_2x":…}
// ms_per_mib gives, for each size, the best of the runs' times divided by the
// size in MiB (the sizes take turns within each run); ratio is the largest of
// them over the smallest. Each operation is meant to be linear in the length
// of the path, so the ratio stays under 2; the program fails otherwise.
//
// usage: path_join_bench [--runs N]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "base/thread_owner.h"
#include "disk/scan.h"
#include "disk/walk.h"
#include "fs/path.h"
#include "fs/platform.h"
#include "trash/item_info.h"
#include "trash/path_rules.h"

namespace {

using namespace tessarine;
namespace path = fs::path;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// `root` followed by one-byte names up to `size` bytes.
std::string long_path(const std::string& root, std::size_t size) {
  std::string out = root;
  out.reserve(size + 2);
  while (out.size() + 2 <= size) out += "/a";
  return out;
}

// A path with Windows rules: a UNC prefix, then one-byte names.
std::string long_windows_path(std::size_t size) {
  std::string out = R"(\\server\share)";
  out.reserve(size + 2);
  while (out.size() + 2 <= size) out += "\\a";
  return out;
}

struct Operation {
  std::string_view name;
  std::function<void(const std::string& posix, const std::string& windows)> run;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: path_join_bench [--runs N]\n");
      return 2;
    }
  }

  // Memory freed after a run stays with the process for the next, so that
  // the runs time the helpers rather than the kernel handing out pages anew
  // (which a busy machine makes slow and uneven), as in a long-lived program.
  // Large blocks too come from the heap (glibc maps anything from 32 MiB up
  // afresh otherwise, whatever the threshold asked).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  // A scanned folder, as the two commands find it: the paths lie below it.
  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("tessarine-path-join-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "path_join_bench: %s\n", ec.message().c_str());
    return 1;
  }
  const std::string root = folder.string();
  std::shared_ptr<fs::Platform> platform = fs::make_platform();
  std::latch finished(1);
  std::shared_ptr<disk::Scan> scan =
      disk::new_scan(root, [&finished] { finished.count_down(); }, platform);
  {
    ThreadOwner owner;
    if (auto started = disk::spawn_scan_thread(owner, scan); !started) {
      std::fprintf(stderr, "path_join_bench: %s\n", started.error().chain().c_str());
      return 1;
    }
    finished.wait();
    owner.join();
  }
  std::shared_ptr<api::Api> api = api::new_api(platform);
  api->current_scan.exchange(scan);

  const Operation operations[] = {
      {"normalized",
       [](const std::string& p, const std::string&) { (void)path::normalized(p); }},
      {"join_components",
       [](const std::string& p, const std::string&) {
         const std::vector<std::string_view> parts = path::components(p);
         (void)path::join_components(parts);
       }},
      {"normalized_windows",
       [](const std::string&, const std::string& w) {
         (void)path::normalized(w, path::Rules::Windows);
       }},
      {"item_actions", [&](const std::string& p, const std::string&) { (void)trash::item_info(*api, p); }},
      {"trash_check",
       [&](const std::string& p, const std::string&) { (void)trash::classify_path(*platform, *scan, p); }},
  };

  int status = 0;
  constexpr std::size_t kSizes[] = {1, 2, 4};
  std::vector<std::string> posix;
  std::vector<std::string> windows;
  for (const std::size_t mib : kSizes) {
    posix.push_back(long_path(root, mib * kMiB));
    windows.push_back(long_windows_path(mib * kMiB));
  }
  for (const Operation& operation : operations) {
    // The sizes take turns, so that a busy spell of the machine does not
    // fall on one size alone; each keeps its best time.
    std::vector<double> best(std::size(kSizes), 0);
    for (int run = 0; run < runs; ++run) {
      for (std::size_t k = 0; k < std::size(kSizes); ++k) {
        const auto start = std::chrono::steady_clock::now();
        operation.run(posix[k], windows[k]);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        best[k] = run == 0 ? ms : std::min(best[k], ms);
      }
    }
    std::vector<double> per_mib;
    for (std::size_t k = 0; k < std::size(kSizes); ++k) {
      per_mib.push_back(best[k] / static_cast<double>(kSizes[k]));
    }
    const auto [low, high] = std::minmax_element(per_mib.begin(), per_mib.end());
    const double ratio = *high / std::max(*low, 1e-6);
    const bool within = ratio <= 2.0;
    if (!within) status = 1;
    std::printf("{\"operation\":\"%s\",\"ms_per_mib\":[%.2f,%.2f,%.2f],\"ratio\":%.2f,"
                "\"within_2x\":%s}\n",
                std::string(operation.name).c_str(), per_mib[0], per_mib[1], per_mib[2], ratio,
                within ? "true" : "false");
  }
  std::filesystem::remove_all(folder, ec);
  return status;
}
