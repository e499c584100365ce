/*
 * Runs folder scans over a fake platform and checks the tree, the counters and the final state
 * they leave in the scan object. The plain tests lay out files under /r, let walk() run to its end
 * and then read the results. Tests of time limits, cancelling and busy listings start the scan
 * thread themselves: they put a hold on one folder, spawn the thread, wait until that listing has
 * been entered, and only then move the clock, cancel or release. That order matters, since a hold
 * placed after the spawn could miss the listing. A few tests check path building, the pool size
 * and the parsing of device names without any scan.
 */
#include "disk/walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"
#include "support/manual_read_clock.h"
#include "disk/folder_paths.h"
#include "disk/scan_support.h"
#include "support/fake_platform.h"
#include "support/panic_recorder.h"
#include "timed_read/folder_reader.h"

namespace tessarine::disk {
namespace {

using testing::child;

// Typed as 64 bits so that sizes built from it, such as 200 * kMiB, are multiplied in 64 bits
// rather than in int.
constexpr std::uint64_t kMiB = 1 << 20;

// Adds nothing to its base; it gives these tests their group name. The platform, scan, clock,
// reader registry and finish signal used below come from the base.
class WalkTest : public testing::FakeScanTest {};

TEST_F(WalkTest, FoldsSmallFilesAndKeepsLargeOnesAsNodes) {
  platform_->add_file("/r/a", 10);
  platform_->add_file("/r/big", 200 * kMiB);
  platform_->add_file("/r/b", 10);
  platform_->add_file("/r/c", 10);
  auto state = walk();
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");

  NodePtr root = scan_->tree.load();
  EXPECT_EQ(root->name, "/r");
  // The three 10-byte files have no nodes of their own: they live on only as a sum and a count in
  // their folder. The large file is left out of both, or total_size would count it twice.
  EXPECT_EQ(root->files_size, 30u);
  EXPECT_EQ(root->file_count, 3u);
  ASSERT_EQ(root->children.size(), 1u);
  NodePtr big = root->children[0].load();
  EXPECT_EQ(big->name, "big");
  EXPECT_TRUE(big->is_file);
  EXPECT_EQ(big->files_size, 209'715'200u);
  // A file's node does not count itself here; being a file is told by is_file alone.
  EXPECT_EQ(big->file_count, 0u);
  EXPECT_NE(big->inode, 0u);
  // 200 MiB is 209,715,200 bytes, and the three folded files add 30. The scan's counters take in
  // folded files and nodes alike, so four files are counted although the tree has one file node.
  EXPECT_EQ(scan_->scanned_bytes.load(), 209'715'230u);
  EXPECT_EQ(scan_->counters.file_count.load(), 4u);
  EXPECT_EQ(scan_->counters.folder_count.load(), 1u);
  EXPECT_EQ(scan_->counters.largest_folder_entries.load(), 4u);
  EXPECT_EQ(total_size(*root), 209'715'230u);
}

// Pins the boundary from both sides: a size equal to kLargeFileBytes gets a node, one byte less is
// added to the folder's sums.
TEST_F(WalkTest, ExactlyOneHundredMebibytesIsANodeAndOneByteLessIsFolded) {
  platform_->add_file("/r/at", kLargeFileBytes);
  platform_->add_file("/r/below", kLargeFileBytes - 1);
  ASSERT_TRUE(walk());
  NodePtr root = scan_->tree.load();
  ASSERT_EQ(root->children.size(), 1u);
  EXPECT_EQ(root->children[0].load()->name, "at");
  EXPECT_EQ(root->file_count, 1u);
  EXPECT_EQ(root->files_size, kLargeFileBytes - 1);
}

TEST_F(WalkTest, ChildrenKeepListingOrderAndFoldersAreWalked) {
  platform_->add_folder("/r/z");
  platform_->add_file("/r/huge", 300 * kMiB);
  // Also creates the folder "deep" on the way, which is why the folder count below is four: /r, z,
  // deep and a.
  platform_->add_file("/r/z/deep/f", 7);
  platform_->add_folder("/r/a");
  ASSERT_TRUE(walk());
  NodePtr root = scan_->tree.load();
  ASSERT_EQ(root->children.size(), 3u);
  // The expected order z, huge, a is neither alphabetical nor by size, so a walk that sorted
  // children, or put folders before files, would fail here.
  EXPECT_EQ(root->children[0].load()->name, "z");
  EXPECT_EQ(root->children[1].load()->name, "huge");
  EXPECT_EQ(root->children[2].load()->name, "a");
  NodePtr deep = child(child(root, "z"), "deep");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->file_count, 1u);
  EXPECT_EQ(deep->files_size, 7u);
  EXPECT_FALSE(deep->was_unreadable);
  EXPECT_EQ(scan_->counters.folder_count.load(), 4u);
}

// Three names share one 5000-byte file, so one name is counted as a file and the other two as hard
// links. With the plain byte that makes 2 files and 5001 bytes. Which of the names gets the size
// is left open: only totals are checked.
TEST_F(WalkTest, HardLinksAreCountedOnce) {
  platform_->add_file("/r/one/file", 5000);
  platform_->add_hard_link("/r/one/file", "/r/two/link");
  platform_->add_hard_link("/r/one/file", "/r/two/again");
  platform_->add_file("/r/two/plain", 1);
  ASSERT_TRUE(walk());
  EXPECT_EQ(scan_->counters.file_count.load(), 2u);
  EXPECT_EQ(scan_->counters.hard_link_count.load(), 2u);
  EXPECT_EQ(scan_->scanned_bytes.load(), 5001u);
  EXPECT_EQ(total_size(*scan_->tree.load()), 5001u);
}

TEST_F(WalkTest, UnreportedLinkCountsAreDeduplicatedPerDevice) {
  platform_->set_unreported_link_counts(true);
  platform_->add_file("/r/a/x", 100, 7);
  platform_->add_file("/r/b/x", 100, 7);                 // same device and index: once
  // The index is 7 + 5 * 65536 = 327687. Its low 16 bits are again 7, so a lookup that dropped the
  // higher bits would take this file for a link to x.
  platform_->add_file("/r/a/far", 100, 7 + (5u << 16));  // another bitmap chunk
  platform_->mount("/r/other", 2);
  platform_->add_file("/r/other/x", 100, 7);  // same index, other device: counted
  ASSERT_TRUE(walk());
  // Counted are one of the two x files on the first device, "far", and x on device 2, at 100 bytes
  // each. This mount is entered, unlike the one on device 9 in OtherDevicesAreNotEntered.
  EXPECT_EQ(scan_->counters.file_count.load(), 3u);
  EXPECT_EQ(scan_->counters.hard_link_count.load(), 1u);
  EXPECT_EQ(scan_->scanned_bytes.load(), 300u);
}

TEST_F(WalkTest, SymlinksAreFilesOfTheirOwnSize) {
  platform_->add_file("/r/target/big", 10);
  platform_->add_symlink("/r/link", 13);
  ASSERT_TRUE(walk());
  NodePtr root = scan_->tree.load();
  EXPECT_EQ(root->file_count, 1u);
  // The link's own 13 bytes, not the 10 of the file under /r/target. The total of two files below
  // is the link and that file.
  EXPECT_EQ(root->files_size, 13u);
  EXPECT_EQ(platform_->listings("/r/link"), 0u);
  EXPECT_EQ(scan_->counters.file_count.load(), 2u);
}

TEST_F(WalkTest, OtherDevicesAreNotEntered) {
  platform_->add_file("/r/here", 10);
  platform_->mount("/r/mnt", 9);
  platform_->add_file("/r/mnt/there", 1000);
  ASSERT_TRUE(walk());
  NodePtr root = scan_->tree.load();
  // A folder on a device that is not entered gets no node at all, whereas a cloud placeholder or a
  // denied folder keeps one marked unreadable.
  EXPECT_EQ(child(root, "mnt"), nullptr);
  EXPECT_EQ(platform_->listings("/r/mnt"), 0u);
  EXPECT_EQ(scan_->scanned_bytes.load(), 10u);
}

TEST_F(WalkTest, CloudPlaceholdersAreUnreadableAndNotListed) {
  platform_->add_cloud_placeholder("/r/cloud");
  ASSERT_TRUE(walk());
  NodePtr cloud = child(scan_->tree.load(), "cloud");
  ASSERT_TRUE(cloud);
  EXPECT_TRUE(cloud->unreadable);
  EXPECT_EQ(platform_->listings("/r/cloud"), 0u);
  EXPECT_EQ(scan_->counters.cloud_skipped_folders.load(), 1u);
}

// A failed listing is fatal only at the top, where nothing else can be shown. The same refusal one
// level down leaves the scan Complete, as UnreadableSubfolderBecomesANodeAndTheWalkGoesOn shows.
TEST_F(WalkTest, UnreadableRootEndsInErrorWithTheListingsError) {
  platform_->add_folder("/r");
  platform_->deny("/r");
  auto state = walk();
  ASSERT_TRUE(state);
  ASSERT_EQ(state->kind, TreeState::Kind::Error);
  EXPECT_EQ(state->error.code(), Errc::AccessDenied);
  ASSERT_NE(state->error.os_error(), nullptr);
  EXPECT_EQ(state->error.os_error()->code, EACCES);
  // The tree is still published on this error, so a reader of it finds a root node marked
  // unreadable rather than a null pointer.
  EXPECT_TRUE(scan_->tree.load()->unreadable);
}

// A process that has the limit's descriptors open but for the rest of the
// program's reserve (the web view's) opens nothing for a walk: the scan
// ends at once, its top told as short of descriptors.
TEST(WalkNearTheLimit, TakesNothingFromTheReserveAndTellsTheTopShort) {
  // Leaves 40 - 36 = 4 descriptors, which the walk must treat as belonging to the rest of the
  // program.
  struct NearTheLimit final : tessarine::testing::FakePlatform {
    std::uint64_t open_file_limit() override { return 40; }
    std::uint64_t open_descriptors() override { return 36; }
  };
  auto platform = std::make_shared<NearTheLimit>();
  platform->add_file("/r/a/f", 5);
  testing::Finished finished;
  auto scan = testing::make_scan("/r", finished, platform);
  auto state = testing::walk_to_end(scan, finished);
  ASSERT_TRUE(state);
  // Running short is no error of the scan: the state is Complete and the shortage shows only in
  // the top node's two flags. Compare the denied root, which ends in Error.
  EXPECT_EQ(debug_text(*state), "Complete");
  const NodePtr top = scan->tree.load();
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->unreadable);
  EXPECT_TRUE(top->out_of_descriptors);
  EXPECT_EQ(platform->listings("/r"), 0u);
  EXPECT_EQ(platform->listings("/r/a"), 0u);
}

