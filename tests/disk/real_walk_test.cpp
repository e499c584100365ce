// The walk on real folders through the Linux platform: results checked
// against an independent walk of the same tree, the large-file threshold on
// real files, and file systems mounted inside the tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "disk/scan.h"
#include "disk/scan_support.h"
#include "fs/platform.h"
#include "support/temp_tree.h"

namespace tessarine::disk {
namespace {

using tessarine::testing::TempTree;
using testing::child;
using testing::Finished;
using testing::make_scan;
using testing::walk_to_end;

// What a scan must find, computed independently with lstat: sizes are
// st_size or the allocated size when smaller; each inode with more than one
// link counts once; symbolic links are files of their own size and are not
// followed; folders on another device are not entered.
struct Expected {
  std::uint64_t files = 0;
  std::uint64_t hard_links = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
};

void expected_walk(const std::string& dir, dev_t device, std::set<std::pair<dev_t, ino_t>>& linked,
                   Expected& out) {
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  ++out.folders;
  std::vector<std::string> subfolders;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev == device) subfolders.push_back(path);
      continue;
    }
    if (st.st_nlink > 1 && !linked.insert({st.st_dev, st.st_ino}).second) {
      ++out.hard_links;
      continue;
    }
    ++out.files;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    const auto allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    out.bytes += std::min(length, allocated);
  }
  ::closedir(d);
  for (const std::string& sub : subfolders) expected_walk(sub, device, linked, out);
}

Expected expected_for(const std::string& root) {
  struct stat st {};
  EXPECT_EQ(::stat(root.c_str(), &st), 0);
  std::set<std::pair<dev_t, ino_t>> linked;
  Expected out;
  expected_walk(root, st.st_dev, linked, out);
  return out;
}

// A file of `length` bytes whose blocks are all allocated, without writing them.
void make_allocated(const std::string& path, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
  ::close(fd);
  ASSERT_EQ(err, 0) << path;
}

class RealWalkTest : public ::testing::Test {
 protected:
  StatePtr walk(const std::shared_ptr<Scan>& scan) { return walk_to_end(scan, finished_, {}); }

  TempTree tree_;
  Finished finished_;
};

