/*
 * Resolves the folder on each call and creates it, returning the path even when creation fails.
 */
#include "support/artifacts.h"

#include <cstdlib>

namespace tessarine::testing {

std::filesystem::path artifacts_dir() {
  const char* dir = std::getenv("TESSARINE_ARTIFACTS");
  std::filesystem::path path = dir != nullptr ? dir : "test-artifacts";
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return path;
}

}  // namespace tessarine::testing
