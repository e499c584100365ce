#pragma once

#include <optional>
#include <string>

// Which kind of build this is. A build made for testing (CMake option
// TESSARINE_TEST_OVERRIDES: the "ci" and "tsan" presets) lets the
// environment name the update endpoint and its key, the AI backend's
// certificate authorities and the analytics key and host, and lets
// "--automation" open the window to WebDriver. A shipped build (the
// "default" preset, which scripts/run builds) takes all of them from the
// build alone.
//
// build_kind.cpp holds these two functions and nothing else: the test of
// shipped builds links its own copy compiled with the gate off, which then
// stands in for the library's (tests/lib/CMakeLists.txt).
namespace tessarine::framework {

// Whether this is a build made for testing. Any thread.
[[nodiscard]] bool test_overrides_allowed();

// In a build made for testing, the environment variable `name` when it is
// set and not empty; none otherwise, and always none in a shipped build,
// which never reads the variable. Any thread.
[[nodiscard]] std::optional<std::string> test_override(const char* name);

}  // namespace tessarine::framework
