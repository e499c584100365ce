// Moves to the Trash while another user swaps a folder above the items: the
// items moved are only ever the ones the scan saw.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/scan.h"
#include "support/temp_tree.h"
#include "trash/trash.h"
#include "trash_support.h"

namespace tessarine::trash {
namespace {

namespace stdfs = std::filesystem;
using Kind = PathRule::Kind;

// The other user, who has no name on this machine.
constexpr uid_t kOtherUser = 4242;
constexpr int kItems = 150;

std::string item_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "item%03d", i);
  return name;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A process of the other user that exchanges the names `a` and `b` (in one
// folder) over and over until it is stopped. Started once it has made its
// first exchange; stopped and reaped when it goes.
class Swapper {
 public:
  Swapper(const std::string& a, const std::string& b) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls from here: the parent has other threads.
      ::close(ready[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
          ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
        ::_exit(2);
      }
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) ::_exit(3);
      const char one = 1;
      if (::write(ready[1], &one, 1) != 1) ::_exit(4);
      ::close(ready[1]);
      for (;;) (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    ::close(ready[1]);
    char got = 0;
    const bool started = pid_ > 0 && ::read(ready[0], &got, 1) == 1;
    ::close(ready[0]);
    if (!started) {
      stop();
      throw std::runtime_error("the other user's process did not start");
    }
  }
  ~Swapper() { stop(); }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// In a shared folder (mode 1777) the other user owns `x`, a real folder of
// 150 folders, and `y`, a link to a folder of ours holding folders of the
// same names. We scan the shared folder and move x's 150 folders to the
// Trash while the other user keeps exchanging x and y. Whatever the timing:
// none of our folders moves, every folder not moved is reported with a
// refusal, what reached the Trash is exactly the other user's folders that
// were reported moved, recorded at their real paths, and the bytes reported
// freed are what left the shared folder.
TEST(TrashRace, AFolderSwappedAboveTheItemsNeverSendsAnotherFolderToTheTrash) {
#if defined(__SANITIZE_THREAD__)
  // The other user is a forked process that changes its ids, which the
  // sanitizer's runtime does not follow; the moves themselves use no threads.
  GTEST_SKIP() << "needs a fork that changes its user, which the sanitizer does not follow";
#endif
  ASSERT_FALSE(testing::data_home().empty());
  tessarine::testing::TempTree tree;
  tree.make_dir("shared/x");
  tree.make_dir("ours");
  const std::string shared = tree.path("shared");
  std::set<ino_t> theirs;
  for (int i = 0; i < kItems; ++i) {
    const std::string name = item_name(i);
    tree.write_file("shared/x/" + name + "/data", 4096 + i);
    tree.write_file("ours/" + name + "/precious", 1000 + i);
    const std::string item = tree.path("shared/x/" + name);
    ASSERT_EQ(::chmod(item.c_str(), 0777), 0);
    ASSERT_EQ(::lchown(item.c_str(), kOtherUser, kOtherUser), 0);
    theirs.insert(inode_of(item));
  }
  tree.make_symlink(tree.path("ours"), "shared/y");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(tree.path("shared/x").c_str(), 0777), 0);
  ASSERT_EQ(::lchown(tree.path("shared/x").c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::lchown(tree.path("shared/y").c_str(), kOtherUser, kOtherUser), 0);

  auto platform = std::make_shared<testing::HookPlatform>();
  testing::ScannedApi scanned(platform);
  scanned.scan(shared);
  std::vector<std::string> paths;
  for (int i = 0; i < kItems; ++i) paths.push_back(tree.path("shared/x/" + item_name(i)));
  const std::uint64_t before = testing::disk_usage(shared);

  std::optional<Swapper> swapper;
  ASSERT_NO_THROW(swapper.emplace(tree.path("shared/x"), tree.path("shared/y")));
  const auto reply = move_items_to_trash(scanned.api(), paths);
  swapper.reset();
  ASSERT_TRUE(reply.has_value()) << reply.error();

  // Ours are all where they were, whole.
  for (int i = 0; i < kItems; ++i) {
    const std::string precious = tree.path("ours/" + item_name(i) + "/precious");
    ASSERT_TRUE(stdfs::exists(precious)) << precious;
    EXPECT_EQ(stdfs::file_size(precious), 1000u + i);
  }
  // Every item is either moved or refused with its reason.
  EXPECT_EQ(reply->trashed.size() + reply->failed.size(), static_cast<std::size_t>(kItems));
  for (const TrashFailure& f : reply->failed) {
    EXPECT_TRUE(f.reason.kind == Kind::Changed || f.reason.kind == Kind::Symlink)
        << f.path << ": " << debug_text(f.reason);
  }
  // What is in the Trash is theirs, recorded at the path of their folder.
  for (const std::string& moved : reply->trashed) {
    const std::optional<std::string> copy = testing::trashed_copy(moved);
    ASSERT_TRUE(copy.has_value()) << moved;
    EXPECT_TRUE(theirs.contains(inode_of(*copy))) << moved;
    EXPECT_TRUE(stdfs::exists(*copy + "/data")) << *copy;
  }
  // The bytes reported are what left the shared folder.
  EXPECT_EQ(before - testing::disk_usage(shared), reply->trashed_bytes);
  std::printf("moved %zu, refused %zu of %d\n", reply->trashed.size(), reply->failed.size(),
              kItems);
}

}  // namespace
}  // namespace tessarine::trash
