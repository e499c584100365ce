#include "fs/posix/as_user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/elevation.h"
#include "support/temp_tree.h"

namespace tessarine::fs::posix {
namespace {

using testing::TempTree;

TEST(AsUser, RightsComeFromTheUserDatabase) {
  auto mine = rights_of(::getuid());
  ASSERT_TRUE(mine) << mine.error().chain();
  EXPECT_EQ(mine->uid, ::getuid());
  EXPECT_NE(std::find(mine->groups.begin(), mine->groups.end(), mine->gid), mine->groups.end());
  auto nobody_has = rights_of(4'000'000'000U);
  ASSERT_FALSE(nobody_has);
  EXPECT_EQ(nobody_has.error().code(), Errc::NotFound);
}

// The calling thread's line `key` of /proc/thread-self/status, after the tab.
std::string thread_status(const std::string& key) {
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":\t")) return line.substr(key.size() + 2);
  }
  return {};
}

// The acting thread takes the user's groups, every id whole (above 65535
// too), its file-system ids, and nothing changes for the rest of the process.
TEST(AsUser, TheActingThreadHasTheUsersIdentityAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  const UserRights rights{65534, 70001, {70001, 4242, 100000}};
  const std::string before = thread_status("Groups");
  std::string groups;
  std::string fs_ids;
  auto ran = run_as(rights, [&] {
    groups = thread_status("Groups");
    fs_ids = thread_status("Uid") + " / " + thread_status("Gid");
  });
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(groups, "4242 70001 100000 ");
  // Real, effective, saved and file-system ids: only the last changes.
  EXPECT_EQ(fs_ids, "0\t0\t0\t65534 / 0\t0\t0\t70001");
  EXPECT_EQ(thread_status("Groups"), before);
}

// A private folder is made private inside a set-group-ID folder too, and
// judged by who may use it, not by its exact mode.
TEST(AsUser, APrivateFolderIsJudgedByWhoMayUseIt) {
  auto me = rights_of(::geteuid());
  ASSERT_TRUE(me) << me.error().chain();
  TempTree tree;
  tree.make_dir("shared");
  ASSERT_EQ(::chmod(tree.path("shared").c_str(), 02770), 0);
  ASSERT_TRUE(create_private_folder(tree.path("shared/exchange")));
  struct stat facts {};
  ASSERT_EQ(::stat(tree.path("shared/exchange").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0700U);
  struct Case {
    mode_t mode;
    bool is_private;
  };
  for (const Case& c : {Case{0700, true}, Case{02700, true}, Case{01700, true}, Case{0710, false},
                        Case{0701, false}, Case{0500, false}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(tree.path("shared/exchange").c_str(), c.mode), 0);
    auto opened = open_private_folder_as(*me, tree.path("shared/exchange"));
    EXPECT_EQ(opened.has_value(), c.is_private);
    if (!c.is_private && !opened) {
      EXPECT_EQ(opened.error().code(), Errc::AccessDenied);
    }
  }
}

// Root opening on a user's behalf gets exactly what that user would: links
// are followed where the user may follow them, what the user may not reach
// fails as the user's own open would, and what is created is the user's.
TEST(AsUser, OpensWithTheUsersRightsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  auto nobody = rights_of(65534);
  ASSERT_TRUE(nobody) << nobody.error().chain();
  TempTree tree;
  std::filesystem::permissions(tree.root(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::others_exec);
  tree.make_dir("mine");
  ASSERT_EQ(::chown(tree.path("mine").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(tree.path("mine").c_str(), 0700), 0);
  tree.write_file("roots/secret", 10);
  ASSERT_EQ(::chmod(tree.path("roots").c_str(), 0700), 0);
  tree.make_symlink(tree.path("mine"), "home");

  auto folder = open_private_folder_as(*nobody, tree.path("home/../mine"));
  ASSERT_TRUE(folder) << folder.error().chain();
  auto created = open_at_as(*nobody, folder->get(), "made", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(created) << created.error().chain();
  struct stat facts {};
  ASSERT_EQ(::fstat(created->get(), &facts), 0);
  EXPECT_EQ(facts.st_uid, 65534U);
  EXPECT_EQ(facts.st_gid, 65534U);
  auto resolved = resolve_as(*nobody, tree.path("home"));
  ASSERT_TRUE(resolved) << resolved.error().chain();
  EXPECT_EQ(*resolved, tree.path("mine"));

  // Root's folder: closed to the user, whatever lies in it or not.
  for (const char* name : {"roots/secret", "roots/nothing", "roots"}) {
    SCOPED_TRACE(name);
    auto opened = open_as(*nobody, tree.path(name), O_RDONLY);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().chain(), "Permission denied (os error 13)");
  }
  EXPECT_TRUE(look_at_as(*nobody, tree.path("roots"))) << "the folder itself is the user's to see";
  auto root_file = open_user_file(*nobody, tree.path("roots/secret"), 100);
  ASSERT_FALSE(root_file);
  EXPECT_EQ(root_file.error().chain(), "Permission denied (os error 13)");
}

// A user's file is looked at before it is opened for reading: a FIFO, a
// device or a link is refused without being opened.
TEST(AsUser, LooksAtAFileBeforeOpeningIt) {
  auto me = rights_of(::getuid());
  ASSERT_TRUE(me);
  TempTree tree;
  tree.write_file("plain", 10);
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
  tree.make_symlink(tree.path("plain"), "link");
  struct Case {
    std::string path;
    std::string error;  // empty: opened
  };
  const std::vector<Case> cases{
      {tree.path("plain"), ""},
      {tree.path("fifo"), tessarine::quoted(tree.path("fifo")) + " is not a plain file"},
      {"/dev/zero", "\"/dev/zero\" is not a plain file"},
      {tree.path("link"), "Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = open_user_file(*me, c.path, 100);
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error().chain();
      EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().chain(), c.error);
    }
  }
  auto large = open_user_file(*me, tree.path("plain"), 9);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().chain(), "the file is larger than 9 bytes");
}

}  // namespace
}  // namespace tessarine::fs::posix
