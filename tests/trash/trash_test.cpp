#include "trash/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "disk/scan.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"
#include "trash/item_info.h"
#include "trash_support.h"

namespace tessarine::trash {
namespace {

namespace stdfs = std::filesystem;
using Kind = PathRule::Kind;
constexpr std::uint64_t kMiB = 1024 * 1024;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::uint64_t recorded_total(api::Api& api, const std::string& path) {
  const auto node = disk::lookup_node(api.current_scan.load()->tree, path);
  return node ? node->total_size : 0;
}

// Moves on a real scanned folder into the freedesktop Trash of the process's
// own XDG_DATA_HOME (on the same file system as the folder).
class TrashMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testing::data_home().empty());
    tree_.make_dir("old/inner");
    tree_.write_file("old/inner/a.txt", 3000);
    tree_.write_file("old/b.txt", 7000);
    tree_.allocate("large.bin", 200 * kMiB);
    tree_.allocate("small.bin", 50 * kMiB);
    tree_.make_dir("keep");
    tree_.write_file("keep/c.txt", 100);
    tree_.make_dir("disk/.Trash-1000/old");
  }

  void scan() { scanned_.scan(tree_.path()); }
  api::Api& api() { return scanned_.api(); }

  tessarine::testing::TempTree tree_;
  std::shared_ptr<testing::HookPlatform> platform_ = std::make_shared<testing::HookPlatform>();
  testing::ScannedApi scanned_{platform_};
};

TEST_F(TrashMoves, FilesAndFoldersGoToTheTrashAndLeaveTheTree) {
  scan();
  const std::string old = tree_.path("old");
  const std::string large = tree_.path("large.bin");
  // What the two hold, and the folder's own entry, which the walk counted in
  // the root.
  const std::uint64_t expected = recorded_total(api(), old) + recorded_total(api(), large) +
                                 tessarine::testing::allocated_size(old);
  const std::uint64_t root_before = recorded_total(api(), tree_.path());
  const std::uint64_t disk_before = testing::disk_usage(tree_.path());
  ASSERT_GE(expected, 200 * kMiB + 10000);

  log::CaptureSink log;
  // A folder, a file inside it, the folder again and a large file: the folder
  // is moved once, with its contents, and counted once.
  const auto reply =
      move_items_to_trash(api(), {tree_.path("old/inner/a.txt"), old, large, old + "/"});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->trashed, (std::vector<std::string>{large, old}));
  EXPECT_EQ(reply->trashed_bytes, expected);
  EXPECT_EQ(reply->trashed_bytes, disk_before - testing::disk_usage(tree_.path()));
  EXPECT_TRUE(reply->failed.empty());

  // In the Trash with their records, whole; gone from their places.
  const std::optional<std::string> old_copy = testing::trashed_copy(old);
  const std::optional<std::string> large_copy = testing::trashed_copy(large);
  ASSERT_TRUE(old_copy.has_value());
  ASSERT_TRUE(large_copy.has_value());
  EXPECT_EQ(stdfs::file_size(*old_copy + "/inner/a.txt"), 3000u);
  EXPECT_EQ(stdfs::file_size(*old_copy + "/b.txt"), 7000u);
  EXPECT_EQ(stdfs::file_size(*large_copy), 200 * kMiB);
  EXPECT_FALSE(exists(old));
  EXPECT_FALSE(exists(large));
  EXPECT_TRUE(exists(tree_.path("keep/c.txt")));

  // Gone from the tree, whose total dropped by what was moved.
  const auto scan = api().current_scan.load();
  EXPECT_FALSE(disk::lookup_node(scan->tree, old).has_value());
  EXPECT_FALSE(disk::lookup_node(scan->tree, large).has_value());
  EXPECT_TRUE(disk::lookup_node(scan->tree, tree_.path("keep")).has_value());
  EXPECT_EQ(recorded_total(api(), tree_.path()), root_before - expected);

  EXPECT_EQ(log.matching("moved to the Trash").size(), 2u);
  EXPECT_FALSE(api().trash_in_progress.load());
}

