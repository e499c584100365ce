#pragma once

#include <mutex>
#include <stop_token>
#include <utility>

namespace tessarine {

// Stop tokens for work that may be called off all at once, such as every
// request for administrator rights that waits on the user's password:
// flip() stops each token handed out before it; a token handed out after it
// starts afresh. Any thread.
class StopSwitch {
 public:
  [[nodiscard]] std::stop_token token() {
    std::lock_guard lock(mutex_);
    return source_.get_token();
  }

  void flip() {
    std::stop_source flipped;
    {
      std::lock_guard lock(mutex_);
      flipped = std::exchange(source_, std::stop_source());
    }
    // Outside the lock: the stop runs the callbacks of every waiting request.
    flipped.request_stop();
  }

 private:
  std::mutex mutex_;
  std::stop_source source_;  // guarded by mutex_
};

}  // namespace tessarine
