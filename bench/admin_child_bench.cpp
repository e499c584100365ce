// Times the administrator child's work from paths.json to results.json (the
// paths read, told apart, checked and answered: access::read_paths, then
// access::measure_into_results on the elevated platform) on lists of several
// shapes at 64 KiB, 512 KiB and 4 MiB (the most the child reads), and root's
// work on one path of 64 KiB to 8 MiB, and prints one JSON line per shape:
// {"shape":…,"sizes":[…],"ms_per_mib":[…],"ratio":…,"within_2x":…,
//  "peak_per_byte":[…],"within_memory":…}
// ms_per_mib gives, for each size, the best of the runs' times divided by the
// text's size in MiB (the sizes take turns within each run); ratio is the
// largest of them over the smallest, which stays under 2. peak_per_byte is
// the most heap the work held at once (the results text included, counted as
// the allocator hands out blocks) over the size of the text; it stays under
// 20. The list's records name a folder the bench makes, with its identity
// (one_folder: the list names it again and again) or with identities made
// up (made_up_identities, colliding_keys: device 31 times the inode), or
// paths that lead nowhere (distinct_missing_paths); many_components is one
// path /a/a/a/… that leads nowhere after its first components.
//
// usage: admin_child_bench [--runs N]
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "access/admin_child.h"
#include "access/admin_files.h"
#include "counted_heap.h"
#include "fs/platform.h"

namespace {

using tessarine::fs::AdminRequest;

constexpr std::size_t kKiB = std::size_t{1} << 10;
constexpr double kMemoryMultiple = 20.0;

// paths.json of records made by `record(k)` for k = 0, 1, … up to `size` bytes.
template <class Record>
std::string list_of(std::size_t size, Record record) {
  std::string text = "[";
  for (std::size_t k = 0;; ++k) {
    std::string next = record(k);
    if (text.size() + next.size() + 2 > size) break;
    if (k > 0) text += ',';
    text += next;
  }
  return text + "]";
}

std::string record_of(const std::string& path, std::uint64_t device, std::uint64_t inode,
                      std::uint64_t mount) {
  return "[\"" + path + "\"," + std::to_string(device) + "," + std::to_string(inode) + "," +
         std::to_string(mount) + "]";
}

struct Shape {
  std::string_view name;
  std::vector<std::size_t> sizes;
  std::string (*make)(std::size_t, const AdminRequest&);
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: admin_child_bench [--runs N]\n");
      return 2;
    }
  }
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The folder the lists name: a short path, with a few files.
  char pattern[] = "/tmp/acb-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  for (const char* name : {"/a", "/b", "/c"}) {
    std::FILE* f = std::fopen((folder + name).c_str(), "w");
    if (f != nullptr) std::fclose(f);
  }
  const auto platform = tessarine::fs::make_elevated_platform();
  AdminRequest real{folder};
  if (auto facts = platform->path_facts(folder); facts) {
    real.device = facts->volume_serial;
    real.inode = facts->file_index;
    real.mount_id = facts->mount_id;
  }
  const std::vector<std::size_t> list_sizes{64 * kKiB, 512 * kKiB, 4096 * kKiB};
  const Shape shapes[] = {
      {"one_folder", list_sizes,
       [](std::size_t n, const AdminRequest& r) {
         return list_of(n, [&](std::size_t) { return record_of(r.path, r.device, r.inode, r.mount_id); });
       }},
      {"made_up_identities", list_sizes,
       [](std::size_t n, const AdminRequest& r) {
         return list_of(n, [&](std::size_t k) {
           return record_of(r.path, r.device + 1 + k, r.inode, r.mount_id);
         });
       }},
      {"colliding_keys", list_sizes,
       [](std::size_t n, const AdminRequest& r) {
         return list_of(n, [&](std::size_t k) { return record_of(r.path, 31 * (k + 1), k + 1, 0); });
       }},
      {"distinct_missing_paths", list_sizes,
       [](std::size_t n, const AdminRequest&) {
         return list_of(n, [](std::size_t k) { return record_of("/nowhere/" + std::to_string(k), 1, 1, 1); });
       }},
      {"many_components", {64 * kKiB, 512 * kKiB, 4096 * kKiB, 8192 * kKiB},
       [](std::size_t n, const AdminRequest&) {
         std::string path;
         while (path.size() + 2 <= n) path += "/a";
         return path;
       }},
  };
  int status = 0;
  for (const Shape& shape : shapes) {
    const bool one_path = shape.name == "many_components";
    std::vector<std::string> texts;
    for (const std::size_t size : shape.sizes) texts.push_back(shape.make(size, real));
    std::vector<double> best(texts.size(), 0);
    std::vector<double> peak(texts.size(), 0);
    for (int run = 0; run < runs; ++run) {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::size_t before = counted_heap::live_bytes.load();
        counted_heap::peak_bytes.store(before);
        const auto start = std::chrono::steady_clock::now();
        std::string results;
        if (one_path) {
          // Root's work on one path, beyond what paths.json may hold.
          const std::vector<AdminRequest> requests{{texts[k], 1, 1, 1}};
          results = tessarine::access::measure_into_results(requests, platform);
        } else {
          auto requests = tessarine::access::read_paths(texts[k]);
          if (!requests) {
            std::fprintf(stderr, "%s: %s\n", std::string(shape.name).c_str(),
                         requests.error().chain().c_str());
            return 1;
          }
          results = tessarine::access::measure_into_results(*requests, platform);
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        peak[k] = std::max(peak[k], static_cast<double>(counted_heap::peak_bytes.load() - before) /
                                        static_cast<double>(texts[k].size()));
        best[k] = run == 0 ? ms : std::min(best[k], ms);
      }
    }
    std::vector<double> per_mib;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      per_mib.push_back(best[k] * static_cast<double>(kKiB * kKiB) /
                        static_cast<double>(texts[k].size()));
    }
    const auto [low, high] = std::minmax_element(per_mib.begin(), per_mib.end());
    const double ratio = *high / *low;
    const bool within = ratio <= 2.0;
    const bool within_memory = *std::max_element(peak.begin(), peak.end()) <= kMemoryMultiple;
    if (!within || !within_memory) status = 1;
    std::string sizes, times, peaks;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const char* sep = k == 0 ? "" : ",";
      sizes += sep + std::to_string(texts[k].size());
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%s%.2f", sep, per_mib[k]);
      times += buffer;
      std::snprintf(buffer, sizeof buffer, "%s%.2f", sep, peak[k]);
      peaks += buffer;
    }
    std::printf("{\"shape\":\"%s\",\"sizes\":[%s],\"ms_per_mib\":[%s],\"ratio\":%.2f,"
                "\"within_2x\":%s,\"peak_per_byte\":[%s],\"within_memory\":%s}\n",
                std::string(shape.name).c_str(), sizes.c_str(), times.c_str(), ratio,
                within ? "true" : "false", peaks.c_str(), within_memory ? "true" : "false");
    std::fflush(stdout);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