TEST_F(TrashMoves, RefusedPathsAreReportedInPathOrderAndLeftAlone) {
  scan();
  log::CaptureSink log;
  const std::string system = tree_.path("disk/.Trash-1000/old");
  const std::string small = tree_.path("small.bin");
  const std::string keep = tree_.path("keep");
  const auto reply = move_items_to_trash(api(), {small, system, keep});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->trashed, std::vector<std::string>{keep});
  ASSERT_EQ(reply->failed.size(), 2u);
  EXPECT_EQ(reply->failed[0].path, system);
  EXPECT_EQ(reply->failed[0].reason.kind, Kind::System);
  EXPECT_EQ(reply->failed[1].path, small);
  EXPECT_EQ(reply->failed[1].reason.kind, Kind::NotInScan);
  EXPECT_TRUE(exists(system));
  EXPECT_TRUE(exists(small));
  EXPECT_EQ(trash_reply_json(*reply), R"({"trashed":[")" + keep + R"("],"trashed_bytes":)" +
                                          std::to_string(reply->trashed_bytes) +
                                          R"(,"failed":[{"path":")" + system +
                                          R"(","reason":{"code":"system"}},{"path":")" + small +
                                          R"(","reason":{"code":"not_in_scan"}}]})");

  const auto refused = log.matching("not moved to the Trash");
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                   {"path", system}, {"reason", "System"}}));

  // The root holds everything else: it alone is tried, and refused.
  const auto root = move_items_to_trash(api(), {tree_.path("small.bin"), tree_.path()});
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->failed.size(), 1u);
  EXPECT_EQ(root->failed[0].reason.kind, Kind::ScanRoot);
  EXPECT_TRUE(exists(tree_.path("old")));
}

// An item removed behind the program's back after the scan: reported as
// missing, and taken out of the tree as a moved item is, so the totals drop
// and the next try no longer finds it; the item moved with it goes as usual.
TEST_F(TrashMoves, AnItemThatNoLongerExistsLeavesTheTreeAndIsReported) {
  scan();
  const std::string gone = tree_.path("large.bin");
  const std::string old = tree_.path("old");
  const std::uint64_t gone_size = recorded_total(api(), gone);
  const std::uint64_t old_size = recorded_total(api(), old);
  const std::uint64_t old_entry = tessarine::testing::allocated_size(old);
  const std::uint64_t root_before = recorded_total(api(), tree_.path());
  ASSERT_EQ(gone_size, 200 * kMiB);
  tree_.remove("large.bin");

  const auto reply = move_items_to_trash(api(), {gone, old});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->trashed, std::vector<std::string>{old});
  ASSERT_EQ(reply->failed.size(), 1u);
  EXPECT_EQ(reply->failed[0].path, gone);
  EXPECT_EQ(reply->failed[0].reason.kind, Kind::Missing);

  const auto scan = api().current_scan.load();
  EXPECT_FALSE(disk::lookup_node(scan->tree, gone).has_value());
  EXPECT_FALSE(disk::lookup_node(scan->tree, old).has_value());
  EXPECT_EQ(recorded_total(api(), tree_.path()), root_before - gone_size - reply->trashed_bytes);
  EXPECT_EQ(reply->trashed_bytes, old_size + old_entry);
  EXPECT_EQ(check_trash_path(api(), gone), (PathRule{Kind::NotInScan, {}}));
}

// The system refuses the rename (no write permission in the folder): a
// failed path with the system's message and its kind; the item stays, in
// the tree too.
TEST_F(TrashMoves, AMoveTheSystemRefusesIsAFailedPath) {
  scan();
  const std::string item = tree_.path("old/inner");
  ASSERT_EQ(::chmod(tree_.path("old").c_str(), 0555), 0);
  const auto reply = move_items_to_trash(api(), {item});
  ASSERT_EQ(::chmod(tree_.path("old").c_str(), 0755), 0);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(reply->trashed.empty());
  ASSERT_EQ(reply->failed.size(), 1u);
  EXPECT_EQ(reply->failed[0].reason.kind, Kind::Error);
  EXPECT_EQ(reply->failed[0].reason.detail, "Permission denied (os error 13)");
  EXPECT_EQ(reply->failed[0].reason.failure, FailureKind::PermissionDenied);
  // The page reads the kind beside the system's own text.
  const nlohmann::json answer = nlohmann::json::parse(trash_reply_json(*reply));
  EXPECT_EQ(answer["failed"][0]["reason"],
            (nlohmann::json{{"code", "error"}, {"message", "Permission denied (os error 13)"}, {"kind", "permission_denied"}}));
  EXPECT_TRUE(exists(item));
  EXPECT_TRUE(disk::lookup_node(api().current_scan.load()->tree, item).has_value());
}

