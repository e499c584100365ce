#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/progress_watcher.h"
#include "fs/platform.h"
#include "fs/posix/volumes.h"
#include "support/fake_platform.h"
#include "support/forwarding_platform.h"
#include "support/temp_tree.h"

// Helpers for the Api tests: manual time, a finish counter, and a platform
// that lists real folders while its volumes come from a fake system
// description, so a temporary folder can be "a volume".
namespace tessarine::api::test {

inline constexpr std::chrono::seconds kWait{20};

// Time that moves only when told. With `auto_advance` a sleep moves the time
// itself and returns at once (for driving ProgressWatcher::tick on the test's
// thread); without it a sleep blocks until advance() has moved the time past
// its end or the sleeper's stop is requested (for watcher threads).
class ManualClock final : public WatchClock {
 public:
  explicit ManualClock(bool auto_advance) : auto_advance_(auto_advance) {}

  Instant now() override;
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;

  void advance(std::chrono::milliseconds duration);
  // Waits until sleep_for has been called `count` times in all; false after kWait.
  [[nodiscard]] bool wait_sleeps(std::size_t count);
  [[nodiscard]] std::size_t sleeps() const;

 private:
  const bool auto_advance_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  Instant now_ = std::chrono::steady_clock::now();  // guarded by mutex_
  std::size_t sleeps_ = 0;                          // guarded by mutex_
};

// Counts calls of the scan-finished callback. The count lives as long as the
// callback does, so a scan that ends after the test is harmless.
class FinishCounter {
 public:
  void attach(Api& api);
  // Waits until the callback has run `count` times in all; false after kWait.
  [[nodiscard]] bool wait(std::size_t count);
  [[nodiscard]] std::size_t count() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;  // guarded by mutex
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A fake /proc/self/mountinfo and /sys/dev/block in a folder of its own: each
// added mount is an ext4 volume on a solid-state, non-removable disk 8:M.
class FakeVolumes {
 public:
  FakeVolumes();
  void add_mount(const std::string& mount_point);
  [[nodiscard]] const fs::posix::SystemFiles& files() const { return files_; }
  [[nodiscard]] DiskSource disk_source() const;

 private:
  testing::TempTree dir_;
  fs::posix::SystemFiles files_;
  std::string mountinfo_;
  int next_minor_ = 1;
};

// The real Linux platform, with volumes, storage and drive types from
// FakeVolumes, and listings or the storage query that can be held at gates.
// Folder entries list with size 0, so the expected totals are the files'.
class TestPlatform final : public testing::ForwardingPlatform {
 public:
  explicit TestPlatform(const FakeVolumes& volumes);

  // Listings of `path` wait at the returned gate until it is released.
  std::shared_ptr<testing::Gate> hold_listing(const std::string& path);
  // volume_storage waits at the returned gate until it is released.
  std::shared_ptr<testing::Gate> hold_storage();

  std::optional<bool> drive_type(const std::string& path) override;
  Result<std::vector<fs::FolderEntry>> list_folder(const std::string& path) override;
  std::vector<fs::Volume> volumes() override;
  std::optional<fs::VolumeStorage> volume_storage(const std::string& path) override;

 private:
  fs::posix::SystemFiles files_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<testing::Gate>> listing_gates_;  // guarded by mutex_
  std::shared_ptr<testing::Gate> storage_gate_;                          // guarded by mutex_
};

// Polls `done` until it holds; false after kWait. Only for a walk's progress
// counter, which a walk in progress offers nothing else to wait on; wait for
// threads by joining their owner and for ends of walks with FinishCounter.
template <class Pred>
[[nodiscard]] bool eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until the drive-metadata and storage threads have ended, so the jobs
// of the current measurement are filled (drive metadata only when its thread
// was started).
void join_side_jobs(Api& api);

// The reply as the front end reads it (keys in written order).
[[nodiscard]] nlohmann::ordered_json reply_json(Api& api);

// The keys of an object, in order.
[[nodiscard]] std::vector<std::string> keys_of(const nlohmann::ordered_json& object);

// The child of a reply node with this name; null JSON when there is none.
[[nodiscard]] const nlohmann::ordered_json& child_named(const nlohmann::ordered_json& node,
                                                        std::string_view name);

// An Api over a real temporary folder that is a volume of its own, with a
// counter of finished walks. Tests write their files into tree_ first.
class ScannedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts a scan of `path` and waits for its end.
  void scan(const std::string& path);
  std::shared_ptr<StorageJob> storage_job();

  testing::TempTree tree_;
  FakeVolumes volumes_;
  std::shared_ptr<TestPlatform> platform_;
  // Never advanced unless a test does: the watchers take no samples then.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(false);
  std::shared_ptr<Api> api_;
  FinishCounter finished_;
};

}  // namespace tessarine::api::test
