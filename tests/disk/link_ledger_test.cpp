#include "disk/link_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "support/colliding_inodes.h"

namespace tessarine::disk {
namespace {

using Kind = LinkShare::Kind;
constexpr FileKey kFile{1, 42};
constexpr std::uint64_t kSize = 5000;

std::shared_ptr<LinkShare> folder(std::uint64_t inode) {
  return std::make_shared<LinkShare>(Kind::Folder, inode);
}

std::uint64_t bytes(const std::shared_ptr<LinkShare>& share) { return share->bytes.load(); }

// Files whose inodes a file system chose to share one bucket of an unkeyed
// mix spread over a table keyed by their identity as plain ones do.
TEST(FileKeyHash, ChosenInodesSpreadOverATable) {
  constexpr std::size_t kCount = 8192;
  constexpr std::uint64_t kDevice = 0x2d;
  std::unordered_set<FileKey, FileKeyHash> table;
  table.reserve(kCount);
  const std::size_t buckets = table.bucket_count();
  for (const std::uint64_t inode : testing::inodes_sharing_mixed_bucket(kCount, kDevice, buckets)) {
    table.insert(FileKey{kDevice, inode});
  }
  ASSERT_EQ(table.size(), kCount);
  ASSERT_EQ(table.bucket_count(), buckets);
  std::size_t largest = 0;
  for (std::size_t b = 0; b < buckets; ++b) largest = std::max(largest, table.bucket_size(b));
  EXPECT_LE(largest, 12U);
}

TEST(LinkLedger, AFileIsCountedOnceInItsLowestFolderWhateverTheOrder) {
  struct Case {
    std::string_view name;
    std::vector<std::uint64_t> order;  // folder inodes in the order their names are met
  };
  const Case cases[] = {
      {"lowest first", {5, 9, 7}},
      {"lowest last", {9, 7, 5}},
      {"lowest between", {7, 5, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkLedger ledger;
    std::map<std::uint64_t, std::shared_ptr<LinkShare>> shares;
    int counted = 0;
    for (std::uint64_t inode : c.order) {
      shares[inode] = folder(inode);
      const LinkLedger::Name name{kFile, kSize, shares[inode]};
      counted += ledger.add_names({&name, 1})[0] ? 1 : 0;
    }
    EXPECT_EQ(counted, 1) << "the first name counts it, the others are further links";
    EXPECT_EQ(bytes(shares[5]), kSize);
    EXPECT_EQ(shares[5]->files.load(), 1u);
    EXPECT_EQ(bytes(shares[7]) + bytes(shares[9]), 0u);
    EXPECT_EQ(shares[7]->files.load() + shares[9]->files.load(), 0u);
  }
}

TEST(LinkLedger, WhenTheCountingNodeLeavesTheNextNameCountsIt) {
  LinkLedger ledger;
  auto low = folder(3);
  auto mid = folder(6);
  auto high = folder(8);
  const LinkLedger::Name names[] = {{kFile, kSize, high}, {kFile, kSize, low}, {kFile, kSize, mid}};
  (void)ledger.add_names(names);
  ASSERT_EQ(bytes(low), kSize);

  LinkShare* leaving[] = {low.get()};
  ledger.leave(leaving);
  EXPECT_EQ(bytes(low), 0u) << "counted elsewhere now: not freed with the leaving node";
  EXPECT_EQ(bytes(mid), kSize);
  EXPECT_EQ(mid->files.load(), 1u);
  EXPECT_EQ(bytes(high), 0u);

  // A name that leaves without counting changes no count.
  LinkShare* not_counting[] = {high.get()};
  ledger.leave(not_counting);
  EXPECT_EQ(bytes(mid), kSize);

  // The last name: the file is forgotten, and its bytes leave with the node.
  LinkShare* last[] = {mid.get()};
  ledger.leave(last);
  EXPECT_EQ(bytes(mid), kSize);
  EXPECT_EQ(ledger.size(), 0u);
  // Met again by a later walk, it is new to the tree.
  auto again = folder(4);
  const LinkLedger::Name name{kFile, kSize, again};
  EXPECT_TRUE(ledger.add_names({&name, 1})[0]);
}

TEST(LinkLedger, NodesLeavingTogetherPassTheCountOnlyToNamesThatStay) {
  LinkLedger ledger;
  auto a = folder(1);
  auto b = folder(2);
  auto c = folder(3);
  const LinkLedger::Name names[] = {{kFile, kSize, a}, {kFile, kSize, b}, {kFile, kSize, c}};
  (void)ledger.add_names(names);
  LinkShare* leaving[] = {a.get(), b.get()};
  ledger.leave(leaving);
  EXPECT_EQ(bytes(a) + bytes(b), 0u);
  EXPECT_EQ(bytes(c), kSize);
}

// A name met again with another size (the file grew or shrank since it was
// counted) changes the counting share's bytes, whichever share it is in.
TEST(LinkLedger, ANameMetAgainCountsTheFileAtItsSizeNow) {
  LinkLedger ledger;
  auto a = folder(1);
  auto b = folder(2);
  const LinkLedger::Name first[] = {{kFile, kSize, a}, {kFile, kSize, b}};
  (void)ledger.add_names(first);
  ASSERT_EQ(bytes(a), kSize);
  auto b2 = folder(2);  // b rescanned: its old share leaves, the new one names the file
  LinkShare* leaving[] = {b.get()};
  ledger.leave(leaving);
  const LinkLedger::Name grown[] = {{kFile, 3 * kSize, b2}};
  EXPECT_EQ(ledger.add_names(grown), std::vector<bool>{false});
  EXPECT_EQ(bytes(a), 3 * kSize);
  EXPECT_EQ(bytes(b2), 0u);
  const LinkLedger::Name shrunk[] = {{kFile, 10, b2}};
  (void)ledger.add_names(shrunk);
  EXPECT_EQ(bytes(a), 10u);
}

// What a measurement reports of a node: each file its share names, once,
// with its size and whether that share counts it.
TEST(LinkLedger, NamedTellsEachFileOnceAndWhetherTheShareCountsIt) {
  LinkLedger ledger;
  auto low = folder(1);
  auto high = folder(9);
  constexpr FileKey kOther{1, 43};
  const LinkLedger::Name names[] = {
      {kFile, kSize, high}, {kFile, kSize, low}, {kOther, 7, high}, {kOther, 7, high}};
  (void)ledger.add_names(names);
  auto sorted = [](std::vector<LinkLedger::Named> named) {
    std::sort(named.begin(), named.end(), [](const auto& x, const auto& y) {
      return x.key.index < y.key.index;
    });
    return named;
  };
  const auto of_high = sorted(ledger.named(*high));
  ASSERT_EQ(of_high.size(), 2u);
  EXPECT_EQ(of_high[0].key, kFile);
  EXPECT_EQ(of_high[0].size, kSize);
  EXPECT_FALSE(of_high[0].counted) << "counted in the lower folder";
  EXPECT_EQ(of_high[1].key, kOther);
  EXPECT_TRUE(of_high[1].counted);
  const auto of_low = ledger.named(*low);
  ASSERT_EQ(of_low.size(), 1u);
  EXPECT_TRUE(of_low[0].counted);
}

// Where identities may repeat (names with facts), names of one identity
// are one file only where what was read of them agrees, and no more of
// them than its link count: names read otherwise are other files, each
// counted in its own folder.
TEST(LinkLedger, NamesOfOneIdentityAreOneFileOnlyWhereTheirFactsAgree) {
  constexpr std::uint64_t kOther = 412'288;
  const std::uint64_t facts = linked_facts(kSize, 77, 2);
  struct Case {
    std::string_view name;
    // Per name: its folder's inode, its size and facts, in the order met.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> names;
    std::vector<bool> counted;
    std::map<std::uint64_t, std::uint64_t> bytes;  // per folder
  };
  const Case cases[] = {
      {"two names read alike", {{5, kSize, facts}, {9, kSize, facts}}, {true, false}, {{5, kSize}, {9, 0}}},
      {"another size", {{5, kSize, facts}, {9, kOther, linked_facts(kOther, 77, 2)}}, {true, true},
       {{5, kSize}, {9, kOther}}},
      {"another stamp", {{9, kSize, facts}, {5, kSize, linked_facts(kSize, 78, 2)}}, {true, true},
       {{5, kSize}, {9, kSize}}},
      {"another link count", {{5, kSize, facts}, {9, kSize, linked_facts(kSize, 77, 3)}},
       {true, true}, {{5, kSize}, {9, kSize}}},
      {"a name beyond the link count",
       {{5, kSize, facts}, {9, kSize, facts}, {7, kSize, facts}, {8, kSize, facts}},
       {true, false, true, false}, {{5, kSize}, {7, kSize}, {8, 0}, {9, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkLedger ledger;
    std::map<std::uint64_t, std::shared_ptr<LinkShare>> shares;
    std::vector<bool> counted;
    for (const auto& [inode, size, name_facts] : c.names) {
      if (!shares.contains(inode)) shares[inode] = folder(inode);
      const LinkLedger::Name name{kFile, size, shares[inode], name_facts, 2};
      counted.push_back(ledger.add_names({&name, 1})[0]);
    }
    EXPECT_EQ(counted, c.counted);
    for (const auto& [inode, expected] : c.bytes) EXPECT_EQ(bytes(shares[inode]), expected) << inode;
  }
}

// A folder rescanned takes its names out and puts them back: read alike,
// they are names of the files they were, counted once; where identities
// may repeat, a file's facts read anew are compared with those recorded.
TEST(LinkLedger, NamesWithFactsPutBackAfterARescanAreTheFilesTheyWere) {
  const std::uint64_t facts = linked_facts(kSize, 77, 2);
  const std::uint64_t other = linked_facts(kSize, 91, 2);
  LinkLedger ledger;
  auto a = folder(3);
  auto b = folder(6);
  const LinkLedger::Name names[] = {{kFile, kSize, a, facts, 2}, {kFile, kSize, b, facts, 2},
                                    {kFile, kSize, a, other, 2}, {kFile, kSize, b, other, 2}};
  EXPECT_EQ(ledger.add_names(names), (std::vector<bool>{true, false, true, false}));
  ASSERT_EQ(bytes(a), 2 * kSize);
  const LinkShare* of_b[] = {b.get()};
  EXPECT_TRUE(ledger.named_as_read(of_b, {{kFile, other}, {kFile, facts}}));
  EXPECT_FALSE(ledger.named_as_read(of_b, {{kFile, facts}})) << "a name left";
  EXPECT_FALSE(ledger.named_as_read(of_b, {{kFile, facts}, {kFile, linked_facts(kSize, 92, 3)}}))
      << "a link added";

  LinkShare* leaving[] = {b.get()};
  ledger.leave(leaving);
  auto b2 = folder(6);
  const LinkLedger::Name again[] = {{kFile, kSize, b2, other, 2}, {kFile, kSize, b2, facts, 2}};
  EXPECT_EQ(ledger.add_names(again), (std::vector<bool>{false, false}));
  EXPECT_EQ(bytes(a), 2 * kSize);
  EXPECT_EQ(bytes(b2), 0u);
  EXPECT_EQ(ledger.size(), 2u);
}

// What a rescan of folder 6 can and cannot settle alone, the tree holding
// folder 3 outside it: files met again as recorded, or with every name in
// the folder, or only ever recorded in it, are counted once by the folder
// alone; a file recorded outside and not met again, one met with fewer
// names than its link count that the tree never recorded there, or one met
// with other facts, may be counted twice.
TEST(LinkLedger, ARescanIsSettledOnlyWhereItsLinkedFilesAreKnown) {
  constexpr FileKey kOther{1, 43};
  const std::uint64_t facts = linked_facts(kSize, 77, 2);
  const std::uint64_t written = linked_facts(kSize + 10, 78, 2);
  struct Case {
    std::string_view name;
    // Names recorded before the rescan: folder inode, file, facts, link count.
    std::vector<std::tuple<std::uint64_t, FileKey, std::uint64_t, std::uint64_t>> before;
    // Names the rescan of folder 6 meets.
    std::vector<std::tuple<FileKey, std::uint64_t, std::uint64_t>> met;
    bool settled;
  };
  const Case cases[] = {
      {"nothing linked", {}, {}, true},
      {"a shared file met again", {{3, kFile, 0, 2}, {6, kFile, 0, 2}}, {{kFile, 0, 2}}, true},
      {"a shared file not met again", {{3, kFile, 0, 2}, {6, kFile, 0, 2}}, {}, false},
      {"a shared file met with other facts", {{3, kFile, facts, 2}, {6, kFile, facts, 2}},
       {{kFile, written, 2}}, false},
      {"a shared file met again with its facts", {{3, kFile, facts, 2}, {6, kFile, facts, 2}},
       {{kFile, facts, 2}}, true},
      {"a new file with every name in the folder", {}, {{kFile, 0, 2}, {kFile, 0, 2}}, true},
      {"a new file with a name elsewhere", {}, {{kFile, 0, 2}}, false},
      {"a file only ever recorded in the folder", {{6, kFile, 0, 2}}, {{kFile, 0, 2}}, true},
      {"a file of the folder written to", {{6, kFile, facts, 2}}, {{kFile, written, 2}}, true},
      {"one settled, one not", {{6, kFile, 0, 2}}, {{kFile, 0, 2}, {kOther, 0, 3}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkLedger ledger;
    std::map<std::uint64_t, std::shared_ptr<LinkShare>> shares;
    for (const auto& [inode, file, name_facts, links] : c.before) {
      if (!shares.contains(inode)) shares[inode] = folder(inode);
      const LinkLedger::Name name{file, kSize, shares[inode], name_facts, links};
      (void)ledger.add_names({&name, 1});
    }
    std::vector<LinkShare*> leaving;
    if (shares.contains(6)) leaving.push_back(shares[6].get());
    ledger.leave_for_rescan(leaving);
    auto again = folder(6);
    for (const auto& [file, name_facts, links] : c.met) {
      const LinkLedger::Name name{file, kSize, again, name_facts, links};
      (void)ledger.add_names({&name, 1});
    }
    EXPECT_EQ(ledger.rescan_settled(), c.settled);
    EXPECT_TRUE(ledger.rescan_settled()) << "the watch ended";
  }
}

// Many files of one identity and facts (a view of many file systems side
// by side), each of two names met one after another: each pair is one
// file, counted once, and a pair that leaves makes room for the next.
TEST(LinkLedger, ManyFilesOfOneIdentityAreEachCountedOnce) {
  constexpr std::size_t kFiles = 20'000;
  const std::uint64_t facts = linked_facts(kSize, 77, 2);
  LinkLedger ledger;
  auto a = folder(3);
  auto b = folder(6);
  std::vector<LinkLedger::Name> names;
  for (std::size_t i = 0; i < kFiles; ++i) {
    names.push_back({kFile, kSize, a, facts, 2});
    names.push_back({kFile, kSize, b, facts, 2});
  }
  const std::vector<bool> counted = ledger.add_names(names);
  EXPECT_EQ(std::count(counted.begin(), counted.end(), true), kFiles);
  EXPECT_EQ(bytes(a), kFiles * kSize);
  EXPECT_EQ(ledger.size(), kFiles);
  LinkShare* leaving[] = {b.get()};
  ledger.leave(leaving);
  auto c = folder(9);
  const LinkLedger::Name more[] = {{kFile, kSize, c, facts, 2}, {kFile, kSize, c, facts, 2}};
  EXPECT_EQ(ledger.add_names(more), (std::vector<bool>{false, false}))
      << "names of files that lost one";
  EXPECT_EQ(ledger.size(), kFiles);
}

// A share's bytes saturate as every sum of the tree does: three linked
// files of 2^63 - 1 bytes each in one folder (walked, or grafted from a
// measurement that told no link counts) give the largest count, never
// less than one of them; a file met again larger than its count leaves
// that count saturated too.
TEST(LinkLedger, ASharesBytesSaturate) {
  constexpr std::uint64_t kHuge = (std::uint64_t{1} << 63) - 1;
  for (const bool measured : {false, true}) {
    SCOPED_TRACE(measured ? "grafted, link counts unknown" : "walked");
    LinkLedger ledger;
    auto share = folder(4);
    const LinkLedger::Name names[] = {
        {FileKey{1, 10}, kHuge, share}, {FileKey{1, 11}, kHuge, share}, {FileKey{1, 12}, kHuge, share}};
    (void)(measured ? ledger.add_measured_unreported(names) : ledger.add_names(names));
    EXPECT_EQ(bytes(share), UINT64_MAX);
    EXPECT_EQ(share->files.load(), 3u);
  }
  LinkLedger ledger;
  auto share = folder(4);
  auto other = folder(5);
  const LinkLedger::Name first[] = {{FileKey{1, 10}, kHuge, share}, {FileKey{1, 11}, kHuge, share}};
  (void)ledger.add_names(first);
  const LinkLedger::Name again{FileKey{1, 10}, UINT64_MAX, other};
  (void)ledger.add_names({&again, 1});
  EXPECT_EQ(bytes(share), UINT64_MAX);
}

}  // namespace
}  // namespace tessarine::disk
