// The Windows access tests' entry. Started with "--measure-as-admin" as its
// first argument it is the administrator child, as the application's own
// executable is: the round-trip tests start this program through the shell's
// "runas" (which Wine starts without asking).
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "access/admin_child.h"
#include "fs/elevation.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = tessarine::fs::program_arguments(argc, argv);
  if (args.size() >= 2 && args[1] == tessarine::access::kMeasureAsAdmin) {
    return tessarine::access::admin_child_main({args.begin() + 2, args.end()});
  }
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
