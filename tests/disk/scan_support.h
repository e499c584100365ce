#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "disk/scan.h"
#include "fs/platform.h"
#include "support/fake_platform.h"
#include "support/manual_read_clock.h"
#include "timed_read/folder_reader.h"

namespace tessarine::disk::testing {

// Counts the calls of a scan's on_finished and lets a test wait for them.
class Finished {
 public:
  std::function<void()> callback() {
    return [this] {
      // Notified under the lock: once the waiter sees the count it may
      // destroy this object, so nothing here may touch it afterwards.
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // Waits until on_finished has been called `count` times in all; false after
  // `limit` (a last guard only).
  bool wait(int count = 1, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  // Whether on_finished has been called `count` times within `limit`.
  bool wait_for(std::chrono::milliseconds limit, int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A scan whose on_finished reports to `finished`, which must outlive it.
inline std::shared_ptr<Scan> make_scan(const std::string& root, Finished& finished,
                                       std::shared_ptr<fs::Platform> platform) {
  return new_scan(root, finished.callback(), std::move(platform));
}

// Starts a walk, waits for its end and joins its thread; the state it ended
// in.
inline StatePtr walk_to_end(const std::shared_ptr<Scan>& scan, Finished& finished,
                            std::optional<std::string> subtree = std::nullopt,
                            std::chrono::seconds limit = std::chrono::seconds(30)) {
  const int before = finished.count();
  ThreadOwner owner;
  if (!spawn_scan_thread(owner, scan, std::move(subtree))) return nullptr;
  if (!finished.wait(before + 1, limit)) return nullptr;
  owner.join();  // no stop request: that would cancel the scan for later walks
  return scan->state.load();
}

// The child of `node` named `name`, or null.
inline NodePtr child(const NodePtr& node, std::string_view name) {
  for (const NodeSlot& slot : node->children) {
    NodePtr c = slot.load();
    if (c && c->name == name) return c;
  }
  return nullptr;
}

// Waits, without sleeping, until `done` holds; false after `limit`.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// A scan of "/r" on a FakePlatform, with folder readers of its own (so what
// a test asserts about abandoned readers is about its own) and a listing
// deadline on a clock that moves only when the test advances it. Each test
// leaves no abandoned reader behind.
class FakeScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scan_->readers = readers_;
    scan_->read_clock = clock_;
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([this] { return readers_->abandoned().load() == 0; }));
  }

  StatePtr walk(std::optional<std::string> subtree = std::nullopt) {
    return walk_to_end(scan_, finished_, std::move(subtree));
  }

  std::shared_ptr<tessarine::testing::FakePlatform> platform_ =
      std::make_shared<tessarine::testing::FakePlatform>();
  std::shared_ptr<timed_read::ReaderRegistry> readers_ =
      std::make_shared<timed_read::ReaderRegistry>();
  std::shared_ptr<tessarine::testing::ManualReadClock> clock_ =
      std::make_shared<tessarine::testing::ManualReadClock>();
  Finished finished_;
  std::shared_ptr<Scan> scan_ = make_scan("/r", finished_, platform_);
  // The scan threads a test starts; stopped and joined before the members
  // above go.
  ThreadOwner threads_;
};

}  // namespace tessarine::disk::testing
