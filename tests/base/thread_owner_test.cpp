#include "base/thread_owner.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "base/thread_name.h"

namespace tessarine {
namespace {

using namespace std::chrono_literals;

// A body that runs until its stop is requested.
std::function<void(std::stop_token)> until_stopped(std::shared_ptr<std::atomic<int>> ended) {
  return [ended](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
    ++*ended;
  };
}

TEST(ThreadOwner, TheDestructorStopsAndJoinsEveryThread) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  {
    ThreadOwner owner;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(owner.start("test", until_stopped(ended)));
  }
  EXPECT_EQ(ended->load(), 3);
}

// The body runs under its name already: the log's full name and the
// shortened one that debuggers and `top -H` show.
TEST(ThreadOwner, TheBodyRunsUnderTheThreadsName) {
  ThreadOwner owner;
  std::string full;
  char os[16] = {};
  ASSERT_TRUE(owner.start("tessarine-drive-metadata", [&](std::stop_token) {
    full = current_thread_name();
    pthread_getname_np(pthread_self(), os, sizeof os);
  }));
  owner.join();
  EXPECT_EQ(full, "tessarine-drive-metadata");
  EXPECT_STREQ(os, "drive-metadata");
}

TEST(ThreadOwner, JoinWaitsForBodiesWithoutStoppingThem) {
  ThreadOwner owner;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> ran{0};
  std::atomic<bool> stop_seen{false};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(owner.start("test", [&, released](std::stop_token stop) {
      released.wait();
      if (stop.stop_requested()) stop_seen = true;
      ++ran;
    }));
  }
  go.set_value();
  owner.join();
  EXPECT_EQ(ran.load(), 4);
  EXPECT_FALSE(stop_seen.load());
  // The owner is still open: new threads start.
  ASSERT_TRUE(owner.start("test", [&](std::stop_token) { ++ran; }));
  owner.join();
  EXPECT_EQ(ran.load(), 5);
}

// A thread stuck where no stop request reaches it is left behind at the
// limit; the others are joined, and nothing starts afterwards.
TEST(ThreadOwner, StopAndJoinLeavesAStuckThreadBehind) {
  ThreadOwner owner;
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto stuck = std::make_shared<std::promise<void>>();
  std::shared_future<void> unstuck = stuck->get_future().share();
  auto stuck_ended = std::make_shared<std::promise<void>>();
  std::future<void> stuck_done = stuck_ended->get_future();
  ASSERT_TRUE(owner.start("test", until_stopped(ended)));
  ASSERT_TRUE(owner.start("test", [unstuck, stuck_ended](std::stop_token) {
    unstuck.wait();  // deaf to the stop request
    stuck_ended->set_value();
  }));
  ASSERT_TRUE(owner.start("test", until_stopped(ended)));

  EXPECT_EQ(owner.stop_and_join(50ms), 1u);
  EXPECT_EQ(ended->load(), 2);
  const Result<void> late = owner.start("late", [](std::stop_token) {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code(), Errc::Cancelled);
  EXPECT_EQ(late.error().chain(), "couldn't start the thread late: the program is ending");

  // The detached body owns what it uses and still ends normally.
  stuck->set_value();
  EXPECT_EQ(stuck_done.wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace tessarine