TEST_F(WalkTest, UnreadableSubfolderBecomesANodeAndTheWalkGoesOn) {
  // Has to exist before the walk starts, so that the warning logged during it is captured.
  log::CaptureSink log;
  platform_->add_file("/r/locked/inner", 5);
  platform_->add_file("/r/open/f", 3);
  platform_->deny("/r/locked");
  auto state = walk();
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  NodePtr locked = child(scan_->tree.load(), "locked");
  ASSERT_TRUE(locked);
  EXPECT_TRUE(locked->unreadable);
  EXPECT_TRUE(locked->children.empty());
  EXPECT_EQ(child(scan_->tree.load(), "open")->files_size, 3u);
  auto warnings = log.matching("error calling read_dir: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].target, "tessarine_lib::disk");
  ASSERT_EQ(warnings[0].fields.size(), 1u);
  // The path travels as a field of the log record, apart from the message text.
  EXPECT_EQ(warnings[0].fields[0], (std::pair<std::string, std::string>{"dir", "/r/locked"}));
}

TEST_F(WalkTest, ListingPastTheLimitTimesOutAndTheWalkGoesOn) {
  // Measured on the injected clock. The poll interval set next is kept short so that the waiting
  // thread soon notices when the test moves that clock.
  scan_->listing_time_limit_ms = 30;
  scan_->cancel_poll_ms = 5;
  platform_->add_file("/r/slow/f", 1);
  platform_->add_file("/r/fast/f", 2);
  auto gate = platform_->hold("/r/slow");
  ASSERT_TRUE(spawn_scan_thread(threads_, scan_));
  // The listing must be under way before the clock moves; time advanced earlier would not count
  // against its limit.
  ASSERT_TRUE(gate->wait_entered());
  // "fast" may be listed by another walking thread: only once its listing has
  // been answered can the deadline pass without catching it too.
  ASSERT_TRUE(testing::eventually([this] {
    const NodePtr fast = child(scan_->tree.load(), "fast");
    return fast && fast->files_size == 2;
  }));
  // The deadline passes on the scan's clock, whatever the real time.
  clock_->advance(std::chrono::milliseconds(30));
  ASSERT_TRUE(finished_.wait());
  EXPECT_EQ(debug_text(*scan_->state.load()), "Complete");
  EXPECT_TRUE(child(scan_->tree.load(), "slow")->unreadable);
  EXPECT_EQ(child(scan_->tree.load(), "fast")->files_size, 2u);
  EXPECT_EQ(scan_->counters.timed_out_folders.load(), 1u);
  // The reader held on /r/slow is given up, not stopped: it stays counted as abandoned in this
  // test's own registry until its listing returns.
  EXPECT_EQ(readers_->abandoned().load(), 1u);
  EXPECT_EQ(timed_read::abandoned_readers().load(), 0u) << "the process's readers are not involved";
  gate->release();
}

// The other side of the limit: at 29 of 30 ms the listing is still waited for, while the test
// above advances by exactly 30 and gets a timeout.
TEST_F(WalkTest, SlowListingsBeforeTheDeadlineAreWaitedFor) {
  scan_->listing_time_limit_ms = 30;
  scan_->cancel_poll_ms = 1;
  platform_->add_file("/r/slow/f", 1);
  auto gate = platform_->hold("/r/slow");
  ASSERT_TRUE(spawn_scan_thread(threads_, scan_));
  ASSERT_TRUE(gate->wait_entered());
  // Real time passes (many polls), the scan's clock does not.
  clock_->advance(std::chrono::milliseconds(29));
  // Expected to run out. The 50 ms are real time, enough for many 1 ms polls, each of which must
  // find the deadline not yet reached.
  EXPECT_FALSE(finished_.wait_for(std::chrono::milliseconds(50)));
  gate->release();
  ASSERT_TRUE(finished_.wait());
  EXPECT_FALSE(child(scan_->tree.load(), "slow")->unreadable);
  EXPECT_EQ(scan_->counters.timed_out_folders.load(), 0u);
}

TEST_F(WalkTest, CancelDuringAHeldListingEndsTheWalkWithScanCancelled) {
  platform_->add_file("/r/f", 1);
  auto gate = platform_->hold("/r");
  ASSERT_TRUE(spawn_scan_thread(threads_, scan_));
  ASSERT_TRUE(gate->wait_entered());
  const auto cancelled_at = std::chrono::steady_clock::now();
  // Set while the top folder's listing is held, so the walk has nothing to show yet and ends in an
  // error. The test below cancels one level further down and gets Complete.
  scan_->cancelled = true;
  ASSERT_TRUE(finished_.wait());
  // Answered at the next 100 ms poll, not at the 20 s limit (the bound is
  // generous for loaded machines).
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(5));
  StatePtr state = scan_->state.load();
  ASSERT_EQ(state->kind, TreeState::Kind::Error);
  EXPECT_EQ(state->error.message(), "scan cancelled");
  EXPECT_FALSE(scan_->tree.load()->unreadable) << "the node is left as it was";
  gate->release();
}

