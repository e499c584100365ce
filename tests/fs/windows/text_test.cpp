// Text at the Win32 boundary: names with unpaired surrogates make the round
// trip through the program's bytes and their text form, on their own and as
// real files under Wine.
#include "fs/windows/text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/path_text.h"
#include "fs/windows/windows_platform.h"
#include "fs/windows/windows_temp_tree.h"

namespace tessarine::fs::windows {
namespace {

using testing::WindowsTempTree;

struct Case {
  std::string_view name;
  std::wstring utf16;
  std::string bytes;
};

const Case kCases[] = {
    {"ascii", L"plain.txt", "plain.txt"},
    {"two and three bytes", L"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
    {"a pair", L"\xD83D\xDCC1", "\xF0\x9F\x93\x81"},
    {"a lone lead", L"a\xD800z", "a\xED\xA0\x80z"},
    {"a lone trail", L"a\xDC00z", "a\xED\xB0\x80z"},
    {"a lead at the end", L"a\xD83D", "a\xED\xA0\xBD"},
    {"trail before lead is no pair", L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
    {"U+FFFD is a character", L"\xFFFD", "\xEF\xBF\xBD"},
};

TEST(WindowsText, UnpairedSurrogatesMakeTheRoundTrip) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(narrow(c.utf16), c.bytes);
    EXPECT_EQ(wide(c.bytes), c.utf16);
    // Through the text form the page gets and sends back.
    const std::optional<std::string> back = native_path(path_text(c.bytes));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(wide(*back), c.utf16);
  }
  // A lone lead and a lone trail are different names from U+FFFD.
  EXPECT_NE(path_text(narrow(L"\xD800")), path_text(narrow(L"\xFFFD")));
}

TEST(WindowsText, BytesNoNameGivesNameNothingElse) {
  // A lead's and a trail's three-byte forms written apart would read back as
  // a pair, the name of another item: never.
  EXPECT_EQ(wide("\xED\xA0\xBD\xED\xB3\x81"), std::wstring(L"\xD83D\xFFFD"));
  EXPECT_EQ(wide("a\xFFz"), std::wstring(L"a\xFFFDz"));
  EXPECT_EQ(wide("\xE2\x82"), std::wstring(L"\xFFFD"));
}

// A file whose name holds an unpaired surrogate, beside its look-alike named
// with U+FFFD: the listing names each, and its name's text form leads back to
// exactly that file.
TEST(WindowsText, ListedNamesWithUnpairedSurrogatesLeadBackToTheirFiles) {
  WindowsTempTree tree;
  const std::wstring folder = wide(tree.path());
  const std::wstring odd = L"odd\xD800name";
  HANDLE file = ::CreateFileW((folder + L"\\" + odd).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Wine 8 keeps names on the host's file system as UTF-8 and refuses one
    // it cannot convert (ERROR_FILE_NOT_FOUND).
    GTEST_SKIP() << "this system refuses names with unpaired surrogates (error " << ::GetLastError()
                 << ")";
  }
  DWORD written = 0;
  const std::string data(3000, 'x');
  ASSERT_TRUE(::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
  ::CloseHandle(file);
  tree.write_file("odd\xEF\xBF\xBDname", 1000);

  WindowsPlatform platform;
  auto listed = platform.list_folder(tree.path());
  ASSERT_TRUE(listed.has_value()) << listed.error().chain();
  const std::string odd_bytes = narrow(odd);
  bool found = false;
  for (const FolderEntry& entry : *listed) {
    if (entry.name != odd_bytes) continue;
    found = true;
    EXPECT_EQ(entry.size, 3000u);
  }
  if (!found) {
    // Wine keeps such a name on the host's file system in a form of its own
    // and may list it back changed; nothing more can be checked then.
    GTEST_SKIP() << "the listing does not give the name back as it was created";
  }
  const std::optional<std::string> back = native_path(path_text(tree.path() + "\\" + odd_bytes));
  ASSERT_TRUE(back.has_value());
  auto facts = platform.link_facts(*back);
  ASSERT_TRUE(facts.has_value()) << facts.error().chain();
  EXPECT_EQ(facts->size, 3000u);
  auto twin = platform.link_facts(tree.path("odd\xEF\xBF\xBDname"));
  ASSERT_TRUE(twin.has_value()) << twin.error().chain();
  EXPECT_EQ(twin->size, 1000u);
}

// The Win32 errors a user can act on carry their kind, with the system's own
// text kept; other errors carry none.
TEST(WindowsText, RefusalsCarryTheKindAUserCanActOn) {
  struct KindCase {
    std::string_view name;
    unsigned long code;
    FailureKind kind;
  };
  const KindCase cases[] = {
      {"access denied", ERROR_ACCESS_DENIED, FailureKind::PermissionDenied},
      {"write-protected disk", ERROR_WRITE_PROTECT, FailureKind::ReadOnly},
      {"file in use", ERROR_SHARING_VIOLATION, FailureKind::Busy},
      {"disk full", ERROR_DISK_FULL, FailureKind::NoSpace},
      {"another drive", ERROR_NOT_SAME_DEVICE, FailureKind::CrossDevice},
      {"not found", ERROR_FILE_NOT_FOUND, FailureKind::None},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Error error = win32_error(c.code, "moving x");
    EXPECT_EQ(error.failure_kind(), c.kind);
    ASSERT_NE(error.os_error(), nullptr);
    EXPECT_EQ(error.os_error()->code, static_cast<int>(c.code));
    EXPECT_NE(error.chain().find("(os error " + std::to_string(c.code) + ")"), std::string::npos) << error.chain();
  }
}

}  // namespace
}  // namespace tessarine::fs::windows
