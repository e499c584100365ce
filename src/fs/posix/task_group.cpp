#include "fs/task_group.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <latch>
#include <utility>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

// The pool is one oneTBB task arena for the process; a TaskGroup is a
// tbb::task_group, whose waiting thread takes part in the work stealing.
namespace tessarine::fs {
namespace {

// Each nested wait adds a few frames (the task, the group's wait, stolen
// tasks); 64 MiB of reserved stack holds many thousands of them. Only the
// pages touched are ever committed. (The walk's tasks do not nest: each
// folder's task starts its subfolders' tasks and returns.)
constexpr std::size_t kPoolStackBytes = std::size_t{64} << 20;

// oneTBB as packaged is not built with ThreadSanitizer, so the sanitizer does
// not see how the pool hands a task (and what it captured) to a worker, or
// hands the end of a task back to the thread that waits for it. These mark
// those edges, keyed by an address unique to the task or its group;
// elsewhere they do nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
void handed_over(const void* key) { __tsan_release(const_cast<void*>(key)); }
void taken_over(const void* key) { __tsan_acquire(const_cast<void*>(key)); }
#else
void handed_over(const void*) {}
void taken_over(const void*) {}
#endif

// A task body that marks the hand-over itself: the pool copies it into its
// task object, and the copy that finally runs was released by the thread that
// wrote it. When it ends (also by an exception) it releases `done`, which the
// waiting thread acquires.
template <class F>
class HandedTask {
 public:
  HandedTask(F body, const void* done) : body_(std::move(body)), done_(done) { handed_over(this); }
  HandedTask(const HandedTask& other) : body_(other.body_), done_(other.done_) { handed_over(this); }
  HandedTask(HandedTask&& other) noexcept : body_(std::move(other.body_)), done_(other.done_) {
    handed_over(this);
  }
  HandedTask& operator=(const HandedTask&) = delete;
  ~HandedTask() = default;

  void operator()() const {
    taken_over(this);
    struct Ended {
      const void* done;
      ~Ended() { handed_over(done); }
    } ended{done_};
    body_();
  }

 private:
  F body_;
  const void* done_;
};

struct Pool {
  explicit Pool(std::size_t threads)
      : threads(threads),
        // The thread in run_on_pool only waits, so all `threads` slots go to
        // workers; the scheduler counts the waiting thread too.
        parallelism(tbb::global_control::max_allowed_parallelism, threads + 1),
        stack(tbb::global_control::thread_stack_size, kPoolStackBytes),
        arena(static_cast<int>(threads), 0) {
    arena.initialize();
  }

  std::size_t threads;
  tbb::global_control parallelism;
  tbb::global_control stack;
  tbb::task_arena arena;
};

std::atomic<std::size_t> requested_threads{0};

// Created on first use and never destroyed.
Pool& pool() {
  static Pool* const instance = [] {
    std::size_t threads = requested_threads.load();
    if (threads == 0) {
      threads = static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
    }
    return new Pool(threads);
  }();
  return *instance;
}

}  // namespace

struct TaskGroup::State {
  tbb::task_group group;
};

void configure_task_pool(std::size_t threads) { requested_threads.store(threads); }

std::size_t task_pool_threads() { return pool().threads; }

void run_on_pool(const std::function<void()>& body) {
  std::latch done(1);
  std::exception_ptr fault;
  pool().arena.enqueue(HandedTask(
      [&] {
        try {
          body();
        } catch (...) {
          fault = std::current_exception();
        }
        done.count_down();
      },
      &done));
  done.wait();
  if (fault) std::rethrow_exception(fault);
}

TaskGroup::TaskGroup() : state_(std::make_unique<State>()) {}

TaskGroup::~TaskGroup() {
  cancel();
  try {
    wait();
  } catch (...) {
    // The owner is already leaving; a task's fault has nowhere to go.
  }
}

void TaskGroup::run(std::function<void()> task) {
  state_->group.run(HandedTask(std::move(task), state_.get()));
}

void TaskGroup::wait() {
  try {
    state_->group.wait();
  } catch (...) {
    taken_over(state_.get());
    throw;
  }
  taken_over(state_.get());
}

void TaskGroup::cancel() { state_->group.cancel(); }

}  // namespace tessarine::fs