TEST_F(WalkTest, CancelBelowTheTopLeavesFoldersNotStartedAsPlaceholders) {
  platform_->add_file("/r/held/f", 1);
  platform_->add_file("/r/held/later/f", 1);
  auto gate = platform_->hold("/r/held");
  ASSERT_TRUE(spawn_scan_thread(threads_, scan_));
  ASSERT_TRUE(gate->wait_entered());
  scan_->cancelled = true;
  ASSERT_TRUE(finished_.wait());
  // Cancelled below the top folder: the walk ends with what it reached.
  EXPECT_EQ(debug_text(*scan_->state.load()), "Complete");
  NodePtr held = child(scan_->tree.load(), "held");
  ASSERT_TRUE(held);
  // The cancelled folder keeps the node its parent made for it, with no children and no files. It
  // is not marked unreadable, so it cannot be told from an empty folder by these fields.
  EXPECT_TRUE(held->children.empty());
  EXPECT_FALSE(held->unreadable);
  EXPECT_EQ(held->file_count, 0u);
  EXPECT_EQ(platform_->listings("/r/held/later"), 0u);
  gate->release();
}

TEST_F(WalkTest, AFaultInTheWalkEndsInScanPanickedAndIsReported) {
  log::CaptureSink log;
  tessarine::testing::PanicRecorder panics;
  platform_->add_file("/r/ok/f", 1);
  platform_->add_folder("/r/bad");
  // Makes the fake throw from inside the listing, unlike deny(), which yields an ordinary error
  // that the walk handles folder by folder.
  platform_->throw_on_listing("/r/bad");
  auto state = walk();
  ASSERT_TRUE(state);
  ASSERT_EQ(state->kind, TreeState::Kind::Error);
  EXPECT_TRUE(is_scan_panicked(state->error));
  EXPECT_EQ(state->error.message(), "the scan thread panicked");
  EXPECT_EQ(debug_text(*state), "Error(ScanPanicked)");
  auto errors = log.matching("error rebuilding: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "error rebuilding: the scan thread panicked");
  EXPECT_EQ(errors[0].level, log::Level::Error);
  // The fault goes to the exception reports once, from the scan thread's catch.
  const auto infos = panics.infos();
  // Exactly one report: a fault caught and reported on a walking thread and again on the scan
  // thread would give two.
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].message, "listing /r/bad faulted");
  ASSERT_TRUE(infos[0].location);
  EXPECT_TRUE(infos[0].location->file.ends_with("src/disk/scan.cpp"));
}

