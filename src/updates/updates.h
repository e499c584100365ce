#pragma once

#include <string_view>

#include "framework/app.h"

// The updates component as the shell reaches it: the managed Updates state,
// the framework plugin that carries the updater, and the installer started
// at exit. This is the seam the update work fills in; until then nothing is
// ever downloaded, so nothing is pending at exit.
namespace tessarine::updates {

// The managed updates state: the update found by the last check and the
// downloaded package (none yet).
struct Updates {};

// The name of the framework plugin that carries the updater.
inline constexpr std::string_view kUpdaterPlugin = "updater";

// The updater plugin's set-up (main thread, when the loop starts).
void setup_updater(framework::App& app);

// Writes a downloaded package that was not installed and starts its
// installer; logs its own failures. Any thread.
void start_update_installer(framework::App& app);

}  // namespace tessarine::updates
