// Files whose listing tells no link count (the Windows listings) in the
// scan's link ledger: counted once in the tree, and forgotten only with the
// folder that counted them.
#include <gmock/gmock.h>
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

// Whether each key was counted already, as add_unreported answers; each
// file's size is its inode's low bits, so that sizes tell files apart.
std::vector<bool> add(LinkLedger& ledger, const std::vector<FileKey>& keys, LinkShare& share) {
  std::vector<LinkShare::Unreported> files;
  for (const FileKey& key : keys) files.push_back({key, key.index % 1000});
  return ledger.add_unreported(files, share);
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
  // Only the folder that counts a file names it, with its size; its bytes
  // stay in the folder's own figures, none in the share.
  using Unreported = LinkShare::Unreported;
  EXPECT_THAT(ledger.unreported(*a), ::testing::UnorderedElementsAre(
                                         Unreported{file, 7}, Unreported{far, far.index % 1000},
                                         Unreported{other_device, 7}));
  EXPECT_THAT(ledger.unreported(*b), ::testing::ElementsAre(Unreported{{1, 8}, 8}));
  EXPECT_TRUE(a->names.empty() && b->names.empty()) << "no linked file's records";
  EXPECT_TRUE(ledger.named(*a).empty());
  EXPECT_EQ(a->bytes.load() + b->bytes.load() + a->files.load() + b->files.load(), 0u);
  EXPECT_EQ(ledger.size(), 4u);
}

// A range of inodes keeps a list of the few it holds and turns to a bitmap
// once it holds as many as a bitmap has room for; either way each file is
// counted once, in no matter what order its inodes come, and forgotten when
// the folder that counted it leaves.
TEST(UnreportedLinks, SparseAndDenseRangesCountEachFileOnce) {
  for (const std::size_t count :
       {std::size_t{3}, kSparseInodes, kSparseInodes + 1, std::size_t{65'536}}) {
    SCOPED_TRACE(count);
    LinkLedger ledger;
    auto a = folder(10);
    auto b = folder(11);
    std::vector<FileKey> keys;
    // Every other inode of the range from its top down, then the rest.
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint64_t low = k < count / 2 ? 65'535 - 2 * k : 2 * (k - count / 2);
      keys.push_back({3, (9ULL << 16) + low});
    }
    std::vector<bool> none(count, false);
    ASSERT_EQ(add(ledger, keys, *a), none);
    EXPECT_EQ(add(ledger, keys, *b), std::vector<bool>(count, true));
    EXPECT_EQ(ledger.size(), count);
    std::vector<LinkShare*> leaving{a.get()};
    ledger.leave(leaving);
    EXPECT_EQ(ledger.size(), 0u);
    EXPECT_EQ(add(ledger, keys, *b), none) << "counted again where a walk meets them";
  }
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

// A grafted measurement's files of unknown link count: one the tree counts
// already is a further link, neither counted nor named by the graft's share;
// one new to the tree is counted by the share (bytes, and one file for a
// folder's), and forgotten with it like a walked folder's.
TEST(UnreportedLinks, AMeasurementCountsOnlyTheFilesTheTreeDoesNot) {
  LinkLedger ledger;
  auto walked = folder(2);
  const FileKey outside{1, 10};
  ASSERT_EQ(add(ledger, {outside}, *walked), std::vector<bool>{false});
  auto measured_folder = folder(3);
  auto measured_file = std::make_shared<LinkShare>(LinkShare::Kind::File, 3);
  const FileKey inside{1, 11};
  const FileKey large{1, 12};
  const LinkLedger::Name names[] = {{outside, 500, measured_folder},
                                    {inside, 700, measured_folder},
                                    {large, 200'000'000, measured_file}};
  EXPECT_EQ(ledger.add_measured_unreported(names), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(measured_folder->bytes.load(), 700u);
  EXPECT_EQ(measured_folder->files.load(), 1u);
  EXPECT_EQ(measured_file->bytes.load(), 200'000'000u);
  EXPECT_EQ(measured_file->files.load(), 0u) << "a file's node counts no files";
  EXPECT_EQ(ledger.unreported(*measured_folder),
            (std::vector<LinkShare::Unreported>{{inside, 700}}));
  EXPECT_EQ(ledger.size(), 3u);

  // The grafted nodes leave (a rescan of their folder): their files are
  // forgotten, the walked one stays counted.
  LinkShare* leaving[] = {measured_folder.get(), measured_file.get()};
  ledger.leave(leaving);
  EXPECT_EQ(ledger.size(), 1u);
  auto again = folder(3);
  EXPECT_EQ(add(ledger, {outside, inside, large}, *again), (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace tessarine::disk
