// The tables keyed by a file's or folder's identity (device, inode), on
// inodes a file system chose to share one place of an unkeyed mix and on
// plain ones, in process: the listing's check for a folder met twice
// (look_up_namesakes over one folder of that many subfolders, inodes
// sharing the golden-ratio slot), and a table by FileKeyHash as the
// hard-link ledger, the last look, the folders in progress, the measuring
// mode's large files and the mount rules keep (inserts and one lookup of
// each, inodes sharing a bucket of the mix FileKeyHash had, at the table's
// final bucket count). Each also through that unkeyed mix ("unkeyed_ns"),
// as it was, up to --unkeyed-limit keys. Prints one JSON line per table
// and size, time per key the median of --runs:
// {"table":…,"keys":…,"plain_ns":…,"chosen_ns":…,"unkeyed_plain_ns":…,"unkeyed_chosen_ns":…}
//
// usage: identity_tables_bench [--runs R] [--listing N,N,...] [--table N,N,...]
//                              [--unkeyed-limit N]
//   defaults: listing 32768,65536,131072,262144; table 8192,16384,32768,65536;
//   unkeyed limit 32768 (beyond it the unkeyed chosen runs take minutes)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "disk/folder_listing.h"
#include "disk/link_ledger.h"
#include "fs/posix/posix_platform.h"
#include "number_list.h"
#include "support/colliding_inodes.h"

namespace {

using namespace tessarine;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kDevice = 0x35;

// The mix FileKeyHash had before it was keyed.
struct UnkeyedFileKeyHash {
  std::size_t operator()(const disk::FileKey& key) const noexcept {
    std::uint64_t h = key.index ^ (key.device * 0x9e3779b97f4a7c15ULL);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
};

// The listing's check as it was: linear probing from the golden-ratio
// multiple of the inode.
bool unkeyed_inode_twice(const std::vector<fs::FolderEntry>& entries) {
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * entries.size()) ++bits;
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  std::vector<std::uint64_t> slots(mask + 1);
  for (const fs::FolderEntry& e : entries) {
    std::size_t at = static_cast<std::size_t>((e.file_index * 0x9E3779B97F4A7C15u) >> (64 - bits));
    for (; slots[at] != 0; at = (at + 1) & mask) {
      if (slots[at] == e.file_index) return true;
    }
    slots[at] = e.file_index;
  }
  return false;
}

double median_ns_per_key(std::size_t runs, std::size_t keys, const std::function<void()>& run) {
  std::vector<double> ns;
  for (std::size_t r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    run();
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                 static_cast<double>(keys));
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

std::vector<fs::FolderEntry> folders(const std::vector<std::uint64_t>& inodes) {
  std::vector<fs::FolderEntry> entries(inodes.size());
  for (std::size_t i = 0; i < inodes.size(); ++i) {
    entries[i].is_dir = entries[i].has_identity = true;
    entries[i].volume_serial = kDevice;
    entries[i].file_index = inodes[i];
  }
  return entries;
}

template <class Hash>
void fill_and_find(const std::vector<std::uint64_t>& inodes) {
  std::unordered_map<disk::FileKey, std::uint32_t, Hash> table;
  for (const std::uint64_t inode : inodes) ++table[disk::FileKey{kDevice, inode}];
  std::size_t found = 0;
  for (const std::uint64_t inode : inodes) found += table.count(disk::FileKey{kDevice, inode});
  if (found != inodes.size()) std::abort();
}

// The bucket count a table by FileKey ends with after `keys` inserts.
std::size_t final_buckets(std::size_t keys) {
  std::unordered_map<disk::FileKey, std::uint32_t, disk::FileKeyHash> table;
  for (std::uint64_t k = 0; k < keys; ++k) table[disk::FileKey{kDevice, k + 2}];
  return table.bucket_count();
}

void print(std::string_view table, std::size_t keys, double plain, double chosen,
           double unkeyed_plain, double unkeyed_chosen) {
  std::printf("{\"table\":\"%.*s\",\"keys\":%zu,\"plain_ns\":%.1f,\"chosen_ns\":%.1f",
              static_cast<int>(table.size()), table.data(), keys, plain, chosen);
  if (unkeyed_plain >= 0) {
    std::printf(",\"unkeyed_plain_ns\":%.1f,\"unkeyed_chosen_ns\":%.1f", unkeyed_plain,
                unkeyed_chosen);
  }
  std::printf("}\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t runs = 5;
  std::vector<std::size_t> listing{32768, 65536, 131072, 262144};
  std::vector<std::size_t> table{8192, 16384, 32768, 65536};
  std::size_t unkeyed_limit = 32768;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--runs") {
      runs = static_cast<std::size_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (arg == "--listing") {
      listing = bench::number_list(argv[i + 1]);
    } else if (arg == "--table") {
      table = bench::number_list(argv[i + 1]);
    } else if (arg == "--unkeyed-limit") {
      unkeyed_limit = static_cast<std::size_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else {
      std::fprintf(stderr,
                   "usage: identity_tables_bench [--runs R] [--listing N,...] "
                   "[--table N,...] [--unkeyed-limit N]\n");
      return 2;
    }
  }
  if (runs == 0) runs = 1;
  fs::PosixPlatform platform;
  auto opened = platform.open_folder(nullptr, "/", nullptr);
  if (!opened) return 1;
  const fs::OpenFolder& folder = **opened;
  for (const std::size_t n : listing) {
    const std::vector<fs::FolderEntry> plain = folders(testing::plain_inodes(n));
    const std::vector<fs::FolderEntry> chosen = folders(testing::inodes_sharing_golden_slot(n));
    // Distinct inodes: look_up_namesakes answers so without changing the
    // entries, so each run reads the same ones.
    const auto keyed = [&](std::vector<fs::FolderEntry> entries) {
      return median_ns_per_key(runs, n, [&] {
        if (!disk::look_up_namesakes(platform, folder, entries)) std::abort();
      });
    };
    const auto unkeyed = [&](const std::vector<fs::FolderEntry>& entries) {
      return median_ns_per_key(runs, n, [&] {
        if (unkeyed_inode_twice(entries)) std::abort();
      });
    };
    const bool old = n <= unkeyed_limit;
    print("listing", n, keyed(plain), keyed(chosen), old ? unkeyed(plain) : -1,
          old ? unkeyed(chosen) : -1);
  }
  for (const std::size_t n : table) {
    const std::vector<std::uint64_t> plain = testing::plain_inodes(n);
    const std::vector<std::uint64_t> chosen =
        testing::inodes_sharing_mixed_bucket(n, kDevice, final_buckets(n));
    const auto keyed = [&](const std::vector<std::uint64_t>& inodes) {
      return median_ns_per_key(runs, n, [&] { fill_and_find<disk::FileKeyHash>(inodes); });
    };
    const auto unkeyed = [&](const std::vector<std::uint64_t>& inodes) {
      return median_ns_per_key(runs, n, [&] { fill_and_find<UnkeyedFileKeyHash>(inodes); });
    };
    const bool old = n <= unkeyed_limit;
    print("identity", n, keyed(plain), keyed(chosen), old ? unkeyed(plain) : -1,
          old ? unkeyed(chosen) : -1);
  }
  return 0;
}
