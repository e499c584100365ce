// The Recycle Bin's path rules on Windows: the name rules on the system's own
// paths under the native component rules, and verdicts on a folder scanned
// through the real Windows platform.
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "disk/scan.h"
#include "disk/scan_support.h"
#include "fs/platform.h"
#include "fs/windows/text.h"
#include "fs/windows/windows_temp_tree.h"
#include "trash/path_rules.h"

namespace tessarine::trash {
namespace {

using Kind = PathRule::Kind;
using tessarine::testing::WindowsTempTree;

struct NameCase {
  std::string_view root;
  std::string_view path;
  std::optional<Kind> expected;  // none: the path goes on to the tree
};

TEST(WindowsPathRules, TheSystemsOwnPlacesUnderTheNativeRules) {
  const std::vector<NameCase> cases = {
      {"C:\\", "C:\\", Kind::ScanRoot},
      {"c:\\", "C:/", Kind::ScanRoot},
      {"\\\\?\\C:", "\\\\?\\C:\\", Kind::VolumeRoot},
      {"C:\\", "C:\\Windows", Kind::System},
      {"C:\\", "c:\\windows\\System32\\drivers", Kind::System},
      {"C:\\", "C:\\Program Files", Kind::System},
      {"C:\\", "C:\\Program Files (x86)\\Tool", Kind::System},
      {"C:\\", "C:\\Users\\ann", Kind::UserFolder},
      {"C:\\", "C:\\Users\\ann\\Documents", Kind::UserFolder},
      {"C:\\", "C:\\Users\\ann\\AppData\\Roaming", Kind::System},
      {"C:\\", "C:\\Users\\ann\\Documents\\old.zip", std::nullopt},
      {"C:\\", "C:\\Data\\old.zip", std::nullopt},
      {"C:\\Data", "D:\\old.zip", Kind::NotInScan},
  };
  for (const NameCase& c : cases) {
    const std::optional<PathRule> rule = name_rule(c.root, c.path);
    const std::optional<Kind> got = rule ? std::optional(rule->kind) : std::nullopt;
    EXPECT_EQ(got, c.expected) << c.root << " " << c.path;
  }
}

TEST(WindowsPathRules, VerdictsOnAScannedFolder) {
  WindowsTempTree tree;
  tree.make_dir("movable");
  tree.write_file("movable\\a.txt", 3000);
  tree.write_file("movable\\b.txt", 5000);
  tree.make_dir("vanished");
  auto platform = fs::make_platform();
  disk::testing::Finished finished;
  auto scan = disk::testing::make_scan(tree.path(), finished, platform);
  auto state = disk::testing::walk_to_end(scan, finished, {}, std::chrono::seconds(120));
  ASSERT_TRUE(state);
  ASSERT_EQ(disk::debug_text(*state), "Complete");

  const Verdict folder = classify_path(*platform, *scan, tree.path("movable"));
  ASSERT_TRUE(folder.has_value()) << debug_text(folder.error());
  EXPECT_EQ(folder->node.total_size, 8000u);
  EXPECT_TRUE(folder->facts.is_dir);

  EXPECT_EQ(classify_path(*platform, *scan, tree.path()).error().kind, Kind::ScanRoot);
  // Files folded into their folder are no nodes of the tree.
  EXPECT_EQ(classify_path(*platform, *scan, tree.path("movable\\a.txt")).error().kind,
            Kind::NotInScan);
  EXPECT_EQ(classify_path(*platform, *scan, tree.path("elsewhere")).error().kind,
            Kind::NotInScan);

  // Gone after the scan.
  ASSERT_TRUE(::RemoveDirectoryW(fs::windows::wide(tree.path("vanished")).c_str()));
  EXPECT_EQ(classify_path(*platform, *scan, tree.path("vanished")).error().kind, Kind::Missing);
}

}  // namespace
}  // namespace tessarine::trash
