#pragma once

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

// A folder's place below the walk's top as a chain of steps, each shared by
// the folders below it, so that no folder costs a copy of the steps above
// it and a folder's chain is made in constant time at any depth.
namespace tessarine::disk {

// A counted reference to the last link of a chain of `Step`s (null: the
// top itself, no steps). Links are immutable once made, and any thread may
// copy, read and let go of references to one chain at once. Counted here
// rather than by `std::shared_ptr` so that letting go of a chain as deep as
// the tree frees it one link at a time with no recursion: the release that
// takes a link's count to zero (acquire-release, so that every reader's
// reads of the link happen before) owns the link, and with it its reference
// to the link above.
template <class Step>
class FolderChain {
 public:
  FolderChain() = default;
  FolderChain(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  FolderChain(const FolderChain& other) noexcept : link_(other.link_) {
    if (link_ != nullptr) link_->references.fetch_add(1, std::memory_order_relaxed);
  }
  FolderChain(FolderChain&& other) noexcept : link_(std::exchange(other.link_, nullptr)) {}
  FolderChain& operator=(FolderChain other) noexcept {
    std::swap(link_, other.link_);
    return *this;
  }
  ~FolderChain() {
    const Link* link = link_;
    while (link != nullptr && link->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The last reference: nothing else reads this link any more.
      auto* owned = const_cast<Link*>(link);
      link = std::exchange(owned->up.link_, nullptr);
      delete owned;
    }
  }

  // The chain of the folder reached from the one of `up` by `step`.
  [[nodiscard]] static FolderChain below(FolderChain up, Step step) {
    const std::size_t depth = up.depth() + 1;
    return FolderChain(new Link{std::move(up), std::move(step), depth});
  }

  explicit operator bool() const { return link_ != nullptr; }
  // Two references to one chain (not two chains of equal steps).
  friend bool operator==(const FolderChain& a, const FolderChain& b) { return a.link_ == b.link_; }

  // The last step, and the chain above it. Not on the top's (null) chain.
  [[nodiscard]] const Step& step() const { return link_->step; }
  [[nodiscard]] const FolderChain& up() const { return link_->up; }
  // How many steps down from the top: 0 for the top.
  [[nodiscard]] std::size_t depth() const { return link_ == nullptr ? 0 : link_->depth; }
  // What identifies the chain's last link among those alive (null: the top).
  [[nodiscard]] const void* id() const { return link_; }

  // The chain's steps from the top down: the one walk from a folder up to
  // the top that every user of a chain goes through.
  [[nodiscard]] std::vector<const Step*> steps() const {
    std::vector<const Step*> steps(depth());
    std::size_t at = steps.size();
    for (const Link* link = link_; link != nullptr; link = link->up.link_) steps[--at] = &link->step;
    return steps;
  }

 private:
  struct Link;
  explicit FolderChain(const Link* link) : link_(link) {}

  const Link* link_ = nullptr;
};

template <class Step>
struct FolderChain<Step>::Link {
  FolderChain up;
  Step step;
  std::size_t depth;
  mutable std::atomic<std::size_t> references{1};
};

}  // namespace tessarine::disk
