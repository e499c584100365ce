// The walk's task groups, on oneTBB (Linux) and on the system thread pool
// (Windows, under Wine): the same cases for both.
#include "fs/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tessarine::fs {
namespace {

TEST(TaskGroup, RunsEveryTaskOnceAndWaitsForAll) {
  std::atomic<int> runs{0};
  TaskGroup group;
  for (int i = 0; i < 1000; ++i) group.run([&] { runs.fetch_add(1); });
  group.wait();
  EXPECT_EQ(runs.load(), 1000);
  // A group is used again after a wait.
  group.run([&] { runs.fetch_add(1); });
  group.wait();
  EXPECT_EQ(runs.load(), 1001);
}

// Sums 1..n by halving the range in nested groups, each waiting for its own.
std::uint64_t nested_sum(std::uint64_t first, std::uint64_t last) {
  if (last - first < 4) {
    std::uint64_t sum = 0;
    for (std::uint64_t i = first; i <= last; ++i) sum += i;
    return sum;
  }
  const std::uint64_t middle = first + (last - first) / 2;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  TaskGroup group;
  group.run([&] { low = nested_sum(first, middle); });
  group.run([&] { high = nested_sum(middle + 1, last); });
  group.wait();
  return low + high;
}

TEST(TaskGroup, NestedGroupsFarMoreThanThreadsAllEnd) {
  std::uint64_t sum = 0;
  run_on_pool([&] { sum = nested_sum(1, 100'000); });
  EXPECT_EQ(sum, std::uint64_t{100'000} * 100'001 / 2);
}

// A chain of groups each waiting for the next, far deeper than the pool has
// threads: every wait must be able to run its own task.
int chain(int depth) {
  if (depth == 0) return 0;
  int below = 0;
  TaskGroup group;
  group.run([&] { below = chain(depth - 1); });
  group.wait();
  return below + 1;
}

TEST(TaskGroup, AChainOfWaitsDeeperThanThePoolEnds) {
  int depth = 0;
  run_on_pool([&] { depth = chain(500); });
  EXPECT_EQ(depth, 500);
}

TEST(TaskGroup, AFaultReachesTheWaitAndTheGroupGoesOn) {
  TaskGroup group;
  group.run([] { throw std::runtime_error("listing fault"); });
  try {
    group.wait();
    ADD_FAILURE() << "the fault was lost";
  } catch (const std::runtime_error& fault) {
    EXPECT_STREQ(fault.what(), "listing fault");
  }
  std::atomic<bool> ran{false};
  group.run([&] { ran = true; });
  group.wait();
  EXPECT_TRUE(ran.load());
}

TEST(TaskGroup, ACancelledGroupDropsNewTasksUntilItsWait) {
  std::atomic<int> runs{0};
  TaskGroup group;
  group.cancel();
  for (int i = 0; i < 10; ++i) group.run([&] { runs.fetch_add(1); });
  group.wait();
  EXPECT_EQ(runs.load(), 0);
  group.run([&] { runs.fetch_add(1); });
  group.wait();
  EXPECT_EQ(runs.load(), 1);
}

TEST(TaskGroup, RunOnPoolRunsElsewhereAndPassesFaultsOn) {
  EXPECT_GE(task_pool_threads(), 1U);
  std::thread::id ran_on;
  run_on_pool([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_THROW(run_on_pool([] { throw std::logic_error("fault"); }), std::logic_error);
}

TEST(TaskGroup, TasksRunInParallel) {
  if (task_pool_threads() < 2) GTEST_SKIP() << "the pool has one thread";
  // Two tasks that each wait for the other: they finish only side by side.
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  auto meet = [&] {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return arrived == 2; });
  };
  TaskGroup group;
  run_on_pool([&] {
    group.run(meet);
    group.run(meet);
    group.wait();
  });
  EXPECT_EQ(arrived, 2);
}

}  // namespace
}  // namespace tessarine::fs
