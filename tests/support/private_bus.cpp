#include "support/private_bus.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace tessarine::testing {

PrivateBus::PrivateBus() {
  dir_ = std::filesystem::temp_directory_path() /
         ("tessarine-bus-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir_);
  const auto config = dir_ / "bus.conf";
  std::FILE* conf = std::fopen(config.c_str(), "w");
  if (conf == nullptr) return;
  std::fprintf(conf,
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=%s</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n",
               dir_.c_str());
  std::fclose(conf);
  const std::string command =
      "dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return;
  char line[512] = {};
  if (std::fgets(line, sizeof line, out) != nullptr) {
    address_ = line;
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    char pid[64] = {};
    if (std::fgets(pid, sizeof pid, out) != nullptr) pid_ = std::atoi(pid);
  }
  pclose(out);
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    had_address_ = true;
    old_address_ = old;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
  if (had_address_) {
    setenv("DBUS_SESSION_BUS_ADDRESS", old_address_.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // The daemon removes its socket as it ends; wait for that (it is not our
    // child) so that the folder is removed after it.
    for (int i = 0; i < 500 && kill(pid_, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace tessarine::testing
