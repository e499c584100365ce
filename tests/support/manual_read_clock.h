#pragma once

#include <atomic>
#include <chrono>

#include "timed_read/folder_reader.h"

namespace tessarine::testing {

// Time for listing deadlines that moves only when the test says, so a
// deadline passes exactly when the test advances the clock past it and never
// because a loaded machine was slow. Safe from any thread.
class ManualReadClock final : public timed_read::ReadClock {
 public:
  Instant now() const override { return Instant(Instant::duration(ticks_.load())); }
  void advance(std::chrono::milliseconds by) {
    ticks_ += std::chrono::duration_cast<Instant::duration>(by).count();
  }

 private:
  std::atomic<Instant::rep> ticks_{std::chrono::steady_clock::now().time_since_epoch().count()};
};

}  // namespace tessarine::testing