TEST_F(WalkTest, AThousandFoldersDeepWalkWithoutOverflow) {
  std::string path = "/r";
  // Each level adds one folder and one 1-byte file, so 1000 levels give 1000 bytes and, with /r
  // itself, 1001 folders.
  for (int i = 0; i < 1000; ++i) {
    path += "/d";
    platform_->add_file(path + "/f", 1);
  }
  auto state = walk();
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  EXPECT_EQ(scan_->counters.folder_count.load(), 1001u);
  EXPECT_EQ(total_size(*scan_->tree.load()), 1000u);
}

// Once kMaxAbandonedReaders readers are stuck, the walk stops handing listings to readers and
// calls the platform on its own thread, where no time limit applies.
TEST_F(WalkTest, WithTooManyAbandonedReadersFoldersAreListedDirectly) {
  // Abandon 64 of this test's readers on a folder that never answers.
  platform_->add_folder("/stuck");
  auto stuck = platform_->hold("/stuck");
  std::atomic<bool> never{false};
  timed_read::TimedListing how;
  how.time_limit = std::chrono::milliseconds(1);
  how.cancelled = &never;
  how.poll = std::chrono::milliseconds(1);
  // The same registry that the scan uses, so readers abandoned here count against the walk started
  // below.
  how.registry = readers_;
  for (std::uint64_t i = 0; i < timed_read::kMaxAbandonedReaders; ++i) {
    // The listing outlives this call, because the reader stays stuck in it after the timeout. It
    // therefore captures its own copy of platform_ rather than this.
    auto r = timed_read::run_listing_timed(
        "/stuck",
        [p = platform_]() -> Result<timed_read::ListedFolder> {
          (void)p->list_folder("/stuck");
          return timed_read::ListedFolder{};
        },
        how);
    ASSERT_FALSE(r.has_value());
  }
  ASSERT_EQ(readers_->abandoned().load(), timed_read::kMaxAbandonedReaders);

  std::mutex mutex;
  std::vector<std::string> threads;
  platform_->on_listing([&](const std::string& path) {
    // Abandoned readers may only now be starting their listing of /stuck.
    if (!path.starts_with("/r")) return;
    // Listings may run on several walking threads at once, so the shared vector needs the lock.
    std::lock_guard lock(mutex);
    threads.push_back(current_thread_name());
  });
  scan_->listing_time_limit_ms = 1;  // would time out through a reader
  platform_->add_file("/r/slow/f", 4);
  auto slow = platform_->hold("/r/slow");
  ASSERT_TRUE(spawn_scan_thread(threads_, scan_));
  ASSERT_TRUE(slow->wait_entered());
  slow->release();
  ASSERT_TRUE(finished_.wait());
  EXPECT_EQ(scan_->counters.timed_out_folders.load(), 0u);
  EXPECT_EQ(child(scan_->tree.load(), "slow")->files_size, 4u);
  // Two listings under /r were made, of /r and of /r/slow, and the thread names show that neither
  // ran on a reader.
  EXPECT_EQ(threads.size(), 2u);
  for (const std::string& name : threads) EXPECT_NE(name, "folder-reader");

  // Lets the readers abandoned at the start return from their listing instead of staying blocked.
  stuck->release();
}

