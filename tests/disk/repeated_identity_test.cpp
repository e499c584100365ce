// Folders whose identity repeats another's, above them or beside them:
// through a user-space file system that shows a tree holding other file
// systems (bindfs passes each file system's inode numbers on, on its one
// device), and views played by the probe's platform: identities repeated,
// paths numbered anew, links followed. The walks run in walk_probe, the
// mounts in a private mount namespace.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "disk/kept_listing.h"
#include "disk/scan.h"
#include "disk/scan_support.h"
#include "disk/shell_support.h"
#include "fs/walking_platform.h"
#include "support/temp_tree.h"
#include "timed_read/folder_reader.h"

namespace tessarine::disk {
namespace {

class RepeatedIdentityTest : public ::testing::Test {
 protected:
  struct Walks {
    std::shared_ptr<Scan> plain;
    std::shared_ptr<Scan> through;
  };
  // Walks the folder `top` of the tree to its end on the Linux platform
  // itself and through `platform`: the walk through it ends Complete, with
  // the other's total. Null scans where a walk did not end.
  Walks walk_plain_and_through(const std::string& top, std::shared_ptr<fs::Platform> platform) {
    Walks walks{testing::make_scan(tree_.path(top), finished_, fs::make_platform()),
                testing::make_scan(tree_.path(top), finished_, std::move(platform))};
    if (!testing::walk_to_end(walks.plain, finished_)) return {};
    const StatePtr state = testing::walk_to_end(walks.through, finished_);
    if (!state) return {};
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_EQ(total_size(*walks.through->tree.load()), total_size(*walks.plain->tree.load()));
    return walks;
  }

  tessarine::testing::TempTree tree_;
  testing::Finished finished_;
};

// The value of `key` ("bytes=") in `line`; 0 where it has none.
std::uint64_t value_of(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key);
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + 1 + key.size()));
}

// What a script run in a private mount namespace printed.
struct Mounted {
  int status = 0;
  std::string out;
  std::vector<std::string> lines;
  // Whether it got as far as a walk ("state=" printed): where not, the
  // namespace or the mounts could not be made here.
  bool walked = false;
};

// Runs `script` through sh in a private mount namespace.
Mounted run_mounted(const std::string& script) {
  Mounted m;
  std::tie(m.status, m.out) =
      run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
  m.walked = m.out.find("state=") != std::string::npos;
  std::istringstream text(m.out);
  for (std::string line; std::getline(text, line);) m.lines.push_back(line);
  return m;
}

constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// Why a view through sshfs cannot be mounted here (empty: it can).
std::string no_sshfs() {
  if (std::string why = no_fuse_mount(); !why.empty()) return why;
  if (run("command -v sshfs").first != 0) return "sshfs is not installed";
  if (::access(kSftpServer, X_OK) != 0) return std::string(kSftpServer) + " is not installed";
  return {};
}

// What a script says to show its folder `b` at `at` through sshfs with
// links followed, its server the local sftp-server (no ssh between), with
// the further `options` (",name=value...").
std::string sshfs_mount(const std::string& at, const std::string& options = {}) {
  return " printf '#!/bin/sh\\nexec " + std::string(kSftpServer) +
         "\\n' > server; chmod +x server; sshfs -o ssh_command=\"$PWD/server\",follow_symlinks" +
         options + " localhost:\"$PWD/b\" " + at + ";";
}

// The bytes of the entry of the line "entry SIZE BLOCKS" (stat -c 'entry
// %s %b') by the listing's rule.
std::uint64_t entry_bytes(const std::string& line) {
  std::istringstream entry(line);
  std::string word;
  std::uint64_t size = 0;
  std::uint64_t blocks = 0;
  entry >> word >> size >> blocks;
  return std::min(size, blocks * 512);
}

// Expects each walk_probe walk whose lines begin at `at` in `lines` (its
// "state=" line, "shortages=", "unreadable=") to have `bytes` in all,
// `children` among the top's, and nothing told.
void expect_walks(const std::vector<std::string>& lines, std::initializer_list<std::size_t> at,
                  std::uint64_t bytes, const std::string& children, const std::string& out) {
  for (const std::size_t k : at) {
    EXPECT_EQ(value_of(lines[k], "bytes="), bytes) << out;
    EXPECT_NE(lines[k].find("children=" + children), std::string::npos) << out;
    EXPECT_EQ(lines[k + 2], "unreadable=0") << out;
  }
}

// The script that prints "expected N", N the bytes of the entries below
// the view mounted at m (each by the listing's rule), and then the lines of
// walk_probe's walks of m at 1 and 8 threads; and N from that line.
std::string expected_and_walks_of_m() {
  return "find m -mindepth 1 -printf '%s %b\\n' | awk '{ b = $2 * 512; t += (b < $1 ? b : $1) }"
         " END { print \"expected\", t }'; " +
         probe() + " --threads 1 m | grep -v peak; " + probe() + " --threads 8 m | grep -v peak";
}
std::uint64_t expected_of(const std::string& line) {
  return std::stoull(line.substr(line.find(' ') + 1));
}

// Two file systems of one kind to mount side by side at B/one and B/two
// (`b`: B, quoted for the shell): two tmpfs, or two ext4 made new in
// images in `tree`, whose roots show one identity, as do the files and
// folders made below them in one order.
struct SideBySide {
  std::string_view label;
  std::string mount_one;
  std::string mount_two;
};
std::vector<SideBySide> side_by_side(const tessarine::testing::TempTree& tree,
                                     const std::string& b) {
  const auto ext4 = [&](const std::string& image, const std::string& at) {
    const std::string i = shell_quoted(tree.path(image));
    return "truncate -s 32M " + i + " && mkfs.ext4 -q -F " + i + " && mount -o loop " + i + " " +
           b + "/" + at;
  };
  return {
      {"tmpfs", "mount -t tmpfs none " + b + "/one", "mount -t tmpfs none " + b + "/two"},
      {"ext4", ext4("one.img", "one"), ext4("two.img", "two")},
  };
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
    const auto [status, out, lines, walked] = run_mounted(script);
    if (status != 0 && !walked) GTEST_SKIP() << "cannot mount here: " << out;
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(lines.size(), 9u) << out;
    expect_walks(lines, {3, 6},
                 value_of(lines[0], "bytes=") + value_of(lines[1], "bytes=") + entry_bytes(lines[2]),
                 "home,", out);
  }
}

