/*
 * Checks how the Api starts, refuses, replaces and repeats scans, and what its replies say before,
 * during and after them. Tests that need a scan in progress hold one folder's listing at a gate,
 * start the scan, wait until the walk has entered the gate, make their checks, and then release it
 * and wait for the finish count. That count covers the whole test, so each expected number
 * includes the walks that ran earlier in it. Identity of the Scan and StorageJob pointers shows
 * whether a call replaced them or left them alone. The last test swaps the real folders for a fake
 * platform and records which thread makes each call.
 */
#include "api/api.h"

#include <pthread.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "api/api_json.h"
#include "api/tree_reply.h"
#include "api_support.h"
#include "base/error.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "support/fake_platform.h"
#include "support/forwarding_platform.h"
#include "support/temp_tree.h"

namespace tessarine::api {
namespace {

using test::FinishCounter;
using test::ManualClock;

class ApiTest : public test::ScannedFolderTest {
 protected:
  // Folder a holds 1000 + 2000 bytes and folder b 3000, so the root totals 6000; the sums in the
  // tests below build on these. A test can still add files or links before its first scan, as
  // SetUp starts none.
  void SetUp() override {
    tree_.write_file("a/one.bin", 1000);
    tree_.write_file("a/sub/two.bin", 2000);
    tree_.write_file("b/three.bin", 3000);
    ScannedFolderTest::SetUp();
  }

  // The shared pointer keeps a scan alive after the Api has moved on to another, so tests can
  // still read its flags and state.
  std::shared_ptr<disk::Scan> current() { return api_->current_scan.load(); }