// Through a reader, the listing shows as busy under its whole path, written
// out from the shared paths of the folders above it.
TEST_F(WalkTest, AFolderListedThroughAReaderShowsAsBusyUnderItsPath) {
  platform_->add_file("/r/a/b/slow/f", 4);
  auto slow = platform_->hold("/r/a/b/slow");
  ASSERT_TRUE(spawn_scan_thread(threads_, scan_));
  ASSERT_TRUE(slow->wait_entered());
  ASSERT_TRUE(testing::eventually([this] {
    const std::optional<timed_read::BusyListing> busy = readers_->earliest_busy();
    return busy && busy->path == "/r/a/b/slow";
  }));
  slow->release();
  ASSERT_TRUE(finished_.wait());
  EXPECT_EQ(child(child(child(scan_->tree.load(), "a"), "b"), "slow")->files_size, 4u);
}

// A path made at every level of a chain deeper than the stack could unwind
// one frame a level: written out whole, and freed without recursion.
TEST(SharedPath, AChainOfAMillionFoldersIsWrittenOutAndFreedWithoutRecursion) {
  auto path = std::make_shared<const SharedPath>(nullptr, "/top");
  // Shares the top with the long chain built below, to show that freeing one branch leaves the
  // part still used by another.
  const auto second = std::make_shared<const SharedPath>(path, "a");
  EXPECT_EQ(std::make_shared<const SharedPath>(second, "b")->text(), "/top/a/b");
  for (int level = 0; level < 1'000'000; ++level) {
    // Moving the old path in makes the new link its parent's sole owner from the second round on,
    // so dropping the last link sets off the freeing of the whole chain.
    path = std::make_shared<const SharedPath>(std::move(path), "d");
  }
  // Four characters for "/top" and two for each "/d", 2,000,004 in all.
  EXPECT_EQ(path->text().size(), std::size_t{4 + 2 * 1'000'000});
  path.reset();
  // The top must have survived the reset, since this path still owns a reference to it.
  EXPECT_EQ(second->text(), "/top/a");
}

