#include "framework/runtime.h"

#include <atomic>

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
    : guard_(asio::make_work_guard(io_)), blocking_guard_(asio::make_work_guard(blocking_)) {
  const std::size_t n = worker_threads(workers);
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] {
      set_thread_name("tessarine-worker");
      serve(io_, "a runtime task failed");
    });
  }
  const std::size_t b = blocking == 0 ? 64 : blocking;
  blocking_threads_.reserve(b);
  for (std::size_t i = 0; i < b; ++i) {
    blocking_threads_.emplace_back([this] {
      set_thread_name("tessarine-blocking");
      serve(blocking_, "a blocking task failed");
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  std::call_once(shutdown_once_, [this] {
    guard_.reset();
    io_.stop();
    for (auto& t : workers_) t.join();
    blocking_guard_.reset();
    blocking_.stop();
    for (auto& t : blocking_threads_) t.join();
  });
}

asio::io_context::executor_type Runtime::executor() { return io_.get_executor(); }

asio::io_context::executor_type Runtime::blocking_executor() { return blocking_.get_executor(); }

void Runtime::spawn(std::function<void()> task) { asio::post(io_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(blocking_, [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      log::error(kLogTarget, "a blocking task failed", {{"error", e.what()}});
      panicking::report_caught(std::current_exception());
    } catch (...) {
      log::error(kLogTarget, "a blocking task failed");
      panicking::report_caught(std::current_exception());
    }
  });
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
