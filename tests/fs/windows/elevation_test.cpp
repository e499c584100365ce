// The elevated start's command line, the private exchange folder and its
// files, the pipe that carries the paths and the results, the check of the
// program to elevate, and the child's watchdog.
#include "fs/windows/elevation.h"

// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/log.h"

#include "fs/pkexec.h"
#include "fs/elevation.h"
#include "fs/windows/exchange_pipe.h"
#include "fs/windows/program_check.h"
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

TEST(ExchangePipe, MessagesAreFramedByTheirLengthAndPipesNamedByOneComponent) {
  EXPECT_EQ(message_header(0), std::string(8, '\0'));
  EXPECT_EQ(message_header(0x0102030405060708ULL), "\x08\x07\x06\x05\x04\x03\x02\x01");
  struct SizeCase {
    std::uint64_t size;
    std::size_t max;
    std::optional<std::uint64_t> read;
  };
  const SizeCase sizes[] = {
      {0, 0, 0}, {100, 100, 100}, {101, 100, std::nullopt}, {~0ULL, ~std::size_t{0}, ~0ULL}};
  for (const SizeCase& c : sizes) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(announced_size(message_header(c.size), c.max), c.read);
  }
  EXPECT_EQ(announced_size("1234567", 100), std::nullopt);

  struct NameCase {
    std::string_view name;
    bool valid;
  };
  const NameCase names[] = {
      {"\\\\.\\pipe\\tessarine-admin-0123", true},
      {"\\\\.\\pipe\\", false},
      {"\\\\.\\pipe\\a\\b", false},
      {"\\\\.\\pipe\\a/b", false},
      {"\\\\.\\pipe\\..", false},
      {"\\\\.\\pipe\\a:b", false},
      {"\\\\server\\pipe\\x", false},
      {"C:\\Users\\x\\AppData\\Local\\Temp\\tessarine-admin-1", false},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_exchange_pipe_name(c.name), c.valid);
  }
}

// The application's end and the child's, in one process here: the child
// checks the pipe's server against this process's id.
TEST(ExchangePipe, CarriesTheMessageToTheChildAndItsAnswerBack) {
  // Larger than the pipe's buffers, both ways.
  std::string paths(300000, 'p');
  std::string results(2000000, 'r');
  paths.back() = '!';
  results.back() = '?';
  auto served = fs::ServedExchange::start(paths, results.size());
  ASSERT_TRUE(served.has_value()) << served.error().chain();
  EXPECT_TRUE(served->name().starts_with("\\\\.\\pipe\\tessarine-admin-")) << served->name();
  EXPECT_TRUE(is_exchange_pipe_name(served->name()));
  served->expect_client(::GetCurrentProcessId());

  auto child = fs::ChildExchange::open(served->name(), ::GetCurrentProcessId());
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  // The one instance is taken: nobody else opens it now.
  auto second = fs::ChildExchange::open(served->name(), ::GetCurrentProcessId());
  EXPECT_FALSE(second.has_value());
  auto read = child->read("paths.json", paths.size());
  ASSERT_TRUE(read.has_value()) << read.error().chain();
  EXPECT_EQ(*read, paths);
  ASSERT_TRUE(child->create("results.json", results).has_value());
  auto answer = served->answer();
  ASSERT_TRUE(answer.has_value()) << answer.error().chain();
  EXPECT_EQ(*answer, results);
}

TEST(ExchangePipe, BoundsAreKeptBothWays) {
  auto served = fs::ServedExchange::start("[\"C:\\\\x\"]", 10);
  ASSERT_TRUE(served.has_value()) << served.error().chain();
  served->expect_client(::GetCurrentProcessId());
  auto child = fs::ChildExchange::open(served->name(), ::GetCurrentProcessId());
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  auto small = child->read("paths.json", 4);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().message(), "the application sent more than 4 bytes");
  EXPECT_EQ(small.error().code(), Errc::InvalidArgument);
  // The answer's bound; the rest of the message is never read.
  (void)child->create("results.json", "01234567890");
  auto answer = served->answer();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "the elevated side answered more than 10 bytes");
  // The application let go of the child: its pipe answers no more.
  EXPECT_FALSE(child->read("paths.json", 100).has_value());
}

TEST(ExchangePipe, NoChildNoAnswer) {
  auto served = fs::ServedExchange::start("[]", 10);
  ASSERT_TRUE(served.has_value()) << served.error().chain();
  auto answer = served->answer();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "the elevated side never opened the exchange");
  // A child that comes too late finds no pipe.
  EXPECT_FALSE(fs::ChildExchange::open(served->name(), ::GetCurrentProcessId()).has_value());
}

// The program check's trustees: a user, Everyone, Authenticated Users and
// Users (not Administrators: an unelevated token holds it for denying only).
constexpr const wchar_t* kUser = L"S-1-5-21-1-2-3-1001";

