// Test main for executables that need file permissions to apply: drops the
// DAC-bypass capabilities before GoogleTest or any other thread starts, so
// every thread the tests create inherits the reduced set.
#include <gtest/gtest.h>

#include "support/capabilities.h"

int main(int argc, char** argv) {
  tessarine::testing::drop_dac_capabilities();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
