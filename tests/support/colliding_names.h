#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Names that all share one value of libstdc++'s std::hash, as a text from
// outside can choose them: what a table keyed by an unkeyed hash puts in one
// bucket. Header only, for the tests and the benchmarks.
namespace tessarine::testing {

// libstdc++'s std::hash of a string is _Hash_bytes(bytes, size, 0xc70f6907)
// (libsupc++/hash_bytes.cc, 64-bit size_t): for each whole block of eight
// bytes m, hash = (hash ^ f(m)) * kMul with f(m) = shift_mix(m * kMul) * kMul;
// then two steps that depend on the hash alone.
namespace std_hash {

constexpr std::uint64_t kSeed = 0xc70f6907;
constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;

constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }

// The inverse of an odd number modulo 2^64 (Newton's iteration; each step
// doubles the bits that are right, from 3).
constexpr std::uint64_t inverse(std::uint64_t odd) {
  std::uint64_t x = odd;
  for (int step = 0; step < 5; ++step) x *= 2 - odd * x;
  return x;
}
constexpr std::uint64_t kMulInverse = inverse(kMul);
static_assert(kMul * kMulInverse == 1);

constexpr std::uint64_t block_mix(std::uint64_t m) { return shift_mix(m * kMul) * kMul; }
// shift_mix is its own inverse: the bits it changes are not among those it reads.
constexpr std::uint64_t block_unmix(std::uint64_t y) {
  return shift_mix(y * kMulInverse) * kMulInverse;
}
static_assert(block_unmix(block_mix(0x0123456789abcdefULL)) == 0x0123456789abcdefULL);

}  // namespace std_hash

// Whether every byte of the block `m` lies in 0x01..0x7f and is no '/': a
// name any file system takes, ASCII that a JSON writer escapes at most.
inline bool plain_name_block(std::uint64_t m) {
  for (int b = 0; b < 8; ++b) {
    const unsigned byte = static_cast<unsigned>(m >> (8 * b)) & 0xff;
    if (byte == 0 || byte > 0x7f || byte == '/') return false;
  }
  return true;
}

// The block after `m` in the order of names_sharing_std_hash: its lowest
// byte one further, past '/', carrying into the next byte after 0x7f.
inline std::uint64_t next_name_block(std::uint64_t m) {
  for (int b = 0; b < 8; ++b) {
    const int shift = 8 * b;
    std::uint64_t byte = (m >> shift) & 0xff;
    byte = byte == '/' - 1 ? '/' + 1 : byte + 1;
    m &= ~(std::uint64_t{0xff} << shift);
    if (byte <= 0x7f) return m | (byte << shift);
    m |= std::uint64_t{1} << shift;
  }
  return m;
}

// `count` distinct names of 16 bytes (0x01..0x7f, no '/') that all share
// one std::hash value, the same on every call. Solved block by block: the
// hash after both blocks is one target value whenever the second block is
// block_unmix(hash after the first ^ target); first blocks are tried in turn
// until that second block is a name's too (about one in 300 is). With
// `lead`, every name begins with that byte instead ('/': each is a path).
inline std::vector<std::string> names_sharing_std_hash(std::size_t count, char lead = 0) {
  using namespace std_hash;
  static_assert(sizeof(std::size_t) == 8, "the 64-bit _Hash_bytes");
  constexpr std::uint64_t kTarget = 0x5eed5eed5eed5eedULL;
  const std::uint64_t start = kSeed ^ (16 * kMul);
  std::vector<std::string> names;
  names.reserve(count);
  // First blocks in turn, as an odometer over bytes 0x01..0x7f without '/'.
  for (std::uint64_t block = 0x0101010101010101ULL; names.size() < count;
       block = next_name_block(block)) {
    // The lead byte in place of the lowest one, whose odometer then turns
    // the bytes above it.
    const std::uint64_t first =
        lead == 0 ? block : (block << 8) | static_cast<unsigned char>(lead);
    const std::uint64_t after_first = (start ^ block_mix(first)) * kMul;
    const std::uint64_t second = block_unmix(after_first ^ kTarget);
    if (!plain_name_block(second)) continue;
    std::string name(16, '\0');
    std::memcpy(name.data(), &first, 8);
    std::memcpy(name.data() + 8, &second, 8);
    names.push_back(std::move(name));
  }
  return names;
}

// `count` distinct names of 16 bytes that share nothing by design.
inline std::vector<std::string> plain_names(std::size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::string digits = std::to_string(k);
    names.push_back("plain-" + std::string(10 - digits.size(), '0') + digits);
  }
  return names;
}

}  // namespace tessarine::testing
