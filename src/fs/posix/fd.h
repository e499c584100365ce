#pragma once

#include <unistd.h>

#include <utility>

// An owned file descriptor: closed when its owner goes, unless released.
// Negative values stand for no descriptor (a failed open's -1 is kept as is,
// so the caller reads errno right after the open). Not thread-safe; one
// owner at a time.
namespace tessarine::fs::posix {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes now and answers the close's own result (0, or -1 with errno set),
  // which matters where a close can report a failed write.
  [[nodiscard]] int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace tessarine::fs::posix
