/*
 * Takes the mere presence of an environment variable as the sign.
 */
#include "base/sandbox.h"

#include <cstdlib>

namespace tessarine {

bool sandboxed() { return std::getenv(kSandboxVariable) != nullptr; }

}  // namespace tessarine
