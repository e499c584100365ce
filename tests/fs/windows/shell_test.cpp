// Opening items and the Recycle Bin through the shell.
#include "fs/windows/shell.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "fs/windows/text.h"
#include "fs/windows/windows_temp_tree.h"

namespace tessarine::fs::windows {
namespace {

using testing::WindowsTempTree;

// The temporary tree holds a real folder and a real file, so the path rows depend on what is on
// disk and not just on how the text looks. The table goes through open_kind_for, and open_item is
// called once, with a path that does not exist.
TEST(WindowsOpenItem, WhatEachTextOpens) {
  WindowsTempTree tree;
  tree.make_dir("folder with blanks");
  tree.write_file("tool.exe", 10);
  struct Case {
    std::string name;
    std::string text;
    std::optional<OpenKind> kind;  // none: refused
  };
  const Case cases[] = {
      {"web address", "https://example.com/a?b=c", OpenKind::OpenAddress},
      {"settings page", "ms-settings:notifications", OpenKind::OpenAddress},
      {"Steam library", "steam://open/games", OpenKind::OpenAddress},
      {"mail", "mailto:someone@example.com", OpenKind::OpenAddress},
      {"file address", "file:///C:/windows/notepad.exe", std::nullopt},
      {"file address in capitals", "FILE:///C:/x", std::nullopt},
      {"folder", tree.path("folder with blanks"), OpenKind::OpenFolder},
      {"drive root", "C:\\", OpenKind::OpenFolder},
      // A program is shown in its folder, never run.
      {"program", tree.path("tool.exe"), OpenKind::ShowFile},
      {"missing path", tree.path("missing"), std::nullopt},
      {"drive-relative path", "C:windows", std::nullopt},
      {"relative path", "windows\\system32", std::nullopt},
      {"command line", "cmd /c echo x", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kind = open_kind_for(c.text);
    // Both sides must agree on whether there is a value before either is read. The message asks
    // for the error only when there is no kind, as an expected value holds no error. A mismatch
    // ends the whole test, so the later rows do not run.
    ASSERT_EQ(kind.has_value(), c.kind.has_value()) << (kind ? "" : kind.error());
    if (kind) {
      EXPECT_EQ(*kind, *c.kind);
    }
  }
  auto missing = open_item(tree.path("missing"));
  ASSERT_FALSE(missing.has_value());
  // Only the start of the message is fixed; the blank at its end means that more text has to
  // follow.
  EXPECT_TRUE(missing.error().starts_with("no such path ")) << missing.error();
}

TEST(WindowsRecycleBin, AMissingPathFailsNamingIt) {
  WindowsTempTree tree;
  auto moved = move_to_recycle_bin(tree.path("missing.txt"));
  ASSERT_FALSE(moved.has_value());
  EXPECT_NE(moved.error().find("missing.txt"), std::string::npos) << moved.error();
}

TEST(WindowsRecycleBin, MovesAFileAway) {
  WindowsTempTree tree;
  tree.write_file("old.log", 100);
  auto moved = move_to_recycle_bin(tree.path("old.log"));
  // Wine 8's file operation object is a stub that answers E_NOTIMPL.
  if (!moved && moved.error().find("(HRESULT 0x80004001)") != std::string::npos) {
    // A shell that answers E_NOTIMPL must have left the file in place. The skip then ends the
    // test, while a failure with another code reaches the assertion below and fails.
    EXPECT_NE(::GetFileAttributesW(wide(tree.path("old.log")).c_str()), INVALID_FILE_ATTRIBUTES);
    GTEST_SKIP() << "this system's shell cannot move to the Recycle Bin: " << moved.error();
  }
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(::GetFileAttributesW(wide(tree.path("old.log")).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tessarine::fs::windows
