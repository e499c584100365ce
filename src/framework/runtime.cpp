#include "framework/runtime.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "base/log.h"
#include "base/panic.h"
#include "base/thread_name.h"

namespace tessarine::framework {
namespace {
constexpr std::string_view kLogTarget = "tessarine_lib::framework::runtime";

std::size_t worker_threads(std::size_t asked) {
  if (asked != 0) return asked;
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

// The longest an idle pool thread sleeps before it looks for work again.
constexpr std::chrono::seconds kLongestSleep{1};

// Serves `io` on the calling thread until it is stopped. Every wait for work
// is a timed one: glibc's condition variable can lose a wake-up when many
// threads wait on it under heavy load, and a pool waiting without a time
// limit then sleeps on with a task or an expired timer queued until another
// post happens to wake it. A task that lets an exception escape is a fault
// of the program, reported as a panic (once: a panic was reported when it
// was raised); the thread keeps serving.
void serve(asio::io_context& io, std::string_view fault) {
  while (!io.stopped()) {
    try {
      io.run_for(kLongestSleep);
    } catch (const std::exception& e) {
      log::error(kLogTarget, fault, {{"error", e.what()}});
      panicking::report_caught(std::current_exception());
    } catch (...) {
      log::error(kLogTarget, fault);
      panicking::report_caught(std::current_exception());
    }
  }
}

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : guard_(asio::make_work_guard(io_)),
      worker_count_(worker_threads(workers)),
      blocking_guard_(asio::make_work_guard(blocking_)),
      blocking_limit_(blocking == 0 ? 64 : blocking) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  std::call_once(shutdown_once_, [this] {
    std::vector<std::jthread> workers;
    std::vector<std::jthread> blocking_threads;
    {
      std::lock_guard lock(threads_mutex_);
      stopped_ = true;
      workers.swap(workers_);
      blocking_threads.swap(blocking_threads_);
    }
    guard_.reset();
    io_.stop();
    for (auto& t : workers) t.join();
    blocking_guard_.reset();
    blocking_.stop();
    for (auto& t : blocking_threads) t.join();
  });
}

void Runtime::start_workers() {
  if (workers_started_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(threads_mutex_);
  if (stopped_ || workers_started_.load(std::memory_order_relaxed)) return;
  // A thread that cannot be started fails the call; the next call tries again.
  while (workers_.size() < worker_count_) {
    workers_.emplace_back([this] {
      set_thread_name("tessarine-worker");
      serve(io_, "a runtime task failed");
    });
  }
  workers_started_.store(true, std::memory_order_release);
}

asio::io_context::executor_type Runtime::executor() {
  start_workers();
  return io_.get_executor();
}

void Runtime::spawn(std::function<void()> task) {
  start_workers();
  asio::post(io_, std::move(task));
}

std::size_t Runtime::started_worker_count() const {
  std::lock_guard lock(threads_mutex_);
  return workers_.size();
}

std::size_t Runtime::blocking_thread_count() const {
  std::lock_guard lock(threads_mutex_);
  return blocking_threads_.size();
}

void Runtime::spawn_blocking(std::function<void()> task) {
  const std::size_t pending = blocking_pending_.fetch_add(1) + 1;
  asio::post(blocking_, [this, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      log::error(kLogTarget, "a blocking task failed", {{"error", e.what()}});
      panicking::report_caught(std::current_exception());
    } catch (...) {
      log::error(kLogTarget, "a blocking task failed");
      panicking::report_caught(std::current_exception());
    }
    blocking_pending_.fetch_sub(1);
  });
  // Every queued or running task has a thread of its own, up to the limit;
  // a thread that finds nothing to do waits for the next.
  std::lock_guard lock(threads_mutex_);
  if (stopped_ || blocking_threads_.size() >= std::min(pending, blocking_limit_)) return;
  try {
    blocking_threads_.emplace_back([this] {
      set_thread_name("tessarine-blocking");
      serve(blocking_, "a blocking task failed");
    });
  } catch (const std::system_error& e) {
    // The task waits for a thread that the pool has already.
    log::error(kLogTarget, "couldn't start a blocking thread", {{"error", e.what()}});
  }
}

// The timer object is touched only through its strand: steady_timer is not
// safe for concurrent use, and the completion runs on whichever worker is
// free, so a cancel() from another thread is posted there. The flag makes the
// cancellation take effect at once, also when the expiry has already queued
// the completion.
struct Runtime::Timer::State {
  explicit State(asio::io_context& io) : strand(asio::make_strand(io)), timer(strand) {}

  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;  // used only on `strand`
  std::atomic<bool> cancelled{false};
};

void Runtime::Timer::cancel() {
  if (!state_) return;
  if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
  asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
}

Runtime::Timer Runtime::after(std::chrono::steady_clock::duration delay,
                              std::function<void()> task) {
  start_workers();
  Timer handle;
  handle.state_ = std::make_shared<Timer::State>(io_);
  // The wait starts on the strand too, so no cancel() can overtake it. The
  // completion keeps the state alive; it runs on the strand (the timer's
  // executor).
  const auto deadline = std::chrono::steady_clock::now() + delay;
  asio::post(handle.state_->strand,
             [state = handle.state_, deadline, task = std::move(task)]() mutable {
               if (state->cancelled.load(std::memory_order_acquire)) return;
               state->timer.expires_at(deadline);
               state->timer.async_wait([state, task = std::move(task)](const std::error_code& ec) {
                 if (ec || state->cancelled.load(std::memory_order_acquire)) return;
                 task();
               });
             });
  return handle;
}

}  // namespace tessarine::framework
