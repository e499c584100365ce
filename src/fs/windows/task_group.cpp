#include "fs/task_group.h"

// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "base/timed_wait.h"

// The pool is a private pool of the system's thread pool, made once for the
// process with deep stacks; a TaskGroup is one work object of it plus the
// queue of the group's tasks. Each submission of the work object runs one
// callback, which takes one task from the queue; a waiting owner takes the
// tasks that no callback has taken yet and runs them itself, then waits for
// the callbacks that are running (pending ones are cancelled: their tasks
// are gone). So a wait only ever waits for tasks that run, and groups may
// nest to any depth however few threads the pool has free.
namespace tessarine::fs {
namespace {

// As on Linux: room for many thousands of nested waits, each a few frames.
// Reserved, not committed.
constexpr SIZE_T kPoolStackBytes = SIZE_T{64} << 20;

// Threads the pool may add above the task count while some of its threads
// wait for a group: a waiting thread runs nothing, so without headroom
// nested waits would leave processors idle.
constexpr std::size_t kWaitingHeadroom = 3;

struct Pool {
  std::size_t threads = 1;
  PTP_POOL pool = nullptr;  // null: the process's default pool
  TP_CALLBACK_ENVIRON environment{};
};

std::atomic<std::size_t> requested_threads{0};

// Created on first use and never destroyed.
Pool& pool() {
  static Pool* const instance = [] {
    auto* made = new Pool;
    made->threads = requested_threads.load();
    if (made->threads == 0) made->threads = std::max(1U, std::thread::hardware_concurrency());
    ::InitializeThreadpoolEnvironment(&made->environment);
    made->pool = ::CreateThreadpool(nullptr);
    if (made->pool != nullptr) {
      const auto most = static_cast<DWORD>(made->threads * (1 + kWaitingHeadroom));
      ::SetThreadpoolThreadMaximum(made->pool, most);
      (void)::SetThreadpoolThreadMinimum(made->pool, static_cast<DWORD>(made->threads));
      TP_POOL_STACK_INFORMATION stack{kPoolStackBytes, 0};
      (void)::SetThreadpoolStackInformation(made->pool, &stack);
      ::SetThreadpoolCallbackPool(&made->environment, made->pool);
    }
    return made;
  }();
  return *instance;
}

}  // namespace

struct TaskGroup::State {
  // Constant after construction; null when the system could not make it
  // (tasks then run on the thread that queues them).
  PTP_WORK work = nullptr;

  std::mutex mutex;
  std::deque<std::function<void()>> queued;  // guarded by mutex
  bool cancelled = false;                    // guarded by mutex
  std::exception_ptr fault;                  // guarded by mutex; the first one

  // The oldest queued task, or none.
  std::function<void()> take() {
    std::lock_guard lock(mutex);
    if (queued.empty()) return {};
    std::function<void()> task = std::move(queued.front());
    queued.pop_front();
    return task;
  }

  void run_caught(const std::function<void()>& task) {
    try {
      task();
    } catch (...) {
      // As with oneTBB: the first fault cancels the group's other tasks.
      std::lock_guard lock(mutex);
      if (!fault) fault = std::current_exception();
      cancelled = true;
      queued.clear();
    }
  }

  static void CALLBACK run_one(PTP_CALLBACK_INSTANCE, void* context, PTP_WORK) {
    auto* state = static_cast<State*>(context);
    if (std::function<void()> task = state->take()) state->run_caught(task);
  }
};

void configure_task_pool(std::size_t threads) { requested_threads.store(threads); }

std::size_t task_pool_threads() { return pool().threads; }

void run_on_pool(const std::function<void()>& body) {
  // A mutex and a condition variable rather than std::latch: libstdc++ 12
  // waits on atomics through a table of its own where the system has no
  // futex, and under Wine 8 a wait there was seen never to wake.
  struct Call {
    const std::function<void()>* body;
    std::exception_ptr fault;
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool ended = false;  // guarded by mutex
  } call{&body, {}, {}, {}, false};
  auto run = [](PTP_CALLBACK_INSTANCE, void* context) {
    auto* c = static_cast<Call*>(context);
    try {
      (*c->body)();
    } catch (...) {
      c->fault = std::current_exception();
    }
    std::lock_guard lock(c->mutex);
    c->ended = true;
    c->ended_changed.notify_all();
  };
  if (::TrySubmitThreadpoolCallback(run, &call, &pool().environment)) {
    std::unique_lock lock(call.mutex);
    wait_rechecking(call.ended_changed, lock, [&] { return call.ended; });
  } else {
    run(nullptr, &call);  // no pool thread to be had: here, with this stack
  }
  if (call.fault) std::rethrow_exception(call.fault);
}

TaskGroup::TaskGroup() : state_(std::make_unique<State>()) {
  state_->work = ::CreateThreadpoolWork(&State::run_one, state_.get(), &pool().environment);
}

TaskGroup::~TaskGroup() {
  cancel();
  try {
    wait();
  } catch (...) {
    // The owner is already leaving; a task's fault has nowhere to go.
  }
  if (state_->work != nullptr) ::CloseThreadpoolWork(state_->work);
}

void TaskGroup::run(std::function<void()> task) {
  if (state_->work == nullptr) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->cancelled) return;
    }
    state_->run_caught(task);
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->queued.push_back(std::move(task));
  }
  ::SubmitThreadpoolWork(state_->work);
}

void TaskGroup::wait() {
  State& state = *state_;
  for (;;) {
    while (std::function<void()> task = state.take()) state.run_caught(task);
    if (state.work != nullptr) ::WaitForThreadpoolWorkCallbacks(state.work, TRUE);
    // A task that ran meanwhile may have queued more.
    std::lock_guard lock(state.mutex);
    if (state.queued.empty()) break;
  }
  std::exception_ptr fault;
  {
    std::lock_guard lock(state.mutex);
    state.cancelled = false;
    fault = std::exchange(state.fault, nullptr);
  }
  if (fault) std::rethrow_exception(fault);
}

void TaskGroup::cancel() {
  std::lock_guard lock(state_->mutex);
  state_->cancelled = true;
  state_->queued.clear();
}

}  // namespace tessarine::fs
