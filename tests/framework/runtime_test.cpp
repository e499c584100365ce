#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <future>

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
