#pragma once

#include <filesystem>

namespace tessarine::testing {

// Where tests keep what a person may want to look at afterwards (screenshots,
// logs): $TESSARINE_ARTIFACTS, which ctest sets to test-artifacts in the
// build folder (build-ci/ for scripts/test).
std::filesystem::path artifacts_dir();

}  // namespace tessarine::testing
