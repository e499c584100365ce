#include "lib/names.h"

#include <cstdlib>

namespace tessarine::lib {

// Only the variable's presence counts, so an empty value also means sandboxed.
bool sandboxed() { return std::getenv(kSandboxVariable) != nullptr; }

}  // namespace tessarine::lib