// The protected folders are compared with every folder above the item, up
// to "/": where that way up cannot be followed to its end (more than 4,096
// levels here), the move is refused, never let through.
TEST_F(TrashMoves, AWayUpThatCannotBeFollowedToItsEndIsRefused) {
  constexpr int kLevels = 4100;
  fs::TrashTarget target;
  target.real_root = tree_.path("keep");
  target.is_dir = false;
  {
    // Made on descriptors: the whole path is far beyond PATH_MAX.
    int folder = ::open(target.real_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 0; level < kLevels; ++level) {
      ASSERT_EQ(::mkdirat(folder, "d", 0700), 0);
      const int next = ::openat(folder, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(folder);
      ASSERT_GE(next, 0);
      folder = next;
      target.names.emplace_back("d");
    }
    const int file = ::openat(folder, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ::close(folder);
    ASSERT_GE(file, 0);
    ::close(file);
  }
  target.names.emplace_back("f");
  target.inodes.assign(target.names.size(), 0);
  target.path = target.real_root + "/…/f";
  const fs::TrashMove moved = platform_->move_checked_to_trash(target);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, fs::TrashRefusal::Kind::WayUpUnknown) << moved.error().message;
  // Taken apart from the bottom up, as it was made: on descriptors.
  std::vector<int> folders{::open(target.real_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  for (int level = 0; level < kLevels; ++level) {
    folders.push_back(::openat(folders.back(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  EXPECT_EQ(::unlinkat(folders.back(), "f", 0), 0);
  ::close(folders.back());
  folders.pop_back();
  while (!folders.empty()) {
    EXPECT_EQ(::unlinkat(folders.back(), "d", AT_REMOVEDIR), 0);
    ::close(folders.back());
    folders.pop_back();
  }
}

// Between the verdict and the move the item is swapped for another of the
// same name: the identity read right before the move no longer matches, and
// neither item is moved.
TEST_F(TrashMoves, AnItemSwappedAfterItsCheckIsRefusedAsChanged) {
  const std::string item = tree_.path("old");
  const std::string parked = tree_.path("parked");
  scan();
  platform_->before_canonicalize = [&](const std::string& path) {
    // Only the check of the item's parent, once (set after the walk, which
    // resolves its top too).
    if (path != tree_.path() || exists(parked)) return;
    stdfs::rename(item, parked);
    stdfs::create_directory(item);
  };
  const auto reply = move_items_to_trash(api(), {item});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(reply->trashed.empty());
  ASSERT_EQ(reply->failed.size(), 1u);
  EXPECT_EQ(reply->failed[0].reason.kind, Kind::Changed);
  EXPECT_TRUE(exists(item));
  EXPECT_TRUE(exists(parked + "/b.txt"));
  EXPECT_FALSE(testing::trashed_copy(item).has_value());
}

// A move frees what the item holds, less the files that stay linked
// elsewhere in the tree: those are counted there from then on. Here a large
// file with three names: the name not counting it frees nothing; the folder
// of the one counting it frees all but the file; the last name frees it.
TEST_F(TrashMoves, FilesStillLinkedElsewhereAreNotFreedAndStayCounted) {
  constexpr std::uint64_t kLinked = disk::kLargeFileBytes;
  tree_.allocate("linked/A/f", kLinked);
  for (const char* name : {"linked/B/f", "linked/C/f"}) tree_.make_hard_link("linked/A/f", name);
  for (const char* name : {"linked/A/own", "linked/B/own", "linked/C/own"}) {
    tree_.write_file(name, 2000);
  }
  scan();
  std::vector<std::string> names;
  for (const char* folder : {"A", "B", "C"}) names.push_back(tree_.path("linked/" + std::string(folder)));
  const auto counting = [&] {
    return *std::ranges::find_if(names, [&](const std::string& folder) {
      return recorded_total(api(), folder + "/f") == kLinked;
    });
  };
  const std::uint64_t before = recorded_total(api(), tree_.path());

  const std::string first = counting();
  const std::string other = first == names[0] ? names[1] : names[0];
  const auto none = move_items_to_trash(api(), {other + "/f"});
  ASSERT_TRUE(none.has_value()) << none.error();
  ASSERT_EQ(none->trashed.size(), 1u);
  EXPECT_EQ(none->trashed_bytes, 0u);
  EXPECT_EQ(recorded_total(api(), tree_.path()), before);
  std::erase(names, other);

  // A folder frees its own entry too, which the walk counted in the folder
  // above it.
  const std::uint64_t first_total = recorded_total(api(), first);
  const std::uint64_t first_entry = tessarine::testing::allocated_size(first);
  const std::uint64_t disk_before = testing::disk_usage(tree_.path());
  const auto all_but_it = move_items_to_trash(api(), {first});
  ASSERT_TRUE(all_but_it.has_value()) << all_but_it.error();
  EXPECT_EQ(all_but_it->trashed_bytes, first_total - kLinked + first_entry);
  EXPECT_EQ(all_but_it->trashed_bytes, disk_before - testing::disk_usage(tree_.path()));
  EXPECT_EQ(recorded_total(api(), tree_.path()), before - all_but_it->trashed_bytes);
  std::erase(names, first);

  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(recorded_total(api(), names[0] + "/f"), kLinked) << "counted at its last name";
  const std::uint64_t last_total = recorded_total(api(), names[0]);
  const std::uint64_t last_entry = tessarine::testing::allocated_size(names[0]);
  const auto last = move_items_to_trash(api(), {names[0]});
  ASSERT_TRUE(last.has_value()) << last.error();
  EXPECT_EQ(last->trashed_bytes, last_total + last_entry);
  EXPECT_GE(last_total, kLinked);
  EXPECT_EQ(recorded_total(api(), tree_.path()),
            before - all_but_it->trashed_bytes - last->trashed_bytes);
}

// After the scan a folder is moved away and a link to it takes its name:
// however the path is spelt, a trailing separator included, the link is
// refused and nothing leaves the disk.
TEST_F(TrashMoves, ATrailingSeparatorNeverLooksThroughALink) {
  tree_.allocate("A/big.bin", 5 * kMiB);
  tree_.make_dir("Bdir");
  scan();
  stdfs::rename(tree_.path("A"), tree_.path("Bdir/A2"));
  tree_.make_symlink(tree_.path("Bdir/A2"), "A");
  const std::uint64_t disk_before = testing::disk_usage(tree_.path());
  for (const std::string& spelt : {tree_.path("A"), tree_.path("A") + "/", tree_.path() + "//A/."}) {
    SCOPED_TRACE(spelt);
    EXPECT_EQ(check_trash_path(api(), spelt), (PathRule{Kind::Symlink, {}}));
  }
  const auto reply = move_items_to_trash(api(), {tree_.path("A") + "/"});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(reply->trashed.empty());
  EXPECT_EQ(reply->trashed_bytes, 0u);
  ASSERT_EQ(reply->failed.size(), 1u);
  EXPECT_EQ(reply->failed[0].path, tree_.path("A") + "/");
  EXPECT_EQ(reply->failed[0].reason.kind, Kind::Symlink);
  EXPECT_EQ(testing::disk_usage(tree_.path()), disk_before);
  EXPECT_TRUE(exists(tree_.path("Bdir/A2/big.bin")));
  EXPECT_TRUE(disk::lookup_node(api().current_scan.load()->tree, tree_.path("A")).has_value());
}

// Names up to the longest a file system takes, some in several bytes a
// character: each goes to the Trash, those too long for their record under
// a shorter unique name, and the record keeps the whole original path.
TEST_F(TrashMoves, LongNamesGoToTheTrashUnderAShorterUniqueName) {
  std::vector<std::string> names;
  for (const std::size_t length : {240u, 245u, 246u, 250u, 254u, 255u}) {
    names.push_back(std::string(length - 1, 'n') + "1");
  }
  // Two names that only differ past where they are cut.
  names.push_back(std::string(254, 'n') + "2");
  // "é" is two bytes: 127 of them and one more byte make 255.
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";
  names.push_back(accented + "x");
  for (const std::string& name : names) tree_.allocate(name + "/data.bin", kMiB);
  scan();
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back(tree_.path(name));
    EXPECT_EQ(check_trash_path(api(), paths.back()), std::nullopt) << name.size();
  }
  const std::uint64_t disk_before = testing::disk_usage(tree_.path());
  const auto reply = move_items_to_trash(api(), paths);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(reply->failed.empty()) << debug_text(reply->failed.at(0).reason);
  EXPECT_EQ(reply->trashed.size(), names.size());
  EXPECT_EQ(reply->trashed_bytes, disk_before - testing::disk_usage(tree_.path()));
  for (const std::string& p : paths) {
    SCOPED_TRACE(p.size());
    EXPECT_FALSE(exists(p));
    const std::optional<std::string> copy = testing::trashed_copy(p);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(stdfs::file_size(*copy + "/data.bin"), kMiB);
    EXPECT_LE(stdfs::path(*copy).filename().string().size() + std::string_view(".trashinfo").size(),
              255u);
  }
}

TEST_F(TrashMoves, NoMoveBeforeAScanOrDuringAWalk) {
  EXPECT_EQ(move_items_to_trash(api(), {tree_.path("old")}).error(), api::kNothingScanned);
  scan();
  const auto scan = api().current_scan.load();
  const disk::StatePtr complete = scan->state.load();
  // A walk is running: the state says so for as long as it does.
  scan->state.store(disk::make_state(disk::TreeState::Kind::Building));
  EXPECT_EQ(move_items_to_trash(api(), {tree_.path("old")}).error(),
            "wait until the scan finishes");
  EXPECT_TRUE(exists(tree_.path("old")));
  EXPECT_FALSE(api().trash_in_progress.load());

  // A scan that ended in error still allows moves.
  scan->state.store(disk::error_state(Error("failed")));
  const auto reply = move_items_to_trash(api(), {tree_.path("old")});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->trashed, std::vector<std::string>{tree_.path("old")});
  scan->state.store(complete);
}

// While one move runs, a second move, a rescan and a new scan are refused at
// once; the running move is not disturbed.
TEST_F(TrashMoves, OneMoveAtATimeAndNoWalkDuringAMove) {
  std::latch entered(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  platform_->before_move = [&](const std::string&) {
    entered.count_down();
    released.wait();
  };
  scan();
  auto first = std::async(std::launch::async,
                          [&] { return move_items_to_trash(api(), {tree_.path("old")}); });
  entered.wait();

  EXPECT_EQ(move_items_to_trash(api(), {tree_.path("keep")}).error(),
            "already moving files to the Trash");
  EXPECT_EQ(api::rescan_subtree(api(), std::nullopt).error(), "already moving files to the Trash");
  EXPECT_EQ(api::rescan_subtree(api(), tree_.path("keep")).error(),
            "already moving files to the Trash");
  tessarine::testing::TempTree other;
  EXPECT_EQ(api::initialize_tree(api(), other.path()).error(), "already moving files to the Trash");
  EXPECT_EQ(api().current_scan.load()->root, tree_.path());

  release.set_value();
  const auto reply = first.get();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->trashed, std::vector<std::string>{tree_.path("old")});
  EXPECT_TRUE(exists(tree_.path("keep")));
  EXPECT_FALSE(api().trash_in_progress.load());
  // Walks may start again.
  EXPECT_TRUE(api::rescan_subtree(api(), tree_.path("keep")).has_value());
}

TEST_F(TrashMoves, AnEmptyListAnswersAnEmptyReplyAndRestartsTheStorageMeasurement) {
  scan();
  std::shared_ptr<api::StorageJob> before;
  {
    std::lock_guard lock(api().storage_mutex);
    before = api().storage_job;
  }
  const auto reply = move_items_to_trash(api(), {});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(trash_reply_json(*reply), R"({"trashed":[],"trashed_bytes":0,"failed":[]})");
  std::lock_guard lock(api().storage_mutex);
  EXPECT_NE(api().storage_job, before);
}

TEST_F(TrashMoves, CheckBeforeAndAfterAScan) {
  EXPECT_EQ(check_trash_path(api(), tree_.path("old")), (PathRule{Kind::NotInScan, {}}));
  scan();
  EXPECT_EQ(check_trash_path(api(), tree_.path("old")), std::nullopt);
  EXPECT_EQ(check_trash_path(api(), tree_.path()), (PathRule{Kind::ScanRoot, {}}));
  EXPECT_EQ(blocker_json(check_trash_path(api(), tree_.path())), R"({"code":"scan_root"})");
  EXPECT_EQ(blocker_json(std::nullopt), "null");
}

// A scan whose root was reached through a link: the items below it are
// answered, checked and moved (the record names their real path); a link
// that stands below the root since the scan is refused.
TEST(TrashThroughALinkedRoot, ItemsBelowTheRootAreMovedAndLinksBelowItAreNot) {
  ASSERT_FALSE(testing::data_home().empty());
  tessarine::testing::TempTree tree;
  tree.write_file("real/item/data", 5000);
  tree.write_file("real/other/data", 3000);
  tree.make_symlink(tree.path("real"), "via");
  auto platform = std::make_shared<testing::HookPlatform>();
  testing::ScannedApi scanned(platform);
  scanned.scan(tree.path("via"));
  const std::string item = tree.path("via/item");

  for (const std::string& spelt : {item, item + "/", tree.path("via") + "//item/."}) {
    SCOPED_TRACE(spelt);
    EXPECT_EQ(check_trash_path(scanned.api(), spelt), std::nullopt);
    EXPECT_TRUE(item_info(scanned.api(), spelt).has_value());
  }
  EXPECT_TRUE(item_info(scanned.api(), tree.path("via")).has_value()) << "the root itself";
  const std::uint64_t disk_before = testing::disk_usage(tree.path("real"));
  const auto reply = move_items_to_trash(scanned.api(), {item});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->trashed, std::vector<std::string>{item});
  EXPECT_EQ(reply->trashed_bytes, disk_before - testing::disk_usage(tree.path("real")));
  const std::optional<std::string> copy = testing::trashed_copy(tree.path("real/item"));
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(stdfs::file_size(*copy + "/data"), 5000u);

  stdfs::rename(tree.path("real/other"), tree.path("elsewhere"));
  tree.make_symlink(tree.path("elsewhere"), "real/other");
  const std::string other = tree.path("via/other");
  EXPECT_EQ(check_trash_path(scanned.api(), other), (PathRule{Kind::Symlink, {}}));
  EXPECT_EQ(item_info(scanned.api(), other + "/").error(), kPreviewUnavailable);
  const auto refused = move_items_to_trash(scanned.api(), {other + "/"});
  ASSERT_TRUE(refused.has_value()) << refused.error();
  ASSERT_EQ(refused->failed.size(), 1u);
  EXPECT_EQ(refused->failed[0].reason.kind, Kind::Symlink);
  EXPECT_TRUE(exists(tree.path("elsewhere/data")));
}

// A network volume whose server is gone: asking it anything about its
// space never returns. The check reads no volume's space and waits on no
// server, so it answers while that volume still blocks (and well within
// the 100 ms a check may take; the figure is printed, not timed).
TEST(TrashCheckBesideAStalledVolume, TheCheckAnswersWithoutAskingAnyVolume) {
  class Stalled final : public tessarine::testing::ForwardingPlatform {
   public:
    std::atomic<bool> armed{false};
    std::atomic<std::thread::id> checker{};  // the thread whose calls are counted
    std::atomic<int> entered{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    std::vector<fs::Volume> volumes() override {
      stall();
      return ForwardingPlatform::volumes();
    }
    std::optional<fs::VolumeStorage> volume_storage(const std::string& path) override {
      stall();
      return ForwardingPlatform::volume_storage(path);
    }
    std::optional<bool> drive_type(const std::string& path) override {
      stall();
      return ForwardingPlatform::drive_type(path);
    }

   private:
    void stall() {
      if (!armed.load()) return;
      // Any thread waits (the storage measurement may ask too); the check's
      // own calls are counted.
      if (std::this_thread::get_id() == checker.load()) entered.fetch_add(1);
      released.wait();
    }
  };
  tessarine::testing::TempTree tree;
  tree.write_file("movable/f", 3000);
  auto platform = std::make_shared<Stalled>();
  testing::ScannedApi scanned(platform);
  scanned.scan(tree.path());
  platform->armed.store(true);

  auto checked = std::async(std::launch::async, [&] {
    platform->checker.store(std::this_thread::get_id());
    const auto start = std::chrono::steady_clock::now();
    const std::optional<PathRule> rule = check_trash_path(scanned.api(), tree.path("movable"));
    return std::pair{rule, std::chrono::steady_clock::now() - start};
  });
  const bool answered = checked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const int entered = platform->entered.load();
  platform->release.set_value();
  ASSERT_TRUE(answered) << "the check waited on the stalled volume";
  EXPECT_EQ(entered, 0);
  const auto [rule, took] = checked.get();
  EXPECT_EQ(rule, std::nullopt);
  std::printf("trash_check beside a stalled volume: %.2f ms\n",
              std::chrono::duration<double, std::milli>(took).count());
}

// The folder that holds the Trash a move would use (~/.local, whose move
// would put the Trash into itself, or take the whole of it along where the
// Trash lay elsewhere), and the program's own data folders, in them or
// holding them, are never moved; the reasons reach the page as codes of
// their own.
TEST(TrashOwnFolders, TheTrashAndTheProgramsDataAreNeverMoved) {
  tessarine::testing::TempTree tree;
  const std::string home = tree.path("home");
  tree.make_dir("home/.local/share/Trash/files");
  tree.write_file("home/.local/share/other/f", 10);
  tree.write_file("home/.config/com.tessarine/updates.json", 20);
  tree.write_file("home/.config/other/f", 30);
  tree.write_file("home/.cache/other/f", 40);
  tessarine::testing::ScopedEnv home_env("HOME", home);
  tessarine::testing::ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
  tessarine::testing::ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  tessarine::testing::ScopedEnv cache_env("XDG_CACHE_HOME", std::nullopt);
  auto platform = std::make_shared<testing::HookPlatform>();
  testing::ScannedApi scanned(platform);
  scanned.scan(tree.path());

  struct Case {
    std::string rel;
    std::optional<Kind> refused;  // none: allowed
  };
  const Case cases[] = {
      {"home/.local", Kind::HoldsTrash},
      {"home/.local/share", Kind::HoldsTrash},
      {"home/.local/share/other", std::nullopt},
      {"home/.config", Kind::ProgramData},
      {"home/.config/com.tessarine", Kind::ProgramData},
      {"home/.config/other", std::nullopt},
      // No data of the program's in it: the user may clear it.
      {"home/.cache", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const std::optional<PathRule> got = check_trash_path(scanned.api(), tree.path(c.rel));
    if (c.refused) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->kind, *c.refused);
    } else {
      EXPECT_EQ(got, std::nullopt) << debug_text(*got);
    }
  }
  const auto reply = move_items_to_trash(
      scanned.api(), {tree.path("home/.local"), tree.path("home/.config/com.tessarine")});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(reply->trashed.empty());
  ASSERT_EQ(reply->failed.size(), 2u);
  EXPECT_EQ(blocker_json(reply->failed[0].reason), R"({"code":"program_data"})");
  EXPECT_EQ(blocker_json(reply->failed[1].reason), R"({"code":"holds_trash"})");
  EXPECT_TRUE(exists(tree.path("home/.local/share/Trash/files")));
  EXPECT_TRUE(exists(tree.path("home/.config/com.tessarine/updates.json")));
}

TEST(PathOrder, ParentsSortDirectlyBeforeTheirContents) {
  std::vector<std::string> paths = {"/a/b", "/ab", "/a", "/a/b/c", "/B", "/a b"};
  std::stable_sort(paths.begin(), paths.end(), path_order_less);
  EXPECT_EQ(paths, (std::vector<std::string>{"/B", "/a", "/a/b", "/a/b/c", "/a b", "/ab"}));
}

}  // namespace
}  // namespace tessarine::trash