// Two file systems of one kind side by side in a folder, seen through
// bindfs: both roots show one identity (inode 1 on tmpfs, 2 on ext4), as
// do folders below them. Each is walked whole, at 1 and 8 threads, nothing
// told: as many bytes as walks of the three file systems themselves and
// the two roots' entries. Skipped as above.
TEST_F(RepeatedIdentityTest, TwoFileSystemsSideBySideAreWalkedEachThroughBindfs) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  const std::string b = shell_quoted(tree_.path("b"));
  const std::string m = shell_quoted(tree_.path("m"));
  for (const SideBySide& c : side_by_side(tree_, b)) {
    SCOPED_TRACE(c.label);
    const std::string script =
        "set -e; mkdir -p " + b + " " + m + "; mount -t tmpfs none " + b + "; mkdir " + b +
        "/one " + b + "/two; head -c 3000 /dev/zero >" + b + "/f; " + c.mount_one + "; " +
        c.mount_two + "; mkdir -p " + b + "/one/doc/a " + b + "/two/doc/b; head -c 108360 " +
        "/dev/zero >" + b + "/one/doc/a/g; head -c 412288 /dev/zero >" + b +
        "/two/doc/b/h; bindfs " + b + " " + m + "; " + probe() + " " + b + " | head -1; " +
        probe() + " " + b + "/one | head -1; " + probe() + " " + b +
        "/two | head -1; stat -c 'entry %s %b' " + m + "/one " + m + "/two; " + probe() +
        " --threads 1 " + m + " | grep -v peak; " + probe() + " --threads 8 " + m +
        " | grep -v peak; umount " + m + "; umount " + b + "/one; umount " + b + "/two; umount -l " +
        b;
    const auto [status, out, lines, walked] = run_mounted(script);
    if (status != 0 && !walked) GTEST_SKIP() << "cannot mount here: " << out;
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(lines.size(), 11u) << out;
    std::uint64_t expected = entry_bytes(lines[3]) + entry_bytes(lines[4]);
    for (const std::size_t at : {0u, 1u, 2u}) expected += value_of(lines[at], "bytes=");
    expect_walks(lines, {5, 8}, expected, "one,two", out);
  }
}

// Two file systems of one kind side by side, seen through bindfs, each
// holding a file with two links (one name beside it, one in another
// folder) made in the same order, so that the two files show one identity
// (tmpfs and a new ext4 number inodes in the order they are made): both
// are counted, each once, at 1 and 8 threads, nothing told; as many bytes
// and files as walks of the three file systems themselves and the two
// roots' entries. Skipped as above.
TEST_F(RepeatedIdentityTest, LinkedFilesOfOneNumberOnTwoFileSystemsAreCountedEachThroughBindfs) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  const std::string b = shell_quoted(tree_.path("b"));
  const std::string m = shell_quoted(tree_.path("m"));
  for (const SideBySide& c : side_by_side(tree_, b)) {
    SCOPED_TRACE(c.label);
    std::string script = "set -e; mkdir -p " + b + " " + m + "; mount -t tmpfs none " + b +
                         "; mkdir " + b + "/one " + b + "/two; " + c.mount_one + "; " +
                         c.mount_two + ";";
    for (const auto& [disk, bytes] : {std::pair{"one", "100000"}, std::pair{"two", "200000"}}) {
      const std::string d = b + "/" + disk;
      script += " mkdir " + d + "/doc " + d + "/other; head -c " + bytes + " /dev/zero >" + d +
                "/doc/f; ln " + d + "/doc/f " + d + "/doc/f2; ln " + d + "/doc/f " + d +
                "/other/g;";
    }
    script += " bindfs " + b + " " + m + "; stat -c %i " + m + "/one/doc/f " + m +
              "/two/doc/f | uniq | wc -l; " + probe() + " " + b + " | head -1; " + probe() + " " +
              b + "/one | head -1; " + probe() + " " + b + "/two | head -1; stat -c 'entry %s %b' " +
              m + "/one " + m + "/two; " + probe() + " --threads 1 " + m + " | grep -v peak; " +
              probe() + " --threads 8 " + m + " | grep -v peak; umount " + m + "; umount " + b +
              "/one; umount " + b + "/two; umount -l " + b;
    const auto [status, out, lines, walked] = run_mounted(script);
    if (status != 0 && !walked) GTEST_SKIP() << "cannot mount here: " << out;
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(lines.size(), 12u) << out;
    EXPECT_EQ(lines[0], "1") << "the two files show one inode number\n" << out;
    std::uint64_t expected = entry_bytes(lines[4]) + entry_bytes(lines[5]);
    std::uint64_t files = 0;
    for (const std::size_t at : {1u, 2u, 3u}) {
      expected += value_of(lines[at], "bytes=");
      files += value_of(lines[at], "files=");
    }
    expect_walks(lines, {6, 9}, expected, "one,two", out);
    for (const std::size_t at : {6u, 9u}) EXPECT_EQ(value_of(lines[at], "files="), files) << out;
  }
}

// A mergerfs pool of two ext4 disks with inodes passed through
// (use_ino,inodecalc=passthrough): a folder of each disk under one shared
// folder, both of one inode number (the first folder made on each). Both
// are walked, at 1 and 8 threads, nothing told: as many bytes as the
// entries below the pool's top, each by the listing's rule. Skipped
// without root, /dev/fuse, mergerfs, mkfs.ext4 or the namespace.
TEST_F(RepeatedIdentityTest, FoldersOfTwoDisksOfOneNumberInAMergerfsPoolAreWalkedEach) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  if (run("command -v mergerfs").first != 0) GTEST_SKIP() << "mergerfs is not installed";
  std::string script = "set -e; cd " + shell_quoted(tree_.path()) + "; mkdir d1 d2 m;";
  for (const char* d : {"1", "2"}) {
    script += std::string(" truncate -s 32M i") + d + ".img; mkfs.ext4 -q -F i" + d +
              ".img; mount -o loop i" + d + ".img d" + d + "; mkdir -p d" + d + "/still/doc;";
  }
  script +=
      " mkdir d1/still/doc/perl d2/still/doc/man; head -c 108360 /dev/zero > d1/still/doc/perl/f;"
      " head -c 412288 /dev/zero > d2/still/doc/man/g;"
      " mergerfs -o use_ino,inodecalc=passthrough d1:d2 m;"
      " stat -c %i m/still/doc/perl m/still/doc/man | uniq | wc -l; " +
      expected_and_walks_of_m() + "; umount m; umount -l d1; umount -l d2";
  const auto [status, out, lines, walked] = run_mounted(script);
  if (status != 0 && !walked) GTEST_SKIP() << "cannot mount here: " << out;
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(lines.size(), 8u) << out;
  EXPECT_EQ(lines[0], "1") << "the two folders show one inode number\n" << out;
  expect_walks(lines, {2, 5}, expected_of(lines[1]), "lost+found,still", out);
}

