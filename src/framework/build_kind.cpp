/*
 * Turns the build's 0-or-1 macro into a run-time answer that gates the environment lookup, and
 * copies the value so that it outlives later changes to the environment.
 */
#include "framework/build_kind.h"

#include <cstdlib>

#ifndef TESSARINE_TEST_OVERRIDES
#error "TESSARINE_TEST_OVERRIDES must be set by the build (0 or 1)"
#endif

namespace tessarine::framework {

bool test_overrides_allowed() { return TESSARINE_TEST_OVERRIDES != 0; }

std::optional<std::string> test_override(const char* name) {
  if (!test_overrides_allowed()) return std::nullopt;
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace tessarine::framework
