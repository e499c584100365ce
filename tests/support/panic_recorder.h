#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/panic.h"

namespace tessarine::testing {

// Records the panics reported through the process's panic hook while it
// lives, on whichever thread they happen; puts the previous hook back at its
// end.
class PanicRecorder {
 public:
  PanicRecorder() : previous_(panicking::take_hook()) {
    panicking::set_hook([seen = seen_](const panicking::PanicInfo& info) {
      std::lock_guard lock(seen->mutex);
      seen->infos.push_back(info);
    });
  }
  ~PanicRecorder() { panicking::set_hook(std::move(previous_)); }
  PanicRecorder(const PanicRecorder&) = delete;
  PanicRecorder& operator=(const PanicRecorder&) = delete;

  [[nodiscard]] std::vector<panicking::PanicInfo> infos() const {
    std::lock_guard lock(seen_->mutex);
    return seen_->infos;
  }

 private:
  struct Seen {
    mutable std::mutex mutex;
    std::vector<panicking::PanicInfo> infos;  // guarded by mutex
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  panicking::Hook previous_;
};

}  // namespace tessarine::testing
