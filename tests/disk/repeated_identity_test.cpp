// Folders whose identity repeats one above them: through a user-space file
// system that shows a tree holding another file system (bindfs passes each
// file system's inode numbers on, on its one device), and a folder that
// holds itself. The walks run in walk_probe, the mounts in a private mount
// namespace.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "disk/shell_support.h"
#include "support/temp_tree.h"

namespace tessarine::disk {
namespace {

class RepeatedIdentityTest : public ::testing::Test {
 protected:
  tessarine::testing::TempTree tree_;
};

// The value of `key` ("bytes=") in `line`; 0 where it has none.
std::uint64_t value_of(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key);
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + 1 + key.size()));
}

// A bindfs view of a file system that holds another at "home" (both roots
// inode 1 on tmpfs, 2 on ext4, and more numbers alike below them): walked
// whole at 1 and 8 threads, nothing told, as many bytes as walks of the two
// file systems themselves and the inner root's entry. Skipped without
// root, /dev/fuse, bindfs, mkfs.ext4 or the namespace.
TEST_F(RepeatedIdentityTest, AFileSystemInsideAnotherIsWalkedWholeThroughBindfs) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  const std::string b = shell_quoted(tree_.path("b"));
  const std::string m = shell_quoted(tree_.path("m"));
  const std::string outer = shell_quoted(tree_.path("outer.img"));
  const std::string inner = shell_quoted(tree_.path("inner.img"));
  struct Case {
    std::string_view label;
    std::string mount_outer;
    std::string mount_inner;
  };
  const Case cases[] = {
      {"tmpfs", "mount -t tmpfs none " + b, "mount -t tmpfs none " + b + "/home"},
      {"ext4",
       "truncate -s 32M " + outer + " && mkfs.ext4 -q -F " + outer + " && mount -o loop " + outer +
           " " + b,
       "truncate -s 32M " + inner + " && mkfs.ext4 -q -F " + inner + " && mount -o loop " + inner +
           " " + b + "/home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string script =
        "set -e; mkdir -p " + b + " " + m + "; " + c.mount_outer + "; mkdir " + b + "/home " + b +
        "/x; head -c 5000 /dev/zero >" + b + "/x/f; " + c.mount_inner + "; mkdir -p " + b +
        "/home/u/d " + b + "/home/v; head -c 700000 /dev/zero >" + b + "/home/u/d/g; bindfs " + b +
        " " + m + "; " + probe() + " " + b + " | head -1; " + probe() + " " + b +
        "/home | head -1; stat -c 'entry %s %b' " + m + "/home; " + probe() + " --threads 1 " + m +
        " | grep -v peak; " + probe() + " --threads 8 " + m + " | grep -v peak; umount " + m +
        "; umount " + b + "/home; umount -l " + b;
    auto [status, out] =
        run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
    if (status != 0 && out.find("state=") == std::string::npos) {
      GTEST_SKIP() << "cannot mount here: " << out;
    }
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 9u) << out;
    std::istringstream entry(lines[2]);
    std::string word;
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;
    entry >> word >> size >> blocks;
    const std::uint64_t expected =
        value_of(lines[0], "bytes=") + value_of(lines[1], "bytes=") + std::min(size, blocks * 512);
    for (const std::size_t at : {3u, 6u}) {
      EXPECT_EQ(value_of(lines[at], "bytes="), expected) << out;
      EXPECT_NE(lines[at].find("children=home,"), std::string::npos) << out;
      EXPECT_EQ(lines[at + 2], "unreadable=0") << out;
    }
  }
}

// A folder that holds itself, as a user-space file system may show one
// (played by the probe's platform): walked round once more, then its
// folder met a third time is told as not read, and the walk ends; at 1 and
// 8 threads.
TEST_F(RepeatedIdentityTest, AFolderThatHoldsItselfEndsTold) {
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    const std::string top = tree_.path("t" + std::to_string(threads));
    tree_.make_dir("t" + std::to_string(threads));
    auto [status, out] = run(probe() + " --threads " + std::to_string(threads) + " --cycle " +
                             shell_quoted(top) + " 6 2>&1");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("state=Complete "), std::string::npos) << out;
    EXPECT_NE(out.find("unreadable: " + top + "/a/loop/loop\n"), std::string::npos) << out;
    // What stands below it is not counted: the files of a and a/loop.
    EXPECT_NE(out.find(" files=2 "), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tessarine::disk
