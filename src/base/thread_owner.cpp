/*
 * Runs bodies on background threads and later joins or detaches them. start() files each new
 * thread in a mutex-guarded list with a shared end flag, which the thread sets as its body ends;
 * start() and stop_and_join() read that flag to tell which threads can be joined without a long
 * wait. The destructor, join() and stop_and_join() take the whole list under the lock and wait
 * after releasing it, so a slow body does not hold up other callers.
 */
#include "base/thread_owner.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/thread_name.h"

namespace tessarine {
ThreadOwner::~ThreadOwner() {
  std::vector<Owned> all = take_all();
  // A pass of its own, so that the threads wind down side by side while the first join waits.
  for (Owned& owned : all) owned.thread.request_stop();
  for (Owned& owned : all) owned.thread.join();
}

Result<void> ThreadOwner::start(std::string_view name, std::function<void(std::stop_token)> body) {
  const std::string what = "couldn't start the thread " + std::string(name);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(what + ": the program is ending", Errc::Cancelled);
  }
  // Shared with the thread, because a detached one still sets the flag after its Owned is gone.
  auto done = std::make_shared<Done>();
  Owned owned{done, {}};
  try {
    owned.thread = std::jthread(
        [name = std::string(name), body = std::move(body), done](std::stop_token stop) {
          set_thread_name(name);
          // Marks the end also when the body lets an exception escape (which then
          // ends the process as it would on any thread).
          struct MarkEnded {
            Done& done;
            ~MarkEnded() {
              {
                std::lock_guard lock(done.mutex);
                done.ended = true;
              }
              done.changed.notify_all();
            }
          } mark{*done};
          body(std::move(stop));
        });
  } catch (const std::system_error& e) {
    return fail(errno_error(e.code().value(), what));
  }

  std::vector<Owned> finished;
  {
    std::lock_guard lock(mutex_);
    // Running threads keep their order at the front; ended ones go to the tail, to be joined once
    // mutex_ is released.
    auto first_ended = std::stable_partition(threads_.begin(), threads_.end(), [](Owned& o) {
      std::lock_guard done_lock(o.done->mutex);
      return !o.done->ended;
    });
    std::move(first_ended, threads_.end(), std::back_inserter(finished));
    threads_.erase(first_ended, threads_.end());
    threads_.push_back(std::move(owned));
  }
  // Their bodies have ended: these joins return at once.
  for (Owned& f : finished) f.thread.join();
  return {};
}

void ThreadOwner::join() {
  for (Owned& owned : take_all()) owned.thread.join();
}

std::size_t ThreadOwner::stop_and_join(std::chrono::milliseconds limit) {
  std::vector<Owned> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    all = std::exchange(threads_, {});
  }
  for (Owned& owned : all) owned.thread.request_stop();
  // One deadline for all: with a limit of 500 ms, if the first thread takes 400, the second has
  // 100 left. Past the deadline wait_until still checks the flag, so a thread that has ended is
  // joined.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t detached = 0;
  for (Owned& owned : all) {
    bool has_ended = false;
    {
      std::unique_lock lock(owned.done->mutex);
      has_ended = owned.done->changed.wait_until(lock, deadline, [&] { return owned.done->ended; });
    }
    if (has_ended) {
      owned.thread.join();
    } else {
      // Otherwise the jthread's destructor would join, and wait for the stuck body.
      owned.thread.detach();
      ++detached;
    }
  }
  return detached;
}

std::vector<ThreadOwner::Owned> ThreadOwner::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(threads_, {});
}

}  // namespace tessarine
