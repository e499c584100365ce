#pragma once

#include <filesystem>
#include <string>

namespace tessarine::testing {

// A private session message bus (dbus-daemon with no service folders, so
// nothing of the machine is activated on it) for one test. While it lives,
// DBUS_SESSION_BUS_ADDRESS names it; the old value comes back after. The
// address is empty when the daemon could not be started.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  std::filesystem::path dir_;
  std::string address_;
  std::string old_address_;
  bool had_address_ = false;
  int pid_ = 0;
};

}  // namespace tessarine::testing
