// Files whose listing tells no link count (the Windows listings) in the
// scan's link ledger: counted once in the tree, and forgotten only with the
// folder that counted them.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "disk/link_ledger.h"

namespace tessarine::disk {
namespace {

std::shared_ptr<LinkShare> folder(std::uint64_t inode) {
  return std::make_shared<LinkShare>(LinkShare::Kind::Folder, inode);
}

// Whether each key was counted already, as add_unreported answers.
std::vector<bool> add(LinkLedger& ledger, std::vector<FileKey> keys, LinkShare& share) {
  return ledger.add_unreported(keys, share);
}

TEST(UnreportedLinks, EachFileIsCountedOnceByDeviceAndIndex) {
  LinkLedger ledger;
  auto a = folder(10);
  auto b = folder(11);
  const FileKey file{1, 7};
  const FileKey far{1, 7 + (5ULL << 16)};  // another bitmap chunk
  const FileKey other_device{2, 7};
  EXPECT_EQ(add(ledger, {file, far, other_device}, *a), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(add(ledger, {file, {1, 8}, other_device}, *b), (std::vector<bool>{true, false, true}));
  // Only the folder that counts a file names it; its bytes stay in the
  // folder's own figures, none in the share.
  EXPECT_EQ(a->names.size(), 3u);
  EXPECT_EQ(b->names.size(), 1u);
  EXPECT_EQ(a->bytes.load() + b->bytes.load() + a->files.load() + b->files.load(), 0u);
  EXPECT_EQ(ledger.size(), 4u);
}

TEST(UnreportedLinks, OnlyTheFilesOfTheFoldersThatLeaveAreCountedAgain) {
  struct Case {
    std::string_view name;
    bool counting_folder_leaves;
  };
  const Case cases[] = {
      {"the folder that counted it is rescanned", true},
      {"the folder of a further link is rescanned", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkLedger ledger;
    auto counting = folder(3);
    auto further = folder(4);
    const FileKey file{1, 99};
    ASSERT_EQ(add(ledger, {file}, *counting), std::vector<bool>{false});
    ASSERT_EQ(add(ledger, {file}, *further), std::vector<bool>{true});
    LinkShare* leaving = c.counting_folder_leaves ? counting.get() : further.get();
    ledger.leave({&leaving, 1});
    // The rescan meets the name again in a folder of its own.
    auto again = folder(c.counting_folder_leaves ? 3 : 4);
    EXPECT_EQ(add(ledger, {file}, *again), std::vector<bool>{!c.counting_folder_leaves});
    EXPECT_EQ(ledger.size(), 1u);
  }
}

// A graft takes the folders it replaces out first, as a rescan does.
TEST(UnreportedLinks, AGraftOrAWholeRescanForgetsThem) {
  LinkLedger ledger;
  auto grafted_over = folder(5);
  auto kept = folder(6);
  ASSERT_EQ(add(ledger, {{1, 1}, {1, 2}}, *grafted_over), (std::vector<bool>{false, false}));
  ASSERT_EQ(add(ledger, {{1, 3}}, *kept), std::vector<bool>{false});
  LinkShare* leaving = grafted_over.get();
  ledger.leave({&leaving, 1});
  EXPECT_EQ(ledger.size(), 1u);
  auto next = folder(7);
  EXPECT_EQ(add(ledger, {{1, 1}, {1, 3}}, *next), (std::vector<bool>{false, true}));

  ledger.reset();
  EXPECT_EQ(ledger.size(), 0u);
  EXPECT_EQ(add(ledger, {{1, 3}}, *next), std::vector<bool>{false});
}

}  // namespace
}  // namespace tessarine::disk
