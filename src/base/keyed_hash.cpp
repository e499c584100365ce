#include "base/keyed_hash.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <random>
#include <string>

#if defined(__linux__)
#include <sys/auxv.h>
#endif

namespace tessarine {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

template <class T>
void append_bytes(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

// Made where the system's generator fails (it practically never does: a
// sandbox that leaves it no source). On Linux the 16 bytes the kernel draws
// for each program it starts (AT_RANDOM), which only the process and those
// allowed to trace it can read; elsewhere, and besides, the clocks and where
// the loader put this code and the stack. The C library takes its stack
// guard from the same bytes, so they go through the hash rather than into
// the key as they are.
HashKey fallback_hash_key() {
  std::string material;
#if defined(__linux__)
  if (const auto* random = reinterpret_cast<const char*>(getauxval(AT_RANDOM))) {
    material.append(random, 16);
  }
#endif
  append_bytes(material, std::chrono::steady_clock::now().time_since_epoch().count());
  append_bytes(material, std::chrono::system_clock::now().time_since_epoch().count());
  const std::uintptr_t places[] = {reinterpret_cast<std::uintptr_t>(&material),
                                   reinterpret_cast<std::uintptr_t>(&fallback_hash_key)};
  append_bytes(material, places);
  return {sip_hash13(material, HashKey{0x6b65796564206861ULL, 0}),
          sip_hash13(material, HashKey{0x6b65796564206861ULL, 1})};
}

const HashKey& process_hash_key() {
  static const HashKey key = []() -> HashKey {
    try {
      std::random_device device;
      const auto draw = [&] { return (std::uint64_t{device()} << 32) | device(); };
      const std::uint64_t k0 = draw();
      return {k0, draw()};
    } catch (const std::exception&) {
      return fallback_hash_key();
    }
  }();
  return key;
}

const PairHashKey& process_pair_key() {
  static const PairHashKey key = [] {
    const HashKey& from = process_hash_key();
    const auto word = [&](char which) {
      const char label[] = {'p', 'a', 'i', 'r', which};
      return static_cast<unsigned __int128>(
          sip_hash13(std::string_view(label, sizeof label), from));
    };
    return PairHashKey{word('0') << 64 | word('1'), word('2') << 64 | word('3'),
                       word('4') << 64 | word('5')};
  }();
  return key;
}

std::uint64_t sip_hash13(std::string_view bytes, const HashKey& key) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
  const auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const std::size_t whole = bytes.size() - bytes.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      m |= std::uint64_t{static_cast<unsigned char>(bytes[i + b])} << (8 * b);
    }
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = std::uint64_t{bytes.size()} << 56;
  for (std::size_t b = 0; whole + b < bytes.size(); ++b) {
    last |= std::uint64_t{static_cast<unsigned char>(bytes[whole + b])} << (8 * b);
  }
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace tessarine
