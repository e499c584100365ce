#include "disk/link_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace tessarine::disk {
namespace {

using Kind = LinkShare::Kind;
constexpr FileKey kFile{1, 42};
constexpr std::uint64_t kSize = 5000;

std::shared_ptr<LinkShare> folder(std::uint64_t inode) {
  return std::make_shared<LinkShare>(Kind::Folder, inode);
}

std::uint64_t bytes(const std::shared_ptr<LinkShare>& share) { return share->bytes.load(); }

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

// A measured tree in which the measurement counted each linked file in the
// node standing for the lowest folder that names it, in its own figures.
class FakeGrafted final : public LinkLedger::GraftedNodes {
 public:
  struct Node {
    std::shared_ptr<LinkShare> share;
    std::uint64_t own = 0;  // the node's own figures
  };
  std::map<std::uint64_t, Node> folders;  // by inode

  std::shared_ptr<LinkShare> holder_for(const LinkShare& left, const FileKey&,
                                        std::uint64_t) override {
    const auto it = folders.find(left.folder_inode);
    if (it == folders.end()) return nullptr;
    if (!it->second.share) it->second.share = folder(left.folder_inode);
    return it->second.share;
  }
  bool take_out(const LinkShare& holder, std::uint64_t size) override {
    for (auto& [inode, node] : folders) {
      if (node.share.get() != &holder) continue;
      if (node.own < size) return false;
      node.own -= size;
      return true;
    }
    return false;
  }
  std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (const auto& [inode, node] : folders)
      sum += node.own + (node.share ? bytes(node.share) : 0);
    return sum;
  }
};

TEST(LinkLedger, AGraftTakesTheMeasuredCountIntoTheLedger) {
  LinkLedger ledger;
  auto a = folder(10);
  auto b = folder(20);
  auto outside = folder(30);
  const LinkLedger::Name names[] = {{kFile, kSize, b}, {kFile, kSize, a}, {kFile, kSize, outside}};
  (void)ledger.add_names(names);

  // A and B are measured again; the measurement counted the file in A.
  FakeGrafted grafted;
  grafted.folders[10].own = kSize + 100;
  grafted.folders[20].own = 7;
  LinkShare* leaving[] = {a.get(), b.get()};
  ledger.graft(leaving, grafted);
  EXPECT_EQ(grafted.total() + bytes(outside), kSize + 107) << "counted once";
  EXPECT_EQ(grafted.folders[10].own, 100u);
  EXPECT_EQ(bytes(grafted.folders[10].share), kSize);

  // The grafted node that counts it leaves: the next name counts it.
  LinkShare* measured_a[] = {grafted.folders[10].share.get()};
  ledger.leave(measured_a);
  EXPECT_EQ(bytes(grafted.folders[20].share), kSize);
  EXPECT_EQ(bytes(outside), 0u);
}

TEST(LinkLedger, AGraftLeavesTheCountWithANameOutsideIt) {
  LinkLedger ledger;
  auto outside = folder(1);
  auto inside = folder(50);
  const LinkLedger::Name names[] = {{kFile, kSize, inside}, {kFile, kSize, outside}};
  (void)ledger.add_names(names);
  ASSERT_EQ(bytes(outside), kSize);

  FakeGrafted grafted;
  grafted.folders[50].own = kSize;  // the measurement of the inside folder counted it too
  LinkShare* leaving[] = {inside.get()};
  ledger.graft(leaving, grafted);
  EXPECT_EQ(bytes(outside), kSize);
  EXPECT_EQ(grafted.total(), 0u) << "taken out of the measurement: counted once";
}

}  // namespace
}  // namespace tessarine::disk
