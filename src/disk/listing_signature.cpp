/*
 * Reduces a kept listing, its folders and its other entries, to one 64-bit number that is never 0.
 */
#include "disk/kept_listing.h"

#include <cstdint>
#include <string_view>

#include "base/keyed_hash.h"

namespace tessarine::disk {

std::uint64_t listing_signature(const KeptListing& kept) {
  const auto mix = [](std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
  };
  std::uint64_t sum = mix(kept.other_count + 1) ^ mix(kept.other_names);
  for (const KeptListing::Folder& f : kept.folders) {
    const std::string_view name = std::string_view(kept.names).substr(f.name_at, f.name_size);
    // Adding makes the order of the folders irrelevant, and two equal terms do not cancel out as
    // they would under xor.
    sum += mix(keyed_hash(name) + (f.kind_unknown ? 1 : 2));
  }
  return sum == 0 ? 1 : sum;
}

}  // namespace tessarine::disk
