#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// The hash of text from outside the program: the names a folder holds, the
// members of a JSON object, the paths and names of a file read or a message
// taken. A table keyed by such text is looked up by this hash and no other,
// since an unkeyed one (std::hash, whose seed libstdc++ fixes) lets a text
// choose names that all fall in one bucket, and each lookup then reads them
// all: work that grows with the square of their count.
namespace tessarine {

// The 128-bit key of SipHash.
struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// The process's key of keyed_hash: drawn from the system's generator once,
// when first asked for, so that no one outside the process knows which
// names share a place. Where the system's generator fails, it is made from
// the random bytes the kernel hands each program it starts (Linux), the
// clocks and the places of the process in memory. Any thread.
[[nodiscard]] const HashKey& process_hash_key();

// The key process_hash_key makes where the system's generator fails, made
// afresh at each call. Any thread.
[[nodiscard]] HashKey fallback_hash_key();

// SipHash-1-3 of `bytes` under `key`: one compression round per eight bytes,
// three to finish. Pure.
[[nodiscard]] std::uint64_t sip_hash13(std::string_view bytes, const HashKey& key);

// SipHash-1-3 of `bytes` under the process's key: which texts share a value
// cannot be known from outside, so a table keyed by it does the same
// expected work per lookup however the texts were chosen. Any thread.
[[nodiscard]] inline std::uint64_t keyed_hash(std::string_view bytes) {
  return sip_hash13(bytes, process_hash_key());
}

// The key of keyed_pair_hash: three 128-bit numbers drawn from the process's
// key, so that no one outside the process knows them either.
struct PairHashKey {
  unsigned __int128 a0 = 0;
  unsigned __int128 a1 = 0;
  unsigned __int128 b = 0;
};

// The process's key of keyed_pair_hash, made from process_hash_key when
// first asked for. Any thread.
[[nodiscard]] const PairHashKey& process_pair_key();

// The hash of a pair of numbers from outside (a file's device and inode:
// any FUSE server reports the inodes it likes, and learns its device from
// the mount table), under `key`. Dietzfelbinger's multiply-add-shift over
// a vector: with a0, a1 and b uniformly random 128-bit numbers, the top 64
// bits of a0 * x0 + a1 * x1 + b (mod 2^128) are strongly universal (any two
// distinct pairs take independent, uniformly distributed values; see
// Thorup, "High speed hashing for integers and strings", for 2w-bit
// arithmetic on w-bit words and w-bit values), so two numbers chosen
// without the key share a table's slot (any bits of the value, or its
// remainder by a bucket count) only by chance, whatever their pattern:
// what SipHash gives texts, for four multiplications where SipHash over 16
// bytes costs five rounds. A fixed bijective mix (Murmur's finaliser, two
// more) follows, which keeps that and spreads runs of consecutive inodes,
// the common case, over a linearly probed table's slots. Pure.
[[nodiscard]] inline std::uint64_t keyed_pair_hash(std::uint64_t x0, std::uint64_t x1,
                                                   const PairHashKey& key) {
  std::uint64_t h = static_cast<std::uint64_t>((key.a0 * x0 + key.a1 * x1 + key.b) >> 64);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// keyed_pair_hash under the process's key. Any thread.
[[nodiscard]] inline std::uint64_t keyed_pair_hash(std::uint64_t x0, std::uint64_t x1) {
  return keyed_pair_hash(x0, x1, process_pair_key());
}

// keyed_hash as the hasher of the standard unordered containers, for keys
// that are std::string or std::string_view; transparent, so that a table
// keyed by std::string is looked up by a std::string_view without a copy.
struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(keyed_hash(text));
  }
};

// Sets and maps keyed by text from outside (Key: std::string, or
// std::string_view of text that outlives the table).
template <class Key>
using KeyedSet = std::unordered_set<Key, KeyedHash, std::equal_to<>>;
template <class Key, class Value>
using KeyedMap = std::unordered_map<Key, Value, KeyedHash, std::equal_to<>>;

}  // namespace tessarine

#if defined(__GLIBCXX__)
// The containers keep each key's keyed_hash beside it (libstdc++'s hint for
// hashes that are not cheap, as it keeps std::string's): a lookup then reads
// only the keys whose hash is the one looked for, rather than each key of its
// bucket and the next one's hash, and a table that grows hashes no key again.
template <>
struct std::__is_fast_hash<tessarine::KeyedHash> : std::false_type {};
#endif