  // Starts a rescan and waits for its end.
  void rescan(const std::optional<std::string>& path) {
    // Taken before the start for the same reason as in scan().
    const std::size_t before = finished_.count();
    const Outcome started = rescan_subtree(*api_, path);
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(finished_.wait(before + 1));
  }
};

TEST_F(ApiTest, BeforeAnyScanEverythingAnswersEmpty) {
  EXPECT_FALSE(get_tree(*api_).has_value());
  EXPECT_EQ(tree_reply_json(get_tree(*api_)), "null");
  EXPECT_TRUE(list_unreadable(*api_, std::nullopt).empty());
  EXPECT_TRUE(list_unreadable(*api_, tree_.path()).empty());
  EXPECT_EQ(current(), nullptr);  // the progress poll answers 0
  EXPECT_FALSE(scan_in_progress_info(*api_).has_value());
  EXPECT_FALSE(refresh_storage(*api_));
  EXPECT_EQ(rescan_subtree(*api_, std::nullopt), std::unexpected(std::string(kNothingScanned)));
  // Folder a exists on disk, so the refusal comes from the lack of a scan and not from the path.
  EXPECT_EQ(rescan_subtree(*api_, tree_.path("a")), std::unexpected(std::string(kNothingScanned)));
  EXPECT_EQ(storage_job(), nullptr);
}

TEST_F(ApiTest, PathsThatCannotBeScanned) {
  EXPECT_EQ(initialize_tree(*api_, tree_.path("missing")),
            std::unexpected(std::string("path doesn't exist")));
  EXPECT_EQ(current(), nullptr);

  // A link loop is there but cannot be looked at.
  tree_.make_symlink("loop2", "loop1");
  // Each link points to the other, so looking at either one fails with ELOOP, which is error 40 on
  // Linux.
  tree_.make_symlink("loop1", "loop2");
  const Outcome loop = initialize_tree(*api_, tree_.path("loop1"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error(), "error checking path: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(storage_job(), nullptr);
  // A refused start never reaches the finish callback.
  EXPECT_EQ(finished_.count(), 0u);

  // The text before a NUL byte is a real folder, but the path is not.
  EXPECT_EQ(initialize_tree(*api_, tree_.path() + std::string("\0x", 2)),
            std::unexpected(
                std::string("error checking path: file name contained an unexpected NUL byte")));
  EXPECT_EQ(current(), nullptr);

  // A missing path while a scan runs leaves that scan alone.
  auto gate = platform_->hold_listing(tree_.path("a"));
  ASSERT_TRUE(initialize_tree(*api_, tree_.path()).has_value());
  // From here the walk stands inside the listing of a, so the scan is certain to be running during
  // the checks that follow.
  ASSERT_TRUE(gate->wait_entered());
  const auto running = current();
  const auto job = storage_job();
  // The constant is used here and the written text at the top of the test, which together pin the
  // wording of the message.
  EXPECT_EQ(initialize_tree(*api_, tree_.path("gone")),
            std::unexpected(std::string(kPathDoesntExist)));
  EXPECT_EQ(current(), running);
  EXPECT_EQ(storage_job(), job);
  EXPECT_FALSE(running->cancelled.load());
  gate->release();
  // One finish is enough, since the refused starts above added none.
  ASSERT_TRUE(finished_.wait(1));
}

TEST_F(ApiTest, TheSameRootStartsNothing) {
  scan(tree_.path());
  const auto first = current();
  ASSERT_NE(first, nullptr);
  const auto job = storage_job();

  log::CaptureSink logs;
  // A trailing slash and empty or "." parts do not make a different root; each of the three
  // spellings logs one warning.
  for (const std::string& same : {tree_.path(), tree_.path() + "/", tree_.path() + "//./"}) {
    SCOPED_TRACE(same);
    EXPECT_TRUE(initialize_tree(*api_, same).has_value());
    EXPECT_EQ(current(), first);
  }
  EXPECT_EQ(storage_job(), job);
  const auto warnings = logs.matching("tree already initialized from the same path");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].target, "tessarine_lib::api");
  ASSERT_EQ(warnings[0].fields.size(), 1u);
  EXPECT_EQ(warnings[0].fields[0], (std::pair<std::string, std::string>{"path", tree_.path()}));
  EXPECT_EQ(finished_.count(), 1u);

  // Also while the first scan of that root is still building.
  auto gate = platform_->hold_listing(tree_.path("b"));
  // A rescan puts the same Scan object back to work, which gives a building scan of this root
  // without replacing `first`.
  ASSERT_TRUE(rescan_subtree(*api_, std::nullopt).has_value());
  ASSERT_TRUE(gate->wait_entered());
  EXPECT_TRUE(initialize_tree(*api_, tree_.path()).has_value());
  EXPECT_EQ(current(), first);
  EXPECT_FALSE(first->cancelled.load());
  gate->release();
  // The first scan and the rescan make two; the repeated start in between added nothing.
  ASSERT_TRUE(finished_.wait(2));
}

TEST_F(ApiTest, TheSameRootAfterAFailedScanStartsANewOne) {
  tree_.make_unreadable("a");
  // The helper returns only after the finish callback has run, so this also shows that a failed
  // walk reports its end.
  scan(tree_.path("a"));
  const auto failed = current();
  ASSERT_EQ(failed->state.load()->kind, disk::TreeState::Kind::Error);

  tree_.make_readable("a");
  scan(tree_.path("a"));
  const auto again = current();
  // A failed scan does not count as already initialized: the same path gets a new Scan object,
  // unlike in the test above.
  EXPECT_NE(again, failed);
  EXPECT_EQ(again->state.load()->kind, disk::TreeState::Kind::Complete);
  EXPECT_EQ(disk::lookup_node(again->tree, tree_.path("a"))->total_size, 3000u);
}

TEST_F(ApiTest, ANewRootCancelsTheOldScan) {
  // The old walk is held below a, and nothing holds b, so the new scan can run while the old one
  // is stuck.
  auto gate = platform_->hold_listing(tree_.path("a/sub"));
  ASSERT_TRUE(initialize_tree(*api_, tree_.path("a")).has_value());
  ASSERT_TRUE(gate->wait_entered());
  const auto old_scan = current();

  ASSERT_TRUE(initialize_tree(*api_, tree_.path("b")).has_value());
  const auto new_scan = current();
  EXPECT_NE(new_scan, old_scan);
  EXPECT_EQ(new_scan->root, tree_.path("b"));
  // The flag is already set when the second start returns, while the old walk still waits at its
  // gate.
  EXPECT_TRUE(old_scan->cancelled.load());
  EXPECT_FALSE(new_scan->cancelled.load());

  gate->release();
  // Both walks end and both tell the front end.
  ASSERT_TRUE(finished_.wait(2));
  EXPECT_TRUE(old_scan->state.load()->finished());
  const auto reply = test::reply_json(*api_);
  // The old walk ends as well, but the reply keeps describing the new root with its 3000 bytes.
  EXPECT_EQ(reply["tree"]["name"], tree_.path("b"));
  EXPECT_EQ(reply["tree"]["total_size"], 3000);
}

TEST_F(ApiTest, RescanOfASubfolderUpdatesThatFolder) {
  scan(tree_.path());
  test::join_side_jobs(*api_);
  const auto scan_before = current();
  EXPECT_EQ(test::reply_json(*api_)["tree"]["total_size"], 6000);

  tree_.write_file("a/sub/new.bin", 5000);
  rescan(tree_.path("a/sub"));
  // The storage thread may outlast the walk, so it is joined before the reply's storage part is
  // checked.
  test::join_side_jobs(*api_);
  EXPECT_EQ(current(), scan_before);  // the same scan, walked again in place

  const auto reply = test::reply_json(*api_);
  EXPECT_EQ(reply["completed"], true);
  // The new file adds 5000 to the root's 6000. The rescanned folder alone holds 2000 + 5000 =
  // 7000, which is the figure the measurements give below.
  EXPECT_EQ(reply["tree"]["total_size"], 11000);
  // The measurements describe the rescanned folder; storage the whole root.
  EXPECT_EQ(reply["scan_measurements"]["scanned_bytes"], 7000);
  EXPECT_EQ(reply["scan_measurements"]["target_kind"], "folder");
  ASSERT_TRUE(reply["storage"].is_object());
  EXPECT_EQ(reply["storage"]["scanned_bytes"], 11000);

  // No path: the whole root again.
  tree_.write_file("b/four.bin", 4000);
  rescan(std::nullopt);
  // 11000 from before plus the new 4000.
  EXPECT_EQ(test::reply_json(*api_)["tree"]["total_size"], 15000);
}

TEST_F(ApiTest, RescanRefusals) {
  auto gate = platform_->hold_listing(tree_.path("b"));
  ASSERT_TRUE(initialize_tree(*api_, tree_.path()).has_value());
  ASSERT_TRUE(gate->wait_entered());
  // Folder a is refused although the walk is held in b: a running scan blocks rescans of every
  // part of its tree, not just the part being listed.
  EXPECT_EQ(rescan_subtree(*api_, tree_.path("a")), std::unexpected(std::string(kScanRunning)));
  EXPECT_EQ(rescan_subtree(*api_, std::nullopt), std::unexpected(std::string(kScanRunning)));
  gate->release();
  ASSERT_TRUE(finished_.wait(1));

  const auto job = storage_job();
  const std::string missing = tree_.path("a/no \"such\"");
  EXPECT_EQ(rescan_subtree(*api_, missing),
            std::unexpected("no such path " + tessarine::quoted(missing)));
  // The same refusal with the escaped quotes written out, so the check does not rest on quoted()
  // alone.
  EXPECT_EQ(rescan_subtree(*api_, missing),
            std::unexpected("no such path \"" + tree_.path() + "/a/no \\\"such\\\"\""));
  // A refused rescan neither replaces the storage job nor adds to the finish count.
  EXPECT_EQ(storage_job(), job);
  EXPECT_EQ(finished_.count(), 1u);
}

TEST(ApiFileNode, RescanOfAFileIsRefused) {
  auto platform = std::make_shared<testing::FakePlatform>();
  // 200 << 20 is 209715200 bytes. A file this large can be looked up by its path and is refused as
  // a file, while the 10-byte one is answered as "no such path" although it exists.
  platform->add_file("/data/big \"x\".bin", 200ull << 20);
  platform->add_file("/data/small.bin", 10);
  auto api = new_api(platform, {.clock = std::make_shared<ManualClock>(false),
                                .disks = [] { return std::vector<fs::Disk>{}; }});
  FinishCounter finished;
  finished.attach(*api);
  ASSERT_TRUE(initialize_tree(*api, "/data").has_value());
  ASSERT_TRUE(finished.wait(1));
  EXPECT_EQ(rescan_subtree(*api, "/data/big \"x\".bin"),
            std::unexpected(std::string("\"/data/big \\\"x\\\".bin\" is a file, not a folder")));
  EXPECT_EQ(rescan_subtree(*api, "/data/small.bin"),
            std::unexpected(std::string("no such path \"/data/small.bin\"")));
}

TEST_F(ApiTest, RescanOfAFailedScanIsAllowed) {
  tree_.make_unreadable("b");
  scan(tree_.path("b"));
  ASSERT_EQ(current()->state.load()->kind, disk::TreeState::Kind::Error);
  // With no path, the rescan takes the failed scan's own root, b, and this time it can read it. An
  // error state counts as ended, so kScanRunning is not returned.
  tree_.make_readable("b");
  rescan(std::nullopt);
  EXPECT_EQ(current()->state.load()->kind, disk::TreeState::Kind::Complete);
  EXPECT_EQ(test::reply_json(*api_)["tree"]["total_size"], 3000);
}

TEST_F(ApiTest, ScanInProgressInfoWhileBuildingOnly) {
  auto gate = platform_->hold_listing(tree_.path("b"));
  ASSERT_TRUE(initialize_tree(*api_, tree_.path()).has_value());
  ASSERT_TRUE(gate->wait_entered());
  // The storage job has to be filled before the used bytes can be expected below; the walk itself
  // stays held at b.
  test::join_side_jobs(*api_);
  // Folder a is counted while b is held.
  ASSERT_TRUE(test::eventually([&] { return current()->scanned_bytes.load() == 3000; }));

  const auto info = scan_in_progress_info(*api_);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->scanned_bytes, 3000u);
  // The pointer is there once the job is filled, and the optional inside says whether storage was
  // found. The value is copied because the job's pointer from storage_job() lives only for this
  // statement.
  const auto storage = *storage_job()->get();
  ASSERT_TRUE(storage.has_value());
  ASSERT_TRUE(info->volume_used_bytes.has_value());
  EXPECT_EQ(*info->volume_used_bytes, storage->capacity - storage->free);