// A folder of small files on one new ext4 disk (photos/2020), and its copy
// on another (old/2020, beside backup), made in the same order, so that the
// two show one inode number in folders of different numbers: seen through
// a mergerfs pool of the two disks with inodes passed through
// (use_ino,inodecalc=passthrough), or through bindfs as two sticks side by
// side, they read alike, and both still stand where they were. Both are
// walked, at 1 and 8 threads, nothing told: as many bytes as the entries
// below the view's top, each by the listing's rule. Skipped without root,
// /dev/fuse, bindfs, mkfs.ext4 or the namespace; the mergerfs case without
// mergerfs.
TEST_F(RepeatedIdentityTest, AFolderAndItsCopyOnTwoDisksOfOneViewTellNothing) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string_view label;  // the tool that makes the view
    std::string one;         // where the disks are mounted
    std::string two;
    std::string view;       // mounts the view of them at m
    std::string shown_one;  // their tops in the view
    std::string shown_two;
    std::string children;
  };
  const Case cases[] = {
      {"mergerfs", "d1", "d2", "mergerfs -o use_ino,inodecalc=passthrough d1:d2 m", "m", "m",
       "backup,lost+found,old,photos"},
      {"bindfs", "b/d1", "b/d2", "bindfs b m", "m/d1", "m/d2", "d1,d2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (run("command -v " + std::string(c.label)).first != 0) {
      GTEST_LOG_(INFO) << c.label << " is not installed";
      continue;
    }
    std::string script = "set -e; cd " + shell_quoted(tree_.path()) + "; mkdir -p m; ";
    for (const std::string& d : {c.one, c.two}) {
      const std::string image = d.substr(d.size() - 2) + ".img";
      script += "mkdir -p " + d + "; truncate -s 32M " + image + "; mkfs.ext4 -q -F " + image +
                "; mount -o loop " + image + " " + d + "; ";
    }
    script += "mkdir -p " + c.one + "/photos/2020 " + c.two + "/backup " + c.two +
              "/old; for i in 1 2 3; do head -c $((1000 * i)) /dev/zero > " + c.one +
              "/photos/2020/p$i; done; cp -r " + c.one + "/photos/2020 " + c.two + "/old/; " +
              c.view + "; stat -c %i " + c.shown_one + "/photos/2020 " + c.shown_two +
              "/old/2020 | uniq | wc -l; stat -c %i " + c.shown_one + "/photos " + c.shown_two +
              "/old | uniq | wc -l; " + expected_and_walks_of_m() + "; umount m; umount -l " +
              c.one + "; umount -l " + c.two;
    const auto [status, out, lines, walked] = run_mounted(script);
    if (status != 0 && !walked) GTEST_SKIP() << "cannot mount here: " << out;
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(lines.size(), 9u) << out;
    EXPECT_EQ(lines[0], "1") << "the folder and its copy show one inode number\n" << out;
    EXPECT_EQ(lines[1], "2") << "in folders of different numbers\n" << out;
    expect_walks(lines, {3, 6}, expected_of(lines[2]), c.children, out);
  }
}

// Views whose identities are the daemon's to choose, played by the probe's
// platform (see view() in walk_probe.cpp), at 1 and 8 threads: folders of
// one identity side by side or as cousins, and three nested, are walked
// whole and nothing is told; so are trees made without links whose folders
// name what folders above them name, each path numbered anew and every
// stamp one; a folder that is one above it, reached through a link
// followed (each path numbered anew, as sshfs with follow_symlinks shows
// it, or a link to its own folder), is not entered and told as a loop, the
// walk ending; links whose targets are missing count nothing and tell
// nothing; a folder listing entries whose lookups fail (EIO, ENAMETOOLONG)
// is told as read with an error, the rest of it counted. The same again
// where every listing has one signature (the colliding probe), so that
// each folder holding folders shares it with its ancestors: only the
// listings themselves tell a loop.
TEST_F(RepeatedIdentityTest, ViewsOfRepeatedOrNewIdentitiesAreExactOrTellTheirLoops) {
  struct Case {
    std::string_view kind;
    std::vector<std::pair<std::string, std::string>> told;  // how, and the path below the top
  };
  const Case cases[] = {
      {"siblings", {}},
      {"nested", {}},
      {"repeats", {}},
      {"loop",
       {{"loop", "a/b/up"},
        {"loop", "a/up"},
        {"loop", "c/up1"},
        {"loop", "c/up2"},
        {"loop", "d/self"}}},
      {"dangling", {}},
      {"unlooked", {{"read error", "docs"}}},
  };
  const struct {
    std::string_view name;
    std::string command;
  } probes[] = {{"signed", probe()}, {"colliding", shell_quoted(TESSARINE_COLLIDING_WALK_PROBE)}};
  for (const auto& p : probes) {
    for (const Case& c : cases) {
      for (const int threads : {1, 8}) {
        SCOPED_TRACE(std::string(c.kind) + " at " + std::to_string(threads) + ", " +
                     std::string(p.name));
        const std::string name =
            std::string(c.kind) + std::to_string(threads) + std::string(p.name);
        tree_.make_dir(name);
        const std::string top = tree_.path(name);
        auto [status, out] = run(p.command + " --threads " + std::to_string(threads) + " --view " +
                                 std::string(c.kind) + " " + shell_quoted(top) + " 2>&1");
        ASSERT_EQ(status, 0) << out;
        std::vector<std::string> told;
        std::string summary;
        std::istringstream text(out);
        for (std::string line; std::getline(text, line);) {
          if (line.starts_with("unreadable: ") || line.starts_with("changed: ") ||
              line.starts_with("loop: ") || line.starts_with("read error: ")) {
            told.push_back(line);
          } else if (line.starts_with("view ")) {
            summary = line;
          }
        }
        std::sort(told.begin(), told.end());
        std::vector<std::string> expected_told;
        for (const auto& [how, rel] : c.told) expected_told.push_back(how + ": " + top + "/" + rel);
        EXPECT_EQ(told, expected_told) << out;
        EXPECT_TRUE(summary.starts_with("view state=Complete ")) << out;
        EXPECT_EQ(value_of(summary, "bytes="), value_of(summary, "expected=")) << out;
        EXPECT_NE(value_of(summary, "bytes="), 0u) << out;
      }
    }
  }
}

