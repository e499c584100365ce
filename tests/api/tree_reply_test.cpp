/*
 * Checks the reply that a poll of a scan gives, as a C++ value and as the JSON the front end
 * reads, along with the list of unreadable folders and the classes of scan errors. The fixture
 * tests write a temporary tree, scan it through the Api, join the side jobs where the storage
 * matters, and compare the reply with sizes worked out by hand. The first reply of a finished scan
 * fixes its measurements, so whatever a test wants in them has to be in place before it polls.
 * Tests of a scan in progress hold a listing at a gate, so that it cannot finish under them. The
 * remaining tests call the JSON writer or the error classifier directly.
 */
#include "api/tree_reply.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "api/api.h"
#include "api/api_json.h"
#include "api_support.h"
#include "base/path_text.h"
#include "disk/walk.h"
#include "support/fake_platform.h"
#include "support/temp_tree.h"

namespace tessarine::api {
namespace {

using json = nlohmann::ordered_json;

// The keys of the reply objects, in the order the front end expects them.
const std::vector<std::string> kReplyKeys = {"completed",     "error",   "error_reason",
                                             "error_os_code", "tree",    "scan_measurements",
                                             "drive_kind",    "storage", "storage_pending"};
const std::vector<std::string> kNodeKeys = {
    "name",         "self_size",         "total_size", "unreadable_count", "protected_count",
    "unreadable",   "privacy_protected", "is_file",    "file_count",       "files_size",
    "hidden_count", "hidden_size",       "children"};
const std::vector<std::string> kMeasurementKeys = {
    "scan_duration_ms", "scanned_bytes",      "volume_capacity_bytes",  "target_kind",
    "drive_kind",       "removable",          "volume_used_bytes",      "unreadable_count",
    "tail_ms",          "timed_out_folders",  "cloud_skipped_folders",  "file_system",
    "folder_count",     "file_count",         "hard_link_count",        "standard_listing_count",
    "listing_ms",       "slowest_listing_ms", "largest_folder_entries", "scan_threads"};
const std::vector<std::string> kStorageKeys = {"capacity_bytes",    "free_bytes",
                                               "used_bytes",        "scanned_bytes",
                                               "unaccounted_bytes", "volume_name"};

// Every node: keys in order, and its sizes add up.
void check_node(const json& node) {
  // The traces nest with the recursion, so a failure deep in the tree prints the names of its
  // ancestors too.
  SCOPED_TRACE(node.at("name").get<std::string>());
  // The keys are checked first because operator[] on a const json must not be given a missing key.
  // A failed ASSERT leaves only this call; the parent's check goes on.
  ASSERT_EQ(test::keys_of(node), kNodeKeys);
  std::uint64_t kept = 0;
  for (const json& child : node["children"]) {
    kept += child["total_size"].get<std::uint64_t>();
    check_node(child);
  }
  const auto total = node["total_size"].get<std::uint64_t>();
  // What is not in a kept child belongs to the node itself. The numbers are unsigned, so children
  // that add up to more than the total wrap to a huge value and fail here as well.
  EXPECT_EQ(node["self_size"].get<std::uint64_t>(), total - kept);
  if (node["file_count"] == 0) {
    EXPECT_EQ(node["files_size"], 0);
  }
  // A folder's own size is made of its direct files and its folded children: at the root of the
  // pruning tree, 130 = 30 + 100.
  if (node["file_count"] != 0 && !node["is_file"].get<bool>()) {
    EXPECT_EQ(node["self_size"].get<std::uint64_t>(),
              node["files_size"].get<std::uint64_t>() + node["hidden_size"].get<std::uint64_t>());
  }
}

// Two digits keep the names equally long and in order: 1 gives l01, 18 gives l18. The buffer has
// room for that and the closing null.
std::string level_name(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "l%02d", i);
  return buf;
}

// Adds only the shared folder layout; the temporary tree, the Api, the platform, the clock and the
// counter of finished scans come from the base fixture.
class TreeReplyTest : public test::ScannedFolderTest {
 protected:
  // The tree the pruning rules are checked on. Total 2,364,130 bytes, so
  // children below 2,364 bytes are folded.
  void make_pruning_tree() {
    tree_.write_file("a.txt", 10);
    tree_.write_file("b.txt", 20);
    tree_.write_file("big/data.bin", 2'000'000);
    tree_.write_file("small/tiny.txt", 100);
    tree_.make_dir("locked");
    tree_.make_unreadable("locked");
    // Each of the 70 folders holds 5,000 bytes, above the folding size of 2,364, so only the limit
    // on the number of children can fold any of them.
    for (int i = 0; i < 70; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "many/c%02d/f.bin", i);
      tree_.write_file(name, 5000);
    }
    std::string deep = "deep";
    // Eighteen levels go past the depth at which the reply stops, so l16 to l18 exist on disk but
    // must not show up as nodes.
    for (int i = 1; i <= 18; ++i) deep += "/" + level_name(i);
    tree_.write_file(deep + "/f.bin", 10'000);
    // 4,000 bytes is just enough to be kept, in a folder that has no file directly inside it.
    tree_.write_file("onlyfolders/x/f.bin", 4000);
  }
};

// A scan whose last look could not check its volume for folders moved
// while it ran says so, after the other keys; any other leaves the key out.
TEST_F(TreeReplyTest, AVolumeNotCheckedForMovedFoldersIsTold) {
  tree_.write_file("a.txt", 10);
  scan(tree_.path());
  test::join_side_jobs(*api_);
  EXPECT_EQ(test::keys_of(test::reply_json(*api_)), kReplyKeys);
  // Set by hand on the finished scan. The reply before it shows that the key was absent, so the
  // counter alone brings it in.
  api_->current_scan.load()->counters.moves_unchecked.store(1);
  const json reply = test::reply_json(*api_);
  std::vector<std::string> keys = kReplyKeys;
  keys.push_back("moves_unchecked");
  EXPECT_EQ(test::keys_of(reply), keys);
  EXPECT_EQ(reply["moves_unchecked"], true);
}

TEST_F(TreeReplyTest, ScannedVolumeFieldByField) {
  make_pruning_tree();
  scan(tree_.path());
  test::join_side_jobs(*api_);
  // Taken after the join on purpose: a reply asked for before the storage was measured would fix
  // volume_used_bytes as null for good.
  const json reply = test::reply_json(*api_);
  ASSERT_EQ(test::keys_of(reply), kReplyKeys);

  EXPECT_EQ(reply["completed"], true);
  EXPECT_TRUE(reply["error"].is_null());
  EXPECT_TRUE(reply["error_reason"].is_null());
  EXPECT_TRUE(reply["error_os_code"].is_null());
  EXPECT_EQ(reply["drive_kind"], "ssd");
  EXPECT_EQ(reply["storage_pending"], false);

  const json& root = reply["tree"];
  check_node(root);
  EXPECT_EQ(root["name"], tree_.path());
  EXPECT_EQ(root["total_size"], 2'364'130);
  EXPECT_EQ(root["unreadable_count"], 1);
  EXPECT_EQ(root["protected_count"], 0);
  // Only a.txt and b.txt count here, 10 + 20 bytes; files further down belong to their own
  // folders.
  EXPECT_EQ(root["file_count"], 2);
  EXPECT_EQ(root["files_size"], 30);
  // small (100 bytes) is folded away; locked (0 bytes, unreadable) is kept
  // and comes first.
  std::vector<std::string> names;
  for (const json& c : root["children"]) names.push_back(c["name"]);
  // After locked the order is by size, largest first: 2,000,000, then 350,000, 10,000 and 4,000.
  EXPECT_EQ(names, (std::vector<std::string>{"locked", "big", "many", "deep", "onlyfolders"}));
  EXPECT_EQ(root["hidden_count"], 1);
  EXPECT_EQ(root["hidden_size"], 100);
  // The kept children add up to 2,364,000, which leaves 2,364,130 - 2,364,000 = 130: the two loose
  // files and the folded small.
  EXPECT_EQ(root["self_size"], 130);

  const json& locked = test::child_named(root, "locked");
  EXPECT_EQ(locked["unreadable"], true);
  EXPECT_EQ(locked["unreadable_count"], 1);
  EXPECT_EQ(locked["total_size"], 0);
  EXPECT_TRUE(locked["children"].empty());

  // At most 64 children; equal sizes are ordered by name, so the same
  // 64 come back on every poll.
  const json& many = test::child_named(root, "many");
  // An ASSERT, because child 63 is read below and has to exist.
  ASSERT_EQ(many["children"].size(), 64u);
  EXPECT_EQ(many["children"][0]["name"], "c00");
  EXPECT_EQ(many["children"][63]["name"], "c63");
  // 70 - 64 = 6 folders are folded, c64 to c69, and 6 * 5,000 = 30,000 bytes go with them.
  EXPECT_EQ(many["hidden_count"], 6);
  EXPECT_EQ(many["hidden_size"], 30'000);
  EXPECT_EQ(many["file_count"], 0);
  EXPECT_EQ(many["files_size"], 0);
  EXPECT_EQ(many["children"][0]["file_count"], 1);
  EXPECT_EQ(many["children"][0]["files_size"], 5000);

  // deep is at depth 1, so l15 is at depth 16 and gets no children.
  const json* node = &test::child_named(root, "deep");
  // Steps down one level per round and ends on l15. The single child is asserted before it is
  // followed, so a chain cut too early stops the test and names the level.
  for (int i = 1; i <= 15; ++i) {
    ASSERT_EQ((*node)["children"].size(), 1u) << "above " << level_name(i);
    node = &(*node)["children"][0];
    ASSERT_EQ((*node)["name"], level_name(i));
  }
  EXPECT_TRUE((*node)["children"].empty());
  // Only l16, the direct child, is counted as hidden, yet its size brings along everything below
  // it; the 10,000 bytes therefore become l15's own size and the sums still hold.
  EXPECT_EQ((*node)["hidden_count"], 1);
  EXPECT_EQ((*node)["hidden_size"], 10'000);
  EXPECT_EQ((*node)["total_size"], 10'000);
  EXPECT_EQ((*node)["self_size"], 10'000);

  const json& only = test::child_named(root, "onlyfolders");
  // The file lies in x, so it adds to the total of onlyfolders but not to its own file numbers.
  EXPECT_EQ(only["file_count"], 0);
  EXPECT_EQ(only["files_size"], 0);
  EXPECT_EQ(only["total_size"], 4000);

  // The reference stays good because current_scan goes on holding this scan; nothing later in the
  // test starts another.
  const disk::Scan& scan = *api_->current_scan.load();
  const json& m = reply["scan_measurements"];
  ASSERT_EQ(test::keys_of(m), kMeasurementKeys);
  struct statvfs vfs {};
  // The expected capacity is worked out from the system's own numbers, in units of f_frsize. With
  // 1,000 blocks, 100 free and 50 of those available, the size is 1000 - 100 + 50 = 950 blocks.
  ASSERT_EQ(::statvfs(tree_.path().c_str(), &vfs), 0);
  EXPECT_EQ(m["scan_duration_ms"], scan.scan_duration_ms.load());
  EXPECT_EQ(m["scanned_bytes"], 2'364'130);
  // Used + available, as df counts a volume's size (reserved blocks left out).
  EXPECT_EQ(m["volume_capacity_bytes"],
            static_cast<std::uint64_t>(vfs.f_blocks - vfs.f_bfree + vfs.f_bavail) * vfs.f_frsize);
  EXPECT_EQ(m["target_kind"], "volume");
  EXPECT_EQ(m["drive_kind"], "ssd");
  EXPECT_EQ(m["removable"], false);
  // The expected figures come from the result of the job itself, not from a second measurement,
  // since the free space of a volume can change between two looks.
  const auto storage = *storage_job()->get();
  ASSERT_TRUE(storage.has_value());
  EXPECT_EQ(m["volume_used_bytes"], storage->capacity - storage->free);
  EXPECT_EQ(m["unreadable_count"], 1);
  EXPECT_TRUE(m["tail_ms"].is_null());  // the watcher never ticked
  EXPECT_EQ(m["timed_out_folders"], 0);
  EXPECT_EQ(m["cloud_skipped_folders"], 0);
  EXPECT_EQ(m["file_system"], "ext");
  // Folders listed: the root, big, small, many and its 70, deep and its 18,
  // onlyfolders and x; locked could not be opened.
  EXPECT_EQ(m["folder_count"], 95);
  // Files in folded folders count too: a.txt, b.txt, data.bin, tiny.txt, the 70 in many, and one
  // each under deep and onlyfolders make 76.
  EXPECT_EQ(m["file_count"], 76);
  EXPECT_EQ(m["hard_link_count"], 0);
  // Every folder of this walk was opened by the standard listing, and read
  // by it once more in the last look: the test platform is not known to
  // list promptly, so its stamps are not trusted (disk/lagging_stamps.h).
  EXPECT_EQ(m["standard_listing_count"], 2 * 95);
  // The counters hold microseconds and the reply whole milliseconds, rounded down: 1,999 becomes
  // 1.
  EXPECT_EQ(m["listing_ms"], scan.counters.listing_us.load() / 1000);
  EXPECT_EQ(m["slowest_listing_ms"], scan.counters.slowest_listing_us.load() / 1000);
  // The folder many with its 70 entries; the root has only 8.
  EXPECT_EQ(m["largest_folder_entries"], 70);
  EXPECT_EQ(m["scan_threads"], disk::walk_pool_threads());

  ASSERT_TRUE(reply["storage"].is_object());
  const json& s = reply["storage"];
  ASSERT_EQ(test::keys_of(s), kStorageKeys);
  EXPECT_EQ(s["capacity_bytes"], storage->capacity);
  EXPECT_EQ(s["free_bytes"], storage->free);
  EXPECT_EQ(s["used_bytes"], storage->capacity - storage->free);
  EXPECT_EQ(s["scanned_bytes"], 2'364'130);
  // The used bytes the scan did not find: with 10,000,000 used this would be 10,000,000 -
  // 2,364,130 = 7,635,870.
  EXPECT_EQ(s["unaccounted_bytes"], storage->capacity - storage->free - 2'364'130);
  const std::string base = tree_.root().filename().string();
  // The last part of the path, then the whole path in brackets: /tmp/t1 gives "t1 (/tmp/t1)".
  EXPECT_EQ(s["volume_name"], base + " (" + tree_.path() + ")");
}

// A folder that is not a volume root gets no storage object, and none is reported as pending, so a
// front end does not wait for one. The drive kind and the file system are still told.
TEST_F(TreeReplyTest, AFolderScanHasNoStorage) {
  tree_.write_file("folder/f.bin", 1234);
  scan(tree_.path("folder"));
  test::join_side_jobs(*api_);
  const json reply = test::reply_json(*api_);
  EXPECT_TRUE(reply["storage"].is_null());
  EXPECT_EQ(reply["storage_pending"], false);
  EXPECT_EQ(reply["drive_kind"], "ssd");
  EXPECT_EQ(reply["scan_measurements"]["target_kind"], "folder");
  EXPECT_EQ(reply["scan_measurements"]["scanned_bytes"], 1234);
  EXPECT_EQ(reply["scan_measurements"]["file_system"], "ext");
  EXPECT_TRUE(reply["scan_measurements"]["volume_used_bytes"].is_null());
}

TEST_F(TreeReplyTest, WhileTheScanBuilds) {
  tree_.write_file("a/f.bin", 10);
  tree_.write_file("b/f.bin", 20);
  // Both gates are set before the scan starts, or it could run past them. One stops the walk at b,
  // the other the storage measurement, so that each can be let go on its own.
  auto gate = platform_->hold_listing(tree_.path("b"));
  auto storage_gate = platform_->hold_storage();
  ASSERT_TRUE(initialize_tree(*api_, tree_.path()).has_value());
  // Once both gates are entered the walk is certainly unfinished and the storage certainly
  // pending, so the checks below do not depend on timing.
  ASSERT_TRUE(gate->wait_entered());
  ASSERT_TRUE(storage_gate->wait_entered());

  const json building = test::reply_json(*api_);
  ASSERT_EQ(test::keys_of(building), kReplyKeys);
  EXPECT_EQ(building["completed"], false);
  EXPECT_TRUE(building["error"].is_null());
  EXPECT_TRUE(building["scan_measurements"].is_null());
  EXPECT_TRUE(building["storage"].is_null());
  EXPECT_EQ(building["storage_pending"], true);
  EXPECT_EQ(building["tree"]["name"], tree_.path());
  // The sums have to hold for a half-built tree as well, whatever part of it has been counted.
  check_node(building["tree"]);

  gate->release();
  ASSERT_TRUE(finished_.wait(1));
  // Finished, but the storage is still being measured: the measurements are
  // fixed now without it.
  const json first = test::reply_json(*api_);
  EXPECT_EQ(first["completed"], true);
  EXPECT_EQ(first["storage_pending"], true);
  EXPECT_TRUE(first["scan_measurements"]["volume_used_bytes"].is_null());

  storage_gate->release();
  test::join_side_jobs(*api_);
  const json second = test::reply_json(*api_);
  EXPECT_EQ(second["storage_pending"], false);
  ASSERT_TRUE(second["storage"].is_object());
  EXPECT_EQ(second["storage"]["scanned_bytes"], 30);
  // The storage object arrives late, but the measurements do not change once told:
  // volume_used_bytes stays null here although the number is now known.
  EXPECT_EQ(second["scan_measurements"], first["scan_measurements"]);
}

// Polls of a finished tree that nothing changed answer the same; each way a
// finished tree changes (a move to the Trash, an administrator measurement,
// a walk of a subfolder) shows in the next reply.
TEST_F(TreeReplyTest, AFinishedTreeThatChangesAnswersTheChange) {
  tree_.write_file("a/one.bin", 1000);
  tree_.write_file("b/two.bin", 2000);
  scan(tree_.path());
  test::join_side_jobs(*api_);
  const json first = test::reply_json(*api_);
  EXPECT_EQ(first["tree"]["total_size"], 3000);
  // Compares the whole reply, so a field that moved from poll to poll without a change in the tree
  // would fail.
  EXPECT_EQ(test::reply_json(*api_), first);
  const auto scanned = api_->current_scan.load();
  // Asks for a new reply at each call and checks its sums, so every change below is also checked
  // for totals that were carried up to the root.
  const auto totals = [&] {
    const json reply = test::reply_json(*api_);
    check_node(reply["tree"]);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const json& c : reply["tree"]["children"]) out.emplace_back(c["name"], c["total_size"]);
    return out;
  };
  using Totals = std::vector<std::pair<std::string, std::uint64_t>>;

  const std::optional<disk::Removed> removed = disk::remove_child(*scanned, tree_.path(), "b");
  ASSERT_TRUE(removed && removed->found);
  EXPECT_EQ(totals(), (Totals{{"a", 1000}}));

  fs::AdminTree measured;
  measured.name = "a";
  // Differs from the 1,000 bytes on disk, so the reply can only show 5,000 if the graft took
  // effect.
  measured.self_size = 5000;
  measured.file_count = 2;
  std::optional<fs::AdminTree> holder = std::move(measured);
  ASSERT_TRUE(disk::graft_measured(*scanned, tree_.path("a"), holder));
  EXPECT_EQ(totals(), (Totals{{"a", 5000}}));

  // The walk reads the disk again: 1,000 + 6,000 = 7,000 replaces the grafted 5,000.
  tree_.write_file("a/three.bin", 6000);
  // Read before the walk starts. Read afterwards, it might already include this walk, and the wait
  // would be for one that never comes.
  const std::size_t walks = finished_.count();
  ASSERT_TRUE(rescan_subtree(*api_, tree_.path("a")).has_value());
  ASSERT_TRUE(finished_.wait(walks + 1));
  EXPECT_EQ(totals(), (Totals{{"a", 7000}}));
}

TEST_F(TreeReplyTest, ARootThatCannotBeRead) {
  tree_.make_dir("root");
  // Makes the root a volume. As a plain folder it would have no storage anyway, and the null
  // checked below would prove nothing about the error.
  volumes_.add_mount(tree_.path("root"));
  tree_.make_unreadable("root");
  scan(tree_.path("root"));
  test::join_side_jobs(*api_);
  ASSERT_TRUE(storage_job()->get()->has_value());  // storage exists, but is not shown

  const json reply = test::reply_json(*api_);
  ASSERT_EQ(test::keys_of(reply), kReplyKeys);
  EXPECT_EQ(reply["completed"], true);
  EXPECT_EQ(reply["error"], "Permission denied (os error 13)");
  EXPECT_EQ(reply["error_reason"], "permission_denied");
  EXPECT_EQ(reply["error_os_code"], 13);
  EXPECT_TRUE(reply["storage"].is_null());
  EXPECT_EQ(reply["tree"]["unreadable"], true);
  EXPECT_EQ(reply["tree"]["unreadable_count"], 1);
  ASSERT_TRUE(reply["scan_measurements"].is_object());
  // Null and not 0: nothing was measured, which is different from an empty volume.
  EXPECT_TRUE(reply["scan_measurements"]["scanned_bytes"].is_null());
  EXPECT_TRUE(reply["scan_measurements"]["tail_ms"].is_null());
  EXPECT_EQ(reply["scan_measurements"]["unreadable_count"], 1);
  EXPECT_EQ(reply["scan_measurements"]["target_kind"], "volume");
}

// tail_ms from the samples of the scan start: the scan's duration minus the
// time of the first sample that had reached 99 % of the measured bytes.
TEST_F(TreeReplyTest, TailFromTheProgressSamples) {
  tree_.write_file("f.bin", 100'000);
  struct Case {
    std::string_view name;
    std::vector<ProgressSample> samples;
    std::uint64_t duration_ms;
    std::optional<std::uint64_t> tail_ms;
  };
  // The mark is 99,000 of 100,000 bytes. In the first case 98,999 falls one byte short and the
  // sample at 750 ms counts, so the tail is 2000 - 750 = 1250. A mark never reached, or reached at
  // 2500 ms of a 2000 ms scan, gives 0 and no negative time; without samples there is no value at
  // all.
  const Case cases[] = {
      {"first sample at 99 %",
       {{250, 10}, {500, 98'999}, {750, 99'000}, {1000, 100'000}},
       2000,
       1250},
      {"never reached", {{250, 10}, {500, 98'999}}, 2000, 0},
      {"reached after the end", {{2500, 100'000}}, 2000, 0},
      {"count never moved after the first sample", {{250, 100'000}}, 900, 650},
      {"no samples", {}, 2000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = finished_.count();
    // The first case has no scan yet and starts one; the later ones walk the tree again from its
    // root, so each has measurements that are not fixed yet.
    const Outcome started = api_->current_scan.load() ? rescan_subtree(*api_, std::nullopt)
                                                      : initialize_tree(*api_, tree_.path());
    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(finished_.wait(before + 1));
    {
      // The samples are replaced before get_tree fixes the measurements, with scan_lock taken
      // before the samples' own mutex. The block ends both locks before get_tree is called.
      std::lock_guard lock(api_->scan_lock);
      ASSERT_TRUE(api_->measurement.has_value());
      ASSERT_FALSE(api_->measurement->finalized);
      std::lock_guard samples_lock(api_->measurement->samples->mutex);
      api_->measurement->samples->samples = c.samples;
    }
    // Overwrites the real duration, so that the tail depends on the table and not on the speed of
    // the machine.
    api_->current_scan.load()->scan_duration_ms.store(c.duration_ms);
    const auto reply = get_tree(*api_);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->scan_measurements.has_value());
    EXPECT_EQ(reply->scan_measurements->scanned_bytes, std::optional<std::uint64_t>(100'000));
    EXPECT_EQ(reply->scan_measurements->tail_ms, c.tail_ms);
  }
}

// The watcher's own samples reach the reply.
TEST_F(TreeReplyTest, TheWatcherSamplesTheScan) {
  tree_.write_file("a/f.bin", 99'500);
  tree_.write_file("b/f.bin", 500);
  auto gate = platform_->hold_listing(tree_.path("b"));
  ASSERT_TRUE(initialize_tree(*api_, tree_.path()).has_value());
  ASSERT_TRUE(gate->wait_entered());
  const auto scan = api_->current_scan.load();
  // Folder a has to be counted before the clock moves, or the sample could hold fewer bytes than
  // the 99 % mark.
  ASSERT_TRUE(test::eventually([&] { return scan->scanned_bytes.load() == 99'500; }));
  // The clock is moved only once the watcher sleeps on it. Its second sleep shows that the sample
  // has been stored, so b can be released without a race.
  ASSERT_TRUE(clock_->wait_sleeps(1));
  clock_->advance(kProgressTick);
  ASSERT_TRUE(clock_->wait_sleeps(2));  // the first tick is done
  gate->release();
  ASSERT_TRUE(finished_.wait(1));

  const auto reply = get_tree(*api_);
  ASSERT_TRUE(reply && reply->scan_measurements);
  const std::uint64_t duration = reply->scan_measurements->scan_duration_ms;
  // 99,500 of 100,000 bytes were counted at 250 ms.
  EXPECT_EQ(reply->scan_measurements->tail_ms, duration > 250 ? duration - 250 : 0);
  std::lock_guard lock(api_->scan_lock);
  std::lock_guard samples_lock(api_->measurement->samples->mutex);
  // Exactly one sample: the end of the scan adds none.
  EXPECT_EQ(api_->measurement->samples->samples, (std::vector<ProgressSample>{{250, 99'500}}));
}

TEST_F(TreeReplyTest, UnreadableList) {
  tree_.make_dir("x/denied1");
  tree_.make_dir("x/ok/denied2");
  tree_.make_dir("y/denied3");
  tree_.make_unreadable("x/denied1");
  tree_.make_unreadable("x/ok/denied2");
  tree_.make_unreadable("y/denied3");
  scan(tree_.path());

  // A set, so the test does not depend on the order in which the folders are listed.
  std::set<std::string> all;
  for (const UnreadableEntry& e : list_unreadable(*api_, std::nullopt)) {
    EXPECT_FALSE(e.privacy_protected);
    all.insert(e.path);
  }
  EXPECT_EQ(all, (std::set<std::string>{tree_.path("x/denied1"), tree_.path("x/ok/denied2"),
                                        tree_.path("y/denied3")}));
  // Limits the list to one subtree: denied1 lies beside x/ok and must not appear.
  const auto under_x = list_unreadable(*api_, tree_.path("x/ok"));
  ASSERT_EQ(under_x.size(), 1u);
  EXPECT_EQ(under_x[0].path, tree_.path("x/ok/denied2"));
  // The folder asked about is itself part of the answer, and an unknown path gives an empty list,
  // not an error.
  EXPECT_EQ(list_unreadable(*api_, tree_.path("x/denied1")).size(), 1u);
  EXPECT_TRUE(list_unreadable(*api_, tree_.path("nowhere")).empty());

  const json entries = json::parse(unreadable_json(under_x));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(test::keys_of(entries[0]), (std::vector<std::string>{"path", "privacy_protected"}));
  EXPECT_EQ(entries[0]["privacy_protected"], false);
}

// A folder that changed while the scan reached it, a loop of links and a
// folder a read error kept unread each say so; a refused one carries no
// reason beyond privacy_protected.
TEST(UnreadableJson, AFolderNotReadForAnotherReasonThanAccessSaysWhy) {
  // The third field set to true comes out as changed_during_scan, and the ReadFault at the end
  // gives the other two reasons. /r/locked leaves both at their defaults, so it has no reason key.
  const json entries = json::parse(
      unreadable_json({{"/r/gone", false, true},
                       {"/r/locked", false},
                       {"/r/z:", false, false, false, disk::ReadFault::LoopOfLinks},
                       {"/r/failing", false, false, false, disk::ReadFault::ReadError}}));
  EXPECT_EQ(entries[0], json::parse(R"({"path":"/r/gone","privacy_protected":false,)"
                                    R"("reason":"changed_during_scan"})"));
  EXPECT_EQ(test::keys_of(entries[1]), (std::vector<std::string>{"path", "privacy_protected"}));
  EXPECT_EQ(entries[2]["reason"], "loop_of_links");
  EXPECT_EQ(entries[3]["reason"], "read_error");
}

TEST(UnreadableJson, PathsInTheirTextForm) {
  // The bytes FF and FE never occur in valid UTF-8, which JSON text has to be. The path is
  // therefore written in a text form that native_path turns back into the same bytes.
  const std::string odd = "/r/bad\xFF\xFEname";
  const json entries = json::parse(unreadable_json({{odd, true}}));
  EXPECT_EQ(entries[0]["path"], path_text(odd));
  EXPECT_EQ(native_path(entries[0]["path"].get<std::string>()), odd);
}

// The list is cut at 500 entries, with no folder given twice, while the count in the tree still
// tells all 600.
TEST_F(TreeReplyTest, UnreadableListStopsAt500) {
  for (int i = 0; i < 600; ++i) {
    const std::string rel = "d/u" + std::to_string(i);
    tree_.make_dir(rel);
    tree_.make_unreadable(rel);
  }
  scan(tree_.path());
  const auto entries = list_unreadable(*api_, std::nullopt);
  EXPECT_EQ(entries.size(), 500u);
  std::set<std::string> distinct;
  for (const auto& e : entries) distinct.insert(e.path);
  EXPECT_EQ(distinct.size(), 500u);
  EXPECT_EQ(test::reply_json(*api_)["tree"]["unreadable_count"], 600);
}

TEST(ClassifyScanError, ReasonsAndCodes) {
  struct Case {
    std::string_view name;
    Error error;
    ScanErrorClass expected;
  };
  // The codes are Linux errno numbers, such as 110 for ETIMEDOUT. Added context must not hide the
  // code underneath. Without a system code the Errc decides: TimedOut and Io are I/O errors with
  // no code, Cancelled is Other.
  const Case cases[] = {
      {"panicked", disk::scan_panicked(), {ScanFailureReason::Crashed, std::nullopt}},
      {"not found", errno_error(ENOENT), {ScanFailureReason::NotFound, 2}},
      {"denied", errno_error(EACCES), {ScanFailureReason::PermissionDenied, 13}},
      {"denied under context",
       errno_error(EPERM).context("outer"),
       {ScanFailureReason::PermissionDenied, 1}},
      {"other i/o", errno_error(EIO), {ScanFailureReason::IoError, 5}},
      {"timed out", errno_error(ETIMEDOUT), {ScanFailureReason::IoError, 110}},
      {"listing past its deadline",
       Error("listing the folder took longer than 20s", Errc::TimedOut),
       {ScanFailureReason::IoError, std::nullopt}},
      {"reader stopped",
       Error("the folder reader stopped", Errc::Io),
       {ScanFailureReason::IoError, std::nullopt}},
      {"no system error",
       Error("scan cancelled", Errc::Cancelled),
       {ScanFailureReason::Other, std::nullopt}},
      {"not an i/o error", Error("no such path \"/x\""), {ScanFailureReason::Other, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_scan_error(c.error), c.expected);
  }
  const std::vector<std::string> names = {"not_found", "permission_denied", "io_error",
                                          "crashed",   "start_failed",      "results_unreadable",
                                          "other"};
  // The index is cast to the enum, so the list has to follow the order of its values; a reason
  // added in the middle shifts the names after it.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(scan_failure_reason_value(static_cast<ScanFailureReason>(i)), names[i]);
  }
}

// The error a walk really ends with when its root's listing overruns the
// deadline: an I/O error without a system code.
TEST(ClassifyScanError, ARootListingPastItsDeadlineIsAnIoErrorWithoutACode) {
  auto platform = std::make_shared<testing::FakePlatform>();
  platform->add_file("/r/f", 1);
  // The root's listing never returns while the gate is held, so the walk can only end through its
  // deadline.
  auto gate = platform->hold("/r");
  auto scan = disk::new_scan("/r", nullptr, platform);
  // 30 ms keeps the test short and is the 0.03s in the message below.
  scan->listing_time_limit_ms = 30;
  scan->cancel_poll_ms = 5;
  const disk::StatePtr building = disk::make_state(disk::TreeState::Kind::Building);
  scan->state.store(building);
  disk::run_scan(scan, std::nullopt, building, true);
  // Released only after run_scan is back, which shows that the walk gave up while its listing was
  // still stuck.
  gate->release();

  const disk::StatePtr state = scan->state.load();
  ASSERT_EQ(state->kind, disk::TreeState::Kind::Error);
  EXPECT_EQ(state->error.chain(), "listing the folder took longer than 0.03s");
  EXPECT_EQ(classify_scan_error(state->error),
            (ScanErrorClass{ScanFailureReason::IoError, std::nullopt}));
}

}  // namespace
}  // namespace tessarine::api