  gate->release();
  ASSERT_TRUE(finished_.wait(1));
  EXPECT_FALSE(scan_in_progress_info(*api_).has_value());
}

TEST_F(ApiTest, RefreshStorageReplacesTheJob) {
  scan(tree_.path());
  const auto first = storage_job();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(refresh_storage(*api_));
  const auto second = storage_job();
  // Holding `first` keeps the old job's address in use, so a different pointer does mean a new
  // job.
  EXPECT_NE(second, first);
  test::join_side_jobs(*api_);
  ASSERT_TRUE(second->filled());
  EXPECT_TRUE(second->get()->has_value());  // the temporary folder is a volume here
}

TEST_F(ApiTest, ScansRunWithEmptyCallbackSlots) {
  // Replaces the counter that SetUp attached, which is why the count stays 0 at the end.
  set_scan_finished_callback(*api_, {});
  set_scan_record_callback(*api_, {});
  ASSERT_TRUE(initialize_tree(*api_, tree_.path()).has_value());
  // With no callback to wait for, joining the scan threads is the way to know that the walk has
  // ended.
  api_->scan_threads.join();
  ASSERT_TRUE(current()->state.load()->finished());
  EXPECT_EQ(finished_.count(), 0u);
  EXPECT_EQ(test::reply_json(*api_)["tree"]["total_size"], 6000);
}

TEST_F(ApiTest, AFinishCallbackStoredLaterIsTheOneCalled) {
  auto gate = platform_->hold_listing(tree_.path("b"));
  ASSERT_TRUE(initialize_tree(*api_, tree_.path()).has_value());
  ASSERT_TRUE(gate->wait_entered());
  FinishCounter later;
  // Stored while the walk is held at b. The slot is read when the walk ends, not when it starts,
  // so the first counter never hears of it.
  later.attach(*api_);
  gate->release();
  ASSERT_TRUE(later.wait(1));
  EXPECT_EQ(finished_.count(), 0u);
}

// Which threads called: each call's full thread name (as logs show it) and
// the name the system keeps (as debuggers and `top -H` show it).
class ThreadNames {
 public:
  void record(const std::string& call) {
    // Linux keeps at most 15 characters of a thread name and a NUL, so 16 bytes hold any name.
    char os[16] = {};
    pthread_getname_np(pthread_self(), os, sizeof os);
    std::lock_guard lock(mutex_);
    // A set, so repeated calls from one thread leave a single entry and the number of calls does
    // not matter. A call from a wrong thread adds a second name.
    seen_[call].insert(current_thread_name() + " / " + os);
  }
  [[nodiscard]] std::map<std::string, std::set<std::string>> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>> seen_;  // guarded by mutex_
};

// Records who asks for the drive type (the progress watcher) and the
// storage (the storage measurement).
class NameRecordingPlatform final : public testing::ForwardingPlatform {
 public:
  NameRecordingPlatform(std::shared_ptr<fs::Platform> inner, std::shared_ptr<ThreadNames> names)
      : ForwardingPlatform(std::move(inner)), names_(std::move(names)) {}
  std::optional<bool> drive_type(const std::string& path) override {
    // Recorded before forwarding, on the thread that made the call.
    names_->record("drive_type");
    return ForwardingPlatform::drive_type(path);
  }
  std::optional<fs::VolumeStorage> volume_storage(const std::string& path) override {
    names_->record("volume_storage");
    return ForwardingPlatform::volume_storage(path);
  }

