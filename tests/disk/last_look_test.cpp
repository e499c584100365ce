// The walk's last look at a folder that no read ever shows: moved into the
// other of two folders just before each read of the one that holds it, as
// a process reacting to the scan's reads would. The walks run in
// walk_probe ("--dodge"), in a private mount namespace.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "disk/shell_support.h"
#include "support/temp_tree.h"

namespace tessarine::disk {
namespace {

class LastLookTest : public ::testing::Test {
 protected:
  tessarine::testing::TempTree tree_;
};

// Walks of the tree whose folders move as `moving` names and of the same
// tree left still (see dodge() in walk_probe.cpp), at each of `threads`, in
// `shown` (below the folder a file system was mounted at by `mount`;
// `backing`: where the tree is made and moved, when `shown` is a FUSE mount
// of it): "dodge", a folder that dodges every read, or "swap", a folder
// swapped into the other's place for each read of it. Each moving walk
// misses a folder in every read (and counts the other twice) and is told (a
// or b, or a folder in them, told as changed, what is missing no more than
// a holds), never silent; each still walk is exact with nothing told.
void dodge_on(const std::string& label, const std::string& mount, const std::string& unmount,
              const std::string& shown, const std::string& backing, const std::vector<int>& threads,
              const std::string& moving = "dodge") {
  const int kDodging = racing_walks(10);
  const int kStill = racing_walks(5);
  std::string script = "set -e; " + mount + "; ";
  for (const int n : threads) {
    for (const std::string& kind : {moving, std::string("still")}) {
      const std::string name = std::string(kind) + "-" + std::to_string(n);
      const std::string folder = shell_quoted(shown + "/" + name);
      const std::string made = backing.empty() ? folder : shell_quoted(backing + "/" + name);
      script += "mkdir " + made + "; echo KIND " + name + "; " + probe() + " --threads " +
                std::to_string(n) + " --dodge " + kind + " " +
                std::to_string(name.starts_with(moving) ? kDodging : kStill) + " " + folder +
                (backing.empty() ? "" : " " + made) + "; ";
    }
  }
  script += unmount;
  std::vector<std::pair<std::string, RaceResult>> races;
  std::string out;
  if (!run_races(script, races, out)) GTEST_SKIP() << "cannot mount here: " << out;
  ASSERT_EQ(races.size(), 2 * threads.size()) << out;
  for (const auto& [name, race] : races) {
    GTEST_LOG_(INFO) << label << " " << name << ": " << race.line;
    const bool dodging = name.starts_with(moving);
    const std::string runs = std::to_string(dodging ? kDodging : kStill);
    EXPECT_NE(race.line.find("runs=" + runs + " "), std::string::npos) << name << ": " << out;
    EXPECT_NE(race.line.find(" silent=0 "), std::string::npos) << name << ": " << race.line << "\n"
                                                               << race.detail;
    if (dodging) {
      // No read showed the folder, so no walk counted it.
      EXPECT_NE(race.line.find(" told=" + runs + " "), std::string::npos) << race.line;
      EXPECT_EQ(race.line.find(" changes=0"), std::string::npos) << "it never moved: " << race.line;
    } else {
      EXPECT_NE(race.line.find(" exact=" + runs + " "), std::string::npos) << race.line << "\n"
                                                                           << race.detail;
    }
  }
}

// dodge_on through a bindfs mount, in `tree`, of an ext4 image that keeps
// each folder's attributes and entries for an hour.
void dodge_beneath_fuse(const tessarine::testing::TempTree& tree, const std::string& moving) {
  const std::string backing = tree.path("backing");
  const std::string mount = tree.path("mount");
  const std::string b = shell_quoted(backing);
  const std::string m = shell_quoted(mount);
  const std::string image = shell_quoted(tree.path("fs.img"));
  dodge_on("fuse",
           "mkdir -p " + b + " " + m + " && truncate -s 64M " + image + " && mkfs.ext4 -q -F " +
               image + " && mount -o loop " + image + " " + b +
               " && bindfs -o attr_timeout=3600,entry_timeout=3600 " + b + " " + m,
           unmount_fuse_and_backing(m, b), mount, backing, {1, 8}, moving);
}

// On tmpfs and on an ext4 image, whose link counts count a folder's
// subfolders, at 1 and 8 threads. Skipped without root, mkfs.ext4 or the
// namespace.
TEST_F(LastLookTest, AFolderThatDodgesEveryReadIsToldOnLocalFileSystems) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount file systems";
  if (run("command -v mkfs.ext4").first != 0) GTEST_SKIP() << "mkfs.ext4 is not installed";
  const std::string d = tree_.path("fs");
  const std::string quoted = shell_quoted(d);
  const std::string image = shell_quoted(tree_.path("fs.img"));
  dodge_on("tmpfs", "mkdir -p " + quoted + " && mount -t tmpfs none " + quoted, "umount " + quoted,
           d, "", {1, 8});
  dodge_on("ext4",
           "mkdir -p " + quoted + " && truncate -s 64M " + image + " && mkfs.ext4 -q -F " + image +
               " && mount -o loop " + image + " " + quoted,
           "umount " + quoted, d, "", {1, 8});
}

// Through a bindfs mount of an ext4 image that keeps each folder's
// attributes and entries for an hour, the folder moved beneath the mount:
// the stamps and link counts read through it are those it first read, and
// the listings are read anew. Skipped without root, /dev/fuse, bindfs,
// mkfs.ext4 or the namespace.
TEST_F(LastLookTest, AFolderThatDodgesEveryReadIsToldBeneathAFuseMountWithLongCaches) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  dodge_beneath_fuse(tree_, "dodge");
}

// A folder swapped into another's place for each read of that folder and
// back before the read of its own (x leaves a, y comes into a from b):
// every read shows y, none x, every count agrees; the folder identity that
// stands twice in the finished tree tells a and b. On tmpfs, and through a
// bindfs mount of an ext4 image with hour-long caches, at 1 and 8 threads.
// Skipped without root, /dev/fuse, bindfs, mkfs.ext4 or the namespace.
TEST_F(LastLookTest, AFolderCountedTwiceIsTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount file systems";
  const std::string d = tree_.path("fs");
  const std::string quoted = shell_quoted(d);
  dodge_on("tmpfs", "mkdir -p " + quoted + " && mount -t tmpfs none " + quoted, "umount " + quoted,
           d, "", {1, 8}, "swap");
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  dodge_beneath_fuse(tree_, "swap");
}

}  // namespace
}  // namespace tessarine::disk