TEST_F(WalkTest, OnAVolumeThatListsPromptlyFoldersAreListedOnTheWalkingThreadAndShowAsBusy) {
  platform_->set_lists_promptly(true);
  // Set although it must have no effect here: the clock later moves 31 ms, past this limit, and
  // the held listing still has to be waited for.
  scan_->listing_time_limit_ms = 30;
  std::mutex mutex;
  std::vector<std::string> threads;
  platform_->on_listing([&](const std::string&) {
    std::lock_guard lock(mutex);
    threads.push_back(current_thread_name());
  });
  platform_->add_file("/r/slow/f", 4);
  platform_->add_file("/r/fast/f", 2);
  auto slow = platform_->hold("/r/slow");
  ASSERT_TRUE(spawn_scan_thread(threads_, scan_));
  ASSERT_TRUE(slow->wait_entered());
  // The progress watcher still sees where the walk is. Another walking thread
  // may be listing /r/fast at this moment, since the same (injected) instant.
  ASSERT_TRUE(testing::eventually([this] {
    const std::optional<timed_read::BusyListing> busy = readers_->earliest_busy();
    return busy && busy->path == "/r/slow";
  }));
  // No deadline: a local disk's listing is waited for.
  clock_->advance(std::chrono::milliseconds(31));
  // With /r/fast listed, the hold on /r/slow is what keeps the walk from finishing in the next 20
  // ms.
  ASSERT_TRUE(testing::eventually([this] { return platform_->listings("/r/fast") == 1; }));
  EXPECT_FALSE(finished_.wait_for(std::chrono::milliseconds(20)));
  slow->release();
  ASSERT_TRUE(finished_.wait());
  EXPECT_EQ(debug_text(*scan_->state.load()), "Complete");
  EXPECT_EQ(scan_->counters.timed_out_folders.load(), 0u);
  EXPECT_EQ(child(scan_->tree.load(), "slow")->files_size, 4u);
  EXPECT_EQ(readers_->abandoned().load(), 0u);
  // Listings made directly on a walking thread must be taken off the registry too, or the progress
  // watcher would go on showing a folder that is done.
  EXPECT_FALSE(readers_->earliest_busy());
  std::lock_guard lock(mutex);
  // One listing each for /r, /r/slow and /r/fast.
  EXPECT_EQ(threads.size(), 3u);
  for (const std::string& name : threads) EXPECT_NE(name, "folder-reader");
}

