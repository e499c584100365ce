#pragma once

namespace tessarine::testing {

// Removes CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread's
// effective, permitted and inheritable sets, so that file permissions apply
// even to root (CI runs as root). Capabilities are per thread: call it before
// any other thread starts, as the main of test executables made with
// `tessarine_test(... NO_DAC)` does. Throws when it cannot.
void drop_dac_capabilities();

// Whether the calling thread can still bypass file permissions.
bool can_bypass_permissions();

}  // namespace tessarine::testing
