#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// The process-wide pool of threads that runs the walk, and groups of tasks on
// it. On Linux the pool is oneTBB's work-stealing arena; on Windows it is the
// system's thread pool (a private pool of the Win32 thread-pool API with deep
// stacks), one work object per group. A task may start groups of its own and
// wait for them (nested parallelism): a waiting thread runs queued tasks
// itself (oneTBB: any it can steal; Windows: those of its own group that no
// pool thread has taken yet), so a wait never depends on a free pool thread.
// The pool lives until the process ends (walks that were cancelled may still
// run while it ends).
namespace tessarine::fs {

// Sets the pool's thread count before its first use (0 keeps the default,
// one thread per logical processor); later calls have no effect. Any thread.
void configure_task_pool(std::size_t threads);

// The number of threads that run tasks at once when none waits. Starts the
// pool. Any thread.
[[nodiscard]] std::size_t task_pool_threads();

// Runs `body` as a task of the pool and waits for it on the calling thread,
// whose stack then stays shallow (pool threads have stacks large enough for
// thousands of nested waits). An exception thrown by `body` is
// rethrown here. Not on a pool thread.
void run_on_pool(const std::function<void()>& body);

// A group of tasks run on the pool. run() and cancel() may be called from any
// thread, wait() by the group's owner; the destructor cancels what has not
// started and waits for the rest.
class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues `task`. After cancel(), and until the next wait() returns, tasks
  // are dropped instead.
  void run(std::function<void()> task);

  // Returns when every task queued so far has ended or was dropped, running
  // some of them on the calling thread. The first exception a task threw
  // cancels the group and is rethrown here. The group may be used again
  // afterwards.
  void wait();

  // Drops the tasks that have not started; running ones go on.
  void cancel();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessarine::fs
