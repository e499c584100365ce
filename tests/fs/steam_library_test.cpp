/*
 * Checks how a game folder is recognised as part of a Steam library, and how path components are
 * joined back into a path. The tests start with the rule for one listing's entries, then run
 * detection on real folders in a temporary tree. Last, a recording platform answers Windows paths
 * without touching a disk, so the exact folders asked for can be compared.
 */
#include "fs/steam_library.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fs/path.h"
#include "support/forwarding_platform.h"
#include "support/temp_tree.h"

namespace tessarine::fs {
namespace {

// Records which folders are listed and answers each with `entries`.
class ListingPlatform : public tessarine::testing::ForwardingPlatform {
 public:
  // The same entries answer every path, so the recorded list alone shows which folder was chosen.
  // Fill this before detection runs, since the test writes it without the lock.
  std::vector<FolderEntry> entries;
  Result<std::vector<FolderEntry>> list_folder(const std::string& path) override {
    std::lock_guard lock(mutex_);
    listed_.push_back(path);
    return entries;
  }
  // Returns a copy made under the lock, so the caller can compare it while listings may still be
  // recorded.
  std::vector<std::string> listed() {
    std::lock_guard lock(mutex_);
    return listed_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> listed_;  // guarded by mutex_
};

FolderEntry file_named(std::string name) {
  FolderEntry e;
  e.name = std::move(name);
  return e;
}

TEST(SteamAppManifest, OnlyFilesNamedByTheExactPattern) {
  struct Case {
    std::string name;
    bool is_dir = false;
    bool is_symlink = false;
    bool expected = false;
  };
  // Rows that stop after the name take false for the rest, so they are plain files that must be
  // refused. The last two rows have a valid name and fail only because they are a folder or a
  // symlink.
  const std::vector<Case> cases = {
      {"appmanifest_7.acf", false, false, true},
      {"appmanifest_1234567.acf", false, false, true},
      {"appmanifest_.acf"},
      {"appmanifest_12a.acf"},
      {"appmanifest_12.ACF"},
      {"AppManifest_1.acf"},
      {"appmanifest_1.acf.bak"},
      {"appmanifest_-1.acf"},
      {"appmanifest_1.acf", true, false, false},
      {"appmanifest_1.acf", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderEntry e = file_named(c.name);
    e.is_dir = c.is_dir;
    e.is_symlink = c.is_symlink;
    // The candidate comes second, after an unrelated file, so the search has to go past the first
    // entry.
    EXPECT_EQ(find_steam_app_manifest({file_named("libraryfolder.vdf"), e}), c.expected);
  }
  EXPECT_FALSE(find_steam_app_manifest({}));
}

TEST(SteamLibrary, GameFoldersOfALibraryWithAManifest) {
  tessarine::testing::TempTree tree;
  tree.make_dir("Lib/SteamApps/Common/Game/bin");
  tree.write_file("Lib/SteamApps/appmanifest_123.acf", 10);
  tree.make_dir("Empty/steamapps/common/Game");
  // The name has no digits, so this library holds no manifest and its game folder must not be
  // detected.
  tree.write_file("Empty/steamapps/appmanifest_.acf", 10);
  // Only the inner steamapps has a manifest. The outer one is already followed by common, so it
  // decides, and the answer is no.
  tree.make_dir("Nested/steamapps/common/A/steamapps/common/B");
  tree.write_file("Nested/steamapps/common/A/steamapps/appmanifest_1.acf", 10);
  // Here the first steamapps is followed by other, so the search moves on to the second, which has
  // a manifest.
  tree.make_dir("Second/steamapps/other/steamapps/common/Game");
  tree.write_file("Second/steamapps/other/steamapps/appmanifest_9.acf", 10);
  auto platform = make_platform();

  struct Case {
    std::string path;
    bool steam;
  };
  const std::vector<Case> cases = {
      {tree.path("Lib/SteamApps/Common/Game"), true},
      {tree.path("Lib/SteamApps/Common/Game/bin"), true},
      {tree.path("Lib//SteamApps/./Common/Game/"), true},
      {tree.path("Lib/SteamApps/Common"), false},
      {tree.path("Lib/SteamApps"), false},
      {tree.path("Empty/steamapps/common/Game"), false},
      // The first steamapps followed by common decides.
      {tree.path("Nested/steamapps/common/A/steamapps/common/B"), false},
      {tree.path("Second/steamapps/other/steamapps/common/Game"), true},
      {tree.path("Missing/steamapps/common/Game"), false},  // cannot be listed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<std::string> got = detect_steam_library(*platform, c.path);
    EXPECT_EQ(got, c.steam ? std::optional<std::string>("Steam") : std::nullopt);
  }
}

TEST(SteamLibrary, ListsOnlyTheDecidingFolderOnce) {
  auto platform = std::make_shared<ListingPlatform>();
  platform->entries = {file_named("appmanifest_1.acf")};
  EXPECT_EQ(detect_steam_library(*platform, "D:\\SteamLibrary\\steamapps\\common\\SomeGame",
                                 path::Rules::Windows),
            "Steam");
  EXPECT_EQ(
      detect_steam_library(*platform, "D:/Lib\\SteamApps//Common/Game\\", path::Rules::Windows),
      "Steam");
  EXPECT_EQ(
      detect_steam_library(*platform, "\\\\srv\\share\\steamapps\\common\\G", path::Rules::Windows),
      "Steam");
  // Nothing follows common, so there is no game folder and no listing is made: four calls leave
  // three records.
  EXPECT_EQ(detect_steam_library(*platform, "D:\\steamapps\\common", path::Rules::Windows),
            std::nullopt);
  // The root keeps its spelling while later separators become single backslashes:
  // "D:/Lib\\SteamApps//Common/Game\\" is listed as "D:/Lib\\SteamApps".
  EXPECT_EQ(platform->listed(),
            (std::vector<std::string>{"D:\\SteamLibrary\\steamapps", "D:/Lib\\SteamApps",
                                      "\\\\srv\\share\\steamapps"}));
}

TEST(JoinComponents, RebuildsAPathWithoutDoubledSeparators) {
  struct Case {
    std::string path;
    path::Rules rules;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/a//b/./c/", path::Rules::Posix, "/a/b/c"},
      {"/", path::Rules::Posix, "/"},
      {"a/b", path::Rules::Posix, "a/b"},
      {"C:/x\\y", path::Rules::Windows, "C:/x\\y"},  // the root as spelt
      {"C:\\", path::Rules::Windows, "C:\\"},
      {"\\\\srv\\share\\x", path::Rules::Windows, "\\\\srv\\share\\x"},
      {"\\\\?\\C:\\x\\.", path::Rules::Windows, "\\\\?\\C:\\x\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto parts = path::components(c.path, c.rules);
    EXPECT_EQ(path::join_components(parts, c.rules), c.expected);
  }
}

}  // namespace
}  // namespace tessarine::fs
