#pragma once

#include <atomic>
#include <memory>

namespace tessarine {

// An atomically replaceable shared pointer to an immutable value. Writers build
// the whole value and then store or swap it in; readers load() once and work
// on that snapshot, which stays alive while they hold it. Never blocks a
// reader on a writer's work.
template <class T>
class SharedSlot {
 public:
  using Ptr = std::shared_ptr<const T>;

  SharedSlot() = default;
  explicit SharedSlot(Ptr value) : value_(std::move(value)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  [[nodiscard]] Ptr load() const { return value_.load(std::memory_order_acquire); }
  void store(Ptr value) { value_.store(std::move(value), std::memory_order_release); }
  Ptr exchange(Ptr value) { return value_.exchange(std::move(value), std::memory_order_acq_rel); }

  // Replaces the value with `desired` only if it is still the object
  // `expected` points to (compared by identity). On failure `expected` is
  // updated to the current value.
  bool compare_exchange(Ptr& expected, Ptr desired) {
    return value_.compare_exchange_strong(expected, std::move(desired), std::memory_order_acq_rel,
                                          std::memory_order_acquire);
  }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
};

}  // namespace tessarine
