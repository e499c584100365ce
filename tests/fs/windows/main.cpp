// The Windows tests' entry. Started as
//   fs_windows_tests --echo-arguments <output file> [arguments...]
// it is the program that the elevation tests start: it writes the arguments
// it received (as the system's command-line parsing gives them, UTF-8, each
// followed by a NUL byte) to the new output file and ends with exit code 7.
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <shellapi.h>

#include <gmock/gmock.h>

#include <string>

#include "fs/windows/elevation.h"
#include "fs/windows/text.h"

namespace {

int echo_arguments(int count, wchar_t** arguments) {
  std::string text;
  for (int i = 3; i < count; ++i) {
    text += tessarine::fs::windows::narrow(arguments[i]);
    text += '\0';
  }
  const std::string output = tessarine::fs::windows::narrow(arguments[2]);
  return tessarine::fs::windows::write_new_file(output, text) ? 7 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments != nullptr && count >= 3 &&
      std::wstring_view(arguments[1]) == L"--echo-arguments") {
    return echo_arguments(count, arguments);
  }
  ::LocalFree(arguments);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
