// The elevated start's command line, the private exchange folder and its
// files, and the child's watchdog.
#include "fs/windows/elevation.h"

// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "fs/windows/text.h"
#include "fs/windows/windows_temp_tree.h"

namespace tessarine::fs::windows {
namespace {

using testing::WindowsTempTree;

// Arguments that a careless quoting would split, join or change: blanks,
// quotes, backslashes before quotes and at the end, apostrophes of every
// kind (ASCII, typographic left and right, reversed, prime, modifier letter,
// full-width), non-ASCII text and a character outside the BMP.
const std::vector<std::string>& awkward_arguments() {
  static const std::vector<std::string> arguments = {
      "--measure-as-admin",
      "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\tessarine-admin-1\\paths.json",
      "C:\\Program Files\\Tessarine\\tessarine.exe",
      "",
      "say \"hi\"",
      "ends in a backslash\\",
      "C:\\no blanks\\",
      "a\\\\\"b",
      "\\\\server\\share name\\x",
      "tab\there",
      "\xe2\x80\x98left\xe2\x80\x99 \xe2\x80\x9bre\xe2\x80\xb2 \xca\xbcmod \xef\xbc\x87wide",
      "D\xc3\xa9j\xc3\xa0 vu \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      "'single quoted'",
      "\"",
      "12345",
  };
  return arguments;
}

TEST(ElevationCommandLine, QuotesByTheStandardRules) {
  struct Case {
    std::string_view input;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"O'Brien", "O'Brien"},
      {"C:\\a\\b\\", "C:\\a\\b\\"},
      {"with blank", "\"with blank\""},
      {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"\xe2\x80\x99q\xe2\x80\x98", "\xe2\x80\x99q\xe2\x80\x98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(quote_argument(c.input), c.quoted);
  }
  const std::vector<std::string> args = {"--measure-as-admin", "C:\\x y\\paths.json", "42"};
  EXPECT_EQ(command_line(args), "--measure-as-admin \"C:\\x y\\paths.json\" 42");
}

TEST(ElevationCommandLine, TheSystemParsesItBackUnchanged) {
  const std::wstring line = L"program.exe " + wide(command_line(awkward_arguments()));
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  std::vector<std::string> back;
  for (int i = 1; i < count; ++i) back.push_back(narrow(parsed[i]));
  ::LocalFree(parsed);
  EXPECT_EQ(back, awkward_arguments());
}

// Under Wine the consent prompt does not exist and "runas" starts the
// program directly; on Windows this asks the user.
TEST(ElevationCommandLine, AnElevatedProgramGetsEveryArgumentAndItsExitCodeComesBack) {
  WindowsTempTree tree;
  auto self = own_executable();
  ASSERT_TRUE(self.has_value());
  std::vector<std::string> arguments = {"--echo-arguments", tree.path("echo.bin")};
  arguments.insert(arguments.end(), awkward_arguments().begin(), awkward_arguments().end());
  auto code = run_elevated(*self, arguments);
  ASSERT_TRUE(code.has_value()) << code.error().chain();
  EXPECT_EQ(*code, 7u);
  auto echoed = read_private_file(tree.path("echo.bin"), 1 << 20);
  ASSERT_TRUE(echoed.has_value()) << echoed.error().chain();
  std::string expected;
  for (const std::string& a : awkward_arguments()) expected += a + '\0';
  EXPECT_EQ(*echoed, expected);
}

TEST(ElevationCommandLine, AMissingProgramFails) {
  WindowsTempTree tree;
  auto code = run_elevated(tree.path("missing.exe"), {});
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().code(), Errc::NotFound) << code.error().chain();
}

// A protected access list granting the user, the Administrators and the
// system, and no one else.
void expect_private(PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  ASSERT_EQ(dacl->AceCount, 3);
  int admins = 0;
  int system = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &allowed->SidStart;
    admins += ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ? 1 : 0;
    system += ::IsWellKnownSid(sid, WinLocalSystemSid) ? 1 : 0;
    EXPECT_FALSE(::IsWellKnownSid(sid, WinWorldSid));
    EXPECT_FALSE(::IsWellKnownSid(sid, WinAuthenticatedUserSid));
    EXPECT_FALSE(::IsWellKnownSid(sid, WinBuiltinUsersSid));
  }
  EXPECT_EQ(admins, 1);
  EXPECT_EQ(system, 1);
}

