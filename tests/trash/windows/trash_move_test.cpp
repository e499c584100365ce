// A move to the Recycle Bin on Windows through the Api: a folder of a scan
// made through the real Windows platform, moved by the shell's file
// operation object (IFileOperation).
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "api/api.h"
#include "api/windows/scanned_api.h"
#include "disk/scan.h"
#include "fs/platform.h"
#include "fs/windows/text.h"
#include "fs/windows/windows_temp_tree.h"
#include "trash/trash.h"

namespace tessarine::trash {
namespace {

using fs::windows::wide;
using tessarine::testing::WindowsTempTree;

bool exists(const std::string& path) {
  return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<disk::NodeFacts> node_of(api::Api& api, const std::string& path) {
  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return std::nullopt;
  return disk::lookup_node(scan->tree, path);
}

TEST(WindowsTrashMove, AScannedFolderGoesToTheRecycleBinThroughTheShell) {
  WindowsTempTree tree;
  tree.make_dir("old");
  tree.make_dir("old\\inner");
  tree.write_file("old\\a.log", 3000);
  tree.write_file("old\\inner\\b.log", 5000);
  tree.make_dir("kept");
  tree.write_file("kept\\c.log", 700);
  auto api = testing::scanned_api(fs::make_platform(), tree.path());
  ASSERT_TRUE(api);
  ASSERT_TRUE(node_of(*api, tree.path("old")).has_value());

  auto reply = move_items_to_trash(*api, {tree.path("old"), tree.path("old\\inner")});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // The folder inside the moved one is not moved again.
  ASSERT_EQ(reply->trashed.size() + reply->failed.size(), 1u) << trash_reply_json(*reply);
  if (!reply->failed.empty()) {
    // The shell refused: the folder stays, on disk and in the tree, and the
    // reason carries the shell's own error.
    const TrashFailure& failure = reply->failed[0];
    EXPECT_EQ(failure.path, tree.path("old"));
    ASSERT_EQ(failure.reason.kind, PathRule::Kind::Error) << trash_reply_json(*reply);
    EXPECT_EQ(reply->trashed_bytes, 0u);
    EXPECT_TRUE(exists(tree.path("old\\a.log")));
    ASSERT_TRUE(node_of(*api, tree.path("old")).has_value());
    EXPECT_EQ(node_of(*api, tree.path("old"))->total_size, 8000u);
    // Wine 8's file operation object is a stub that answers E_NOTIMPL for
    // every operation, and the move has no other way to the Recycle Bin.
    if (failure.reason.detail.find("(HRESULT 0x80004001)") != std::string::npos) {
      api::stop_background_work(*api);
      GTEST_SKIP() << "this system's shell cannot move to the Recycle Bin (the move through "
                      "Api was tried and refused as it should be): "
                   << failure.reason.detail;
    }
    FAIL() << trash_reply_json(*reply);
  }
  EXPECT_EQ(reply->trashed[0], tree.path("old"));
  EXPECT_EQ(reply->trashed_bytes, 8000u);
  EXPECT_FALSE(exists(tree.path("old")));
  EXPECT_FALSE(node_of(*api, tree.path("old")).has_value());
  ASSERT_TRUE(node_of(*api, tree.path()).has_value());
  EXPECT_EQ(node_of(*api, tree.path())->total_size, 700u);
  api::stop_background_work(*api);
}

}  // namespace
}  // namespace tessarine::trash