std::vector<Sid> trustees_of(std::initializer_list<const wchar_t*> texts) {
  std::vector<Sid> out;
  for (const wchar_t* text : texts) {
    PSID sid = nullptr;
    EXPECT_TRUE(::ConvertStringSidToSidW(text, &sid));
    const auto* bytes = static_cast<const std::byte*>(sid);
    out.emplace_back(bytes, bytes + ::GetLengthSid(sid));
    ::LocalFree(sid);
  }
  return out;
}

TEST(ProgramCheck, RightsAddUpAsTheSystemsAccessCheckDoes) {
  const std::vector<Sid> user = trustees_of({kUser, L"S-1-1-0", L"S-1-5-11", L"S-1-5-32-545"});
  constexpr std::uint32_t kFile = kProgramFileRights;
  constexpr std::uint32_t kWriteBits = FILE_WRITE_DATA | FILE_APPEND_DATA;
  struct Case {
    std::string_view name;
    std::wstring sddl;
    std::uint32_t asked;
    std::uint32_t given;
  };
  const std::wstring me = kUser;
  const Case cases[] = {
      {"installed: read and run for Users", L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)",
       kFile, 0},
      {"installed folder, owned by Administrators", L"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;BU)",
       kProgramFolderRights, 0},
      {"owned by the user", L"O:" + me + L"D:(A;;0x1200a9;;;BU)", kFile, WRITE_DAC},
      {"the user may write", L"O:SYD:(A;;FW;;;" + me + L")", kFile, kWriteBits},
      {"Everyone, generically all", L"O:SYD:(A;;GA;;;WD)", kFile, kFile},
      {"Authenticated Users may modify", L"O:SYD:(A;;0x1301bf;;;AU)", kFile, kWriteBits | DELETE},
      {"a deny before the allow", L"O:SYD:(D;;FW;;;WD)(A;;FA;;;WD)", kFile,
       DELETE | WRITE_DAC | WRITE_OWNER},
      {"a deny after the allow", L"O:SYD:(A;;FA;;;WD)(D;;FA;;;WD)", kFile, kFile},
      {"for what is inside only", L"O:SYD:(A;OICIIO;FA;;;AU)", kFile, 0},
      {"another user", L"O:SYD:(A;;FA;;;S-1-5-21-1-2-3-1002)", kFile, 0},
      {"Administrators", L"O:SYD:(A;;FA;;;BA)", kFile, 0},
      {"a drive's root: folders may be added", L"O:SYD:(A;;0x4;;;AU)(A;OICIIO;SDGXGWGR;;;AU)",
       kAncestorFolderRights, 0},
      {"the program's folder: nothing may be added", L"O:SYD:(A;;0x4;;;AU)",
       kProgramFolderRights, FILE_ADD_SUBDIRECTORY},
      {"files inside may be deleted", L"O:SYD:(A;;0x40;;;BU)", kAncestorFolderRights,
       FILE_DELETE_CHILD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        c.sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_EQ(rights_granted(descriptor, user, c.asked), c.given);
    ::LocalFree(descriptor);
  }
  // No access list at all (a null one; Wine 8 reads "D:NO_ACCESS_CONTROL"
  // as an empty one): anyone may do anything.
  SECURITY_DESCRIPTOR open{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  EXPECT_EQ(rights_granted(&open, user, kFile), kFile);
}

// Wine gives every file the Unix user's owner and an access list from the
// Unix permissions; on Windows a build folder is the user's too. Either way
// the test program is one its user can change.
TEST(ProgramCheck, AProgramItsUserCanChangeIsNotElevated) {
  auto elevated = fs::elevated_program();
  ASSERT_FALSE(elevated.has_value());
  EXPECT_EQ(elevated.error().message(), pkexec::kNotInstalled);
  EXPECT_EQ(elevated.error().code(), Errc::AccessDenied);

  auto self = own_executable();
  ASSERT_TRUE(self.has_value());
  auto trustees = unelevated_trustees();
  ASSERT_TRUE(trustees.has_value()) << trustees.error().chain();
  auto user = process_user(0);
  ASSERT_TRUE(user.has_value());
  for (const Sid& expected :
       {*user, trustees_of({L"S-1-1-0"}).front(), trustees_of({L"S-1-5-11"}).front()}) {
    EXPECT_NE(std::find(trustees->begin(), trustees->end(), expected), trustees->end());
  }
  auto checked = check_program_unchangeable(*self, *trustees);
  ASSERT_FALSE(checked.has_value());
  EXPECT_TRUE(checked.error().message().ends_with(" can be changed by this user"))
      << checked.error().chain();
  EXPECT_EQ(checked.error().code(), Errc::AccessDenied);

  // For a token that holds none of the file's trustees, the walk reaches
  // the program and answers its final path, the one to start.
  const std::vector<Sid> stranger = trustees_of({L"S-1-5-21-9-9-9-1001"});
  auto unchanged = check_program_unchangeable(*self, stranger);
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().chain();
  EXPECT_EQ(::CompareStringOrdinal(wide(*unchanged).c_str(), -1, wide(*self).c_str(), -1, TRUE),
            CSTR_EQUAL)
      << *unchanged;
  EXPECT_FALSE(check_program_unchangeable(*self + ".missing", stranger).has_value());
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

TEST(ExchangePipe, TheChildOpensOnlyAPipeOfTheApplicationsProcess) {
  auto served = fs::ServedExchange::start("[]", 10);
  ASSERT_TRUE(served.has_value()) << served.error().chain();
  const EndedProcess ended;
  WindowsTempTree tree;
  tree.make_dir("tessarine-admin-1");
  struct Case {
    std::string_view name;
    std::string exchange;
    std::uint32_t pid;
    std::string message;  // empty: the system's error, `code`
    Errc code;
  };
  const std::string pipe = served->name();
  const Case cases[] = {
      {"served by another process", pipe, ended.id,
       tessarine::quoted(pipe) + " is not served by process " + std::to_string(ended.id),
       Errc::AccessDenied},
      {"no application", pipe, 0, "the exchange needs the application's process id",
       Errc::InvalidArgument},
      {"a folder", tree.path("tessarine-admin-1"), ::GetCurrentProcessId(),
       "not the application's exchange: " + tessarine::quoted(tree.path("tessarine-admin-1")),
       Errc::InvalidArgument},
      {"no such pipe", pipe + "-x", ::GetCurrentProcessId(), "", Errc::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = fs::ChildExchange::open(c.exchange, c.pid);
    ASSERT_FALSE(opened.has_value());
    if (!c.message.empty()) {
      EXPECT_EQ(opened.error().message(), c.message);
    }
    EXPECT_EQ(opened.error().code(), c.code) << opened.error().chain();
  }
  // The application's process gone: not even its id is taken.
  auto gone = fs::ChildExchange::open(pipe, 0xFFFFFFF0u);
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().chain().find("couldn't open the application's process 4294967280"),
            std::string::npos)
      << gone.error().chain();
}

// The pipe's list: the Administrators group and the system only, and an
// OWNER RIGHTS entry granting nothing, so that its owner (the unelevated
// user who made it) keeps no implicit right to read or rewrite the list.
TEST(ExchangePipe, ItsListLeavesItsOwnerNothing) {
  auto security = exchange_pipe_security();
  ASSERT_TRUE(security.has_value()) << security.error().chain();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(&(*security)->descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(&(*security)->descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  std::map<std::wstring, ACCESS_MASK> granted;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    wchar_t* sid = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(&allowed->SidStart, &sid));
    granted[sid] = allowed->Mask;
    ::LocalFree(sid);
  }
  EXPECT_EQ(granted, (std::map<std::wstring, ACCESS_MASK>{
                         {L"S-1-5-32-544", GENERIC_ALL},  // Administrators
                         {L"S-1-5-18", GENERIC_ALL},      // the system
                         {L"S-1-3-4", 0},                 // OWNER RIGHTS: nothing
                     }));
}

// A client that is not the child the application started is let go
// unserved: here the child is named as another process, so this process's
// own opening is refused, and the pipe waits for the next client.
TEST(ExchangePipe, OnlyTheChildThatWasStartedIsServed) {
  const EndedProcess other;
  auto served = fs::ServedExchange::start("[\"C:\\\\secret\"]", 100);
  ASSERT_TRUE(served.has_value()) << served.error().chain();
  log::CaptureSink logged;
  const std::wstring name = wide(served->name());
  HANDLE first = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << ::GetLastError();
  served->expect_client(other.id);
  // Nothing is sent to it: its read ends with the pipe broken.
  char byte = 0;
  DWORD got = 0;
  EXPECT_FALSE(::ReadFile(first, &byte, 1, &got, nullptr));
  EXPECT_EQ(got, 0u);
  ::CloseHandle(first);
  // The pipe took the next client, refused again.
  HANDLE second = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 50 && second == INVALID_HANDLE_VALUE; ++i) {
    (void)::WaitNamedPipeW(name.c_str(), 200);
    second = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  }
  ASSERT_NE(second, INVALID_HANDLE_VALUE) << ::GetLastError();
  EXPECT_FALSE(::ReadFile(second, &byte, 1, &got, nullptr));
  ::CloseHandle(second);
  auto answer = served->answer();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "the elevated side never opened the exchange");
  const auto warnings = logged.matching("the exchange was opened by another process");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].fields[0].second, std::to_string(::GetCurrentProcessId()));
}

TEST(ExchangeFolder, TemporaryFolderIsOnDriveC) {
  auto temp = temporary_folder();
  ASSERT_TRUE(temp.has_value());
  EXPECT_TRUE(temp->ends_with("\\"));
  EXPECT_EQ(::GetFileAttributesW(wide(*temp).c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            FILE_ATTRIBUTE_DIRECTORY);
}

TEST(ElevationWatchdogDeathTest, EndsTheChildWhenTheApplicationIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EndedProcess ended;
  EXPECT_EXIT(watch_parent_process(ended.id), ::testing::ExitedWithCode(1), "");
  // An id that names no process at all.
  EXPECT_EXIT(watch_parent_process(0xFFFFFFF0u), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace tessarine::fs::windows
