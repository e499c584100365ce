// The administrator measurement on Windows, end to end: the pipe that carries
// the paths and the results, the child started elevated (under Wine "runas"
// starts it directly), its results read back and checked, and no exchange
// folder left behind.
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "access/admin_launch.h"
#include "access/admin_measure.h"
#include "api/api.h"
#include "api/tree_reply.h"
#include "api/windows/scanned_api.h"
#include "fs/pkexec.h"
#include "fs/elevation.h"
#include "fs/platform.h"
#include "fs/windows/text.h"
#include "fs/windows/windows_temp_tree.h"

namespace tessarine::access {
namespace {

using fs::windows::narrow;
using fs::windows::wide;
using tessarine::testing::tree_child;
using tessarine::testing::WindowsTempTree;

// The exchange folders that stand in the temporary folder now.
std::set<std::string> exchange_folders() {
  std::set<std::string> names;
  auto temp = fs::temporary_folder();
  EXPECT_TRUE(temp.has_value());
  if (!temp) return names;
  WIN32_FIND_DATAW data{};
  HANDLE search = ::FindFirstFileW((wide(*temp) + L"tessarine-admin-*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.insert(narrow(data.cFileName));
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
  return names;
}

// This test program, named as the executable to start: it is not one that
// only administrators can change (fs::elevated_program() refuses it).
AdminLauncher this_program() {
  AdminLauncher launcher;
  launcher.command = fs::elevation_launcher();
  EXPECT_TRUE(launcher.command.empty());  // the shell elevates on Windows
  launcher.executable = fs::own_executable().value_or("");
  return launcher;
}

const fs::AdminTree* find(const fs::AdminTree& node, std::string_view name) {
  for (const fs::AdminTree& child : node.children) {
    if (child.name == name) return &child;
  }
  return nullptr;
}

// A request for the folder at `path` with the identity the platform reads
// on it once opened, as a scan records it; none for a path that does not
// open.
fs::AdminRequest scanned(const std::string& path) {
  fs::AdminRequest request{path};
  const std::shared_ptr<fs::Platform> platform = fs::make_platform();
  auto opened = platform->open_folder(nullptr, path, nullptr);
  if (!opened) return request;
  if (auto facts = platform->folder_facts(**opened); facts && facts->has_identity) {
    request.device = facts->volume_serial;
    request.inode = facts->file_index;
    request.mount_id = facts->mount_id;
  }
  return request;
}

std::uint64_t tree_size(const fs::AdminTree& node) {
  std::uint64_t total = node.self_size;
  for (const fs::AdminTree& child : node.children) total += tree_size(child);
  return total;
}

TEST(AdminRoundTrip, MeasuresATemporaryFolderInTheElevatedChildAndLeavesNoExchangeFolder) {
  WindowsTempTree tree;
  tree.make_dir("measured");
  tree.make_dir("measured\\inner");
  tree.make_dir("measured\\ünïcode");
  tree.write_file("measured\\a.dat", 1000);
  tree.write_file("measured\\inner\\b.dat", 20000);
  tree.write_file("measured\\ünïcode\\c.dat", 300);
  const std::set<std::string> before = exchange_folders();

  auto results =
      launch_admin_child({scanned(tree.path("measured")), scanned(tree.path("missing"))}, this_program());
  ASSERT_TRUE(results.has_value()) << results.error().message();
  ASSERT_EQ(results->size(), 2u);

  const fs::Measured& folder = (*results)[0];
  EXPECT_EQ(folder.path, tree.path("measured"));
  ASSERT_TRUE(folder.size.has_value());
  EXPECT_EQ(*folder.size, 21300u);
  ASSERT_TRUE(folder.tree.has_value());
  EXPECT_EQ(tree_size(*folder.tree), 21300u);
  const fs::AdminTree* inner = find(*folder.tree, "inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->file_count, 1u);  // small files are folded into their folder
  EXPECT_NE(find(*folder.tree, "ünïcode"), nullptr);

  EXPECT_EQ((*results)[1].path, tree.path("missing"));
  EXPECT_FALSE((*results)[1].size.has_value());
  EXPECT_FALSE((*results)[1].tree.has_value());

  EXPECT_EQ(exchange_folders(), before);
}

TEST(AdminRoundTrip, ThePlatformMeasuresThroughTheChild) {
  WindowsTempTree tree;
  tree.write_file("one.dat", 777);
  auto platform = with_admin_measurement(fs::make_platform(), this_program());
  auto results = platform->measure_as_admin({scanned(tree.path())});
  ASSERT_TRUE(results.has_value()) << results.error().message();
  ASSERT_EQ(results->size(), 1u);
  ASSERT_TRUE((*results)[0].size.has_value());
  EXPECT_EQ(*(*results)[0].size, 777u);
}

TEST(AdminRoundTrip, TheApiMeasuresItsScanAgainThroughTheChildAndGraftsTheResult) {
  WindowsTempTree tree;
  tree.make_dir("a");
  tree.make_dir("a\\inner");
  tree.make_dir("b");
  tree.write_file("a\\one.dat", 1000);
  tree.write_file("a\\inner\\two.dat", 2000);
  tree.write_file("b\\three.dat", 3000);
  auto platform = with_admin_measurement(fs::make_platform(), this_program());

  // Nothing scanned yet: nothing to measure.
  auto unscanned = api::new_api(platform);
  EXPECT_EQ(run_admin_measurement(*unscanned),
            std::unexpected(std::string("nothing has been scanned yet")));

  auto api = testing::scanned_api(platform, tree.path());
  ASSERT_TRUE(api);
  const std::shared_ptr<disk::Scan> scan = api->current_scan.load();
  ASSERT_TRUE(scan);
  const std::set<std::string> before = exchange_folders();
  // What changed since the scan is what the measurement finds: the child
  // measures the whole root again.
  tree.write_file("a\\inner\\new.dat", 4000);
  tree.make_dir("c");
  tree.write_file("c\\four.dat", 500);

  const auto measured = run_admin_measurement(*api);
  ASSERT_TRUE(measured.has_value()) << measured.error();
  EXPECT_EQ(api->current_scan.load(), scan);
  EXPECT_EQ(disk::debug_text(*scan->state.load()), "Complete");
  EXPECT_EQ(exchange_folders(), before);

  const std::optional<api::TreeReply> reply = api::get_tree(*api);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->completed);
  EXPECT_FALSE(reply->error.has_value());
  EXPECT_EQ(reply->tree.name, tree.path());
  EXPECT_EQ(reply->tree.total_size, 10500u);
  const api::TreeNode* a = tree_child(reply->tree, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->total_size, 7000u);
  ASSERT_NE(tree_child(*a, "inner"), nullptr);
  EXPECT_EQ(tree_child(*a, "inner")->file_count, 2u);
  ASSERT_NE(tree_child(reply->tree, "c"), nullptr);
  EXPECT_EQ(tree_child(reply->tree, "c")->total_size, 500u);
  api::stop_background_work(*api);
}

TEST(AdminRoundTrip, AProgramItsUserCanChangeIsNeverElevated) {
  WindowsTempTree tree;
  AdminLauncher launcher = this_program();
  launcher.executable.clear();  // the program fs::elevated_program() names
  auto results = launch_admin_child({scanned(tree.path())}, launcher);
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().message(), pkexec::kNotInstalled);
}

TEST(AdminRoundTrip, AChildThatCannotStartIsReportedWithItsName) {
  WindowsTempTree tree;
  AdminLauncher launcher = this_program();
  launcher.executable = tree.path("no-such-program.exe");
  const std::set<std::string> before = exchange_folders();
  auto results = launch_admin_child({scanned(tree.path())}, launcher);
  ASSERT_FALSE(results.has_value());
  EXPECT_NE(results.error().message().find("error running"), std::string::npos)
      << results.error().message();
  EXPECT_EQ(exchange_folders(), before);
}

// The child measures a folder only when it is the one the scan recorded: the
// folder renamed away and another put at its path (what a junction swapped
// in does on Windows, which Wine cannot make) is refused, nothing of the
// other measured; the folder itself back at its path is measured.
TEST(AdminRoundTrip, AFolderThatIsNoLongerTheScannedOneIsNotMeasured) {
  WindowsTempTree tree;
  tree.make_dir("measured");
  tree.write_file("measured\\mine.dat", 1000);
  const fs::AdminRequest request = scanned(tree.path("measured"));
  ASSERT_NE(request.inode, 0u);
  ASSERT_TRUE(::MoveFileW(wide(tree.path("measured")).c_str(), wide(tree.path("away")).c_str()));
  tree.make_dir("measured");
  tree.write_file("measured\\secret.dat", 5000);

  auto results = launch_admin_child({request}, this_program());
  ASSERT_TRUE(results.has_value()) << results.error().message();
  ASSERT_EQ(results->size(), 1u);
  EXPECT_FALSE((*results)[0].tree.has_value());
  EXPECT_FALSE((*results)[0].size.has_value());
  EXPECT_EQ((*results)[0].reason, fs::kReasonChanged);
  // A request without identity names no folder the child can tell.
  auto unidentified = launch_admin_child({fs::AdminRequest{tree.path("measured")}}, this_program());
  ASSERT_TRUE(unidentified.has_value()) << unidentified.error().message();
  EXPECT_FALSE((*unidentified)[0].tree.has_value());

  ASSERT_TRUE(::MoveFileW(wide(tree.path("measured")).c_str(), wide(tree.path("other")).c_str()));
  ASSERT_TRUE(::MoveFileW(wide(tree.path("away")).c_str(), wide(tree.path("measured")).c_str()));
  auto back = launch_admin_child({request}, this_program());
  ASSERT_TRUE(back.has_value()) << back.error().message();
  ASSERT_TRUE((*back)[0].tree.has_value()) << (*back)[0].reason;
  EXPECT_EQ(*(*back)[0].size, 1000u);
}

// The window's own request: its scan recorded the root's identity, so a root
// replaced before the click is refused and nothing is grafted.
TEST(AdminRoundTrip, TheApiGraftsNothingOfAFolderPutInPlaceOfItsRoot) {
  WindowsTempTree tree;
  tree.make_dir("root");
  tree.write_file("root\\mine.dat", 1000);
  auto platform = with_admin_measurement(fs::make_platform(), this_program());
  auto api = testing::scanned_api(platform, tree.path("root"));
  ASSERT_TRUE(api);
  const std::shared_ptr<disk::Scan> scan = api->current_scan.load();
  ASSERT_TRUE(scan);
  const std::shared_ptr<const fs::FolderEntry> recorded = scan->root_facts.load();
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(recorded->has_identity);
  EXPECT_EQ(recorded->file_index, scanned(tree.path("root")).inode);

  ASSERT_TRUE(::MoveFileW(wide(tree.path("root")).c_str(), wide(tree.path("away")).c_str()));
  tree.make_dir("root");
  tree.write_file("root\\secret.dat", 5000);
  const auto measured = run_admin_measurement(*api);
  ASSERT_FALSE(measured.has_value());
  EXPECT_EQ(measured.error(), kAdminChangedSinceScan);
  const std::optional<api::TreeReply> reply = api::get_tree(*api);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->tree.total_size, 1000u);
  EXPECT_EQ(tree_child(reply->tree, "secret.dat"), nullptr);
  api::stop_background_work(*api);
}

// A junction put at the path (Windows; Wine makes none) is opened as itself
// and refused, whatever it leads to.
TEST(AdminRoundTrip, AJunctionAtTheScannedPathIsNotFollowed) {
  WindowsTempTree tree;
  tree.make_dir("measured");
  tree.make_dir("elsewhere");
  tree.write_file("elsewhere\\secret.dat", 5000);
  const fs::AdminRequest request = scanned(tree.path("measured"));
  ASSERT_TRUE(::MoveFileW(wide(tree.path("measured")).c_str(), wide(tree.path("away")).c_str()));
  if (!tree.make_junction("elsewhere", "measured"))
    GTEST_SKIP() << "this system makes no junctions";
  auto results = launch_admin_child({request}, this_program());
  ASSERT_TRUE(results.has_value()) << results.error().message();
  EXPECT_FALSE((*results)[0].tree.has_value());
  EXPECT_NE((*results)[0].reason, "");
}

}  // namespace
}  // namespace tessarine::access