// Trees made without links whose folders name what folders above them
// name, each seen through bindfs, mergerfs and sshfs (its server the local
// sftp-server): `mkdir -p a/a/a` with a file (the three folders of one
// stamp), a fixture's `nested/nested/nested`, npm's `foo` under `foo`, an
// archive of `data/data/data` and `x/x/x` extracted with its stamps, a
// cache of one-character folders, and `x/{x/, readme.txt}` with
// `x/x/{x/, notes.txt}` (names apart only among files). Every byte is
// counted, at 1 and 8 threads, and nothing told: as many bytes as the
// entries below each view's top, each by the listing's rule. Skipped
// without root, /dev/fuse, a view's program or the namespace.
TEST_F(RepeatedIdentityTest, TreesWithoutLinksThatRepeatTheirNamesAreWalkedWholeThroughEveryView) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  struct View {
    std::string_view name;
    std::string mount;  // `b` seen at `v`
  };
  std::vector<View> views;
  if (run("command -v bindfs").first == 0) views.push_back({"bindfs", "bindfs b v;"});
  if (run("command -v mergerfs").first == 0) views.push_back({"mergerfs", "mergerfs b v;"});
  if (no_sshfs().empty()) views.push_back({"sshfs", sshfs_mount("v")});
  if (views.empty()) GTEST_SKIP() << "no view's program is installed";
  std::string script =
      "set -e; cd " + shell_quoted(tree_.path()) +
      "; mkdir -p b v src; mount -t tmpfs none b;"
      " mkdir -p b/mkdirp/a/a/a; head -c 1000 /dev/zero > b/mkdirp/a/a/a/f;"
      " mkdir -p b/git/test/fixtures/nested/nested/nested;"
      " head -c 20 /dev/zero > b/git/test/fixtures/nested/nested/nested/x.json;"
      " mkdir -p b/npm/node_modules/foo/node_modules/foo;"
      " head -c 30 /dev/zero > b/npm/node_modules/foo/index.js;"
      " head -c 31 /dev/zero > b/npm/node_modules/foo/node_modules/foo/index.js;"
      " mkdir -p src/data/data/data src/x/x/x; head -c 70000 /dev/zero > src/data/data/data/d;"
      " head -c 4000 /dev/zero > src/x/x/x/g; find src -exec touch -h -d @1577836800 {} +;"
      " tar -C src -cf a.tar data x; mkdir b/archive; tar -C b/archive -xf a.tar;"
      " for i in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29;"
      " do d=b/pip/http-v2/$(printf '%05x' $((i * i * 7)) | sed 's|.|&/|g');"
      " mkdir -p $d; head -c $((i * 1000 + 1)) /dev/zero > ${d}body; done;"
      " mkdir -p b/names/x/x/x; head -c 40 /dev/zero > b/names/x/readme.txt;"
      " head -c 50 /dev/zero > b/names/x/x/notes.txt;";
  for (const View& view : views) {
    script += " echo view " + std::string(view.name) + "; " + view.mount +
              " find v -mindepth 1 -printf '%s %b\\n' | awk '{ b = $2 * 512; t += (b < $1 ? b : "
              "$1) } END { print \"expected\", t }'; " +
              probe() + " --threads 1 v | grep -v peak; " + probe() +
              " --threads 8 v | grep -v peak; fusermount -u v || umount v;";
  }
  script += " umount -l b";
  const auto [status, out, lines, walked] = run_mounted(script);
  if (status != 0 && !walked) GTEST_SKIP() << "cannot mount here: " << out;
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(lines.size(), views.size() * 8) << out;
  for (std::size_t k = 0; k < views.size(); ++k) {
    SCOPED_TRACE(views[k].name);
    const std::size_t at = k * 8;
    ASSERT_EQ(lines[at], "view " + std::string(views[k].name)) << out;
    ASSERT_TRUE(lines[at + 1].starts_with("expected ")) << out;
    expect_walks(lines, {at + 2, at + 5}, std::stoull(lines[at + 1].substr(9)),
                 "archive,git,mkdirp,names,npm,pip", out);
  }
}

// A folder's listing as a view shows it: two folders, a file, a link and
// two files summed in place of entries (their marks summed as the reader
// sums them).
timed_read::ListedFolder a_listing() {
  timed_read::ListedFolder listed;
  listed.change_stamp = 7000;
  listed.entry_count = 6;
  listed.summed_files = 2;
  listed.summed_bytes = 8192;
  listed.other_names = other_name_mark("readme.txt", false) + other_name_mark("notes", false);
  const auto entry = [](std::string name, std::uint64_t size, std::uint64_t stamp, bool dir,
                        bool link) {
    fs::FolderEntry e;
    e.name = std::move(name);
    e.size = size;
    e.change_stamp = stamp;
    e.is_dir = dir;
    e.is_symlink = link;
    return e;
  };
  listed.listing.entries = {
      entry("sub", 4096, 100, true, false), entry("x", 4096, 150, true, false),
      entry("große Datei", 20 << 20, 200, false, false), entry("up", 4096, 300, false, true)};
  return listed;
}

