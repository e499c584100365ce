#include "disk/kept_listing.h"

#include <cstdint>

#include "base/keyed_hash.h"
#include "timed_read/folder_reader.h"

namespace tessarine::disk {

std::uint64_t listing_signature(const timed_read::ListedFolder& listed) {
  const auto mix = [](std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
  };
  std::uint64_t sum = mix(listed.summed_files) ^ mix(listed.summed_bytes + 1) ^
                      mix(listed.entry_count + 2) ^ mix(listed.change_stamp + 3);
  for (const fs::FolderEntry& e : listed.listing.entries) {
    const std::uint64_t kind = (e.is_dir ? 1 : 0) | (e.is_symlink ? 2 : 0);
    sum += mix(keyed_hash(e.name) ^ mix(e.size + 3) ^ mix(e.change_stamp + kind));
  }
  return sum == 0 ? 1 : sum;
}

}  // namespace tessarine::disk