TEST(WalkPool, UsesTheConfiguredThreadCount) { EXPECT_GE(walk_pool_threads(), 1u); }

// The whole string has to match: the prefix, a number, "s" and a second number, with nothing after
// it. A leading plus sign is accepted, a minus is not. Numbers must fit 32 bits, so 4294967295
// parses and 4294967296 gives no value instead of wrapping to 0.
TEST(ParseDiskDevice, AcceptsOnlyDiskAndSliceNumbers) {
  struct Case {
    std::string_view device;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> parsed;
  };
  const Case cases[] = {
      {"/dev/disk3s1", std::pair{3u, 1u}},
      {"/dev/disk0s12", std::pair{0u, 12u}},
      {"/dev/disk+1s+5", std::pair{1u, 5u}},
      {"/dev/disk4294967295s0", std::pair{4294967295u, 0u}},
      {"/dev/disk4294967296s0", std::nullopt},
      {"/dev/disk3", std::nullopt},
      {"/dev/disk3s", std::nullopt},
      {"/dev/disks1", std::nullopt},
      {"/dev/disk-1s1", std::nullopt},
      {"/dev/disk1s1s2", std::nullopt},
      {"/dev/sda1", std::nullopt},
      {"disk1s1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the device string in a failure message, since all cases share one EXPECT_EQ.
    SCOPED_TRACE(c.device);
    EXPECT_EQ(parse_disk_device(c.device), c.parsed);
  }
}

}  // namespace
}  // namespace tessarine::disk
