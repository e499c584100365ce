/*
 * Runs the volume commands through a test shell: the listing has to work on a fresh shell and
 * start with the root volume, and a refresh has to answer null whether or not a tree was
 * initialized.
 */
#include "lib/volume_commands.h"

#include <gtest/gtest.h>

#include "lib_support.h"
#include "support/temp_tree.h"

namespace tessarine::lib {
namespace {

using testing::Json;
using testing::Shell;

TEST(ShellVolumeCommands, VolumesAreListedWithoutAScan) {
  Shell shell;
  Json volumes = shell.ok("volumes_list");
  ASSERT_TRUE(volumes.is_array());
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes.front()["path"], "/");
  for (const Json& v : volumes) {
    EXPECT_EQ(testing::keys_of(v),
              (std::vector<std::string>{"name", "path", "total_bytes", "free_bytes"}));
  }
}

TEST(ShellVolumeCommands, StorageRefreshAnswersNullWithAndWithoutAScan) {
  Shell shell;
  EXPECT_TRUE(shell.ok("storage_refresh").is_null());

  tessarine::testing::TempTree tree;
  tree.write_file("a.bin", 1000);
  // The same shell now holds a tree, so the refresh below takes the other case.
  EXPECT_TRUE(shell.ok("tree_initialize", Json{{"path", tree.path()}}).is_null());
  EXPECT_TRUE(shell.ok("storage_refresh").is_null());
}

}  // namespace
}  // namespace tessarine::lib
