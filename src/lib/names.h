#pragma once

#include <string_view>

// Names shared by the shell's parts: window labels, events, the log target.
namespace tessarine::lib {

inline constexpr std::string_view kLogTarget = "tessarine_lib";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSettingsWindow = "settings";

inline constexpr std::string_view kScanFinishedEvent = "scan-finished";

// Set (to any value, the empty one included) in a store sandbox.
inline constexpr const char* kSandboxVariable = "APP_SANDBOX_CONTAINER_ID";

// Whether the process runs in a store sandbox. Reads the environment on every
// call.
[[nodiscard]] bool sandboxed();

}  // namespace tessarine::lib
