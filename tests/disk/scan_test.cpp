#include "disk/scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "disk/folder_listing.h"
#include "disk/scan_support.h"
#include "support/fake_platform.h"
#include "timed_read/folder_reader.h"

namespace tessarine::disk {
namespace {

using testing::child;

class ScanTest : public testing::FakeScanTest {};

TEST_F(ScanTest, NewScanIsUninitWithOneEmptyRootNode) {
  EXPECT_EQ(debug_text(*scan_->state.load()), "Uninit");
  NodePtr root = scan_->tree.load();
  EXPECT_EQ(root->name, "/r");
  EXPECT_TRUE(root->children.empty());
  EXPECT_EQ(root->files_size, 0u);
  EXPECT_EQ(root->file_count, 0u);
  EXPECT_EQ(root->inode, 0u);
  EXPECT_FALSE(root->unreadable || root->was_unreadable || root->is_file ||
               root->privacy_protected);
  EXPECT_EQ(scan_->listing_time_limit_ms, 20'000u);
  EXPECT_FALSE(scan_->cancelled.load());
}

TEST_F(ScanTest, StateIsBuildingWhileTheWalkRunsThenComplete) {
  platform_->add_file("/r/f", 5);
  auto gate = platform_->hold("/r");
  scan_->scanned_bytes = 99;  // reset when the walk starts
  const std::uint64_t listings_before = fs::standard_listings().load();
  ASSERT_TRUE(spawn_scan_thread(threads_, scan_));
  EXPECT_EQ(debug_text(*scan_->state.load()), "Building");
  EXPECT_EQ(scan_->scanned_bytes.load(), 0u);
  EXPECT_GE(scan_->standard_listing_base.load(), listings_before);
  ASSERT_TRUE(gate->wait_entered());
  EXPECT_TRUE(scan_->tree.load()->children.empty()) << "nothing published before the listing";
  gate->release();
  ASSERT_TRUE(finished_.wait());
  EXPECT_EQ(debug_text(*scan_->state.load()), "Complete");
  EXPECT_EQ(scan_->tree.load()->files_size, 5u);
  EXPECT_EQ(finished_.count(), 1);
}

TEST_F(ScanTest, SecondRescanWhileBuildingChangesNothingAndStillFinishes) {
  log::CaptureSink log;
  platform_->add_file("/r/a/f", 1);
  ASSERT_TRUE(walk());
  platform_->add_file("/r/a/g", 2);
  auto gate = platform_->hold("/r/a");
  ASSERT_TRUE(spawn_scan_thread(threads_, scan_, "/r/a"));
  ASSERT_TRUE(gate->wait_entered());
  StatePtr building = scan_->state.load();
  ASSERT_TRUE(building->building());

  ASSERT_TRUE(spawn_scan_thread(threads_, scan_, "/r/a"));
  ASSERT_TRUE(finished_.wait(2)) << "the refused rescan still calls on_finished";
  EXPECT_EQ(scan_->state.load(), building) << "the running walk's state is left alone";
  auto errors = log.matching("error rebuilding: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message,
            "error rebuilding: tree already building or state changed concurrently");

  gate->release();
  ASSERT_TRUE(finished_.wait(3));
  EXPECT_EQ(debug_text(*scan_->state.load()), "Complete");
  EXPECT_EQ(child(scan_->tree.load(), "a")->files_size, 3u) << "the first rescan's result stands";
  EXPECT_EQ(platform_->listings("/r/a"), 2u);
}

TEST_F(ScanTest, RescanOfAMissingPathLogsAndStaysComplete) {
  log::CaptureSink log;
  platform_->add_file("/r/a/f", 1);
  ASSERT_TRUE(walk());
  NodePtr before = scan_->tree.load();
  auto state = walk("/r/gone");
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  EXPECT_EQ(scan_->tree.load(), before);
  auto errors = log.matching("error rebuilding: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "error rebuilding: no such path \"/r/gone\"");
}

TEST_F(ScanTest, RescanOfASubtreeReplacesOnlyThatFolder) {
  platform_->add_file("/r/a/f", 1);
  platform_->add_file("/r/b/f", 10);
  ASSERT_TRUE(walk());
  NodePtr b_before = child(scan_->tree.load(), "b");
  platform_->add_file("/r/a/new", 100);
  auto state = walk("/r/a/");  // a trailing separator makes no difference
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  EXPECT_EQ(child(scan_->tree.load(), "a")->files_size, 101u);
  EXPECT_EQ(child(scan_->tree.load(), "b"), b_before);
  EXPECT_EQ(scan_->scanned_bytes.load(), 101u) << "measurements describe the rescan only";
  EXPECT_EQ(scan_->counters.folder_count.load(), 1u);
  EXPECT_EQ(total_size(*scan_->tree.load()), 111u);
}

TEST_F(ScanTest, RescanOfANowUnreadableFolderEndsComplete) {
  platform_->add_file("/r/a/f", 1);
  ASSERT_TRUE(walk());
  platform_->deny("/r/a");
  auto state = walk("/r/a");
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  EXPECT_TRUE(child(scan_->tree.load(), "a")->unreadable);
}

TEST_F(ScanTest, RescanOfAVanishedFolderEndsInError) {
  platform_->add_file("/r/a/f", 1);
  ASSERT_TRUE(walk());
  platform_->fail_listing("/r/a", errno_error(ENOENT));
  auto state = walk("/r/a");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->kind, TreeState::Kind::Error);
  EXPECT_EQ(state->error.code(), Errc::NotFound);
  // Nothing is left of it to show or to measure again.
  EXPECT_EQ(child(scan_->tree.load(), "a"), nullptr);
  EXPECT_TRUE(collect_unreadable(scan_->tree, "/r", 10).empty());
}

TEST_F(ScanTest, WasUnreadableIsKeptThroughRebuilds) {
  platform_->add_file("/r/a/f", 1);
  platform_->deny("/r/a");
  ASSERT_TRUE(walk());
  EXPECT_TRUE(child(scan_->tree.load(), "a")->unreadable);
  EXPECT_FALSE(child(scan_->tree.load(), "a")->was_unreadable);

  platform_->fail_listing("/r/a", std::nullopt);
  ASSERT_TRUE(walk("/r/a"));
  NodePtr a = child(scan_->tree.load(), "a");
  EXPECT_FALSE(a->unreadable);
  EXPECT_TRUE(a->was_unreadable);
  EXPECT_EQ(a->files_size, 1u);

  ASSERT_TRUE(walk("/r/a"));
  EXPECT_TRUE(child(scan_->tree.load(), "a")->was_unreadable);
}

TEST_F(ScanTest, WholeRescanRunsAgainIntoTheSameScan) {
  platform_->add_file("/r/f", 1);
  ASSERT_TRUE(walk());
  platform_->add_file("/r/g", 2);
  auto state = walk();
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  EXPECT_EQ(scan_->tree.load()->files_size, 3u);
  EXPECT_EQ(scan_->counters.file_count.load(), 2u);
}

// Bytes and files a tree counts: total_size, and own_files over every node.
std::pair<std::uint64_t, std::uint64_t> figures(const NodePtr& root) {
  std::uint64_t files = 0;
  std::vector<NodePtr> pending{root};
  while (!pending.empty()) {
    NodePtr node = std::move(pending.back());
    pending.pop_back();
    files += own_files(*node);
    for (const NodeSlot& slot : node->children) pending.push_back(slot.load());
  }
  return {total_size(*root), files};
}

// Where listings tell no link counts, a folder the scan could not read is
// measured and grafted: a file with a name in it and one outside it, where
// the scan counts it, leaves the grafted figures (a large one's node too);
// one whose names all lie in it is counted there once. Rescanning the
// folder outside, grafting again and rescanning the grafted folder keep
// every file counted once.
TEST_F(ScanTest, AGraftCountsEachFileOfUnknownLinkCountOnceWithTheTree) {
  platform_->set_unreported_link_counts(true);
  platform_->add_file("/r/X/f", 300, 11);
  platform_->add_hard_link("/r/X/f", "/r/U/f-again");
  platform_->add_file("/r/X/big", kLargeFileBytes, 12);
  platform_->add_hard_link("/r/X/big", "/r/U/big-again");
  platform_->add_file("/r/U/own", 20, 13);
  platform_->add_hard_link("/r/U/own", "/r/U/own-again");
  platform_->deny("/r/U");
  ASSERT_TRUE(walk());
  // Folders take no bytes on this platform; a large file is its own node,
  // not among its folder's files.
  const std::pair<std::uint64_t, std::uint64_t> want{300 + kLargeFileBytes + 20, 2};
  ASSERT_EQ(figures(scan_->tree.load()).second, 1u) << "U unread";

  // U as the measurement reports it: what it counted, each file once.
  const std::uint64_t u_inode = child(scan_->tree.load(), "U")->inode;
  auto measured_u = [&] {
    std::optional<fs::AdminTree> u(std::in_place);
    u->name = "U";
    u->inode = u_inode;
    u->self_size = 320;
    u->file_count = 2;
    u->unreported = {{1, 11, 300}, {1, 13, 20}};
    fs::AdminTree& big = u->children.emplace_back();
    big.name = "big-again";
    big.is_file = true;
    big.inode = 12;
    big.self_size = kLargeFileBytes;
    big.unreported = {{1, 12, kLargeFileBytes}};
    return u;
  };
  struct Step {
    std::string_view name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"U grafted",
       [&] {
         auto u = measured_u();
         ASSERT_TRUE(graft_measured(*scan_, "/r/U", u));
         const NodePtr grafted = child(scan_->tree.load(), "U");
         EXPECT_EQ(own_bytes(*grafted), 20u) << "f counted in X, outside the graft";
         EXPECT_EQ(own_bytes(*child(grafted, "big-again")), 0u) << "counted in X";
       }},
      {"X rescanned", [&] { ASSERT_TRUE(walk("/r/X")); }},
      {"U grafted again",
       [&] {
         auto u = measured_u();
         ASSERT_TRUE(graft_measured(*scan_, "/r/U", u));
       }},
      {"U rescanned with the rights to read it",
       [&] {
         platform_->fail_listing("/r/U", std::nullopt);
         ASSERT_TRUE(walk("/r/U"));
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    EXPECT_EQ(figures(scan_->tree.load()), want);
  }
}

// Where listings report link counts, no measurement has files of unknown
// link count: what one reports of them, over however many inode ranges, is
// ignored; its figures stay as measured and nothing is recorded of them.
TEST_F(ScanTest, AGraftIgnoresFilesOfUnknownLinkCountWhereListingsReportLinkCounts) {
  platform_->add_file("/r/U/own", 20, 13);
  platform_->deny("/r/U");
  ASSERT_TRUE(walk());
  std::optional<fs::AdminTree> u(std::in_place);
  u->name = "U";
  u->inode = child(scan_->tree.load(), "U")->inode;
  u->self_size = 20;
  u->file_count = 1;
  for (std::uint64_t k = 0; k < 10'000; ++k) u->unreported.push_back({1, k << 16, 20});
  ASSERT_TRUE(graft_measured(*scan_, "/r/U", u));
  const NodePtr grafted = child(scan_->tree.load(), "U");
  EXPECT_EQ(own_bytes(*grafted), 20u);
  EXPECT_EQ(own_files(*grafted), 1u);
  EXPECT_EQ(scan_->linked_files.size(), 0u);
}

class DescentTest : public ScanTest {
 protected:
  void SetUp() override {
    platform_->add_file("/r/docs/big.iso", 150u << 20);
    platform_->add_file("/r/docs/notes.txt", 40);
    platform_->add_file("/r/docs/sub/x", 2);
    platform_->add_file("/r/music/song", 7);
    platform_->add_folder("/r/locked/inner");
    platform_->deny("/r/locked");
    platform_->add_folder("/r/music/closed");
    platform_->deny("/r/music/closed");
    ASSERT_TRUE(walk());
  }
};

TEST_F(DescentTest, LookupFindsNodesWithTotals) {
  struct Case {
    std::string_view path;
    std::optional<std::uint64_t> total;
    bool is_file;
  };
  const Case cases[] = {
      {"/r", (150u << 20) + 49, false},
      {"/r/", (150u << 20) + 49, false},
      {"//r", (150u << 20) + 49, false},
      {"/r/docs", (150u << 20) + 42, false},
      {"/r/docs/big.iso", 150u << 20, true},
      {"/r/docs/sub/", 2, false},
      {"/r/docs/notes.txt", std::nullopt, false},  // folded files are not nodes
      {"/r/Docs", std::nullopt, false},            // components compare exactly
      {"/other", std::nullopt, false},
      {"/r/docs/big.iso/more", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto facts = lookup_node(scan_->tree, c.path);
    ASSERT_EQ(facts.has_value(), c.total.has_value());
    if (!facts) continue;
    EXPECT_EQ(facts->total_size, *c.total);
    EXPECT_EQ(facts->is_file, c.is_file);
    EXPECT_EQ(is_file_at(scan_->tree, c.path), c.is_file);
  }
  auto iso = lookup_node(scan_->tree, "/r/docs/big.iso");
  ASSERT_TRUE(iso);
  EXPECT_EQ(iso->inode, platform_->path_facts("/r/docs/big.iso")->file_index);
  EXPECT_EQ(is_file_at(scan_->tree, "/r/nothing"), std::nullopt);
}

TEST_F(DescentTest, RemoveChildPublishesACopyWithoutIt) {
  NodePtr docs_before = child(scan_->tree.load(), "docs");
  NodePtr sub = child(docs_before, "sub");
  const auto removed = [&](std::string_view parent, std::string_view name) {
    return remove_child(*scan_, parent, name);
  };
  ASSERT_TRUE(removed("/r/docs", "big.iso"));
  NodePtr docs = child(scan_->tree.load(), "docs");
  ASSERT_NE(docs, docs_before);
  ASSERT_EQ(docs->children.size(), 1u);
  EXPECT_EQ(docs->children[0].load(), sub);
  EXPECT_EQ(docs->files_size, docs_before->files_size);
  EXPECT_EQ(docs->file_count, docs_before->file_count);
  EXPECT_EQ(docs->inode, docs_before->inode);
  EXPECT_EQ(docs_before->children.size(), 2u) << "a reader's old node is untouched";

  EXPECT_FALSE(removed("/r/docs", "big.iso")->found);
  EXPECT_FALSE(removed("/r/docs", "Sub")->found);
  EXPECT_EQ(removed("/r/none", "sub"), std::nullopt);
  const std::optional<Removed> music = removed("/r", "music");
  ASSERT_TRUE(music);
  EXPECT_TRUE(music->found);
  EXPECT_EQ(music->freed_bytes, 7u);
  EXPECT_EQ(scan_->tree.load()->children.size(), 2u);
}

TEST_F(DescentTest, CollectUnreadableListsInPreOrderUpToTheLimit) {
  using V = std::vector<UnreadableFolder>;
  EXPECT_EQ(collect_unreadable(scan_->tree, "/r", 500),
            (V{{"/r/music/closed", false}, {"/r/locked", false}}));
  EXPECT_EQ(collect_unreadable(scan_->tree, "/r/", 1), (V{{"/r/music/closed", false}}));
  EXPECT_EQ(collect_unreadable(scan_->tree, "/r/locked", 500), (V{{"/r/locked", false}}));
  EXPECT_EQ(collect_unreadable(scan_->tree, "/r/docs", 500), V{});
  EXPECT_EQ(collect_unreadable(scan_->tree, "/r/missing", 500), V{});
}

TEST_F(ScanTest, CollectUnreadableStopsAtTheFirst500InPreOrder) {
  for (int i = 0; i < 300; ++i) {
    const std::string dir = "/r/d" + std::to_string(i);
    platform_->add_folder(dir + "/x");
    platform_->deny(dir + "/x");
    platform_->add_folder(dir + "/y");
    platform_->deny(dir + "/y");
  }
  ASSERT_TRUE(walk());
  auto found = collect_unreadable(scan_->tree, "/r", 500);
  ASSERT_EQ(found.size(), 500u);
  EXPECT_EQ(found[0].path, "/r/d0/x");
  EXPECT_EQ(found[1].path, "/r/d0/y");
  EXPECT_EQ(found[498].path, "/r/d249/x");
  EXPECT_EQ(found[499].path, "/r/d249/y");
}

// Readers load the tree over and over while a walk fills it. Every folder of
// the fake tree has the same contents, so any node a reader sees is either an
// untouched placeholder or a completely listed folder; anything else would be
// a torn or half-built node.
TEST_F(ScanTest, ReadersDuringAWalkNeverSeeAHalfBuiltNode) {
  constexpr int kFan = 4;
  constexpr int kDepth = 5;  // 1 + 4 + ... + 4^5 = 1365 folders
  constexpr std::uint64_t kFiles = 3;
  constexpr std::uint64_t kFileSize = 11;
  std::vector<std::string> level{"/r"};
  for (int d = 0; d <= kDepth; ++d) {
    std::vector<std::string> next;
    for (const std::string& dir : level) {
      for (std::uint64_t f = 0; f < kFiles; ++f)
        platform_->add_file(dir + "/f" + std::to_string(f), kFileSize);
      if (d == kDepth) continue;
      for (int c = 0; c < kFan; ++c) {
        next.push_back(dir + "/d" + std::to_string(c));
        platform_->add_folder(next.back());
      }
    }
    level = std::move(next);
  }

  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> bad{0};
  std::atomic<std::uint64_t> listed_seen{0};
  auto check = [&](const NodePtr& node, int depth, auto&& self) -> void {
    const bool placeholder =
        node->children.empty() && node->file_count == 0 && node->files_size == 0;
    const std::size_t fan = depth == kDepth ? 0 : kFan;
    const bool listed = node->children.size() == fan && node->file_count == kFiles &&
                        node->files_size == kFiles * kFileSize;
    if (!placeholder && !listed) bad.fetch_add(1);
    if (listed) listed_seen.fetch_add(1);
    for (const NodeSlot& slot : node->children) {
      NodePtr c = slot.load();
      if (!c) {
        bad.fetch_add(1);
        continue;
      }
      self(c, depth + 1, self);
    }
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        check(scan_->tree.load(), 0, check);
        (void)lookup_node(scan_->tree, "/r/d1/d2/d3");
        (void)collect_unreadable(scan_->tree, "/r", 10);
        (void)scan_->state.load();
        (void)scan_->scanned_bytes.load(std::memory_order_relaxed);
      }
    });
  }
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(walk(round == 1 ? std::optional<std::string>("/r/d2") : std::nullopt));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_GT(listed_seen.load(), 0u);
  EXPECT_EQ(scan_->counters.folder_count.load(), 1365u);
}

// A listing's folders are looked up again where two share an inode, told by
// a table that each thread keeps for the next listing: what an earlier
// listing left in it never counts, whatever the sizes of the listings, and
// listings too large for it make their own.
TEST(LookUpNamesakes, EachListingIsToldAloneWhateverListingsCameBeforeOnItsThread) {
  tessarine::testing::FakePlatform platform;
  platform.add_folder("/top/a");
  platform.add_folder("/top/b");
  Result<std::shared_ptr<fs::OpenFolder>> top = platform.open_folder(nullptr, "/top", nullptr);
  ASSERT_TRUE(top.has_value());
  const auto listing = [](std::size_t count, std::uint64_t first,
                          std::optional<std::uint64_t> twice = std::nullopt) {
    std::vector<fs::FolderEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
      fs::FolderEntry e;
      e.is_dir = true;
      e.has_identity = true;
      e.volume_serial = 7;
      e.file_index = first + i;
      e.name = i == 0 ? "a" : i == 1 ? "b" : "f" + std::to_string(i);
      entries.push_back(std::move(e));
    }
    if (twice) entries[1].file_index = *twice;
    return entries;
  };
  struct Case {
    std::string_view name;
    std::vector<fs::FolderEntry> entries;
    bool distinct;
  };
  std::vector<Case> cases;
  cases.push_back({"distinct", listing(1000, 1), true});
  cases.push_back({"the same inodes again", listing(1000, 1), true});
  cases.push_back({"one inode twice among a few", listing(3, 5, 5), false});
  cases.push_back({"a few after them", listing(3, 5), true});
  cases.push_back({"one inode twice among many", listing(1000, 1, 1), false});
  cases.push_back({"too many for the kept table", listing(5000, 1), true});
  cases.push_back({"one inode twice among too many", listing(5000, 1, 1), false});
  cases.push_back({"distinct after them", listing(1000, 1), true});
  {
    std::vector<fs::FolderEntry> files = listing(3, 5, 5);
    for (fs::FolderEntry& e : files) e.is_dir = false;
    cases.push_back({"files of one inode", std::move(files), true});
  }
  std::thread([&] {
    for (Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(look_up_namesakes(platform, **top, c.entries), c.distinct);
    }
  }).join();
}

// A listing's placeholders share blocks of memory: each must stay whole
// while any node of its block lives, wherever the slab and the other nodes
// went, and go with the last of them on whichever thread lets go of it.
TEST(PlaceholderSlab, PlaceholdersOutliveTheirSlabAndGoWithTheLastOnAnyThread) {
  constexpr std::size_t kExpected = 600;  // more than one block
  const auto entry = [](std::size_t i) {
    fs::FolderEntry e;
    e.is_dir = true;
    e.has_identity = true;
    e.volume_serial = 7;
    e.file_index = 100 + i;
    e.size = 4096 + i;
    e.change_stamp = 9 + i;
    e.skip = i % 7 == 0;
    return e;
  };
  std::vector<NodePtr> nodes;
  {
    PlaceholderSlab slab(kExpected);
    // One more than it expected: made on its own.
    for (std::size_t i = 0; i <= kExpected; ++i) {
      nodes.push_back(slab.make("folder " + std::to_string(i) + std::string(20, 'x'), entry(i)));
    }
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const SizeNode& n = *nodes[i];
    const fs::FolderEntry e = entry(i);
    EXPECT_EQ(n.name, "folder " + std::to_string(i) + std::string(20, 'x'));
    EXPECT_EQ(n.inode, e.file_index);
    EXPECT_EQ(n.device, 7u);
    EXPECT_EQ(n.entry_bytes, e.size);
    EXPECT_EQ(n.change_stamp, e.change_stamp);
    EXPECT_EQ(n.unreadable, e.skip);
    EXPECT_TRUE(n.children.empty());
  }
  // The first and the last of each block kept here, the rest let go of by
  // four threads at once; then the kept ones, still whole, by two more.
  std::vector<NodePtr> kept;
  std::vector<std::vector<NodePtr>> parts(4);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i % 256 == 0 || i % 256 == 255) {
      kept.push_back(std::move(nodes[i]));
    } else {
      parts[i % parts.size()].push_back(std::move(nodes[i]));
    }
  }
  std::vector<std::thread> threads;
  for (std::vector<NodePtr>& part : parts) {
    threads.emplace_back([part = std::move(part)]() mutable { part.clear(); });
  }
  for (std::thread& t : threads) t.join();
  threads.clear();
  for (const NodePtr& n : kept) EXPECT_EQ(n->name.substr(0, 7), "folder ");
  std::vector<NodePtr> half(std::make_move_iterator(kept.begin() + kept.size() / 2),
                            std::make_move_iterator(kept.end()));
  kept.resize(kept.size() / 2);
  threads.emplace_back([part = std::move(kept)]() mutable { part.clear(); });
  threads.emplace_back([part = std::move(half)]() mutable { part.clear(); });
  for (std::thread& t : threads) t.join();
}

TEST(TreeStateText, DebugTexts) {
  EXPECT_EQ(debug_text(*make_state(TreeState::Kind::Uninit)), "Uninit");
  EXPECT_EQ(debug_text(*make_state(TreeState::Kind::Building)), "Building");
  EXPECT_EQ(debug_text(*make_state(TreeState::Kind::Complete)), "Complete");
  EXPECT_EQ(debug_text(*error_state(scan_panicked())), "Error(ScanPanicked)");
  EXPECT_EQ(debug_text(*error_state(Error("outer").context("more"))), "Error(more: outer)");
  EXPECT_FALSE(is_scan_panicked(Error("the scan thread panicked").context("x")));
}

}  // namespace
}  // namespace tessarine::disk