// Two listings name the same entries only where every name and kind
// agrees, the summed files' names included, whatever the order of the read
// and whatever sizes and stamps a live server shows meanwhile; a listing
// naming what another names has its signature, so that no loop escapes
// the signature's filter.
TEST(KeptListingTest, ListingsNameTheSameOnlyWhereEveryNameAndKindAgreesInAnyOrder) {
  using Entries = std::vector<fs::FolderEntry>;
  struct Case {
    std::string_view name;
    std::function<void(timed_read::ListedFolder&)> change;
    bool same;
  };
  const Case cases[] = {
      {"unchanged", [](timed_read::ListedFolder&) {}, true},
      {"read in another order",
       [](timed_read::ListedFolder& l) {
         Entries& e = l.listing.entries;
         std::reverse(e.begin(), e.end());
       },
       true},
      {"a size", [](timed_read::ListedFolder& l) { ++l.listing.entries[2].size; }, true},
      {"an entry's stamp", [](timed_read::ListedFolder& l) { ++l.listing.entries[0].change_stamp; },
       true},
      {"the summed bytes", [](timed_read::ListedFolder& l) { l.summed_bytes += 5000; }, true},
      {"the folder's own stamp", [](timed_read::ListedFolder& l) { ++l.change_stamp; }, true},
      {"a folder's name", [](timed_read::ListedFolder& l) { l.listing.entries[0].name = "sub2"; },
       false},
      {"a file's name",
       [](timed_read::ListedFolder& l) { l.listing.entries[2].name = "große Datei2"; }, false},
      {"a summed file's name",
       [](timed_read::ListedFolder& l) {
         l.other_names = other_name_mark("readme.txt", false) + other_name_mark("notes.txt", false);
       },
       false},
      {"a summed file a link",
       [](timed_read::ListedFolder& l) {
         l.other_names = other_name_mark("readme.txt", true) + other_name_mark("notes", false);
       },
       false},
      {"a folder for a file",
       [](timed_read::ListedFolder& l) { l.listing.entries[2].is_dir = true; }, false},
      {"a link for a file",
       [](timed_read::ListedFolder& l) { l.listing.entries[2].is_symlink = true; }, false},
      {"a folder's kind unknown",
       [](timed_read::ListedFolder& l) { l.listing.entries[1].kind_unknown = true; }, false},
      {"two names traded between a folder and a file",
       [](timed_read::ListedFolder& l) {
         std::swap(l.listing.entries[0].name, l.listing.entries[2].name);
       },
       false},
      {"an entry fewer", [](timed_read::ListedFolder& l) { l.listing.entries.pop_back(); }, false},
      {"a folder twice",
       [](timed_read::ListedFolder& l) { l.listing.entries[1] = l.listing.entries[0]; }, false},
      {"an entry not looked up",
       [](timed_read::ListedFolder& l) {
         l.listing.errors.push_back({"gone", Error("No such file or directory")});
       },
       false},
      {"the summed files", [](timed_read::ListedFolder& l) { ++l.summed_files; }, false},
  };
  const KeptListing kept = keep_listing(a_listing());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timed_read::ListedFolder second = a_listing();
    c.change(second);
    const KeptListing other = keep_listing(second);
    EXPECT_EQ(same_names(kept, other), c.same);
    EXPECT_EQ(same_names(other, kept), c.same);
    if (c.same) {
      EXPECT_EQ(other.signature, kept.signature);
    }
  }
}

