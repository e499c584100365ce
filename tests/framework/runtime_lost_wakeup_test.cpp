// The runtime's pools when the C library loses condition-variable wake-ups
// (glibc can, under heavy load): this program is linked with
// --wrap=pthread_cond_signal, so the test can swallow every signal while the
// pools' threads sleep, as a lost wake-up would.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "framework/runtime.h"

namespace {
std::atomic<bool> g_swallow{false};
}  // namespace

extern "C" int __real_pthread_cond_signal(pthread_cond_t* cond);

extern "C" int __wrap_pthread_cond_signal(pthread_cond_t* cond) {
  if (g_swallow.load()) return 0;
  return __real_pthread_cond_signal(cond);
}

namespace tessarine::framework {
namespace {

// Waits until every other thread of this process sleeps (state S): the
// pools' threads have gone back to their wait for work.
bool others_asleep() {
  const std::string self = std::to_string(gettid());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < give_up) {
    bool all = true;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      if (task.path().filename() == self) continue;
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto end = line.rfind(')');
      if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'S') all = false;
    }
    if (all) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(RuntimeLostWakeup, WorkQueuedWhileEveryWakeUpIsLostStillRuns) {
  Runtime runtime(2, 2);
  // Every thread has served once, then sleeps in its wait for work.
  std::promise<void> warm_worker, warm_blocking;
  runtime.spawn([&] { warm_worker.set_value(); });
  runtime.spawn_blocking([&] { warm_blocking.set_value(); });
  warm_worker.get_future().wait();
  warm_blocking.get_future().wait();
  ASSERT_TRUE(others_asleep());

  g_swallow = true;
  std::promise<void> task, blocking, timer;
  runtime.spawn([&] { task.set_value(); });
  runtime.spawn_blocking([&] { blocking.set_value(); });
  (void)runtime.after(std::chrono::milliseconds(1), [&] { timer.set_value(); });
  // A pool that waited without a time limit would never get to them.
  const auto limit = std::chrono::seconds(30);
  EXPECT_EQ(task.get_future().wait_for(limit), std::future_status::ready);
  EXPECT_EQ(blocking.get_future().wait_for(limit), std::future_status::ready);
  EXPECT_EQ(timer.get_future().wait_for(limit), std::future_status::ready);
  g_swallow = false;
}

}  // namespace
}  // namespace tessarine::framework
