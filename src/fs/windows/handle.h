#pragma once

#include <windows.h>

namespace tessarine::fs::windows {

// An owned kernel handle (a file, folder, process or token), closed when it
// goes. Both null and INVALID_HANDLE_VALUE mean none, as the functions that
// open handles answer one or the other on failure.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_;
};

}  // namespace tessarine::fs::windows
