#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread_name.h"

namespace tessarine::framework {
namespace {

TEST(Runtime, WorkersBlockingPoolAndTimers) {
  Runtime runtime(2, 2);
  EXPECT_EQ(runtime.worker_count(), 2u);
  std::promise<std::string> worker;
  runtime.spawn([&] { worker.set_value(current_thread_name()); });
  EXPECT_EQ(worker.get_future().get(), "tessarine-worker");
  std::promise<std::string> blocking;
  runtime.spawn_blocking([&] { blocking.set_value(current_thread_name()); });
  EXPECT_EQ(blocking.get_future().get(), "tessarine-blocking");

  // Blocking work does not hold up the workers.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  runtime.spawn_blocking([released] { released.wait(); });
  runtime.spawn_blocking([released] { released.wait(); });
  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();

  std::promise<void> fired;
  auto timer = runtime.after(std::chrono::milliseconds(1), [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::atomic<bool> cancelled_ran{false};
  auto cancelled = runtime.after(std::chrono::hours(1), [&] { cancelled_ran = true; });
  cancelled.cancel();
  runtime.shutdown();
  EXPECT_FALSE(cancelled_ran.load());
}

// No thread starts before there is work. The workers start together on the
// first use; the blocking pool starts a thread only when every one it has is
// taken, and never more than its limit; a task beyond the limit runs once
// one frees.
TEST(Runtime, ThreadsStartWithWorkAndTheBlockingPoolGrowsUpToItsLimit) {
  Runtime runtime(2, 3);
  EXPECT_EQ(runtime.started_worker_count(), 0u);
  EXPECT_EQ(runtime.blocking_thread_count(), 0u);
  std::promise<void> worked;
  runtime.spawn([&] { worked.set_value(); });
  worked.get_future().wait();
  EXPECT_EQ(runtime.started_worker_count(), 2u);
  EXPECT_EQ(runtime.blocking_thread_count(), 0u);

  std::promise<void> first;
  runtime.spawn_blocking([&] { first.set_value(); });
  first.get_future().wait();
  EXPECT_EQ(runtime.blocking_thread_count(), 1u);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::promise<void> all_three;
  std::promise<void> fourth;
  for (int i = 0; i < 3; ++i) {
    runtime.spawn_blocking([&, released] {
      if (++running == 3) all_three.set_value();
      released.wait();
    });
  }
  runtime.spawn_blocking([&] { fourth.set_value(); });
  EXPECT_EQ(all_three.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(runtime.blocking_thread_count(), 3u);
  auto fourth_ran = fourth.get_future();
  EXPECT_EQ(fourth_ran.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(fourth_ran.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(runtime.blocking_thread_count(), 3u);
}

// A runtime that never had work stops without starting a thread, and work
// that comes after the stop starts none.
TEST(Runtime, AStoppedRuntimeStartsNoThreads) {
  Runtime runtime(2, 2);
  runtime.shutdown();
  runtime.spawn([] {});
  runtime.spawn_blocking([] {});
  EXPECT_EQ(runtime.started_worker_count(), 0u);
  EXPECT_EQ(runtime.blocking_thread_count(), 0u);
}

// Counts down to zero; wait() gives up after a generous limit.
class Countdown {
 public:
  explicit Countdown(int count) : count_(count) {}
  void count_down() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) changed_.notify_all();
  }
  [[nodiscard]] bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_;  // guarded by mutex_
};

// Held by a timer's task: counts down when the runtime lets go of the task,
// that is when the timer's wait has ended, by expiry or cancellation.
struct Released {
  Countdown* countdown;
  ~Released() { countdown->count_down(); }
};

// Timers cancelled from several threads at once while the workers run other
// timers' completions: a cancelled timer never runs its task, every wait ends
// at once rather than at its expiry, and (under ThreadSanitizer) no two
// threads touch a timer at the same time.
TEST(Runtime, TimersCancelledFromOtherThreadsWhileTheWorkersRun) {
  constexpr int kTimers = 200;
  Runtime runtime(4, 1);
  Countdown released(2 * kTimers);
  std::atomic<int> late_ran{0};
  std::atomic<int> soon_ran{0};
  std::vector<Runtime::Timer> late;
  std::vector<Runtime::Timer> soon;
  for (int i = 0; i < kTimers; ++i) {
    auto hold = std::make_shared<Released>(Released{&released});
    late.push_back(runtime.after(std::chrono::hours(1), [hold, &late_ran] { ++late_ran; }));
    // Due at once: their completions run on the workers while the cancels
    // below race with them.
    soon.push_back(runtime.after(std::chrono::steady_clock::duration::zero(),
                                 [hold = std::move(hold), &soon_ran] { ++soon_ran; }));
  }

  std::vector<std::jthread> cancellers;
  for (int t = 0; t < 3; ++t) {
    // Each thread cancels every timer, on copies of the handles.
    cancellers.emplace_back([late, soon]() mutable {
      for (std::size_t i = 0; i < late.size(); ++i) {
        late[i].cancel();
        soon[i].cancel();
      }
    });
  }
  // A worker cancels too.
  std::promise<void> from_worker;
  runtime.spawn([&] {
    for (Runtime::Timer& timer : late) timer.cancel();
    from_worker.set_value();
  });
  cancellers.clear();
  ASSERT_EQ(from_worker.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  EXPECT_TRUE(released.wait()) << "every wait has ended";
  EXPECT_EQ(late_ran.load(), 0);
  EXPECT_LE(soon_ran.load(), kTimers);
}

TEST(Runtime, AThrowingTaskDoesNotStopTheWorkers) {
  Runtime runtime(1, 1);
  runtime.spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> after;
  runtime.spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Runtime, CoroutineTasksWithTimers) {
  Runtime runtime(2, 1);
  std::promise<std::string> done;
  asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
        done.set_value(current_thread_name());
      },
      asio::detached);
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), "tessarine-worker");
}

}  // namespace
}  // namespace tessarine::framework
