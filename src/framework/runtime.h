#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

// The asynchronous runtime that command tasks and background work run on: a
// pool of worker threads ("tessarine-worker") serving one Asio io_context,
// and a separate pool for work that blocks ("tessarine-blocking") so that it
// never starves the workers. Timers run on the workers. Coroutine users take
// executor() and co_spawn onto it.
//
// No thread starts before there is work: the workers all start on the first
// use of the runtime (a task, a timer or the executor), and the blocking pool
// starts a thread whenever more blocking tasks are queued or running than it
// has threads, up to its limit. Threads, once started, stay. Starting them
// all up front took tens of milliseconds of the program's start-up, and far
// more while another thread loads a library (as the GL probe does then):
// creating a thread waits for the C library's loader lock.
//
// An idle thread of either pool never sleeps longer than a second at a time
// before it looks for work again: the C library's condition variable can lose
// a wake-up under heavy load, which left a pool asleep with work queued (a
// posted task or a due timer) until something else woke it.
//
// All member functions are thread-safe. The destructor stops both pools,
// abandoning work that has not started, and joins their threads; it must not
// run on one of them.
namespace tessarine::framework {

class Runtime {
 public:
  // `workers` 0 means one per processor (at least 2); `blocking` is the
  // blocking pool's limit, 0 meaning 64.
  explicit Runtime(std::size_t workers = 0, std::size_t blocking = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::io_context::executor_type executor();

  // Runs `task` on a worker thread. A task that lets an exception escape is
  // a fault: it is logged and reported as a panic on that thread
  // (panicking::report_caught), and the worker goes on.
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool; a fault is handled as for spawn().
  void spawn_blocking(std::function<void()> task);

  // A one-shot timer: `task` runs on a worker after `delay` unless cancel()
  // is called on the handle first (dropping the handle does not cancel).
  // Handles are copyable; cancel() may be called from any thread, any number
  // of times, while the workers run. Once cancel() has returned, the task has
  // either started already or never will. Cancelling after the runtime has
  // been destroyed is not allowed.
  class Timer {
   public:
    Timer() = default;
    void cancel();

   private:
    friend class Runtime;
    struct State;
    std::shared_ptr<State> state_;
  };
  [[nodiscard]] Timer after(std::chrono::steady_clock::duration delay, std::function<void()> task);

  // The worker threads, started or to be started.
  [[nodiscard]] std::size_t worker_count() const { return worker_count_; }
  // The threads started so far, of the workers and of the blocking pool.
  [[nodiscard]] std::size_t started_worker_count() const;
  [[nodiscard]] std::size_t blocking_thread_count() const;

  // Stops both pools, abandoning work that has not started, and joins their
  // threads. Idempotent; must not be called from a runtime thread.
  void shutdown();

 private:
  // Starts the workers unless they run already or the runtime has stopped.
  void start_workers();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  const std::size_t worker_count_;
  std::atomic<bool> workers_started_{false};
  asio::io_context blocking_;
  asio::executor_work_guard<asio::io_context::executor_type> blocking_guard_;
  const std::size_t blocking_limit_;
  // Blocking tasks queued or running.
  std::atomic<std::size_t> blocking_pending_{0};
  mutable std::mutex threads_mutex_;
  std::vector<std::jthread> workers_;           // guarded by threads_mutex_
  std::vector<std::jthread> blocking_threads_;  // guarded by threads_mutex_
  bool stopped_ = false;                        // guarded by threads_mutex_
  std::once_flag shutdown_once_;
};

}  // namespace tessarine::framework
