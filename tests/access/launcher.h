#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/admin_launch.h"

namespace tessarine::testing {

// A launcher that starts `executable` through `command` (a stand-in for
// pkexec), called off through `cancel` when given.
inline access::AdminLauncher launcher(std::vector<std::string> command, std::string executable,
                              std::shared_ptr<StopSwitch> cancel = nullptr) {
  access::AdminLauncher made;
  made.command = std::move(command);
  made.executable = std::move(executable);
  made.cancel = std::move(cancel);
  return made;
}

}  // namespace tessarine::testing
