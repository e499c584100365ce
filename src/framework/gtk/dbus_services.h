#pragma once

#include <string>

#include "base/error.h"
#include "framework/backend.h"

// The desktop services the framework reaches over the session bus (GIO only,
// no toolkit): system notifications and the taskbar progress of the
// application's launcher entry. Thread-safe: GDBus connections may be used
// from any thread.
namespace tessarine::framework::gtk {

// Posts one notification through org.freedesktop.Notifications. The body is
// markup-escaped (servers may render markup in bodies). `app_id` names the
// desktop entry. Blocks for the call (at most 5 s). The error is the bus's
// message, e.g. when no notification server runs.
Result<void> send_notification(const std::string& app_name, const std::string& app_id,
                               const std::string& title, const std::string& body);

// Emits com.canonical.Unity.LauncherEntry.Update for
// "application://<app_id>.desktop": progress 0..1 and progress-visible, and
// urgent for the error state.
Result<void> emit_launcher_progress(const std::string& app_id, const ProgressState& state);

}  // namespace tessarine::framework::gtk
