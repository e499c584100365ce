#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace tessarine {

// An atomically replaceable shared pointer to an immutable value. Writers build
// the whole value and then store or swap it in; readers load() once and work
// on that snapshot, which stays alive while they hold it. Never blocks a
// reader on a writer's work: the slot is held only to copy or swap a pointer.
//
// Not std::atomic<std::shared_ptr>: libstdc++ 12 implements it with a lock bit
// and releases that bit after load() with a relaxed operation, so a reader's
// read of the pointer is not ordered before the next writer's store (a data
// race by the memory model, reported by ThreadSanitizer). This is the same
// scheme with a release on every unlock.
template <class T>
class SharedSlot {
 public:
  using Ptr = std::shared_ptr<const T>;

  SharedSlot() = default;
  explicit SharedSlot(Ptr value) : value_(std::move(value)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  [[nodiscard]] Ptr load() const {
    lock();
    Ptr value = value_;
    unlock();
    return value;
  }
  void store(Ptr value) {
    lock();
    value_.swap(value);
    unlock();
    // The old value is released here, outside the slot.
  }
  Ptr exchange(Ptr value) {
    lock();
    value_.swap(value);
    unlock();
    return value;
  }

  // Replaces the value with `desired` only if it is still the object
  // `expected` points to (compared by identity). On failure `expected` is
  // updated to the current value.
  bool compare_exchange(Ptr& expected, Ptr desired) {
    lock();
    if (value_ == expected && !value_.owner_before(expected) && !expected.owner_before(value_)) {
      value_.swap(desired);
      unlock();
      return true;
    }
    Ptr current = value_;
    unlock();
    expected = std::move(current);
    return false;
  }

 private:
  void lock() const {
    for (int spins = 0; busy_.exchange(true, std::memory_order_acquire); ++spins) {
      while (busy_.load(std::memory_order_relaxed)) {
        if (++spins > 64) std::this_thread::yield();
      }
    }
  }
  void unlock() const { busy_.store(false, std::memory_order_release); }

  mutable std::atomic<bool> busy_{false};
  std::shared_ptr<const T> value_;  // guarded by busy_
};

}  // namespace tessarine
