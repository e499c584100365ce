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
