#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Inode numbers as a file system can choose them (a FUSE server reports
// whichever it likes, and learns its device number from the mount table) so
// that an unkeyed mix of (device, inode) puts them all in one place: what a
// table keyed by such a mix does the work of a list for. Header only, for
// the tests and the benchmarks.
namespace tessarine::testing {

namespace inode_mix {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kMurmur = 0xff51afd7ed558ccdULL;

// The inverse of an odd number modulo 2^64 (Newton's iteration; each step
// doubles the bits that are right, from 3).
constexpr std::uint64_t inverse(std::uint64_t odd) {
  std::uint64_t x = odd;
  for (int step = 0; step < 5; ++step) x *= 2 - odd * x;
  return x;
}
static_assert(kGolden * inverse(kGolden) == 1 && kMurmur * inverse(kMurmur) == 1);

// h ^ (h >> 33) is its own inverse: the bits it changes are not among those
// it reads.
constexpr std::uint64_t shift_mix(std::uint64_t h) { return h ^ (h >> 33); }

}  // namespace inode_mix

// `count` distinct inodes, from 1 up, that a multiplicative hash by the
// golden ratio (inode * 0x9E3779B97F4A7C15, its top bits the slot) puts in
// slot 0 of any table of up to 2^32 slots.
inline std::vector<std::uint64_t> inodes_sharing_golden_slot(std::size_t count) {
  std::vector<std::uint64_t> inodes;
  inodes.reserve(count);
  for (std::uint64_t k = 1; k <= count; ++k)
    inodes.push_back(k * inode_mix::inverse(inode_mix::kGolden));
  return inodes;
}

// `count` distinct inodes of `device` whose mix (inode ^ device * golden,
// then h ^ h >> 33, * 0xff51afd7ed558ccd, h ^ h >> 33) is a multiple of
// `buckets`: one bucket of a table of that many buckets (libstdc++'s take
// the remainder).
inline std::vector<std::uint64_t> inodes_sharing_mixed_bucket(std::size_t count,
                                                              std::uint64_t device,
                                                              std::uint64_t buckets) {
  using namespace inode_mix;
  std::vector<std::uint64_t> inodes;
  inodes.reserve(count);
  for (std::uint64_t k = 1; k <= count; ++k) {
    const std::uint64_t mixed = shift_mix(shift_mix(k * buckets) * inverse(kMurmur));
    inodes.push_back(mixed ^ (device * kGolden));
  }
  return inodes;
}

// `count` inodes from `first` up, as a file system numbers them.
inline std::vector<std::uint64_t> plain_inodes(std::size_t count, std::uint64_t first = 2) {
  std::vector<std::uint64_t> inodes;
  inodes.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) inodes.push_back(first + k);
  return inodes;
}

}  // namespace tessarine::testing