 private:
  std::shared_ptr<ThreadNames> names_;
};

TEST(ScanThreads, EachThreadOfAScanStartCarriesItsName) {
  // This test does without the fixture, so it repeats the check made in ScannedFolderTest::SetUp.
  ASSERT_FALSE(drive_metadata_running().load());
  auto names = std::make_shared<ThreadNames>();
  auto fake = std::make_shared<testing::FakePlatform>();
  fake->add_file("/data/one.bin", 10);
  auto api = new_api(std::make_shared<NameRecordingPlatform>(fake, names),
                     {.clock = std::make_shared<ManualClock>(false), .disks = [names] {
                        names->record("disks");
                        return std::vector<fs::Disk>{};
                      }});
  set_scan_finished_callback(*api, [names] { names->record("finished"); });
  ASSERT_TRUE(initialize_tree(*api, "/data").has_value());
  // All the threads have to end before the names are compared, or a late call could be missing
  // from the map.
  api->scan_threads.join();
  test::join_side_jobs(*api);
  stop_background_work(*api);  // the watcher, which waits on a clock that never moves

  using Names = std::set<std::string>;
  // "tessarine-scan" has 14 characters and is the same in both forms. The other three are longer
  // than 15, so the system's form goes without the "tessarine-" in front.
  const std::map<std::string, Names> expected = {
      {"finished", Names{"tessarine-scan / tessarine-scan"}},
      {"drive_type", Names{"tessarine-scan-progress / scan-progress"}},
      {"disks", Names{"tessarine-drive-metadata / drive-metadata"}},
      {"volume_storage", Names{"tessarine-storage / storage"}},
  };
  EXPECT_EQ(names->seen(), expected);
}

}  // namespace
}  // namespace tessarine::api
