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

#include "fs/elevation.h"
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
  EXPECT_EQ(sddl,
            L"O:S-1-5-21-1-2-3-1001"
            L"D:P(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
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

  // Its owner is this user, whom the child compares it with.
  auto held = open_held_folder(folder);
  ASSERT_TRUE(held.has_value()) << held.error().chain();
  auto owner = owner_of(held->get());
  auto user = process_user(0);
  ASSERT_TRUE(owner.has_value() && user.has_value());
  EXPECT_TRUE(check_folder_owner(folder, owner->data(), user->data()).has_value());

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
  EXPECT_NE(again.error().chain().find("(os error 183)"), std::string::npos)
      << again.error().chain();
  auto read = read_private_file(file, 100);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "[1,2]");
  EXPECT_FALSE(read_private_file(file, 4).has_value());
  EXPECT_FALSE(read_private_file(tree.path("missing.json"), 100).has_value());
  EXPECT_FALSE(write_new_file(tree.path("missing\\results.json"), "x").has_value());
  // A folder where the file would be, and a file where its folder would be.
  tree.make_dir("taken");
  EXPECT_FALSE(write_new_file(tree.path("taken"), "x").has_value());
  auto in_file = write_new_file(file + "\\x.json", "x");
  ASSERT_FALSE(in_file.has_value());
  EXPECT_EQ(in_file.error().message(), tessarine::quoted(file) + " is not a folder");

  // Where the system makes junctions (Windows; not Wine): a folder that is
  // one is refused.
  tree.make_dir("real");
  if (!tree.make_junction("real", "junction")) GTEST_SKIP() << "this system makes no junctions";
  EXPECT_FALSE(write_new_file(tree.path("junction\\results.json"), "x").has_value());
  EXPECT_EQ(::GetFileAttributesW(wide(tree.path("real\\results.json")).c_str()),
            INVALID_FILE_ATTRIBUTES);
}

// Wine 8 makes no junctions and keeps no owner but the one it derives from
// the Unix file's, so the refusals of a link and of another user's folder
// are shown on the facts themselves; on Windows the tests below also make a
// real junction.
TEST(ExchangeFolder, OnlyAFolderThatIsNoReparsePointIsWorkedIn) {
  struct Case {
    std::string_view name;
    std::uint32_t attributes;
    std::string_view refusal;  // after the quoted folder; empty: accepted
  };
  const Case cases[] = {
      {"folder", FILE_ATTRIBUTE_DIRECTORY, ""},
      {"hidden system folder",
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, ""},
      {"junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
       " is a link, not a folder"},
      {"file link", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT,
       " is a link, not a folder"},
      {"file", FILE_ATTRIBUTE_ARCHIVE, " is not a folder"},
      {"plain file", FILE_ATTRIBUTE_NORMAL, " is not a folder"},
  };
  const std::string folder = "C:\\t\\x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_held_folder(folder, c.attributes);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().chain();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message(), tessarine::quoted(folder) + std::string(c.refusal));
    }
  }
}

// A SID built from its text, freed when it goes.
struct BuiltSid {
  explicit BuiltSid(const wchar_t* text) { EXPECT_TRUE(::ConvertStringSidToSidW(text, &sid)); }
  ~BuiltSid() { ::LocalFree(sid); }
  BuiltSid(const BuiltSid&) = delete;
  BuiltSid& operator=(const BuiltSid&) = delete;
  PSID sid = nullptr;
};

TEST(ExchangeFolder, OnlyTheUsersOwnFolderIsWorkedIn) {
  const BuiltSid user(L"S-1-5-21-1-2-3-1001");
  struct Case {
    std::string_view name;
    const wchar_t* owner;
    bool accepted;
  };
  const Case cases[] = {
      {"the user", L"S-1-5-21-1-2-3-1001", true},
      {"another user of the same domain", L"S-1-5-21-1-2-3-1002", false},
      {"the same number in another domain", L"S-1-5-21-1-2-4-1001", false},
      {"Administrators", L"S-1-5-32-544", false},
      {"the system", L"S-1-5-18", false},
      {"everyone", L"S-1-1-0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BuiltSid owner(c.owner);
    auto checked = check_folder_owner("C:\\t\\x", owner.sid, user.sid);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!checked) {
      EXPECT_EQ(checked.error().message(),
                tessarine::quoted("C:\\t\\x") + " does not belong to user S-1-5-21-1-2-3-1001");
      EXPECT_EQ(checked.error().code(), Errc::AccessDenied);
    }
  }
  // This process's user is read from its token, by its id as well.
  auto own = process_user(0);
  auto by_id = process_user(::GetCurrentProcessId());
  ASSERT_TRUE(own.has_value() && by_id.has_value());
  EXPECT_TRUE(::EqualSid(own->data(), by_id->data()));
  EXPECT_FALSE(process_user(0xFFFFFFF0u).has_value());
}

// The child's exchange folder: a private folder of this user, as the
// application makes it, holding the application's paths.json.
class ChildExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_private_folder(folder_).has_value());
    ASSERT_TRUE(write_new_file(folder_ + "\\paths.json", "[\"C:\\\\measured\"]").has_value());
  }

  WindowsTempTree tree_;
  const std::string folder_ = tree_.path("tessarine-admin-1");
};

