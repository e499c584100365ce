#pragma once

#include <windows.h>

#include <utility>

namespace tessarine::fs::windows {

// An owned kernel handle (a file, folder, process or token), closed when it
// goes. Both null and INVALID_HANDLE_VALUE mean none, as the functions that
// open handles answer one or the other on failure. A moved-from handle holds
// none.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Gives the handle up to the caller, who closes it; this then holds none.
  [[nodiscard]] HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  void close() {
    if (valid()) ::CloseHandle(handle_);
  }

  HANDLE handle_;
};

}  // namespace tessarine::fs::windows
