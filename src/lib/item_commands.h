#pragma once

#include "framework/app.h"

// The commands that act on one item for the user. Each runs as a task on a
// runtime worker.
namespace tessarine::lib {

// api, path -> null once the item's handler has been started (not waited
// for), or the launch error's text. Accepts an absolute path (a folder is
// opened, a file shown in its folder) or an https: or mailto: address;
// anything else is refused and nothing is opened.
void open_path(const framework::Invoke& invoke);

}  // namespace tessarine::lib
