// The mount table as the walk's fallback without mount ids: read once per
// change the system tells of, asked between changes without a system call,
// and never waiting on a mounted folder whose metadata read hangs.
#include "disk/mount_rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disk/scan_support.h"
#include "support/forwarding_platform.h"

namespace tessarine::disk {
namespace {

// A mount table of fixed folders whose changes the test tells, counting
// what the table asks of the system. The metadata read of `hanging` waits
// until `answer_hanging` is set, as one on a server that no longer answers.
class TablePlatform final : public tessarine::testing::ForwardingPlatform {
 public:
  std::map<std::string, FileKey> points;  // mounted folder -> identity shown
  std::string hanging;
  std::atomic<bool> changed{false};
  std::atomic<int> table_reads{0};
  std::atomic<int> metadata_reads{0};
  std::atomic<bool> hanging_entered{false};

  void answer_hanging() {
    {
      std::lock_guard lock(mutex_);
      answer_ = true;
    }
    answered_.notify_all();
  }

  std::vector<std::string> mounted_folders() override {
    table_reads.fetch_add(1);
    std::vector<std::string> out;
    for (const auto& [path, key] : points) out.push_back(path);
    return out;
  }
  std::unique_ptr<fs::MountTableWatch> watch_mount_table() override {
    struct Watch final : fs::MountTableWatch {
      explicit Watch(std::atomic<bool>& flag) : flag(flag) {}
      bool changed() override { return flag.exchange(false); }
      std::atomic<bool>& flag;
    };
    return std::make_unique<Watch>(changed);
  }
  Result<fs::FolderEntry> link_facts(const std::string& path) override {
    metadata_reads.fetch_add(1);
    if (path == hanging) {
      hanging_entered = true;
      std::unique_lock lock(mutex_);
      answered_.wait(lock, [&] { return answer_; });
    }
    const auto it = points.find(path);
    if (it == points.end()) return fail(errno_error(ENOENT));
    fs::FolderEntry facts;
    facts.has_identity = facts.is_dir = true;
    facts.volume_serial = it->second.device;
    facts.file_index = it->second.index;
    return facts;
  }

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  bool answer_ = false;  // guarded by mutex_
};

// Between changes of the table, asking about folders reads nothing; a
// change tells, and the table and the identities of the folders mounted
// below the top are read once for it.
TEST(MountTable, IsReadOncePerChangeOfTheTable) {
  auto platform = std::make_shared<TablePlatform>();
  platform->points = {{"/", {1, 2}}, {"/top/a", {1, 10}}, {"/top/b/c", {7, 2}}, {"/elsewhere", {1, 11}}};
  MountTable table(platform, {"/", "/top/a", "/top/b/c", "/elsewhere"}, "/top");
  const int reads = platform->table_reads.load();
  const int metadata = platform->metadata_reads.load();
  EXPECT_EQ(metadata, 2) << "one read for each folder mounted below the top";
  for (int i = 0; i < 1000; ++i) {
    table.follow_changes();
    EXPECT_TRUE(table.is_mounted_identity(FileKey{1, 10}));
    EXPECT_FALSE(table.is_mounted_identity(FileKey{1, 11 + static_cast<std::uint64_t>(i)}));
    EXPECT_TRUE(table.lists_now("/top/b/c"));
    EXPECT_FALSE(table.lists_now("/top/b"));
  }
  EXPECT_EQ(platform->table_reads.load(), reads);
  EXPECT_EQ(platform->metadata_reads.load(), metadata);
  // A bind mount made meanwhile.
  platform->points.emplace("/top/d", FileKey{1, 12});
  platform->changed = true;
  EXPECT_TRUE(table.lists_now("/top/d"));
  EXPECT_TRUE(table.is_mounted_identity(FileKey{1, 12}));
  EXPECT_EQ(platform->table_reads.load(), reads + 1);
  EXPECT_EQ(platform->metadata_reads.load(), metadata + 3);
}

// The metadata read of a mounted folder hangs while one thread reads the
// identities after a change: other threads are not held up, and until the
// identities are read, every folder is asked about by its path, which the
// table read for the change answers.
TEST(MountTable, AMountedFolderThatHangsHoldsUpNoOtherThread) {
  auto platform = std::make_shared<TablePlatform>();
  platform->points = {{"/top/a", {1, 10}}};
  MountTable table(platform, {"/top/a"}, "/top");
  platform->hanging = "/top/dead";
  platform->points.emplace("/top/dead", FileKey{9, 1});
  platform->points.emplace("/top/bound", FileKey{1, 20});
  platform->changed = true;
  std::thread reader([&] { table.follow_changes(); });
  ASSERT_TRUE(testing::eventually([&] { return platform->hanging_entered.load(); }));
  // A folder of the top's device is a mount point by its path; one that is
  // not mounted is no mount point, whatever its identity.
  EXPECT_TRUE(table.is_mounted_identity(FileKey{1, 99}));
  EXPECT_TRUE(table.lists_now("/top/bound"));
  EXPECT_TRUE(table.lists_now("/top/dead"));
  EXPECT_FALSE(table.lists_now("/top/plain"));
  platform->answer_hanging();
  reader.join();
  EXPECT_FALSE(table.is_mounted_identity(FileKey{1, 99}));
  EXPECT_TRUE(table.is_mounted_identity(FileKey{1, 20}));
}

}  // namespace
}  // namespace tessarine::disk
