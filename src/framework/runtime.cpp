#include "framework/runtime.h"

#include <asio/post.hpp>

#include "base/log.h"
#include "base/thread_name.h"

namespace tessarine::framework {
namespace {
constexpr std::string_view kLogTarget = "tessarine_lib::framework::runtime";

std::size_t worker_threads(std::size_t asked) {
  if (asked != 0) return asked;
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking == 0 ? 64 : blocking) {
  const std::size_t n = worker_threads(workers);
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] {
      set_thread_name("tessarine-worker");
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          // A task let an exception escape: report it and keep serving.
          log::error(kLogTarget, "a runtime task failed", {{"error", e.what()}});
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  std::call_once(shutdown_once_, [this] {
    guard_.reset();
    io_.stop();
    for (auto& t : workers_) t.join();
    blocking_.stop();
    blocking_.join();
  });
}

asio::io_context::executor_type Runtime::executor() { return io_.get_executor(); }

asio::thread_pool::executor_type Runtime::blocking_executor() { return blocking_.get_executor(); }

void Runtime::spawn(std::function<void()> task) { asio::post(io_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(blocking_, [task = std::move(task)] {
    thread_local bool named = false;
    if (!named) {
      set_thread_name("tessarine-blocking");
      named = true;
    }
    try {
      task();
    } catch (const std::exception& e) {
      log::error(kLogTarget, "a blocking task failed", {{"error", e.what()}});
    }
  });
}

void Runtime::Timer::cancel() {
  if (timer_) timer_->cancel();
}

Runtime::Timer Runtime::after(std::chrono::steady_clock::duration delay,
                              std::function<void()> task) {
  Timer handle;
  handle.timer_ = std::make_shared<asio::steady_timer>(io_, delay);
  handle.timer_->async_wait(
      [task = std::move(task), keep = handle.timer_](const std::error_code& ec) {
        if (!ec) task();
      });
  return handle;
}

}  // namespace tessarine::framework