TEST(ExchangeFolder, IsPrivateAndNeverAnExistingOne) {
  const std::wstring sddl = private_folder_sddl(L"S-1-5-21-1-2-3-1001");
  EXPECT_EQ(sddl, L"D:P(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
  PSECURITY_DESCRIPTOR built = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &built, nullptr));
  expect_private(built);
  ::LocalFree(built);

  WindowsTempTree tree;
  const std::string folder = tree.path("tessarine-admin-x");
  ASSERT_TRUE(create_private_folder(folder).has_value());
  auto again = create_private_folder(folder);
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().chain().find("(os error 183)"), std::string::npos)
      << again.error().chain();

  // Windows keeps the descriptor given at creation; Wine 8 does not (it
  // reports one made from the Unix permissions instead).
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(wide(folder).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, nullptr, nullptr, &descriptor),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  const bool kept = (control & SE_DACL_PROTECTED) != 0;
  if (kept) expect_private(descriptor);
  ::LocalFree(descriptor);
  if (!kept) GTEST_SKIP() << "this system does not keep a folder's security descriptor";
}

TEST(ExchangeFolder, FilesAreCreatedOnlyWhereNothingStands) {
  WindowsTempTree tree;
  const std::string file = tree.path("results.json");
  ASSERT_TRUE(write_new_file(file, "[1,2]").has_value());
  auto again = write_new_file(file, "[3]");
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().chain().find("(os error 80)"), std::string::npos)
      << again.error().chain();
  auto read = read_private_file(file, 100);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "[1,2]");
  EXPECT_FALSE(read_private_file(file, 4).has_value());
  EXPECT_FALSE(read_private_file(tree.path("missing.json"), 100).has_value());
  EXPECT_FALSE(write_new_file(tree.path("missing\\results.json"), "x").has_value());

  // Where the system makes junctions (Windows; not Wine): a folder that is
  // one is refused.
  tree.make_dir("real");
  if (!tree.make_junction("real", "junction")) GTEST_SKIP() << "this system makes no junctions";
  EXPECT_FALSE(write_new_file(tree.path("junction\\results.json"), "x").has_value());
  EXPECT_EQ(::GetFileAttributesW(wide(tree.path("real\\results.json")).c_str()),
            INVALID_FILE_ATTRIBUTES);
}

TEST(ExchangeFolder, TemporaryFolderIsOnDriveC) {
  auto temp = temporary_folder();
  ASSERT_TRUE(temp.has_value());
  EXPECT_TRUE(temp->ends_with("\\"));
  EXPECT_EQ(::GetFileAttributesW(wide(*temp).c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            FILE_ATTRIBUTE_DIRECTORY);
}

// A process that has already ended: the test program run with a filter that
// matches no test. Its handle stays open while the test runs, so that its id
// names no other process meanwhile.
struct EndedProcess {
  EndedProcess() {
    auto self = own_executable();
    EXPECT_TRUE(self.has_value());
    std::wstring line = L"\"" + wide(self.value_or("")) + L"\" --gtest_filter=NoSuchTest";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process));
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    handle = process.hProcess;
    id = process.dwProcessId;
  }
  ~EndedProcess() { ::CloseHandle(handle); }
  EndedProcess(const EndedProcess&) = delete;
  EndedProcess& operator=(const EndedProcess&) = delete;

  HANDLE handle = nullptr;
  DWORD id = 0;
};

TEST(ElevationWatchdogDeathTest, EndsTheChildWhenTheApplicationIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EndedProcess ended;
  EXPECT_EXIT(watch_parent_process(ended.id), ::testing::ExitedWithCode(1), "");
  // An id that names no process at all.
  EXPECT_EXIT(watch_parent_process(0xFFFFFFF0u), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace tessarine::fs::windows
