#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

// The one owner of a set of background threads.
//
// start() runs a body on a new std::jthread that this object holds, under a
// name that debuggers, `top -H` and logs show; a thread whose body has ended
// is joined at the next start(), so the set holds only threads that run or
// have just ended. A body is handed its thread's stop token: stopping is a
// request that the body answers at its next look.
//
// The destructor requests a stop of every thread and joins them all. At the
// end of the process, stop_and_join() does the same within a time limit: a
// thread that has not ended by then is stuck in a system call that nothing
// can interrupt (a listing or a space query of a dead network mount), so it
// is detached and left to the process's exit rather than holding the exit
// back. Bodies own everything they use (counted references), so a detached
// body touches nothing that its owner frees.
//
// All member functions are safe from any thread, except that join(),
// stop_and_join() and the destructor must not run on one of the owned
// threads (a thread cannot join itself).
namespace tessarine {

class ThreadOwner {
 public:
  ThreadOwner() = default;
  ~ThreadOwner();
  ThreadOwner(const ThreadOwner&) = delete;
  ThreadOwner& operator=(const ThreadOwner&) = delete;

  // Starts `body` on a new thread named `name` (kebab-case, see
  // set_thread_name), which the thread carries before the body runs. Fails
  // when the system cannot start a thread (an errno error with the context
  // "couldn't start the thread <name>") and, with Errc::Cancelled, after
  // stop_and_join().
  [[nodiscard]] Result<void> start(std::string_view name,
                                   std::function<void(std::stop_token)> body);

  // Waits until every thread started so far has ended, without asking them
  // to stop.
  void join();

  // Requests a stop of every thread, joins those that end within `limit`
  // and detaches the others; answers how many were detached. Later starts
  // fail.
  std::size_t stop_and_join(std::chrono::milliseconds limit);

 private:
  // Set by a thread when its body has ended.
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;  // guarded by mutex
  };
  struct Owned {
    std::shared_ptr<Done> done;
    std::jthread thread;
  };

  std::vector<Owned> take_all();

  std::mutex mutex_;
  std::vector<Owned> threads_;  // guarded by mutex_
  bool closed_ = false;         // guarded by mutex_
};

}  // namespace tessarine