// A tree seen through sshfs with links followed, its server the local
// sftp-server (no ssh between): each path is numbered anew, folders show
// one link, and the top, the first path the mount looks up, is inode 2. A
// link to the top, to its own folder, to its parent, and two to one
// ancestor side by side are each told as a loop, at 1 and 8 threads; the
// rest is counted once, each link to a folder as its entry. The same four
// times over while a process writes in the top throughout the scans (a log
// rewritten at other lengths, files made and removed in a folder of its
// own), sshfs keeping nothing in its caches so that each read sees them:
// the loops are told as before, and the total is a still scan's within what
// the writer changes (the log's length and its folder's own). Skipped
// without root, /dev/fuse, sshfs or sftp-server.
TEST_F(RepeatedIdentityTest, LoopsOfLinksThroughSshfsAreToldAndTheRestCountedOnce) {
  if (const std::string why = no_sshfs(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> entries = {"a",        "a/f",     "a/self", "a/top",   "b",
                                            "b/g",      "b/c",     "b/c/h",  "b/c/up1", "b/c/up2",
                                            "b/c/back", "log.txt", "tmp"};
  // The most the writer's changes move a total: the log's length (0 to
  // 3,999 bytes; 2,000 in a still scan) and its folder's own, five names of
  // 20 bytes each on tmpfs.
  constexpr std::uint64_t kWriterSlack = 2000 + 5 * 20;
  const std::vector<std::string> told = {"a/self", "a/top", "b/c/back", "b/c/up1", "b/c/up2"};
  std::string script =
      "set -e; cd " + shell_quoted(tree_.path()) +
      "; mkdir -p b m; mount -t tmpfs none b; mkdir -p b/t/a b/t/b/c;"
      " head -c 1000 /dev/zero > b/t/a/f; head -c 3000 /dev/zero > b/t/b/g;"
      " head -c 5000 /dev/zero > b/t/b/c/h; ln -s . b/t/a/self; ln -s .. b/t/a/top;"
      " ln -s ../.. b/t/b/c/up1; ln -s ../.. b/t/b/c/up2; ln -s .. b/t/b/c/back;"
      " ln -s /nowhere/at/all b/t/gone; head -c 2000 /dev/zero > b/t/log.txt; mkdir b/t/tmp;" +
      sshfs_mount("m", ",cache=no") + " stat -c %i m/t; stat -c 'entry %s %b'";
  for (const std::string& e : entries) script += " m/t/" + e;
  const std::string walks =
      probe() + " --threads 1 m/t | grep -v peak; " + probe() + " --threads 8 m/t | grep -v peak; ";
  script += "; " + walks +
            "(i=0; while [ ! -e stop ]; do i=$((i + 1));"
            " printf '%*s' $(((i * 37) % 4000)) '' > b/t/log.txt; : > b/t/tmp/w$((i % 5));"
            " rm -f b/t/tmp/w$(((i + 2) % 5)); done) & writer=$!; " +
            walks + walks + "touch stop; wait $writer; fusermount -u m; umount -l b";
  const auto [status, out, lines, walked] = run_mounted(script);
  if (status != 0 && !walked) GTEST_SKIP() << "cannot mount here: " << out;
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(lines.size(), 1 + entries.size() + 6 * (3 + told.size())) << out;
  EXPECT_EQ(lines[0], "2") << "the top is the first path the mount numbers\n" << out;
  std::uint64_t expected = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) expected += entry_bytes(lines[1 + k]);
  for (std::size_t at = 1 + entries.size(); at < lines.size(); at += 3 + told.size()) {
    const bool still = at < 1 + entries.size() + 2 * (3 + told.size());
    SCOPED_TRACE(still ? "still" : "written");
    EXPECT_TRUE(lines[at].starts_with("state=Complete ")) << out;
    const std::uint64_t bytes = value_of(lines[at], "bytes=");
    if (still) {
      EXPECT_EQ(bytes, expected) << out;
    } else {
      EXPECT_LE(bytes, expected + kWriterSlack) << out;
      EXPECT_GE(bytes + kWriterSlack, expected) << out;
    }
    std::vector<std::string> walk_told;
    for (std::size_t k = 0; k < told.size(); ++k) walk_told.push_back(lines[at + 1 + k]);
    std::sort(walk_told.begin(), walk_told.end());
    std::vector<std::string> expected_told;
    for (const std::string& rel : told) expected_told.push_back("loop: m/t/" + rel);
    EXPECT_EQ(walk_told, expected_told) << out;
    EXPECT_EQ(lines[at + 2 + told.size()], "unreadable=" + std::to_string(told.size())) << out;
  }
}

// A folder made while the walk runs, after the walk read the folder that
// holds it, and holding a link to that folder, seen through sshfs with
// links followed and no cache of folders' contents: the last look finds it
// new and walks it under the walk's rule, so that its link is told as a
// loop and the rest counted once, at 1 and 8 threads. Skipped as above.
TEST_F(RepeatedIdentityTest, ALoopAmongTheFoldersTheLastLookFindsNewIsTold) {
  if (const std::string why = no_sshfs(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> entries = {"a", "a/f", "late", "late/g", "late/up"};
  std::string script =
      "set -e; cd " + shell_quoted(tree_.path()) +
      "; mkdir -p b m; mount -t tmpfs none b; mkdir -p b/t/a; head -c 1000 /dev/zero > b/t/a/f;" +
      sshfs_mount("m", ",dir_cache=no");
  for (const char* threads : {"1", "8"}) {
    script += std::string(" rm -rf b/t/late; ") + probe() + " --threads " + threads +
              " --after-top 'mkdir b/t/late; head -c 3000 /dev/zero > b/t/late/g; ln -s .. "
              "b/t/late/up' m/t | grep -v peak;";
  }
  script += " stat -c 'entry %s %b'";
  for (const std::string& e : entries) script += " m/t/" + e;
  script += "; fusermount -u m; umount -l b";
  const auto [status, out, lines, walked] = run_mounted(script);
  if (status != 0 && !walked) GTEST_SKIP() << "cannot mount here: " << out;
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(lines.size(), 2 * 4 + entries.size()) << out;
  std::uint64_t expected = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) expected += entry_bytes(lines[8 + k]);
  for (const std::size_t at : {0u, 4u}) {
    EXPECT_TRUE(lines[at].starts_with("state=Complete ")) << out;
    EXPECT_EQ(value_of(lines[at], "bytes="), expected) << out;
    EXPECT_EQ(lines[at + 1], "loop: m/t/late/up") << out;
    EXPECT_EQ(lines[at + 3], "unreadable=1") << out;
  }
}

std::uint64_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The Linux platform as a user-space file system (stamps that may lag,
// folder identities as its daemon reports them) on which the folder of
// inode `shown` shows the identity of the folder of inode `above`, one of
// its ancestors, as a file system shown inside another does (or any other
// folder, as a disk beside it does); on which the walk's read of the folder
// `above` leaves out its entry `late`, as a folder made there once the walk
// had listed it; and, with `gone`, whose daemon, asked anew past what the
// view keeps (fresh_folder_facts), no longer has the folder `shown`.
class RepeatingPlatform final : public fs::WalkingPlatform {
 public:
  RepeatingPlatform(std::uint64_t above, std::uint64_t shown, std::string late, bool gone = false)
      : fs::WalkingPlatform(fs::make_platform()),
        above_(above),
        shown_(shown),
        late_(std::move(late)),
        gone_(gone) {}

  bool lists_promptly(const std::string&) override { return false; }
  fs::FolderLinks folder_links(const fs::OpenFolder&) override {
    return fs::FolderLinks::AsReported;
  }
  bool first_read_tells_identity(const fs::OpenFolder&) override { return false; }
  Result<fs::FolderEntry> folder_facts(const fs::OpenFolder& folder) override {
    return shown(inner().folder_facts(folder));
  }
  Result<fs::FolderEntry> fresh_folder_facts(const fs::OpenFolder& folder) override {
    Result<fs::FolderEntry> facts = inner().fresh_folder_facts(folder);
    if (gone_ && facts && facts->file_index == shown_) {
      return fail(std::string("gone"), Errc::NotFound);
    }
    return shown(std::move(facts));
  }
  Result<fs::FolderEntry> entry_facts(const fs::OpenFolder& parent,
                                      std::string_view name) override {
    Result<fs::FolderEntry> facts = inner().entry_facts(parent, name);
    return name == "." || name == ".." ? facts : shown(std::move(facts));
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    Result<fs::FolderEntry> real = inner().folder_facts(folder);
    const bool first_of_above = real && real->file_index == above_ && !above_read_.exchange(true);
    struct Shown final : fs::EntrySink {
      void entry(const fs::FolderEntry& facts, std::string_view name) override {
        if (hide && name == late) return;
        fs::FolderEntry e = facts;
        if (e.is_dir && e.file_index == shown) e.file_index = above;
        to->entry(e, name);
      }
      void entry_error(std::string_view name, Error error) override {
        to->entry_error(name, std::move(error));
      }
      void read_failed(Error error) override { to->read_failed(std::move(error)); }
      fs::EntrySink* to;
      std::uint64_t above;
      std::uint64_t shown;
      std::string_view late;
      bool hide;
    } through;
    through.to = &sink;
    through.above = above_;
    through.shown = shown_;
    through.late = late_;
    through.hide = first_of_above;
    return inner().read_open_folder(folder, through);
  }
  // The folder shown with its ancestor's identity is opened by its own.
  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    if (parent == nullptr || expected == nullptr || expected->file_index != above_ ||
        name == "." || name == "..") {
      return inner().open_folder(parent, name, expected);
    }
    Result<fs::FolderEntry> real = inner().entry_facts(*parent, name);
    if (!real) return fail(std::move(real.error()));
    fs::FolderEntry own = *expected;
    if (real->file_index == shown_) own.file_index = shown_;
    return inner().open_folder(parent, name, &own);
  }

 private:
  Result<fs::FolderEntry> shown(Result<fs::FolderEntry> facts) const {
    if (facts && facts->file_index == shown_) facts->file_index = above_;
    return facts;
  }

  const std::uint64_t above_;
  const std::uint64_t shown_;
  const std::string late_;
  const bool gone_;
  std::atomic<bool> above_read_{false};
};

// A folder holding one whose identity repeats an ancestor's, mended by the
// last look on such a volume (a folder added to it since the walk listed
// it): the folder of the repeated identity stays, with all it holds, and
// the new one is walked; the scan counts what a walk of the tree as it
// stands counts, and tells nothing.
TEST_F(RepeatedIdentityTest, AFolderHoldingARepeatedIdentityIsMendedWhole) {
  tree_.write_file("top/a/f", 300);
  tree_.write_file("top/a/inner/g", 5000);
  tree_.write_file("top/a/inner/deeper/h", 7000);
  tree_.write_file("top/a/late/k", 900);
  struct stat a {};
  struct stat inner {};
  ASSERT_EQ(::stat(tree_.path("top/a").c_str(), &a), 0);
  ASSERT_EQ(::stat(tree_.path("top/a/inner").c_str(), &inner), 0);

  testing::Finished plain_finished;
  const auto plain = testing::make_scan(tree_.path("top"), plain_finished, fs::make_platform());
  ASSERT_TRUE(testing::walk_to_end(plain, plain_finished));

  auto platform = std::make_shared<RepeatingPlatform>(a.st_ino, inner.st_ino, "late");
  testing::Finished finished;
  const auto scan = testing::make_scan(tree_.path("top"), finished, platform);
  const StatePtr state = testing::walk_to_end(scan, finished);
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  const NodePtr mended = testing::child(scan->tree.load(), "a");
  ASSERT_TRUE(mended);
  ASSERT_TRUE(testing::child(mended, "inner"));
  EXPECT_TRUE(testing::child(testing::child(mended, "inner"), "deeper"));
  EXPECT_TRUE(testing::child(mended, "late"));
  EXPECT_EQ(total_size(*scan->tree.load()), total_size(*plain->tree.load()));
  EXPECT_EQ(scan->counters.file_count.load(), plain->counters.file_count.load());
  EXPECT_EQ(scan->counters.folder_count.load(), plain->counters.folder_count.load());
  EXPECT_TRUE(collect_unreadable(scan->tree, tree_.path("top"), 10).empty());
  EXPECT_EQ(scan->counters.moves_unchecked.load(), 0u);
}

// A folder a/x, and in b a folder the view shows with its identity (b/x),
// read alike by the walk and by every round of the look, in folders of
// different identities. A copy of a/x that still stands where it was when
// asked anew tells nothing; one the view no longer has when asked anew
// past its caches, or another folder in its place (its files of the same
// sizes named otherwise), may be a/x met twice, and tells a and b as
// changed during the scan. Each counted as a walk of the tree itself counts
// it.
TEST_F(RepeatedIdentityTest, TwoPlacesOfOneIdentityReadAlikeTellNothingOnlyWhileBothStillStand) {
  struct Case {
    std::string_view name;
    std::vector<std::string> files_in_b;
    bool gone;
    bool told;
  };
  const Case cases[] = {
      {"copy", {"p1", "p2"}, false, false},
      {"gone", {"p1", "p2"}, true, true},
      {"other", {"q1", "q2"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top(c.name);
    tree_.write_file(top + "/a/x/p1", 1000);
    tree_.write_file(top + "/a/x/p2", 2000);
    tree_.write_file(top + "/b/x/" + c.files_in_b[0], 1000);
    tree_.write_file(top + "/b/x/" + c.files_in_b[1], 2000);

    const Walks walks = walk_plain_and_through(
        top, std::make_shared<RepeatingPlatform>(inode_of(tree_.path(top + "/a/x")),
                                                 inode_of(tree_.path(top + "/b/x")), "", c.gone));
    ASSERT_TRUE(walks.through);
    std::vector<std::string> told;
    for (const UnreadableFolder& u : collect_unreadable(walks.through->tree, tree_.path(top), 10)) {
      EXPECT_TRUE(u.changed_during_scan) << u.path;
      told.push_back(u.path);
    }
    std::sort(told.begin(), told.end());
    const std::vector<std::string> both{tree_.path(top + "/a"), tree_.path(top + "/b")};
    EXPECT_EQ(told, c.told ? both : std::vector<std::string>());
  }
}

// The Linux platform as a user-space file system that passes on the inode
// numbers of file systems side by side on its one device (folder
// identities its daemon's, stamps that may lag): the file of inode `shown`
// shows inode `as`, as a file of the second disk shows the number of one
// of the first. With `link` set, once the walk's first read of the folder
// of inode `after` is done, the file at `link.first` gets a further name,
// `link.second`, as a link made while the walk runs.
class SharedNumbersPlatform final : public fs::WalkingPlatform {
 public:
  SharedNumbersPlatform(std::uint64_t shown, std::uint64_t as, std::uint64_t after = 0,
                        std::pair<std::string, std::string> link = {})
      : fs::WalkingPlatform(fs::make_platform()),
        shown_(shown),
        as_(as),
        after_(after),
        link_(std::move(link)) {}

  bool lists_promptly(const std::string&) override { return false; }
  fs::FolderLinks folder_links(const fs::OpenFolder&) override {
    return fs::FolderLinks::AsReported;
  }
  bool first_read_tells_identity(const fs::OpenFolder&) override { return false; }
  Result<fs::FolderEntry> entry_facts(const fs::OpenFolder& parent,
                                      std::string_view name) override {
    Result<fs::FolderEntry> facts = inner().entry_facts(parent, name);
    if (facts) shown(*facts);
    return facts;
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    struct Shown final : fs::EntrySink {
      void entry(const fs::FolderEntry& facts, std::string_view name) override {
        fs::FolderEntry e = facts;
        platform->shown(e);
        to->entry(e, name);
      }
      void entry_error(std::string_view name, Error error) override {
        to->entry_error(name, std::move(error));
      }
      void read_failed(Error error) override { to->read_failed(std::move(error)); }
      fs::EntrySink* to;
      const SharedNumbersPlatform* platform;
    } through;
    through.to = &sink;
    through.platform = this;
    Result<void> read = inner().read_open_folder(folder, through);
    const Result<fs::FolderEntry> facts = inner().folder_facts(folder);
    if (after_ != 0 && facts && facts->file_index == after_ && !linked_.exchange(true)) {
      EXPECT_EQ(::link(link_.first.c_str(), link_.second.c_str()), 0) << link_.second;
    }
    return read;
  }

 private:
  void shown(fs::FolderEntry& e) const {
    if (!e.is_dir && e.file_index == shown_) e.file_index = as_;
  }

  const std::uint64_t shown_;
  const std::uint64_t as_;
  const std::uint64_t after_;
  const std::pair<std::string, std::string> link_;
  std::atomic<bool> linked_{false};
};

// Two files of two links each, in a and in b (one name in b/sub), the one
// in b showing the other's identity, of another size or of the same: both
// are counted, each in its own folder, and each once, exactly as a walk of
// the disk itself counts them, nothing told.
TEST_F(RepeatedIdentityTest, FilesOfOneIdentityAreCountedApartWhereTheirReadsDiffer) {
  struct Case {
    std::string_view name;
    std::uint64_t second_size;
  };
  const Case cases[] = {{"other sizes", 7000}, {"one size", 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = std::string(c.name == "one size" ? "same" : "other");
    tree_.write_file(top + "/a/f", 3000);
    tree_.make_hard_link(top + "/a/f", top + "/a/f2");
    tree_.write_file(top + "/b/g", c.second_size);
    tree_.make_dir(top + "/b/sub");
    tree_.make_hard_link(top + "/b/g", top + "/b/sub/g2");

    const auto [plain, scan] = walk_plain_and_through(
        top, std::make_shared<SharedNumbersPlatform>(inode_of(tree_.path(top + "/b/g")),
                                                     inode_of(tree_.path(top + "/a/f"))));
    ASSERT_TRUE(scan);
    for (const char* folder : {"a", "b"}) {
      SCOPED_TRACE(folder);
      const NodePtr here = testing::child(scan->tree.load(), folder);
      const NodePtr there = testing::child(plain->tree.load(), folder);
      ASSERT_TRUE(here && there);
      EXPECT_EQ(total_size(*here), total_size(*there));
    }
    EXPECT_EQ(scan->counters.file_count.load(), plain->counters.file_count.load());
    EXPECT_EQ(scan->counters.hard_link_count.load(), plain->counters.hard_link_count.load());
    EXPECT_TRUE(collect_unreadable(scan->tree, tree_.path(top), 10).empty());
  }
}

// A link made to a file while the walk runs, after the walk read its first
// name (in a) and before it reads the folder of the new one (a/sub): read
// with another link count and stamp, the file is another to the ledger and
// counted twice, and the last look, which finds it otherwise in a than the
// walk read it, tells a as changed during the scan.
TEST_F(RepeatedIdentityTest, ALinkMadeDuringTheWalkIsToldWhereItIsCountedTwice) {
  tree_.write_file("top/a/f", 5000);
  tree_.make_dir("top/a/sub");
  tree_.make_hard_link("top/a/f", "top/a/sub/f2");
  auto platform = std::make_shared<SharedNumbersPlatform>(
      0, 0, inode_of(tree_.path("top/a")),
      std::pair{tree_.path("top/a/f"), tree_.path("top/a/sub/f3")});
  testing::Finished finished;
  const auto scan = testing::make_scan(tree_.path("top"), finished, platform);
  const StatePtr state = testing::walk_to_end(scan, finished);
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  ASSERT_TRUE(::access(tree_.path("top/a/sub/f3").c_str(), F_OK) == 0) << "the link was made";
  const std::vector<UnreadableFolder> told = collect_unreadable(scan->tree, tree_.path("top"), 10);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].path, tree_.path("top/a"));
  EXPECT_TRUE(told[0].changed_during_scan);
}

// A file of two names (app/app.log and a snapshot's backups/day/app.log, as
// `cp -al` makes one) appended to on its disk throughout many walks of a
// view of it at 8 threads, bindfs and a mergerfs pool: the view keeps each
// name's attributes a while, so two reads may straddle a write; the file is
// then counted once, or its folder told as changed during the scan, never
// counted twice untold. Skipped without root, /dev/fuse, bindfs or the
// namespace; the pool without mergerfs.
TEST_F(RepeatedIdentityTest, AFileOfTwoNamesWrittenDuringWalksIsNeverCountedTwiceUntold) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  const int walks = racing_walks(40);
  const bool mergerfs = run("command -v mergerfs").first == 0;
  struct View {
    std::string_view name;
    std::string mount;
  };
  std::vector<View> views{{"bindfs", "bindfs d m"}};
  if (mergerfs) views.push_back({"mergerfs", "mergerfs -o use_ino,inodecalc=passthrough d m"});
  for (const View& view : views) {
    SCOPED_TRACE(view.name);
    tessarine::testing::TempTree temp;
    // 200 folders of 5 files each beside the two names, so that a walk
    // takes a while: 1,001 files in all.
    std::string script =
        "set -e; cd " + shell_quoted(temp.path()) +
        "; mkdir d m; mount -t tmpfs none d; mkdir -p d/app d/backups/day;"
        " head -c 2000000 /dev/urandom > d/app/app.log; ln d/app/app.log d/backups/day/app.log;"
        " for i in $(seq 200); do mkdir d/f$i; for j in 1 2 3 4 5; do echo $i$j > d/f$i/$j;"
        " done; done; " +
        view.mount +
        "; (while [ ! -e stop ]; do head -c 4096 /dev/zero >> d/app/app.log; done) &"
        " for i in $(seq " + std::to_string(walks) + "); do " + probe() +
        " --threads 8 m | grep -v peak; done; touch stop; wait; umount m; umount -l d";
    const auto [status, out, lines, walked] = run_mounted(script);
    if (status != 0 && !walked) GTEST_SKIP() << "cannot mount here: " << out;
    ASSERT_EQ(status, 0) << out;
    // Each walk prints its line, then the folders it told, then how many.
    int scans = 0;
    std::string state;
    bool told = false;
    for (const std::string& line : lines) {
      if (line.starts_with("state=")) {
        ++scans;
        state = line;
        told = false;
      } else if (line.starts_with("changed: ")) {
        told = true;
      } else if (line.starts_with("unreadable=") && value_of(state, "files=") != 1001) {
        EXPECT_TRUE(told) << "counted twice untold: " << state.substr(0, state.find(" children"));
      }
    }
    EXPECT_EQ(scans, walks) << out;
  }
}

}  // namespace
}  // namespace tessarine::disk
