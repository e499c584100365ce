#include "base/keyed_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/colliding_inodes.h"
#include "support/colliding_names.h"

namespace tessarine {
namespace {

// The values Python 3.11 gives hash(bytes), which is SipHash-1-3 of the
// bytes under a key that PYTHONHASHSEED makes known: 0 gives the key 0, 0;
// 12345 the one below (its generator's first 16 bytes, little-endian).
TEST(KeyedHash, IsSipHash13) {
  struct Case {
    std::string_view bytes;
    std::uint64_t zero_key;
    std::uint64_t seed_12345;
  };
  const HashKey seeded{0x25556dc46dc3dca0ULL, 0xfc3ee4dbd06f6c90ULL};
  std::string all(63, '\0');
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<char>(k + 1);
  const Case cases[] = {
      {"a", 0x407448d2b89b1813ULL, 0x83a33d688c5cf68fULL},
      {"abcdefg", 0x6db12aae9070f506ULL, 0x555571eeff658e40ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL, 0x17059dcb47eb5a21ULL},
      {"0123456789abcde", 0x26f4d862282d8fcbULL, 0xceb05b6fad34d3b0ULL},
      {"0123456789abcdef0", 0xf738bb4f30801228ULL, 0x4c65a8f3051650f8ULL},
      {all, 0x6bafe9f92616651bULL, 0xc0ffd4038e0fdc34ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(sip_hash13(c.bytes, HashKey{}), c.zero_key);
    EXPECT_EQ(sip_hash13(c.bytes, seeded), c.seed_12345);
  }
}

// Set in a process this test starts: it then writes its key and ends.
constexpr const char* kWriteKey = "TESSARINE_TEST_WRITE_HASH_KEY";

std::string key_text(const HashKey& key) {
  char text[40];
  std::snprintf(text, sizeof text, "key:%016llx%016llx", static_cast<unsigned long long>(key.k0),
                static_cast<unsigned long long>(key.k1));
  return text;
}

std::string pair_key_text(const PairHashKey& key) {
  std::string text = "pair:";
  for (const unsigned __int128 word : {key.a0, key.a1, key.b}) {
    char hex[40];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(word >> 64),
                  static_cast<unsigned long long>(word));
    text += hex;
  }
  return text;
}

// The keys of another process of this program, started afresh: its
// process_hash_key and its process_pair_key as key_text and pair_key_text
// write them.
struct OtherKeys {
  std::string hash;
  std::string pair;
};

OtherKeys keys_of_another_process() {
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return {"no program", "no program"};
  const std::string command =
      std::string(kWriteKey) + "=1 '" + program + "' --gtest_filter=KeyedHash.OneKeyForTheProcess";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return {"no process", "no process"};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  ::pclose(out);
  const std::size_t key = text.find("key:");
  const std::size_t pair = text.find("pair:");
  return {key == std::string::npos ? "no key in: " + text : text.substr(key, 36),
          pair == std::string::npos ? "no pair key in: " + text : text.substr(pair, 101)};
}

// Every thread hashes under the one key of the process, drawn at random:
// each process has a key of its own.
TEST(KeyedHash, OneKeyForTheProcess) {
  if (std::getenv(kWriteKey) != nullptr) {
    std::printf("%s %s\n", key_text(process_hash_key()).c_str(),
                pair_key_text(process_pair_key()).c_str());
    return;
  }
  const std::string others[] = {keys_of_another_process().hash, keys_of_another_process().hash};
  EXPECT_EQ(others[0].size(), 36U) << others[0];
  EXPECT_NE(others[0], others[1]);
  EXPECT_NE(others[0], key_text(process_hash_key()));
  std::vector<const HashKey*> seen(8, nullptr);
  {
    std::vector<std::jthread> threads;
    for (const HashKey*& key : seen) threads.emplace_back([&key] { key = &process_hash_key(); });
  }
  for (const HashKey* key : seen) EXPECT_EQ(key, &process_hash_key());
  const HashKey& key = process_hash_key();
  EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
  EXPECT_EQ(keyed_hash("name"), sip_hash13("name", key));
  // Where the system's generator fails: a key of its own at each call.
  const HashKey first = fallback_hash_key();
  const HashKey second = fallback_hash_key();
  EXPECT_FALSE(first.k0 == second.k0 && first.k1 == second.k1);
  EXPECT_FALSE(first.k0 == key.k0 && first.k1 == key.k1);
}

// The pair key is the process's own too: two processes started afresh
// draw different ones, so that numbers chosen against one table fall in
// another process's as any numbers do.
TEST(KeyedPairHash, OneKeyForEachProcess) {
  const std::string others[] = {keys_of_another_process().pair, keys_of_another_process().pair};
  EXPECT_EQ(others[0].size(), 101U) << others[0];
  EXPECT_NE(others[0], others[1]);
  EXPECT_NE(others[0], pair_key_text(process_pair_key()));
  EXPECT_EQ(&process_pair_key(), &process_pair_key());
}

// Names chosen so that std::hash puts them all in one bucket spread over a
// keyed table as any names do, and a table keyed by std::string finds them
// by a std::string_view.
TEST(KeyedHash, NamesThatShareOneStdHashSpreadOut) {
  const std::vector<std::string> names = testing::names_sharing_std_hash(4096);
  std::unordered_set<std::string_view> unkeyed(names.begin(), names.end());
  ASSERT_EQ(unkeyed.size(), names.size());
  ASSERT_EQ(unkeyed.bucket_size(unkeyed.bucket(names[0])), names.size());

  const KeyedSet<std::string> keyed(names.begin(), names.end());
  std::size_t largest = 0;
  for (std::size_t b = 0; b < keyed.bucket_count(); ++b) {
    largest = std::max(largest, keyed.bucket_size(b));
  }
  EXPECT_LE(largest, 16U) << "of " << names.size() << " in " << keyed.bucket_count() << " buckets";
  for (const std::string& name : names) {
    EXPECT_TRUE(keyed.find(std::string_view(name)) != keyed.end());
  }
  EXPECT_TRUE(keyed.find(std::string_view("plain")) == keyed.end());
}

// Numbers chosen so that a fixed mix puts them all in one slot or bucket
// spread over a table by keyed_pair_hash as plain ones do, under a key that
// is the process's own.
TEST(KeyedPairHash, NumbersThatShareAFixedMixSpreadOut) {
  constexpr std::size_t kCount = 4096;
  constexpr std::uint64_t kDevice = 0x803;
  constexpr unsigned kBits = 13;  // a linearly probed table of twice the count
  constexpr std::uint64_t kBuckets = 4099;
  struct Case {
    std::string_view name;
    std::vector<std::uint64_t> inodes;
    std::uint64_t device;
  };
  const Case cases[] = {
      {"sharing the golden slot", testing::inodes_sharing_golden_slot(kCount), 0},
      {"sharing a mixed bucket", testing::inodes_sharing_mixed_bucket(kCount, kDevice, kBuckets),
       kDevice},
      {"plain", testing::plain_inodes(kCount), kDevice},
  };
  ASSERT_TRUE(std::all_of(cases[0].inodes.begin(), cases[0].inodes.end(), [](std::uint64_t i) {
    return (i * testing::inode_mix::kGolden) >> (64 - kBits) == 0;
  }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::unordered_set<std::uint64_t>(c.inodes.begin(), c.inodes.end()).size(), kCount);
    std::vector<std::size_t> slots(std::size_t{1} << kBits);
    std::vector<std::size_t> buckets(kBuckets);
    for (const std::uint64_t inode : c.inodes) {
      const std::uint64_t h = keyed_pair_hash(c.device, inode);
      ++slots[h >> (64 - kBits)];
      ++buckets[h % kBuckets];
    }
    EXPECT_LE(*std::max_element(slots.begin(), slots.end()), 8U);
    EXPECT_LE(*std::max_element(buckets.begin(), buckets.end()), 12U);
  }
  const PairHashKey& key = process_pair_key();
  EXPECT_EQ(keyed_pair_hash(kDevice, 2), keyed_pair_hash(kDevice, 2, key));
  PairHashKey other = key;
  other.a1 += static_cast<unsigned __int128>(1) << 64;
  EXPECT_NE(keyed_pair_hash(kDevice, 2), keyed_pair_hash(kDevice, 2, other));
  EXPECT_FALSE(key.a0 == 0 && key.a1 == 0 && key.b == 0);
}

}  // namespace
}  // namespace tessarine