TEST_F(RealWalkTest, AgreesWithAnIndependentWalk) {
  // A deterministic tree in the shape of the benchmark trees: folders of
  // small files, hard links across folders, symbolic links (one pointing up,
  // one dangling), a sparse file, awkward names.
  const std::uint64_t sizes[] = {0, 10, 100, 1000, 4096, 9000, 30000};
  int n = 0;
  const std::string dirs[] = {"a",   "a/b",        "a/b/c",        "d",
                              "d/e", "space name", "näme/ünïcode", "long-" + std::string(200, 'a')};
  for (const std::string& dir : dirs) {
    for (int k = 0; k < 12; ++k, ++n) {
      tree_.write_file(dir + "/f" + std::to_string(k) + ".dat", sizes[n % 7]);
    }
  }
  tree_.make_hard_link("a/f3.dat", "d/linked.dat");
  tree_.make_hard_link("a/f3.dat", "d/e/linked-again.dat");
  tree_.make_hard_link("a/b/f5.dat", "a/b/f5-twin.dat");
  tree_.make_symlink("..", "a/b/up");
  tree_.make_symlink("/nowhere/at/all", "d/dangling");
  tree_.make_sparse("d/sparse.img", std::uint64_t{1} << 30, 4096);
  tree_.make_dir("empty/inner");

  Finished finished;
  auto scan = make_scan(tree_.path(), finished, fs::make_platform());
  auto state = walk_to_end(scan, finished);
  ASSERT_TRUE(state);
  ASSERT_EQ(debug_text(*state), "Complete");

  const Expected expected = expected_for(tree_.path());
  EXPECT_EQ(scan->counters.file_count.load(), expected.files);
  EXPECT_EQ(scan->counters.hard_link_count.load(), expected.hard_links);
  EXPECT_EQ(scan->counters.folder_count.load(), expected.folders);
  EXPECT_EQ(total_size(*scan->tree.load()), expected.bytes);
  EXPECT_EQ(scan->scanned_bytes.load(), expected.bytes);
  EXPECT_EQ(expected.hard_links, 3u);
  EXPECT_GE(scan->standard_listing_base.load(), 0u);

  // Symbolic links were neither followed nor made into folders.
  NodePtr b = child(child(scan->tree.load(), "a"), "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(child(b, "up"), nullptr);
  ASSERT_TRUE(child(child(scan->tree.load(), "näme"), "ünïcode"));
  // The sparse file counts its allocated size and stays folded.
  EXPECT_EQ(child(scan->tree.load(), "d")->children.size(), 1u);
}

TEST_F(RealWalkTest, ExactlyOneHundredMebibytesIsANodeOnRealFiles) {
  make_allocated(tree_.path("at.bin"), kLargeFileBytes);
  make_allocated(tree_.path("below.bin"), kLargeFileBytes - 1);
  auto scan = make_scan(tree_.path(), finished_, fs::make_platform());
  ASSERT_TRUE(walk(scan));
  NodePtr root = scan->tree.load();
  ASSERT_EQ(root->children.size(), 1u);
  NodePtr at = root->children[0].load();
  EXPECT_EQ(at->name, "at.bin");
  EXPECT_TRUE(at->is_file);
  EXPECT_EQ(at->files_size, kLargeFileBytes);
  struct stat st {};
  ASSERT_EQ(::stat(tree_.path("at.bin").c_str(), &st), 0);
  EXPECT_EQ(at->inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(root->file_count, 1u);
  EXPECT_EQ(root->files_size, kLargeFileBytes - 1);
}

TEST_F(RealWalkTest, AThousandFoldersDeep) {
  std::string rel = "deep";
  for (int i = 0; i < 999; ++i) rel += "/d";
  tree_.write_file(rel + "/leaf", 42);
  auto scan = make_scan(tree_.path(), finished_, fs::make_platform());
  auto state = walk(scan);
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  EXPECT_EQ(scan->counters.folder_count.load(), 1001u);
  EXPECT_EQ(total_size(*scan->tree.load()), 42u);
}

// Runs `command` through the shell; its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, out};
  char buf[4096];
  while (std::size_t got = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, got);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A tmpfs mounted inside the scanned tree (in a private mount namespace, so
// nothing outside this test sees it) is not entered: the walk stays on the
// scanned file system, as it must for /proc, /sys and other mounts.
TEST_F(RealWalkTest, StaysOnTheScannedFileSystem) {
  auto [probe_status, probe_out] = run("unshare -m --propagation private true 2>&1");
  if (probe_status != 0) {
    GTEST_SKIP() << "the kernel refused a private mount namespace (unshare -m): " << probe_out;
  }
  tree_.write_file("top/a.dat", 100);
  tree_.make_dir("top/mnt");
  const std::string mnt = tree_.path("top/mnt");
  const std::string command =
      "unshare -m --propagation private sh -c '"
      "mount -t tmpfs tmpfs \"$1\" && head -c 5000 /dev/zero > \"$1/inside.dat\" && "
      "mkdir \"$1/sub\" && exec \"$2\" \"$3\"' sh " +
      shell_quoted(mnt) + " " + shell_quoted(TESSARINE_WALK_PROBE) + " " +
      shell_quoted(tree_.path("top")) + " 2>&1";
  auto [status, out] = run(command);
  ASSERT_EQ(status, 0) << out;
  // Without the device rule the walk would count 3 folders, 2 files, 5100 bytes.
  EXPECT_EQ(out, "state=Complete folders=1 files=1 bytes=100 children=\n");
}

}  // namespace
}  // namespace tessarine::disk
