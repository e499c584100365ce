#pragma once

// Whether the process runs in a store sandbox: the environment variable
// APP_SANDBOX_CONTAINER_ID is present, whatever its value (the empty value
// included). Read anew at every call; any thread.
namespace tessarine {

inline constexpr const char* kSandboxVariable = "APP_SANDBOX_CONTAINER_ID";

[[nodiscard]] bool sandboxed();

}  // namespace tessarine
