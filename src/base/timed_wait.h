#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Waiting on a condition variable so that a lost wake-up costs at most a
// moment: glibc's condition variable can lose a wake-up when many threads
// wait under heavy load, and a thread that waits without a time limit then
// sleeps on with its condition long true. Each wait here ends after
// kRecheckInterval at the latest and looks at the condition again.
namespace tessarine {

// How long one wait lasts at most before the condition is read again.
inline constexpr std::chrono::seconds kRecheckInterval{1};

// Returns once `ready()` holds, with `lock` held, like
// std::condition_variable::wait with a predicate.
template <class Ready>
void wait_rechecking(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                     Ready&& ready) {
  while (!changed.wait_for(lock, kRecheckInterval, ready)) {
  }
}

}  // namespace tessarine
