#pragma once

#include "fs/forwarding_platform.h"

namespace tessarine::testing {

using fs::ForwardingPlatform;

}  // namespace tessarine::testing
