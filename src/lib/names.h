#pragma once

#include <string_view>

#include "base/sandbox.h"
#include "settings_window/settings_window.h"

// Names shared by the shell's parts: window labels, events, the log target.
namespace tessarine::lib {

inline constexpr std::string_view kLogTarget = "tessarine_lib";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSettingsWindow = settings_window::kSettingsLabel;

inline constexpr std::string_view kScanFinishedEvent = "scan-finished";
// To the window that asked for the administrator measurement, once the
// password was accepted and the measuring runs (payload null).
inline constexpr std::string_view kAdminScanRunningEvent = "admin-scan-running";

}  // namespace tessarine::lib