TEST_F(ChildExchangeTest, ReadsAndCreatesInTheFolderItOpenedWhateverStandsAtItsPathLater) {
  auto exchange = fs::ChildExchange::open(folder_, ::GetCurrentProcessId());
  ASSERT_TRUE(exchange.has_value()) << exchange.error().chain();
  // Another folder put in its place after the child opened it, holding
  // paths of its own.
  ASSERT_TRUE(::MoveFileW(wide(folder_).c_str(), wide(tree_.path("moved")).c_str()));
  tree_.make_dir("tessarine-admin-1");
  ASSERT_TRUE(write_new_file(folder_ + "\\paths.json", "[\"C:\\\\elsewhere\"]").has_value());

  auto paths = exchange->read("paths.json", 100);
  ASSERT_TRUE(paths.has_value()) << paths.error().chain();
  EXPECT_EQ(*paths, "[\"C:\\\\measured\"]");
  ASSERT_TRUE(exchange->create("results.json", "[]").has_value());
  auto results = read_private_file(tree_.path("moved\\results.json"), 100);
  ASSERT_TRUE(results.has_value()) << results.error().chain();
  EXPECT_EQ(*results, "[]");
  EXPECT_EQ(::GetFileAttributesW(wide(folder_ + "\\results.json").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

TEST_F(ChildExchangeTest, RefusesNamesThatAreNotPlainFilesOfTheFolder) {
  tree_.make_dir("tessarine-admin-1\\sub");
  tree_.write_file("tessarine-admin-1\\big.json", 101);
  auto exchange = fs::ChildExchange::open(folder_);
  ASSERT_TRUE(exchange.has_value()) << exchange.error().chain();
  struct Case {
    std::string_view name;
    std::string file;
    std::string_view message;  // empty: the system's error, `code`
    Errc code;
  };
  const Case cases[] = {
      {"missing", "missing.json", "", Errc::NotFound},
      {"a folder", "sub", "\"sub\" is not a plain file", Errc::AccessDenied},
      {"too large", "big.json", "the file is larger than 100 bytes", Errc::InvalidArgument},
      {"parent", "..", "not a file name: \"..\"", Errc::InvalidArgument},
      {"folder itself", ".", "not a file name: \".\"", Errc::InvalidArgument},
      {"empty", "", "not a file name: \"\"", Errc::InvalidArgument},
      {"up and over", "..\\x.json", "not a file name: \"..\\\\x.json\"", Errc::InvalidArgument},
      {"into a folder", "sub/x.json", "not a file name: \"sub/x.json\"", Errc::InvalidArgument},
      {"a stream", "paths.json:hidden", "not a file name: \"paths.json:hidden\"",
       Errc::InvalidArgument},
      {"a drive", "C:paths.json", "not a file name: \"C:paths.json\"", Errc::InvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = exchange->read(c.file, 100);
    ASSERT_FALSE(read.has_value());
    if (!c.message.empty()) {
      EXPECT_EQ(read.error().message(), c.message);
    }
    EXPECT_EQ(read.error().code(), c.code) << read.error().chain();
  }
  // Created only where nothing stands: a file, a folder.
  for (const char* taken : {"paths.json", "sub"}) {
    SCOPED_TRACE(taken);
    auto created = exchange->create(taken, "[]");
    ASSERT_FALSE(created.has_value());
    EXPECT_NE(created.error().chain().find("(os error 183)"), std::string::npos)
        << created.error().chain();
  }
  EXPECT_EQ(*read_private_file(folder_ + "\\paths.json", 100), "[\"C:\\\\measured\"]");
  EXPECT_FALSE(exchange->create("..\\results.json", "[]").has_value());
  EXPECT_EQ(::GetFileAttributesW(wide(tree_.path("results.json")).c_str()),
            INVALID_FILE_ATTRIBUTES);
}

TEST_F(ChildExchangeTest, RefusesAFolderItMustNotWorkIn) {
  auto missing = fs::ChildExchange::open(tree_.path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), Errc::NotFound) << missing.error().chain();
  auto file = fs::ChildExchange::open(folder_ + "\\paths.json");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(),
            tessarine::quoted(folder_ + "\\paths.json") + " is not a folder");
  // The application's user cannot be told once it is gone.
  auto gone = fs::ChildExchange::open(folder_, 0xFFFFFFF0u);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "couldn't tell the user of process 4294967280");

  // Where the system makes junctions (Windows; not Wine): a junction to the
  // folder is refused, and nothing is created through it.
  if (!tree_.make_junction("tessarine-admin-1", "junction")) {
    GTEST_SKIP() << "this system makes no junctions";
  }
  auto linked = fs::ChildExchange::open(tree_.path("junction"));
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().message(),
            tessarine::quoted(tree_.path("junction")) + " is a link, not a folder");
  EXPECT_FALSE(write_new_file(tree_.path("junction\\results.json"), "[]").has_value());
  EXPECT_EQ(::GetFileAttributesW(wide(folder_ + "\\results.json").c_str()),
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
