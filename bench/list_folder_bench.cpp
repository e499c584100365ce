// Lists one folder with the Linux platform's list_folder several times and
// prints one JSON line: the entry count and the median time of a listing.
// usage: list_folder_bench FOLDER [runs=9]
// With more than one run, one untimed listing first warms the caches, so the
// figure is the warm one. With one run the folder is listed exactly once, for
// scripts that time the whole process (they warm the caches themselves).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fs/posix/posix_platform.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FOLDER [runs]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  if (runs < 1) {
    std::fprintf(stderr, "runs must be at least 1\n");
    return 2;
  }

  tessarine::fs::PosixPlatform platform;
  if (runs > 1) {
    auto warm = platform.list_folder(folder);
    if (!warm) {
      std::fprintf(stderr, "cannot list %s: %s\n", folder.c_str(), warm.error().chain().c_str());
      return 1;
    }
  }

  std::size_t entries = 0;
  std::vector<double> seconds;
  std::uint64_t total_bytes = 0;  // keeps the listing's work observable
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto listing = platform.list_folder(folder);
    const auto stop = std::chrono::steady_clock::now();
    if (!listing) {
      std::fprintf(stderr, "listing failed: %s\n", listing.error().chain().c_str());
      return 1;
    }
    entries = listing->size();
    for (const auto& e : *listing) total_bytes += e.size;
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];

  nlohmann::ordered_json out;
  out["bench"] = "list_folder";
  out["folder"] = folder;
  out["entries"] = entries;
  out["runs"] = runs;
  out["median_ms"] = median * 1e3;
  out["min_ms"] = seconds.front() * 1e3;
  out["entries_per_second"] = median > 0 ? static_cast<double>(entries) / median : 0.0;
  out["bytes_seen"] = total_bytes / static_cast<std::uint64_t>(runs);
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
