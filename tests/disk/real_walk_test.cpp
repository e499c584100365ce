// The walk on real folders through the Linux platform: results checked
// against an independent walk of the same tree, the large-file threshold on
// real files, and file systems mounted inside the tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "disk/last_look.h"
#include "disk/scan.h"
#include "disk/scan_support.h"
#include "disk/shell_support.h"
#include "fs/platform.h"
#include "support/forwarding_platform.h"
#include "support/temp_tree.h"

namespace tessarine::disk {
namespace {

using tessarine::testing::allocated_size;
using tessarine::testing::TempTree;
using testing::child;
using testing::Finished;
using testing::make_scan;
using testing::walk_to_end;

// What a scan must find, computed independently with lstat: sizes are
// st_size or the allocated size when smaller, for files and for the folder
// entries below the root; each inode with more than one link counts once;
// symbolic links are files of their own size and are not followed; folders on
// another device are not entered.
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
    const auto length = static_cast<std::uint64_t>(st.st_size);
    const auto allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev == device) {
        subfolders.push_back(path);
        out.bytes += std::min(length, allocated);
      }
      continue;
    }
    if (st.st_nlink > 1 && !linked.insert({st.st_dev, st.st_ino}).second) {
      ++out.hard_links;
      continue;
    }
    ++out.files;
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

  // Makes an empty btrfs image "btrfs.img" and the folder "mnt" to mount
  // it on; answers why not (a test then skips), or nothing.
  std::string make_btrfs_image() {
    if (::geteuid() != 0) return "needs root to mount an image";
    if (run("command -v mkfs.btrfs && command -v btrfs").first != 0) {
      return "mkfs.btrfs is not installed (btrfs-progs)";
    }
    const std::string image = shell_quoted(tree_.path("btrfs.img"));
    std::filesystem::create_directories(tree_.path("mnt"));
    auto [made, out] = run("truncate -s 160M " + image + " && mkfs.btrfs -q " + image + " 2>&1");
    return made == 0 ? std::string() : "mkfs.btrfs failed: " + out;
  }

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

// A chain of nested folders made and removed through descriptors, so that it
// can reach deeper than any path the system resolves whole (PATH_MAX). The
// deepest folder holds one file of 42 bytes.
class FolderChain {
 public:
  FolderChain(const std::string& top, std::string name, int levels)
      : top_(top), name_(std::move(name)), levels_(levels) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
      EXPECT_EQ(::mkdirat(fd, name_.c_str(), 0755), 0) << "level " << i;
      const int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      EXPECT_GE(next, 0) << "level " << i;
      ::close(fd);
      fd = next;
    }
    const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(::write(file, std::string(42, 'x').data(), 42), 42);
    ::close(file);
    // The folder entries count their blocks: the same rule as the listing's.
    bytes_ = 42;
    for (int up = 0; up < levels; ++up) {
      struct stat st {};
      EXPECT_EQ(::fstat(fd, &st), 0);
      bytes_ += std::min(static_cast<std::uint64_t>(st.st_size),
                         static_cast<std::uint64_t>(st.st_blocks) * 512);
      const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = parent;
    }
    ::close(fd);
  }
  ~FolderChain() {
    // Down to the bottom holding one descriptor, then up, removing each level.
    int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels_ && fd >= 0; ++i) {
      const int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) return;
    ::unlinkat(fd, "leaf", 0);
    for (int i = 0; i < levels_; ++i) {
      const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = parent;
      if (fd < 0) return;
      ::unlinkat(fd, name_.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }

  // Path of the folder `depth` levels below the top (the top is depth 0).
  [[nodiscard]] std::string path(int depth) const {
    std::string p = top_;
    for (int i = 0; i < depth; ++i) p += "/" + name_;
    return p;
  }
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

 private:
  std::string top_;
  std::string name_;
  int levels_;
  std::uint64_t bytes_ = 0;
};

TEST_F(RealWalkTest, ChainsDeeperThanAnyWholePathAreWalkedToTheEnd) {
  struct Case {
    std::string_view label;
    std::string name;
    int levels;
  };
  const Case cases[] = {
      {"2,500 one-letter folders", "d", 2500},
      {"30 folders of 255-byte names", std::string(255, 'n'), 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    FolderChain chain(tree.path(), c.name, c.levels);
    ASSERT_GT(chain.path(c.levels).size(), 4096u);
    // Thousands of nested folders take long under a sanitizer on a loaded
    // machine; the limit is only a last guard.
    constexpr std::chrono::seconds kLimit{600};
    Finished finished;
    auto scan = make_scan(tree.path(), finished, fs::make_platform());
    auto state = walk_to_end(scan, finished, std::nullopt, kLimit);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_EQ(scan->counters.folder_count.load(), static_cast<std::uint64_t>(c.levels) + 1);
    EXPECT_EQ(scan->counters.file_count.load(), 1u);
    EXPECT_EQ(total_size(*scan->tree.load()), chain.bytes());
    EXPECT_TRUE(collect_unreadable(scan->tree, tree.path(), 10).empty());

    // The deepest folder is rescanned by its path, too long for one call.
    state = walk_to_end(scan, finished, chain.path(c.levels), kLimit);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_EQ(scan->counters.folder_count.load(), 1u);
    EXPECT_EQ(scan->counters.file_count.load(), 1u);
    EXPECT_EQ(total_size(*scan->tree.load()), chain.bytes());
  }
}

TEST_F(RealWalkTest, RescansCountAHardLinkedFileOnce) {
  tree_.write_file("A/f", 1'000'000);
  tree_.make_hard_link("A/f", "B/f2");
  tree_.write_file("B/own", 10);
  auto scan = make_scan(tree_.path(), finished_, fs::make_platform());
  ASSERT_TRUE(walk(scan));
  const std::uint64_t total = total_size(*scan->tree.load());
  EXPECT_EQ(total, expected_for(tree_.path()).bytes);

  // Each rescan, of the folder holding the name that was counted or of the
  // other one, again and again, under any spelling of its path, leaves the
  // file counted exactly once.
  const std::string root = tree_.path();
  const std::string spellings[] = {root + "/B",   root + "/A",  root + "/A/",   root + "//A",
                                   root + "/./A", root + "/B/", root + "//B//", root};
  for (const std::string& path : spellings) {
    SCOPED_TRACE(path);
    auto state = walk_to_end(scan, finished_, path);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_EQ(total_size(*scan->tree.load()), total);
  }
}

// A folder that leaves the tree takes its own entry's bytes out of its
// parent: moved away (remove_child answers them as freed), or found gone by a
// rescan of it. An empty folder and a folder whose entry grew with 2,000
// names, each way.
TEST_F(RealWalkTest, AFolderLeavingTheTreeTakesItsOwnEntryBytes) {
  struct Case {
    std::string_view label;
    int files;
    bool by_rescan;
  };
  for (const Case& c : {Case{"empty, moved", 0, false}, Case{"many names, moved", 2000, false},
                        Case{"empty, rescanned", 0, true},
                        Case{"many names, rescanned", 2000, true}}) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    tree.write_file("keep/f", 5000);
    std::filesystem::create_directories(tree.path("d"));
    for (int i = 0; i < c.files; ++i) tree.write_file("d/empty-file-" + std::to_string(i), 0);
    Finished finished;
    auto scan = make_scan(tree.path(), finished, fs::make_platform());
    ASSERT_TRUE(walk_to_end(scan, finished));
    const std::uint64_t before = expected_for(tree.path()).bytes;
    ASSERT_EQ(total_size(*scan->tree.load()), before);
    const std::uint64_t entry = allocated_size(tree.path("d"));
    ASSERT_GT(entry, 0u);
    tree.remove("d");
    if (c.by_rescan) {
      auto state = walk_to_end(scan, finished, tree.path() + "//d");
      ASSERT_TRUE(state);
    } else {
      const std::optional<Removed> removed = remove_child(*scan, tree.path(), "d");
      ASSERT_TRUE(removed && removed->found);
      EXPECT_EQ(removed->freed_bytes, entry);
    }
    EXPECT_EQ(child(scan->tree.load(), "d"), nullptr);
    EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path()).bytes);
    EXPECT_EQ(total_size(*scan->tree.load()), before - entry);
  }
}

// A folder that only an administrator's measurement found (new to the
// tree, no namesake to take its entry from) carries the entry bytes the
// measurement counted in its parent, so that they leave the parent with it.
TEST_F(RealWalkTest, AGraftedFolderNewToTheTreeTakesItsOwnEntryBytes) {
  tree_.write_file("keep/f", 5000);
  Finished finished;
  auto scan = make_scan(tree_.path(), finished, fs::make_platform());
  ASSERT_TRUE(walk_to_end(scan, finished));
  tree_.write_file("d/g", 700);
  const std::uint64_t entry = allocated_size(tree_.path("d"));
  ASSERT_GT(entry, 0u);
  // The measurement as the administrator's walk reports it.
  fs::AdminTree measured;
  measured.name = tree_.path();
  measured.self_size = allocated_size(tree_.path("keep")) + entry;
  fs::AdminTree keep;
  keep.name = "keep";
  keep.inode = child(scan->tree.load(), "keep")->inode;
  keep.self_size = 5000;
  keep.file_count = 1;
  keep.entry_bytes = allocated_size(tree_.path("keep"));
  fs::AdminTree d;
  d.name = "d";
  d.self_size = 700;
  d.file_count = 1;
  d.entry_bytes = entry;
  measured.children.push_back(std::move(keep));
  measured.children.push_back(std::move(d));
  std::optional<fs::AdminTree> holder(std::move(measured));
  ASSERT_TRUE(graft_measured(*scan, tree_.path(), holder));
  EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree_.path()).bytes);

  tree_.remove("d");
  const std::optional<Removed> removed = remove_child(*scan, tree_.path(), "d");
  ASSERT_TRUE(removed && removed->found);
  EXPECT_EQ(removed->freed_bytes, 700 + entry);
  EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree_.path()).bytes);
}

// A hard-linked file that grows or shrinks after the scan: a rescan of
// either folder that names it counts its size now, wherever it is counted,
// in every order of rescans; a large one (a node of its own) too.
TEST_F(RealWalkTest, ARescanCountsALinkedFileAtItsCurrentSize) {
  struct Case {
    std::string_view label;
    std::uint64_t before;
    std::uint64_t after;
  };
  for (const Case& c : {Case{"grown", 2'000'000, 8'000'000}, Case{"truncated", 6'000'000, 1000},
                        Case{"grown past the large-file size", 1'000'000, kLargeFileBytes + 4096}}) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    tree.write_file("A/f", 0);
    std::filesystem::create_directories(tree.path("B"));
    make_allocated(tree.path("A/f"), c.before);
    tree.make_hard_link("A/f", "B/g");
    Finished finished;
    auto scan = make_scan(tree.path(), finished, fs::make_platform());
    ASSERT_TRUE(walk_to_end(scan, finished));
    ASSERT_EQ(total_size(*scan->tree.load()), expected_for(tree.path()).bytes);
    ASSERT_EQ(::truncate(tree.path("A/f").c_str(), 0), 0);
    make_allocated(tree.path("A/f"), c.after);
    for (const char* folder : {"A", "B", "A", "B"}) {
      SCOPED_TRACE(folder);
      auto state = walk_to_end(scan, finished, tree.path(folder));
      ASSERT_TRUE(state);
      EXPECT_EQ(debug_text(*state), "Complete");
      EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path()).bytes);
    }
  }
}

// The Linux platform, with the folders of one name unreadable, as for a
// user without the rights an administrator's measurement has.
class DenyingPlatform final : public tessarine::testing::ForwardingPlatform {
 public:
  explicit DenyingPlatform(std::string denied) : denied_(std::move(denied)) {}
  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    if (parent != nullptr && name == denied_) return fail("denied", Errc::AccessDenied);
    return inner().open_folder(parent, name, expected);
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    return inner().read_open_folder(folder, sink);
  }
  bool lists_promptly(const std::string& path) override { return inner().lists_promptly(path); }

 private:
  std::string denied_;
};

// A file with one name in a readable folder X and one in a folder U that
// only a measurement with more rights reads: grafted, the file is counted
// once, and removing either folder frees it only when no name of it is left
// in the tree.
TEST_F(RealWalkTest, AGraftCountsAFileLinkedInsideAndOutsideItOnce) {
  for (const char* removed : {"U", "X"}) {
    SCOPED_TRACE(removed);
    TempTree tree;
    tree.write_file("X/f", 0);
    make_allocated(tree.path("X/f"), 5'000'000);
    tree.write_file("U/own", 1000);
    tree.make_hard_link("X/f", "U/g");
    Finished finished;
    auto scan = make_scan(tree.path(), finished, std::make_shared<DenyingPlatform>("U"));
    ASSERT_TRUE(walk_to_end(scan, finished));
    ASSERT_TRUE(child(scan->tree.load(), "U")->unreadable);

    // The measurement: U walked on its own with every right, reported with
    // the linked files it names.
    Finished measuring;
    auto alone = make_scan(tree.path("U"), measuring, fs::make_platform());
    ASSERT_TRUE(walk_to_end(alone, measuring));
    const NodePtr u = alone->tree.load();
    ASSERT_TRUE(u->links);
    std::optional<fs::AdminTree> measured(std::in_place);
    measured->name = "U";
    measured->inode = child(scan->tree.load(), "U")->inode;
    measured->self_size = own_bytes(*u);
    measured->file_count = own_files(*u);
    for (const LinkLedger::Named& n : alone->linked_files.named(*u->links)) {
      measured->linked.push_back({n.key.device, n.key.index, n.size, n.counted});
    }
    ASSERT_EQ(measured->linked.size(), 1u);
    ASSERT_TRUE(measured->linked[0].counted) << "the measurement alone counts it in U";

    ASSERT_TRUE(graft_measured(*scan, tree.path("U"), measured));
    EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path()).bytes);

    const std::uint64_t before = total_size(*scan->tree.load());
    const std::optional<Removed> gone = remove_child(*scan, tree.path(), removed);
    ASSERT_TRUE(gone && gone->found);
    tree.remove(removed);
    EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path()).bytes);
    EXPECT_EQ(before - gone->freed_bytes, expected_for(tree.path()).bytes)
        << "the file stays linked from the other folder: not freed";
  }
}

// A rescan of p/R/x while a folder above it cannot be reached by its path
// (renamed away, a link loop in its place, another folder in its place):
// the rescan ends in a clear error and the tree stays as it was, x included;
// once the path is back the same rescan works.
TEST_F(RealWalkTest, ARescanBelowAnUnreachableFolderLeavesTheTreeAsItWas) {
  struct Case {
    std::string_view label;
    std::function<void(TempTree&)> change;
  };
  const Case cases[] = {
      {"renamed away",
       [](TempTree& t) {
         ASSERT_EQ(::rename(t.path("p/R").c_str(), t.path("p/R.away").c_str()), 0);
       }},
      {"a link loop in its place",
       [](TempTree& t) {
         ASSERT_EQ(::rename(t.path("p/R").c_str(), t.path("p/R.away").c_str()), 0);
         t.make_symlink(t.path("p/R"), "p/R");
       }},
      {"another folder in its place",
       [](TempTree& t) {
         ASSERT_EQ(::rename(t.path("p/R").c_str(), t.path("p/R.away").c_str()), 0);
         t.write_file("p/R/x/other", 9000);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    tree.write_file("p/R/x/f", 212'880);
    tree.write_file("p/own", 10);
    Finished finished;
    auto scan = make_scan(tree.path(), finished, fs::make_platform());
    ASSERT_TRUE(walk_to_end(scan, finished));
    const std::uint64_t before = total_size(*scan->tree.load());
    c.change(tree);

    auto state = walk_to_end(scan, finished, tree.path("p/R/x"));
    ASSERT_TRUE(state);
    ASSERT_EQ(state->kind, TreeState::Kind::Error);
    EXPECT_TRUE(state->error.message().starts_with(kFolderUnreachable)) << state->error.chain();
    EXPECT_EQ(total_size(*scan->tree.load()), before);
    EXPECT_TRUE(lookup_node(scan->tree, tree.path("p/R/x")).has_value());

    // The path is back: the same rescan works.
    if (std::filesystem::is_symlink(tree.path("p/R")) || std::filesystem::exists(tree.path("p/R"))) {
      std::filesystem::remove_all(tree.path("p/R"));
    }
    ASSERT_EQ(::rename(tree.path("p/R.away").c_str(), tree.path("p/R").c_str()), 0);
    state = walk_to_end(scan, finished, tree.path("p/R/x"));
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path()).bytes);
  }
}

// A file linked in three folders loses its names one by one, each folder
// rescanned alone after: whichever name counted it, it stays counted once
// while it has one, in every order.
TEST_F(RealWalkTest, ANameDeletedWhereTheFileWasCountedLeavesItCountedAtAnother) {
  const std::vector<std::string> orders[] = {{"A", "B", "C"}, {"B", "C", "A"}, {"C", "A", "B"}};
  for (const std::vector<std::string>& order : orders) {
    TempTree tree;
    tree.write_file("A/f", 300'000);
    tree.make_hard_link("A/f", "B/f");
    tree.make_hard_link("A/f", "C/f");
    for (const char* f : {"A/own", "B/own", "C/own"}) tree.write_file(f, 1000);
    Finished finished;
    auto scan = make_scan(tree.path(), finished, fs::make_platform());
    ASSERT_TRUE(walk_to_end(scan, finished));
    ASSERT_EQ(total_size(*scan->tree.load()), expected_for(tree.path()).bytes);
    for (const std::string& folder : order) {
      SCOPED_TRACE(::testing::PrintToString(order) + ", " + folder);
      tree.remove(folder + "/f");
      auto state = walk_to_end(scan, finished, tree.path(folder));
      ASSERT_TRUE(state);
      EXPECT_EQ(debug_text(*state), "Complete");
      EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path()).bytes);
    }
  }
}

// A folder that is no longer the one its node stands for (replaced by a link,
// by another folder, by a file) is left out of a rescan like a folder that
// vanished: nothing of what now stands there is counted.
TEST_F(RealWalkTest, ARescanOfAFolderThatIsNoLongerTheScannedOneLeavesItOut) {
  struct Case {
    std::string_view label;
    std::function<void(TempTree&)> change;
  };
  const Case cases[] = {
      {"a link to a large folder",
       [](TempTree& t) {
         ASSERT_EQ(::rename(t.path("top/sub").c_str(), t.path("top/sub.old").c_str()), 0);
         t.make_symlink(t.path("elsewhere"), "top/sub");
       }},
      {"another folder",
       [](TempTree& t) {
         ASSERT_EQ(::rename(t.path("top/sub").c_str(), t.path("top/sub.old").c_str()), 0);
         ASSERT_EQ(::rename(t.path("elsewhere").c_str(), t.path("top/sub").c_str()), 0);
       }},
      {"a file",
       [](TempTree& t) {
         ASSERT_EQ(::rename(t.path("top/sub").c_str(), t.path("top/sub.old").c_str()), 0);
         t.write_file("top/sub", 7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    tree.write_file("top/sub/inner/f", 3000);
    tree.write_file("top/kept/f", 5);
    for (int i = 0; i < 20; ++i) tree.write_file("elsewhere/f" + std::to_string(i), 100'000);
    Finished finished;
    auto scan = make_scan(tree.path("top"), finished, fs::make_platform());
    ASSERT_TRUE(walk_to_end(scan, finished));
    // Its own entry leaves its parent with it.
    const std::uint64_t sub =
        total_size(*child(scan->tree.load(), "sub")) + allocated_size(tree.path("top/sub"));
    const std::uint64_t before = total_size(*scan->tree.load());
    c.change(tree);

    log::CaptureSink log;
    auto state = walk_to_end(scan, finished, tree.path("top/sub"));
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Error(" + std::string(fs::kFolderChanged) + ")");
    EXPECT_EQ(child(scan->tree.load(), "sub"), nullptr);
    EXPECT_EQ(total_size(*scan->tree.load()), before - sub);
    EXPECT_EQ(scan->counters.file_count.load(), 0u);

    // The whole tree walked again agrees with an independent walk.
    state = walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path("top")).bytes);
  }
}

// The Linux platform with hooks: after a folder is listed (before any of
// its subfolders is opened) `after_listing` runs with its path (as the walk
// went: "a/b/.." for a folder reached back up from b); while it is read,
// `on_entry` runs with its path and an entry's name as that entry is handed
// on, after its facts were read and before those of the entries after it.
// Counts the folders opened; lists promptly (on the walking threads) when
// `prompt`. Opening a folder by a name for which `short_of_descriptors`
// answers true fails as when no descriptor is left.
class HookedPlatform final : public tessarine::testing::ForwardingPlatform {
 public:
  std::function<void(const std::string&)> after_listing;
  // Called with the path of an opened folder before its entries are read.
  std::function<void(const std::string&)> before_read;
  // Called with the path of a folder before it is opened from its parent.
  std::function<void(const std::string&)> before_open;
  std::function<void(const std::string&, std::string_view)> on_entry;
  std::function<bool(std::string_view)> short_of_descriptors;
  std::atomic<std::uint64_t> opened{0};
  bool prompt = false;
  // Set: reads give no entry kinds (DT_UNKNOWN, as XFS without ftype and
  // several network and user-space file systems give). An entry gone
  // between the read and the look at its facts, file or folder alike, is
  // handed on as the Linux platform hands on such an entry of such a read:
  // with the inode the read gave (here: its inode in `read_inodes`, by
  // path, from before the walk), no size, no kind. Counts them in `unkinded`.
  std::optional<std::map<std::string, std::uint64_t>> read_inodes;
  std::atomic<std::uint64_t> unkinded{0};
  // The read of the folder at a path of these fails with EIO once that many
  // of its entries have been handed on.
  std::map<std::string, std::size_t> fails_after;
  // Set: folders carry no change stamps, as on a file system that keeps
  // none (the walk's last look then has nothing to compare).
  bool no_stamps = false;
  // Opening the folder at one of these paths from its parent fails as when
  // a file system was mounted on it after its parent was listed. Set before
  // the walk.
  std::set<std::string> mounted_on;
  std::atomic<std::uint64_t> refused_as_mounted{0};

  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    opened.fetch_add(1);
    if (short_of_descriptors && short_of_descriptors(name)) {
      return fail(Error(std::string(fs::kNoDescriptorLeft)));
    }
    if ((before_open || !mounted_on.empty()) && parent != nullptr && name != ".") {
      std::string path;
      {
        std::lock_guard lock(mutex_);
        path = paths_[parent] + "/" + std::string(name);
      }
      if (before_open) before_open(path);
      if (mounted_on.contains(path)) {
        refused_as_mounted.fetch_add(1);
        return fail(std::string(fs::kFolderMountedOn), Errc::NotFound);
      }
    }
    auto folder = inner().open_folder(parent, name, expected);
    if (folder) {
      std::lock_guard lock(mutex_);
      paths_[folder->get()] = parent == nullptr ? std::string(name)
                              : name == "."     ? paths_[parent]
                                                : paths_[parent] + "/" + std::string(name);
    }
    return folder;
  }
  bool lists_promptly(const std::string& path) override {
    return prompt && inner().lists_promptly(path);
  }
  Result<fs::FolderEntry> folder_facts(const fs::OpenFolder& folder) override {
    return without_stamp(inner().folder_facts(folder));
  }
  Result<fs::FolderEntry> entry_facts(const fs::OpenFolder& parent,
                                      std::string_view name) override {
    return without_stamp(inner().entry_facts(parent, name));
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      path = paths_[&folder];
    }
    const auto cut = fails_after.find(path);
    // Hands each entry on, then lets `on_entry` see it.
    struct Watched final : fs::EntrySink {
      Watched(fs::EntrySink& to, HookedPlatform& platform, const std::string& path)
          : to(to), platform(platform), path(path) {}
      void entry(const fs::FolderEntry& facts, std::string_view name) override {
        if (left == 0) return;  // the read failed before it
        --left;
        fs::FolderEntry handed = facts;
        if (platform.read_inodes && handed.size_unknown && !handed.kind_unknown) {
          handed.kind_unknown = true;
          platform.unkinded.fetch_add(1);
        }
        if (platform.no_stamps) handed.change_stamp = 0;
        to.entry(handed, name);
        if (platform.on_entry) platform.on_entry(path, name);
      }
      void entry_error(std::string_view name, Error error) override {
        if (left == 0) return;
        if (platform.read_inodes && error.code() == Errc::NotFound) {
          const auto read = platform.read_inodes->find(path + "/" + std::string(name));
          if (read != platform.read_inodes->end()) {
            fs::FolderEntry gone;
            gone.size_unknown = gone.kind_unknown = gone.has_identity = gone.is_dir = true;
            gone.volume_serial = device;
            gone.file_index = read->second;
            gone.link_count = 0;
            platform.unkinded.fetch_add(1);
            to.entry(gone, name);
            if (platform.on_entry) platform.on_entry(path, name);
            return;
          }
        }
        to.entry_error(name, std::move(error));
      }
      void read_failed(Error error) override { to.read_failed(std::move(error)); }
      fs::EntrySink& to;
      HookedPlatform& platform;
      const std::string& path;
      std::uint64_t device = 0;
      std::size_t left = SIZE_MAX;
    } watched(sink, *this, path);
    if (read_inodes) {
      Result<fs::FolderEntry> facts = inner().folder_facts(folder);
      if (facts) watched.device = facts->volume_serial;
    }
    if (cut != fails_after.end()) watched.left = cut->second;
    if (before_read) before_read(path);
    auto read = inner().read_open_folder(folder, watched);
    if (read && cut != fails_after.end()) sink.read_failed(errno_error(EIO));
    if (after_listing) after_listing(path);
    return read;
  }

 private:
  Result<fs::FolderEntry> without_stamp(Result<fs::FolderEntry> facts) const {
    if (facts && no_stamps) facts->change_stamp = 0;
    return facts;
  }

  std::mutex mutex_;
  std::map<const fs::OpenFolder*, std::string> paths_;  // guarded by mutex_
};

// A folder that changes between its parent's listing and its own opening is
// looked for again in its parent: renamed there (or swapped with a sibling),
// it is found by its identity and counted in full under the name it was
// found under. Gone, or replaced by a link, a file or another folder, its
// parent shows a new change stamp at the walk's last look, which drops it
// from the tree (and walks the folder put in its place): the tree is the
// tree as it stands at the end, and nothing is told, nor counted twice.
TEST_F(RealWalkTest, AFolderThatChangesDuringTheWalkIsFoundAgainOrMended) {
  struct Case {
    std::string_view label;
    std::function<void(TempTree&)> change;
    bool found;  // found again in its parent
  };
  const Case cases[] = {
      {"renamed within its folder",
       [](TempTree& t) {
         ASSERT_EQ(::rename(t.path("top/x").c_str(), t.path("top/y").c_str()), 0);
       },
       true},
      {"swapped with its sibling",
       [](TempTree& t) {
         ASSERT_EQ(::renameat2(AT_FDCWD, t.path("top/x").c_str(), AT_FDCWD,
                               t.path("top/kept").c_str(), RENAME_EXCHANGE),
                   0);
       },
       true},
      {"deleted", [](TempTree& t) { t.remove("top/x"); }, false},
      {"moved out of its folder",
       [](TempTree& t) {
         ASSERT_EQ(::rename(t.path("top/x").c_str(), t.path("elsewhere/x").c_str()), 0);
       },
       false},
      {"replaced by a link to a folder",
       [](TempTree& t) {
         t.remove("top/x");
         t.make_symlink(t.path("elsewhere"), "top/x");
       },
       false},
      {"replaced by a file",
       [](TempTree& t) {
         t.remove("top/x");
         t.write_file("top/x", 7);
       },
       false},
      {"replaced by another folder",
       [](TempTree& t) {
         t.remove("top/x");
         ASSERT_EQ(::rename(t.path("elsewhere").c_str(), t.path("top/x").c_str()), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    tree.write_file("top/x/inner/f", 100);
    tree.write_file("top/kept/f", 5);
    tree.write_file("elsewhere/a", 1000);
    tree.write_file("elsewhere/b", 1000);
    struct stat x_before {};
    ASSERT_EQ(::lstat(tree.path("top/x").c_str(), &x_before), 0);
    auto platform = std::make_shared<HookedPlatform>();
    std::once_flag changed;
    platform->after_listing = [&](const std::string& path) {
      if (path == tree.path("top")) std::call_once(changed, [&] { c.change(tree); });
    };
    Finished finished;
    auto scan = make_scan(tree.path("top"), finished, platform);
    auto state = walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    NodePtr top = scan->tree.load();
    EXPECT_TRUE(collect_unreadable(scan->tree, tree.path("top"), 10).empty());
    // Every folder of the tree carries the name it has now.
    std::set<ino_t> named;
    for (const NodeSlot& slot : top->children) {
      const NodePtr node = slot.load();
      ASSERT_TRUE(node);
      if (node->is_file) continue;
      struct stat st {};
      ASSERT_EQ(::lstat(tree.path("top/" + node->name).c_str(), &st), 0) << node->name;
      EXPECT_EQ(st.st_ino, node->inode) << node->name;
      named.insert(st.st_ino);
    }
    EXPECT_EQ(named.count(x_before.st_ino) != 0, c.found);
    // What now stands at "x" and is no folder was written during the scan:
    // the last look, reading "top" again, counts it with the other files.
    EXPECT_EQ(total_size(*top), expected_for(tree.path("top")).bytes);
  }
}

// Every folder of the tree below `node` (at `path`) is the folder its name
// names now.
void expect_named_as_now(const NodePtr& node, const std::string& path) {
  for (const NodeSlot& slot : node->children) {
    const NodePtr c = slot.load();
    if (!c || c->is_file) continue;
    struct stat st {};
    ASSERT_EQ(::lstat((path + "/" + c->name).c_str(), &st), 0) << path << "/" << c->name;
    EXPECT_EQ(st.st_ino, c->inode) << path << "/" << c->name;
    expect_named_as_now(c, path + "/" + c->name);
  }
}

// A chain of folders each of which gains a new folder as the walk ends:
// the last look mends every level and walks each new folder, and opens a
// folder a few times at most whatever its depth (each from the nearest
// one open above it, rather than from the top one name at a time).
TEST_F(RealWalkTest, NewFoldersAtEveryLevelOfAChainAreWalkedWithOpeningsLinearInTheDepth) {
  constexpr std::size_t kDepth = 400;
  TempTree tree;
  std::vector<std::string> levels{"top"};
  for (std::size_t i = 0; i < kDepth; ++i) levels.push_back(levels.back() + "/d");
  tree.write_file(levels.back() + "/f", 10);
  auto platform = std::make_shared<HookedPlatform>();
  std::once_flag changed;
  std::uint64_t opened_before_look = 0;
  platform->after_listing = [&](const std::string& path) {
    if (path != tree.path(levels.back())) return;
    std::call_once(changed, [&] {
      for (const std::string& level : levels) tree.write_file(level + "/new/g", 1);
      opened_before_look = platform->opened.load();
    });
  };
  Finished finished;
  auto scan = make_scan(tree.path("top"), finished, platform);
  auto state = walk_to_end(scan, finished);
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  ASSERT_NE(opened_before_look, 0u);
  const NodePtr top = scan->tree.load();
  EXPECT_TRUE(collect_unreadable(scan->tree, tree.path("top"), 10).empty());
  EXPECT_EQ(total_size(*top), expected_for(tree.path("top")).bytes);
  EXPECT_EQ(scan->counters.folder_count.load(), 2 * (kDepth + 1));
  expect_named_as_now(top, tree.path("top"));
  EXPECT_LE(platform->opened.load() - opened_before_look, 8 * kDepth);
}

// A folder moved while the walk runs, at the moments that lose it or count
// it twice without the walk's last look (from a folder not yet read into
// one already read, and back; up a level and down; exchanged with its
// sibling or with a link while its parent's entries are read): the parents'
// change stamps moved, the last look reads them again, and the tree is the
// tree as it stands at the end, every folder under its name, nothing told.
TEST_F(RealWalkTest, AFolderMovedDuringTheWalkIsMendedByTheLastLook) {
  struct Case {
    std::string_view label;
    std::string after_listing;  // below top: the folder whose listing moves it
    std::function<void(TempTree&)> move;
    bool while_top_is_read = false;  // moved after the first entry of top instead
  };
  const auto exchange = [](TempTree& t, const std::string& a, const std::string& b) {
    ASSERT_EQ(::renameat2(AT_FDCWD, t.path(a).c_str(), AT_FDCWD, t.path(b).c_str(), RENAME_EXCHANGE),
              0);
  };
  const auto move = [](TempTree& t, const std::string& from, const std::string& to) {
    ASSERT_EQ(::rename(t.path(from).c_str(), t.path(to).c_str()), 0);
  };
  const Case cases[] = {
      {"into a folder read", "a", [&](TempTree& t) { move(t, "top/b/x", "top/a/x"); }},
      {"out of a folder read", "a", [&](TempTree& t) { move(t, "top/a/y", "top/b/y"); }},
      {"up a level", "", [&](TempTree& t) { move(t, "top/a/y", "top/y"); }},
      {"down a level", "a", [&](TempTree& t) { move(t, "top/c", "top/a/c"); }},
      {"siblings exchanged", "", [&](TempTree& t) { exchange(t, "top/a", "top/b"); }, true},
      {"a folder exchanged with a link", "",
       [&](TempTree& t) { exchange(t, "top/c", "top/l"); }, true},
  };
  for (const bool held : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (held ? "" : ", no descriptors held"));
      TempTree tree;
      tree.write_file("top/a/y/f", 100);
      tree.write_file("top/a/f", 10);
      tree.write_file("top/b/x/f", 1000);
      tree.write_file("top/b/x/s/f", 3);
      tree.write_file("top/c/f", 7);
      tree.make_symlink("/nowhere", "top/l");
      auto platform = std::make_shared<HookedPlatform>();
      platform->prompt = true;
      std::once_flag once;
      const std::string mover = c.after_listing.empty() ? tree.path("top")
                                                        : tree.path("top/" + c.after_listing);
      if (c.while_top_is_read) {
        platform->on_entry = [&](const std::string& path, std::string_view) {
          if (path == tree.path("top")) std::call_once(once, [&] { c.move(tree); });
        };
      } else {
        platform->after_listing = [&](const std::string& path) {
          if (path == mover) std::call_once(once, [&] { c.move(tree); });
        };
      }
      Finished finished;
      auto scan = make_scan(tree.path("top"), finished, platform);
      if (!held) scan->held_descriptors = 0;
      auto state = walk_to_end(scan, finished);
      ASSERT_TRUE(state);
      EXPECT_EQ(debug_text(*state), "Complete");
      EXPECT_TRUE(collect_unreadable(scan->tree, tree.path("top"), 10).empty());
      EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path("top")).bytes);
      EXPECT_EQ(scan->counters.file_count.load(), expected_for(tree.path("top")).files);
      expect_named_as_now(scan->tree.load(), tree.path("top"));
    }
  }
}

// A folder renamed within its parent between the read of the parent's
// entries and the facts of its own entry is listed without a size; found
// again (and named as it was found: under its new name, or under its old
// one when renamed back before it is opened), its own entry bytes are those of the folder it opened, and
// they count in its parent as any folder entry does.
TEST_F(RealWalkTest, AFolderRenamedWhileItsParentIsReadKeepsItsOwnBytes) {
  constexpr int kFolders = 8;
  for (const bool back : {false, true}) {
    for (const bool held : {true, false}) {
      SCOPED_TRACE(std::string(back ? "renamed back" : "renamed away") +
                   (held ? ", descriptors held" : ", none held"));
      TempTree tree;
      for (int i = 0; i < kFolders; ++i) {
        tree.write_file("top/x" + std::to_string(i) + "/f", 100);
      }
      const std::uint64_t entry = allocated_size(tree.path("top/x0"));
      if (entry == 0) GTEST_SKIP() << "folders occupy nothing on this file system";
      auto platform = std::make_shared<HookedPlatform>();
      // Once the first entry of "top" is read, every folder not yet handed
      // on is renamed before its facts are read; once the second is, those
      // not yet handed on are renamed back, so that their facts are read
      // after an entry's that could not be.
      std::vector<int> renamed;
      std::set<std::string> handed_on;
      std::size_t read_with_facts_after = 0;
      platform->on_entry = [&](const std::string& path, std::string_view name) {
        if (path != tree.path("top")) return;
        handed_on.emplace(name);
        if (handed_on.size() > 2) return;
        for (int i = 0; i < kFolders; ++i) {
          const std::string x = "top/x" + std::to_string(i);
          if (handed_on.count(x.substr(4)) != 0) continue;
          if (handed_on.size() == 1) {
            ASSERT_EQ(::rename(tree.path(x).c_str(), tree.path(x + ".moved").c_str()), 0);
            renamed.push_back(i);
          } else {
            ASSERT_EQ(::rename(tree.path(x + ".moved").c_str(), tree.path(x).c_str()), 0);
            std::erase(renamed, i);
            ++read_with_facts_after;
          }
        }
      };
      std::once_flag back_once;
      platform->after_listing = [&](const std::string& path) {
        if (!back || path != tree.path("top")) return;
        std::call_once(back_once, [&] {
          for (const int i : renamed) {
            const std::string x = "top/x" + std::to_string(i);
            ASSERT_EQ(::rename(tree.path(x + ".moved").c_str(), tree.path(x).c_str()), 0);
          }
        });
      };
      Finished finished;
      auto scan = make_scan(tree.path("top"), finished, platform);
      if (!held) scan->held_descriptors = 0;
      auto state = walk_to_end(scan, finished);
      ASSERT_TRUE(state);
      EXPECT_EQ(debug_text(*state), "Complete");
      ASSERT_EQ(renamed.size(), 1u);
      ASSERT_EQ(read_with_facts_after, std::size_t{kFolders - 2});
      EXPECT_TRUE(collect_unreadable(scan->tree, tree.path("top"), 10).empty());
      EXPECT_EQ(scan->counters.file_count.load(), std::uint64_t{kFolders});
      EXPECT_EQ(scan->counters.folder_count.load(), std::uint64_t{kFolders + 1});
      NodePtr top = scan->tree.load();
      for (int i = 0; i < kFolders; ++i) {
        // Under the name it was found under: the one renamed away carries
        // its new name.
        const bool away = !back && std::find(renamed.begin(), renamed.end(), i) != renamed.end();
        const NodePtr x = child(top, "x" + std::to_string(i) + (away ? ".moved" : ""));
        ASSERT_TRUE(x) << i;
        EXPECT_EQ(x->entry_bytes, entry) << i;
      }
      const Expected expected = expected_for(tree.path("top"));
      EXPECT_EQ(total_size(*top), expected.bytes);
      EXPECT_EQ(top->files_size, kFolders * entry) << "the entries count in their parent";
    }
  }
}

// A walk of `top` on `platform` to its end; with `held` false, listed
// folders hold no descriptor for their subfolders.
struct HookedWalk {
  HookedWalk(const std::string& top, std::shared_ptr<fs::Platform> platform, bool held)
      : scan(make_scan(top, finished, std::move(platform))) {
    if (!held) scan->held_descriptors = 0;
    state = walk_to_end(scan, finished);
  }
  Finished finished;
  std::shared_ptr<Scan> scan;
  StatePtr state;
};

// The folders a walk of `top` tells, each as its path and why, when it
// knows more than that it could not read it.
std::vector<std::string> told(const Scan& scan, const std::string& top) {
  std::vector<std::string> out;
  for (const UnreadableFolder& u : collect_unreadable(scan.tree, top, SIZE_MAX)) {
    out.push_back(u.path + (u.privacy_protected ? " (protected)" : "") +
                  (u.changed_during_scan ? " (changed during the scan)" : "") +
                  (u.out_of_descriptors ? " (no descriptor)" : ""));
  }
  return out;
}

// On a file system whose reads give no entry kinds, entries of "top/a" go
// between the read of "top/a" and the look at their facts: its folders
// renamed within it, moved up into "top" (read already), moved to its
// sibling or out of the scanned tree, and in each case its files deleted.
// Such an entry might have been a file or a folder: each folder is found
// again, in "top/a" under its new name or where it went by the walk's last
// look, and each file deleted is left out without a word. The tree is the
// tree as it stands at the end, nothing told.
TEST_F(RealWalkTest, WithoutEntryKindsAnEntryGoneBeforeItsLookIsFoundAgainOrLeftOut) {
  constexpr int kEach = 6;
  struct Case {
    std::string_view label;
    std::function<std::string(int)> to;  // below the scan's folder: where folder x<i> goes
    bool last_look = false;  // found only by the last look (perhaps read already where it went)
  };
  const auto x = [](int i) { return "x" + std::to_string(i); };
  const Case cases[] = {
      {"renamed within its folder", [&](int i) { return "top/a/" + x(i) + ".renamed"; }},
      {"moved up into a folder read already", [&](int i) { return "top/" + x(i); }, true},
      {"moved to its sibling", [&](int i) { return "top/b/" + x(i); }, true},
      {"moved out of the scanned tree", [&](int i) { return "elsewhere/" + x(i); }},
  };
  // Also where folders keep no change stamps, so that no last look mends
  // what the walk itself would leave wrong.
  for (const bool stamps : {true, false}) {
    for (const bool held : {true, false}) {
      for (const Case& c : cases) {
        if (c.last_look && !stamps) continue;
        SCOPED_TRACE(std::string(c.label) + (held ? "" : ", no descriptors held") +
                     (stamps ? "" : ", no change stamps"));
        TempTree tree;
        std::map<std::string, std::uint64_t> inodes;
        for (int i = 0; i < kEach; ++i) {
          tree.write_file("top/a/" + x(i) + "/inner/f", 100 + i);
          tree.write_file("top/a/g" + std::to_string(i), 1000 + i);
        }
        tree.write_file("top/b/f", 10);
        tree.make_dir("elsewhere");
        for (int i = 0; i < kEach; ++i) {
          for (const std::string& name : {x(i), "g" + std::to_string(i)}) {
            struct stat st {};
            ASSERT_EQ(::lstat(tree.path("top/a/" + name).c_str(), &st), 0);
            inodes[tree.path("top/a/" + name)] = st.st_ino;
          }
        }
        auto platform = std::make_shared<HookedPlatform>();
        platform->prompt = true;
        platform->read_inodes = inodes;
        platform->no_stamps = !stamps;
        // Once the first entry of "top/a" is handed on, every other one is
        // moved or deleted before its facts are read.
        std::mutex mutex;
        std::set<std::string> handed_on;  // guarded by mutex
        int moved = 0, deleted = 0;       // guarded by mutex
        platform->on_entry = [&](const std::string& path, std::string_view name) {
          if (path != tree.path("top/a")) return;
          std::lock_guard lock(mutex);
          if (!handed_on.emplace(name).second || handed_on.size() > 1) return;
          for (int i = 0; i < kEach; ++i) {
            if (handed_on.count(x(i)) == 0) {
              ASSERT_EQ(::rename(tree.path("top/a/" + x(i)).c_str(), tree.path(c.to(i)).c_str()),
                        0);
              ++moved;
            }
            const std::string g = "g" + std::to_string(i);
            if (handed_on.count(g) == 0) {
              tree.remove("top/a/" + g);
              ++deleted;
            }
          }
        };
        HookedWalk walk(tree.path("top"), platform, held);
        const std::shared_ptr<Scan>& scan = walk.scan;
        const StatePtr& state = walk.state;
        ASSERT_TRUE(state);
        EXPECT_EQ(debug_text(*state), "Complete");
        ASSERT_EQ(moved + deleted, 2 * kEach - 1);
        EXPECT_GE(platform->unkinded.load(), std::uint64_t{2 * kEach - 1});
        EXPECT_EQ(told(*scan, tree.path("top")), std::vector<std::string>{});
        const Expected expected = expected_for(tree.path("top"));
        EXPECT_EQ(total_size(*scan->tree.load()), expected.bytes);
        EXPECT_EQ(scan->counters.file_count.load(), expected.files);
        EXPECT_EQ(scan->counters.folder_count.load(), expected.folders);
        expect_named_as_now(scan->tree.load(), tree.path("top"));
      }
    }
  }
}

// A read that fails part-way (EIO once some entries are read, as a failing
// disk or a share that went away gives) leaves its folder unreadable, told
// as such (neither changed during the scan nor short of descriptors), with
// its own entry counted in its parent and nothing of what it read: never
// published as if whole. At the scan's top it ends the scan with that error.
TEST_F(RealWalkTest, AReadThatFailsPartWayLeavesItsFolderUnreadable) {
  struct Case {
    std::string folder;  // below the tree's root
    std::size_t after;   // entries handed on before the read fails
  };
  const Case cases[] = {{"top/a", 0}, {"top/a", 3}, {"top/a/s", 1}, {"top", 2}};
  for (const bool held : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.folder + " after " + std::to_string(c.after) +
                   (held ? "" : ", no descriptors held"));
      TempTree tree;
      for (int i = 0; i < 5; ++i) tree.write_file("top/a/f" + std::to_string(i), 100 + i);
      tree.write_file("top/a/s/f", 5000);
      tree.write_file("top/a/s/t/f", 7000);
      tree.write_file("top/b/f", 1000);
      tree.write_file("top/g", 10);
      auto platform = std::make_shared<HookedPlatform>();
      platform->fails_after[tree.path(c.folder)] = c.after;
      HookedWalk walk(tree.path("top"), platform, held);
      const std::shared_ptr<Scan>& scan = walk.scan;
      const StatePtr& state = walk.state;
      ASSERT_TRUE(state);
      if (c.folder == "top") {
        ASSERT_EQ(state->kind, TreeState::Kind::Error);
        ASSERT_NE(state->error.os_error(), nullptr);
        EXPECT_EQ(state->error.os_error()->code, EIO);
        EXPECT_TRUE(scan->tree.load()->unreadable);
        continue;
      }
      EXPECT_EQ(debug_text(*state), "Complete");
      EXPECT_EQ(told(*scan, tree.path("top")), std::vector<std::string>{tree.path(c.folder)});
      // What lies below the folder is not counted; its own entry is.
      const std::uint64_t below = expected_for(tree.path(c.folder)).bytes;
      EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path("top")).bytes - below);
    }
  }
}

// A folder removed once the walk has opened it and before its entries are
// read (the system then reads it as not found) is gone, as one removed
// before its parent was listed: left out with nothing told, the total
// exact, also where no change stamps let the last look mend it. Likewise a
// folder made after each read of its parent and removed before its own
// read or before it is opened: the parent is told as changed, and that
// covers the folder, also one the last look finds in its last round.
TEST_F(RealWalkTest, AFolderRemovedBeforeItsReadIsLeftOut) {
  struct Case {
    bool churn;        // a new folder after each read of "a"
    bool before_open;  // removed before it is opened, not before its read
    bool stamps;
  };
  const Case cases[] = {
      {false, false, true}, {false, false, false}, {true, false, true}, {true, true, true}};
  for (const Case& c : cases) {
    for (const bool held : {true, false}) {
      SCOPED_TRACE(std::string(c.churn ? "made after each read of its parent, " : "") +
                   (c.before_open ? "removed before its opening, " : "") +
                   (c.stamps ? "" : "no change stamps, ") +
                   (held ? "descriptors held" : "none held"));
      TempTree tree;
      tree.write_file("top/a/f", 10);
      if (!c.churn) tree.make_dir("top/a/x");
      tree.write_file("top/b/f", 100);
      auto platform = std::make_shared<HookedPlatform>();
      platform->prompt = true;
      platform->no_stamps = !c.stamps;
      const std::string a = tree.path("top/a");
      std::atomic<int> reads_of_a{0};
      if (c.churn) {
        platform->after_listing = [&](const std::string& path) {
          if (path != a) return;
          ASSERT_EQ(::mkdir((a + "/x" + std::to_string(++reads_of_a)).c_str(), 0755), 0);
        };
      }
      std::atomic<int> removed{0};
      const auto remove = [&](const std::string& path) {
        if (path.rfind(a + "/x", 0) != 0) return;
        ASSERT_EQ(::rmdir(path.c_str()), 0);
        ++removed;
      };
      (c.before_open ? platform->before_open : platform->before_read) = remove;
      HookedWalk walk(tree.path("top"), platform, held);
      ASSERT_TRUE(walk.state);
      if (c.churn) {
        // Folders made after the last reads that walked any are none of
        // the tree's.
        EXPECT_GT(reads_of_a.load(), kLastLookRounds);
        for (int n = 1; n <= reads_of_a.load(); ++n) {
          ::rmdir((a + "/x" + std::to_string(n)).c_str());
        }
      }
      EXPECT_GE(removed.load(), c.churn ? kLastLookRounds : 1);
      EXPECT_EQ(debug_text(*walk.state), "Complete");
      EXPECT_EQ(told(*walk.scan, tree.path("top")),
                c.churn ? std::vector<std::string>{a + " (changed during the scan)"}
                        : std::vector<std::string>{});
      const Expected expected = expected_for(tree.path("top"));
      EXPECT_EQ(total_size(*walk.scan->tree.load()), expected.bytes);
      EXPECT_EQ(walk.scan->counters.folder_count.load(), expected.folders);
      expect_named_as_now(walk.scan->tree.load(), tree.path("top"));
    }
  }
}

// Nothing moves, but the walk's last look finds no descriptor to open a
// folder with ("b", listed by the walk, then short for good, as where the
// window's own threads take the last few under a low limit): no folder is
// told as changed during the scan, which it was not; the total is exact,
// and a folder the look could not check is told, if at all, as short of
// descriptors.
TEST_F(RealWalkTest, ALastLookShortOfDescriptorsTellsNoMove) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "descriptors held" : "none held");
    TempTree tree;
    tree.write_file("top/a/f", 10);
    tree.write_file("top/b/c/f", 100);
    tree.write_file("top/b/c/d/f", 1000);
    auto platform = std::make_shared<HookedPlatform>();
    // Once the walk has listed all five folders, "b" finds no descriptor.
    std::atomic<int> listed{0}, b_short{0};
    platform->after_listing = [&](const std::string&) { listed.fetch_add(1); };
    platform->short_of_descriptors = [&](std::string_view name) {
      if (name != "b" || listed.load() < 5) return false;
      b_short.fetch_add(1);
      return true;
    };
    HookedWalk walk(tree.path("top"), platform, held);
    const std::shared_ptr<Scan>& scan = walk.scan;
    const StatePtr& state = walk.state;
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_GT(b_short.load(), 0) << "the last look did not look at b";
    for (const std::string& t : told(*scan, tree.path("top"))) {
      EXPECT_EQ(t.find("changed during the scan"), std::string::npos) << t;
    }
    EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path("top")).bytes);
  }
}

// Every slot of the tree below `node` holds a node.
void expect_no_empty_slot(const NodePtr& node, const std::string& path) {
  for (const NodeSlot& slot : node->children) {
    const NodePtr c = slot.load();
    ASSERT_TRUE(c) << "an empty slot in " << path;
    if (!c->is_file) expect_no_empty_slot(c, path + "/" + c->name);
  }
}

// New folders appear after the walk listed their parents, one in "a" and
// one in "a/d" below it, and both turn out to be mount points when the last
// look walks them: each leaves its parent's node, a late change of the
// folder the look found it in. The look walks the new folders of the
// deeper folder and of the one above it each through a record of the
// folders on its way down, and the late changes of both land in the tree,
// whichever of them finishes first: no empty slot is left, nor a mount
// point's entry bytes. Repeated, as the order of the two is the pool's.
TEST_F(RealWalkTest, LateChangesOfNestedNewFoldersTheLastLookWalksLandInTheTree) {
  constexpr int kRuns = 10;
  for (const bool held : {true, false}) {
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(::testing::Message() << (held ? "held" : "none held") << ", run " << run);
      TempTree tree;
      tree.write_file("top/a/f", 10);
      tree.write_file("top/a/d/f", 100);
      tree.write_file("top/a/d/e/f", 1000);
      tree.write_file("top/b/f", 5);
      auto platform = std::make_shared<HookedPlatform>();
      platform->prompt = true;
      platform->mounted_on = {tree.path("top/a/n1"), tree.path("top/a/d/n2")};
      std::mutex mutex;
      std::set<std::string> listed;
      std::once_flag made;
      platform->after_listing = [&](const std::string& path) {
        std::lock_guard lock(mutex);
        listed.insert(path);
        if (listed.contains(tree.path("top/a")) && listed.contains(tree.path("top/a/d"))) {
          std::call_once(made, [&] {
            ASSERT_EQ(::mkdir(tree.path("top/a/n1").c_str(), 0755), 0);
            ASSERT_EQ(::mkdir(tree.path("top/a/d/n2").c_str(), 0755), 0);
          });
        }
      };
      HookedWalk walk(tree.path("top"), platform, held);
      ASSERT_TRUE(walk.state);
      EXPECT_EQ(debug_text(*walk.state), "Complete");
      EXPECT_EQ(platform->refused_as_mounted.load(), 2u) << "the look did not walk both";
      const NodePtr top = walk.scan->tree.load();
      expect_no_empty_slot(top, tree.path("top"));
      EXPECT_TRUE(told(*walk.scan, tree.path("top")).empty());
      // Both mount points left out, entry and all.
      const Expected expected = expected_for(tree.path("top"));
      const std::uint64_t entries =
          allocated_size(tree.path("top/a/n1")) + allocated_size(tree.path("top/a/d/n2"));
      EXPECT_EQ(total_size(*top), expected.bytes - entries);
      ASSERT_TRUE(child(top, "a"));
      EXPECT_FALSE(child(child(top, "a"), "n1"));
      ASSERT_TRUE(child(child(top, "a"), "d"));
      EXPECT_FALSE(child(child(child(top, "a"), "d"), "n2"));
    }
  }
}

// A folder holding a file with two names moves after the walk has listed
// it and the folder it goes to: the last look walks it where it lies now
// and drops it where it was, and the file's names leave the scan's ledger
// with the dropped folder, so that the file is counted at a name still in
// the tree, once; moved out of the tree while another folder holds the
// file's other name, the file is counted there.
TEST_F(RealWalkTest, AFolderMovedWithHardLinkedFilesLeavesThemCountedOnce) {
  struct Case {
    std::string_view label;
    std::string second_name;  // of the file top/a/x/f1
    std::string to;           // where top/a/x goes
  };
  const Case cases[] = {
      {"moved to a folder listed already", "top/a/x/f2", "top/c/x"},
      {"moved out while another folder names the file", "top/c/f2", "away/x"},
  };
  for (const bool held : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (held ? "" : ", none held"));
      TempTree tree;
      tree.write_file("top/a/x/f1", 50'000);
      tree.make_hard_link("top/a/x/f1", c.second_name);
      tree.write_file("top/a/g", 10);
      tree.write_file("top/c/g", 20);
      tree.make_dir("away");
      auto platform = std::make_shared<HookedPlatform>();
      platform->prompt = true;
      std::mutex mutex;
      std::set<std::string> listed;
      std::once_flag moved;
      platform->after_listing = [&](const std::string& path) {
        std::lock_guard lock(mutex);
        listed.insert(path);
        if (listed.contains(tree.path("top/a/x")) && listed.contains(tree.path("top/c"))) {
          std::call_once(moved, [&] {
            ASSERT_EQ(::rename(tree.path("top/a/x").c_str(), tree.path(c.to).c_str()), 0);
          });
        }
      };
      HookedWalk walk(tree.path("top"), platform, held);
      ASSERT_TRUE(walk.state);
      EXPECT_EQ(debug_text(*walk.state), "Complete");
      EXPECT_TRUE(told(*walk.scan, tree.path("top")).empty());
      const Expected expected = expected_for(tree.path("top"));
      EXPECT_EQ(total_size(*walk.scan->tree.load()), expected.bytes);
      EXPECT_EQ(walk.scan->counters.file_count.load(), expected.files);
      expect_named_as_now(walk.scan->tree.load(), tree.path("top"));
    }
  }
}

// The last look finds no descriptor to open "b" while a folder moved into
// it: "a" was read after its subfolder "sub" had moved into "b", listed
// already, so the walk found "sub" in neither. The look finds "a" changed,
// and cannot look into "b": "b" is told as not looked at for want of
// descriptors, and what is missing lies inside it.
TEST_F(RealWalkTest, ALastLookShortOfDescriptorsWhileAFolderMovedTellsIt) {
  TempTree tree;
  tree.write_file("top/a/sub/f", 8'193);
  tree.write_file("top/a/f", 10);
  tree.write_file("top/b/f", 100);
  auto clock = std::make_shared<tessarine::testing::ManualReadClock>();
  auto platform = std::make_shared<HookedPlatform>();
  std::mutex mutex;
  std::condition_variable changed;
  bool b_listed = false;
  std::atomic<bool> a_listed{false};
  platform->after_listing = [&](const std::string& path) {
    if (path == tree.path("top/a")) a_listed = true;
    if (path != tree.path("top/b")) return;
    std::lock_guard lock(mutex);
    b_listed = true;
    changed.notify_all();
  };
  std::once_flag moved;
  platform->before_read = [&](const std::string& path) {
    if (path != tree.path("top/a")) return;
    std::call_once(moved, [&] {
      std::unique_lock lock(mutex);
      // "b" is listed on another walking thread.
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return b_listed; });
      ASSERT_EQ(::rename(tree.path("top/a/sub").c_str(), tree.path("top/b/sub").c_str()), 0);
    });
  };
  std::atomic<int> refused{0};
  platform->short_of_descriptors = [&](std::string_view name) {
    if (name != "b" || !a_listed.load()) return false;
    refused.fetch_add(1);
    clock->advance(std::chrono::seconds(1));
    return true;
  };
  Finished finished;
  auto scan = make_scan(tree.path("top"), finished, platform);
  scan->read_clock = clock;
  auto state = walk_to_end(scan, finished);
  ASSERT_TRUE(state);
  EXPECT_EQ(debug_text(*state), "Complete");
  EXPECT_GT(refused.load(), 0) << "the last look did not look at b";
  EXPECT_EQ(told(*scan, tree.path("top")),
            std::vector<std::string>{tree.path("top/b") + " (no descriptor)"});
  const std::uint64_t total = total_size(*scan->tree.load());
  const std::uint64_t expected = expected_for(tree.path("top")).bytes;
  EXPECT_LE(total, expected);
  EXPECT_LE(expected - total, expected_for(tree.path("top/b")).bytes)
      << "more is missing than the folder told holds";
}

// A walk whose descriptors the rest of the process keeps for good (every
// opening below the top finds none, the scan's clock moving a second at
// each refusal): the openings stop waiting once the walk has waited its
// total, so the walk ends after a bounded number of refusals, every folder
// it could not open told for want of descriptors, the top's files counted.
TEST_F(RealWalkTest, AShortageThatLastsEndsTheWalkTellingWhatItCouldNotRead) {
  TempTree tree;
  tree.write_file("top/f", 10);
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) tree.write_file("top/d" + std::to_string(i) + "/e/f", 10);
  auto clock = std::make_shared<tessarine::testing::ManualReadClock>();
  auto platform = std::make_shared<HookedPlatform>();
  platform->prompt = true;
  std::atomic<int> refused{0};
  platform->short_of_descriptors = [&](std::string_view name) {
    if (name == "." || name.starts_with("/")) return false;  // the top, opened by path
    refused.fetch_add(1);
    clock->advance(std::chrono::seconds(1));
    return true;
  };
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "descriptors held" : "none held");
    refused = 0;
    Finished finished;
    auto scan = make_scan(tree.path("top"), finished, platform);
    if (!held) scan->held_descriptors = 0;
    scan->read_clock = clock;
    auto state = walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    // An opening tries once more per second waited, until the walk's total
    // is spent; then once, and once more after letting go of what it held
    // (a wait per opening alone would take three tries each, and again).
    const int most = static_cast<int>(kDescriptorWaitPerWalk / std::chrono::seconds(1)) + 2 * kFolders;
    EXPECT_LE(refused.load(), most);
    GTEST_LOG_(INFO) << refused.load() << " openings refused";
    const std::vector<std::string> said = told(*scan, tree.path("top"));
    EXPECT_EQ(said.size(), static_cast<std::size_t>(kFolders));
    for (const std::string& t : said) EXPECT_TRUE(t.ends_with(" (no descriptor)")) << t;
  }
}

// A chain of `levels` folders "d" with a side folder "s" at each level
// holding a file of 10 bytes, made through descriptors: the shape that makes
// a walk on few descriptors reopen folders far above, level after level.
void make_branching_chain(const std::string& top, int levels) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd, "s", 0755), 0);
    const int side = ::openat(fd, "s", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int file = ::openat(side, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(file, "0123456789", 10), 10);
    ::close(file);
    ::close(side);
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  ::close(fd);
}

// Removes what make_branching_chain made, holding one descriptor at a time
// (its paths are too long to remove by path).
void remove_branching_chain(const std::string& top, int levels) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  for (int i = 0; i < levels && fd >= 0; ++i) {
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    if (fd < 0) return;
    ::unlinkat(fd, "d", AT_REMOVEDIR);
    const int side = ::openat(fd, "s", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::unlinkat(side, "f", 0);
    ::close(side);
    ::unlinkat(fd, "s", AT_REMOVEDIR);
  }
  if (fd >= 0) ::close(fd);
}

// Few or no descriptors to hold for folders whose subfolders wait: the walk
// goes depth first on one descriptor, down into a folder and back up
// through "..", so every folder is opened a few times at most, never once
// per level above it (a reopen from the top, as a low limit used to cost,
// would open some half a million folders here). Every folder is read; the
// totals are exact, on the walking threads and through the readers alike.
TEST_F(RealWalkTest, AWalkOnFewDescriptorsOpensEachFolderAFewTimes) {
  constexpr int kLevels = 1'000;
  make_branching_chain(tree_.path(), kLevels);
  struct Remove {
    std::string top;
    ~Remove() { remove_branching_chain(top, kLevels); }
  } remove{tree_.path()};
  std::uint64_t folder_bytes = 0;
  {
    // Every folder entry but the top's, by the listing's rule.
    auto platform = fs::make_platform();
    Finished finished;
    auto scan = make_scan(tree_.path(), finished, platform);
    ASSERT_TRUE(walk_to_end(scan, finished));
    folder_bytes = total_size(*scan->tree.load()) - kLevels * 10ull;
    ASSERT_EQ(scan->counters.folder_count.load(), 2ull * kLevels + 1);
  }
  struct Case {
    std::optional<std::size_t> held;
    bool prompt;
  };
  const Case cases[] = {{0, true}, {0, false}, {2, true}, {8, false}, {std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "held " << (c.held ? std::to_string(*c.held) : "any")
                                      << (c.prompt ? ", on the walking threads" : ", through readers"));
    auto platform = std::make_shared<HookedPlatform>();
    platform->prompt = c.prompt;
    Finished finished;
    auto scan = make_scan(tree_.path(), finished, platform);
    scan->held_descriptors = c.held;
    auto state = walk_to_end(scan, finished, std::nullopt, std::chrono::seconds(120));
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_EQ(scan->counters.folder_count.load(), 2ull * kLevels + 1);
    EXPECT_EQ(scan->counters.file_count.load(), static_cast<std::uint64_t>(kLevels));
    EXPECT_EQ(total_size(*scan->tree.load()), folder_bytes + kLevels * 10ull);
    EXPECT_TRUE(collect_unreadable(scan->tree, tree_.path(), 1).empty());
    // Each folder opened to be listed, once more to go back up to it, and
    // once more where a listing's descriptor was not kept.
    EXPECT_LE(platform->opened.load(), 3ull * (2 * kLevels + 1));
  }
}

// A walk below a folder that moves away meanwhile finds its way back up to
// the folder it came from: ".." is checked to be the recorded folder, and
// where it is not, the folder is opened again from above by its names. When
// that fails too (the folder above was renamed), the subfolders still to
// walk there are given up, and walked again at the walk's last look, which
// finds b changed.
TEST_F(RealWalkTest, ADeepWalkFindsItsWayBackWhenAFolderMovesBelowIt) {
  struct Case {
    std::string_view label;
    // Run when top/a/b/c has been listed (its path as the walk went ends
    // with "/c").
    std::function<void(TempTree&)> move;
  };
  const Case cases[] = {
      {"c moved out of b",
       [](TempTree& t) {
         ASSERT_EQ(::rename(t.path("top/a/b/c").c_str(), t.path("away").c_str()), 0);
       }},
      {"c moved out of b, b renamed",
       [](TempTree& t) {
         ASSERT_EQ(::rename(t.path("top/a/b/c").c_str(), t.path("away").c_str()), 0);
         ASSERT_EQ(::rename(t.path("top/a/b").c_str(), t.path("top/a/b2").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    tree.write_file("top/a/b/c/d/f", 7);
    for (int i = 0; i < 6; ++i) tree.write_file("top/a/b/e" + std::to_string(i) + "/g/f", 100);
    auto platform = std::make_shared<HookedPlatform>();
    platform->prompt = true;
    std::once_flag moved;
    platform->after_listing = [&](const std::string& path) {
      if (path.ends_with("/c")) std::call_once(moved, [&] { c.move(tree); });
    };
    // Where c lies among b's subfolders decides which of them are walked
    // after it, through b reached back up from c.
    std::vector<std::string> order;
    for (const auto& e : std::filesystem::directory_iterator(tree.path("top/a/b"))) {
      order.push_back(e.path().filename().string());
    }
    const auto at = std::find(order.begin(), order.end(), "c");
    const std::size_t after_c = static_cast<std::size_t>(order.end() - at) - 1;
    log::CaptureSink log;
    Finished finished;
    auto scan = make_scan(tree.path("top"), finished, platform);
    scan->held_descriptors = 0;
    auto state = walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    const std::vector<UnreadableFolder> unreadable =
        collect_unreadable(scan->tree, tree.path("top"), 10);
    if (after_c == 0) {
      GTEST_LOG_(INFO) << "c is b's last subfolder here: nothing is walked after it";
      continue;
    }
    EXPECT_EQ(log.matching("folder moved while the walk was below it").size(), 1u);
    // The walk's last look finds c gone from b and what it gave up there
    // still in place: the tree is the tree as it stands at the end.
    EXPECT_TRUE(unreadable.empty());
    EXPECT_EQ(scan->counters.file_count.load(), 6u) << "each e*/g/f";
    EXPECT_EQ(total_size(*scan->tree.load()), expected_for(tree.path("top")).bytes);
  }
}

// A wait for a descriptor ends: where none comes free within the budget's
// wait (measured on the scan's clock, which the short platform moves a
// second on at each refusal), the deep walk lets go of its own descriptor
// and opens the folder again from above, and where even that finds none,
// the folder is counted with the unreadable ones for want of descriptors.
// The walk ends either way, exact or told.
TEST_F(RealWalkTest, AWaitForADescriptorEndsExactOrTold) {
  struct Case {
    std::string_view label;
    int refusals;  // of opening c2; then it opens
    bool told;
  };
  const Case cases[] = {
      {"a descriptor comes free once the cursor is let go", 3, false},
      {"none ever comes free", 1'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    for (const char* leaf : {"c1", "c2", "c3"}) tree.write_file("top/a/b/" + std::string(leaf) + "/f", 10);
    const Expected all = expected_for(tree.path("top"));
    auto clock = std::make_shared<tessarine::testing::ManualReadClock>();
    auto platform = std::make_shared<HookedPlatform>();
    platform->prompt = true;
    std::atomic<int> refused{0};
    platform->short_of_descriptors = [&](std::string_view name) {
      if (name != "c2" || refused.load() >= c.refusals) return false;
      refused.fetch_add(1);
      clock->advance(std::chrono::seconds(1));
      return true;
    };
    log::CaptureSink log;
    Finished finished;
    auto scan = make_scan(tree.path("top"), finished, platform);
    scan->held_descriptors = 0;
    scan->read_clock = clock;
    auto state = walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_EQ(log.matching("no descriptor came free, opening the folder again").size(), 1u);
    const std::vector<UnreadableFolder> unreadable =
        collect_unreadable(scan->tree, tree.path("top"), 10);
    if (c.told) {
      ASSERT_EQ(unreadable.size(), 1u);
      EXPECT_EQ(unreadable[0].path, tree.path("top/a/b/c2"));
      EXPECT_TRUE(unreadable[0].out_of_descriptors);
      EXPECT_FALSE(unreadable[0].changed_during_scan);
      EXPECT_EQ(scan->counters.file_count.load(), all.files - 1);
      EXPECT_EQ(total_size(*scan->tree.load()), all.bytes - 10);
    } else {
      EXPECT_TRUE(unreadable.empty());
      EXPECT_EQ(scan->counters.file_count.load(), all.files);
      EXPECT_EQ(total_size(*scan->tree.load()), all.bytes);
    }
  }
}

// Folders renamed back and forth while walks run, on as many descriptors as
// the walk likes and on none to hold: each folder is either counted or
// told as unreadable (changed during the scan), never missing without a
// word, and nothing is counted twice. "t" itself is told, read, when its
// folders still moved at the last look; its last read may miss a folder
// renamed while it ran (a rename can put an entry behind the read's
// cursor), so then it holds at most what is there.
TEST_F(RealWalkTest, FoldersRenamedDuringAWalkAreCountedOrTold) {
  constexpr int kFolders = 200;
  for (int i = 0; i < kFolders; ++i) {
    tree_.write_file("t/f" + std::to_string(i) + "/inner/file", 10);
  }
  const Expected expected = expected_for(tree_.path("t"));
  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    for (int round = 0; !stop.load(); ++round) {
      for (int i = 0; i < kFolders && !stop.load(); i += 3) {
        const std::string a = tree_.path("t/f" + std::to_string(i));
        const std::string b = a + ".moved";
        (void)::rename(round % 2 == 0 ? a.c_str() : b.c_str(), round % 2 == 0 ? b.c_str() : a.c_str());
      }
    }
  });
  std::uint64_t told = 0;
  int exact_while_top_told = 0;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    Finished finished;
    auto scan = make_scan(tree_.path("t"), finished, fs::make_platform());
    if (run % 2 == 1) scan->held_descriptors = 0;
    auto state = walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    const std::vector<UnreadableFolder> unreadable =
        collect_unreadable(scan->tree, tree_.path("t"), SIZE_MAX);
    for (const UnreadableFolder& u : unreadable) EXPECT_TRUE(u.changed_during_scan) << u.path;
    told += unreadable.size();
    // A folder f* told unreadable hides its "inner" folder and its file
    // (one told read, as its folders moved at the last look, hides nothing).
    const auto hidden = static_cast<std::uint64_t>(
        std::count_if(unreadable.begin(), unreadable.end(), [&](const UnreadableFolder& u) {
          NodePtr node = scan->tree.load();
          const std::string rest = u.path.substr(tree_.path("t").size());
          for (const auto& name : std::filesystem::path(rest).relative_path()) {
            node = node ? child(node, name.string()) : nullptr;
          }
          return node && node->unreadable;
        }));
    const std::uint64_t folders = scan->counters.folder_count.load() + 2 * hidden;
    const std::uint64_t files = scan->counters.file_count.load() + hidden;
    if (scan->tree.load()->changed_during_scan) {
      EXPECT_LE(folders, expected.folders);
      EXPECT_LE(files, expected.files);
      // Whatever "t" holds is whole: each folder with its folder and file.
      EXPECT_EQ(folders - 1, 2 * files);
      if (folders == expected.folders) ++exact_while_top_told;
    } else {
      EXPECT_EQ(folders, expected.folders);
      EXPECT_EQ(files, expected.files);
    }
  }
  stop = true;
  renamer.join();
  GTEST_LOG_(INFO) << told << " folders told as changed in 20 walks; " << exact_while_top_told
                   << " walks exact though the top was told";
}

// A folder and a link to a large tree swap places again and again while the
// folder's parent is scanned: the link is never followed, whatever the
// moment, so the large tree is never counted.
TEST_F(RealWalkTest, ALinkSwappedInForAFolderIsNeverFollowed) {
  constexpr int kTargetFiles = 400;
  constexpr std::uint64_t kTargetFileBytes = 1000;
  for (int i = 0; i < kTargetFiles; ++i) {
    tree_.write_file("target/f" + std::to_string(i), kTargetFileBytes);
  }
  tree_.write_file("scanned/d/own", 3);
  tree_.make_symlink(tree_.path("target"), "scanned/link");
  const std::string d = tree_.path("scanned/d");
  const std::string link = tree_.path("scanned/link");

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE(run);
    Finished finished;
    auto scan = make_scan(tree_.path("scanned"), finished, fs::make_platform());
    auto state = walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    // At most the folder's own file and the link, each once.
    EXPECT_LE(scan->counters.file_count.load(), 2u);
    EXPECT_LT(total_size(*scan->tree.load()), kTargetFiles * kTargetFileBytes / 4);
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0u);
}

// Runs walk_probe with `args` in a private mount namespace (so that nothing
// outside the test sees its mounts); its exit status and output lines. None
// (and the test is skipped) when the kernel refuses the namespace.
std::optional<std::pair<int, std::vector<std::string>>> probe_in_namespace(
    const std::vector<std::string>& args) {
  auto [probe_status, probe_out] = run("unshare -m --propagation private true 2>&1");
  if (probe_status != 0) return std::nullopt;
  std::string command = "unshare -m --propagation private " + shell_quoted(TESSARINE_WALK_PROBE);
  for (const std::string& a : args) command += " " + shell_quoted(a);
  auto [status, out] = run(command + " 2>&1");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    // The count of openings short of descriptors is for the tests that
    // limit them.
    if (std::string_view(out).substr(start).starts_with("shortages=")) continue;
    lines.push_back(out.substr(start, end - start));
  }
  return std::pair{status, std::move(lines)};
}

std::string probe_line(std::string_view state, std::uint64_t folders, std::uint64_t files,
                       std::uint64_t bytes, std::string_view children) {
  return "state=" + std::string(state) + " folders=" + std::to_string(folders) +
         " files=" + std::to_string(files) + " bytes=" + std::to_string(bytes) +
         " children=" + std::string(children);
}

// A tmpfs mounted inside the scanned tree is not entered: the walk stays on
// the scanned file system, as it must for /proc, /sys and other mounts.
TEST_F(RealWalkTest, StaysOnTheScannedFileSystem) {
  tree_.write_file("top/a.dat", 100);
  tree_.make_dir("top/mnt");
  const std::string mnt = tree_.path("top/mnt");
  auto out = probe_in_namespace(
      {tree_.path("top"), "--run",
       "mount -t tmpfs tmpfs " + shell_quoted(mnt) + " && head -c 5000 /dev/zero > " +
           shell_quoted(mnt + "/inside.dat") + " && mkdir " + shell_quoted(mnt + "/sub"),
       "--rescan", tree_.path("top")});
  if (!out) GTEST_SKIP() << "the kernel refused a private mount namespace (unshare -m)";
  ASSERT_EQ(out->first, 0) << ::testing::PrintToString(out->second);
  ASSERT_EQ(out->second.size(), 4u) << ::testing::PrintToString(out->second);
  // Without the device rule the walk would count 3 folders, 2 files, 5100 bytes.
  EXPECT_EQ(out->second[1], probe_line("Complete", 1, 1, 100, ""));
}

// Mount points below the walked folder are not entered, whatever is mounted
// there: another file system, or a folder of this one mounted again (a bind
// mount, here of an ancestor, so that the tree holds itself). Without the
// mount table (a mount made while the walk ran), a folder that is one of its
// own ancestors is still left out. Each folder is counted once, as an
// independent walk that counts every inode once finds.
TEST_F(RealWalkTest, AFolderMountedAgainBelowItselfIsCountedOnce) {
  tree_.allocate("t/a/big", 4 << 20);
  tree_.write_file("t/a/sub/f", 3000);
  tree_.make_dir("t/a/sub/loop");
  tree_.make_dir("t/a/other/loop2");
  tree_.write_file("t/b/g", 500);
  const Expected expected = expected_for(tree_.path("t"));
  const std::string a = tree_.path("t/a");
  const std::string bind = "mount --bind " + shell_quoted(a) + " " + shell_quoted(a + "/sub/loop");
  const std::string rbind =
      bind + " && mount --rbind " + shell_quoted(a) + " " + shell_quoted(a + "/other/loop2");
  struct Case {
    std::string_view label;
    bool mount_table;
    std::string mounts;
    std::vector<std::string> mounted_over;
  };
  const Case cases[] = {
      {"bind mount, mount table", true, bind, {"sub/loop"}},
      {"bind and recursive bind mounts, mount table", true, rbind, {"sub/loop", "other/loop2"}},
      {"bind mount, no mount table", false, bind, {"sub/loop"}},
      {"bind and recursive bind mounts, no mount table", false, rbind, {"sub/loop", "other/loop2"}},
  };
  const std::string before =
      probe_line("Complete", expected.folders, expected.files, expected.bytes, "a,b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The folders mounted over are hidden, and what shows in their place is
    // counted already: what an independent walk counting each inode once finds.
    std::uint64_t hidden = 0;
    for (const std::string& f : c.mounted_over) hidden += allocated_size(a + "/" + f);
    const std::string after = probe_line("Complete", expected.folders - c.mounted_over.size(),
                                         expected.files, expected.bytes - hidden, "a,b");
    std::vector<std::string> args;
    if (!c.mount_table) args.push_back("--no-mount-table");
    args.insert(args.end(), {tree_.path("t"), "--run", c.mounts, "--rescan", tree_.path("t")});
    auto out = probe_in_namespace(args);
    if (!out) GTEST_SKIP() << "the kernel refused a private mount namespace (unshare -m)";
    ASSERT_EQ(out->first, 0) << ::testing::PrintToString(out->second);
    ASSERT_EQ(out->second.size(), 4u) << ::testing::PrintToString(out->second);
    EXPECT_EQ(out->second[0], before);
    EXPECT_EQ(out->second[1], after);
  }
}

// The walk's mount rule as the probe can take it: with what the kernel
// tells of mounts, and with each of its two sources missing.
struct MountRuleCase {
  std::string_view label;
  std::vector<std::string> flags;
};
const MountRuleCase kMountRuleCases[] = {{"mount ids and table", {}},
                                         {"mount ids, no mount table", {"--no-mount-table"}},
                                         {"mount table, no mount ids", {"--no-mount-ids"}}};

// A folder bound over its sibling shows the sibling's device and inode in the
// listing, on another mount: the mount point is left out, and the folder
// itself is still walked wherever the listing puts either of them (eight
// pairs, so that some mount point comes first in any listing order). Where
// the system reports no mount ids, the mount table's entry for each folder
// itself tells the two apart.
TEST_F(RealWalkTest, AFolderBoundOverItsSiblingIsCountedWhereItLies) {
  std::string mounts;
  for (int k = 0; k < 8; ++k) {
    const std::string folder = "t/p/x" + std::to_string(k);
    tree_.write_file(folder + "/f", 1000 * (k + 1));
    tree_.make_dir("t/p/y" + std::to_string(k));
    if (!mounts.empty()) mounts += " && ";
    mounts += "mount --bind " + shell_quoted(tree_.path(folder)) + " " +
              shell_quoted(tree_.path("t/p/y" + std::to_string(k)));
  }
  const Expected expected = expected_for(tree_.path("t"));
  std::uint64_t hidden = 0;
  for (int k = 0; k < 8; ++k) hidden += allocated_size(tree_.path("t/p/y" + std::to_string(k)));
  const std::string before = probe_line("Complete", expected.folders, expected.files, expected.bytes, "p");
  const std::string after =
      probe_line("Complete", expected.folders - 8, expected.files, expected.bytes - hidden, "p");
  for (const MountRuleCase& c : kMountRuleCases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {tree_.path("t"), "--run", mounts, "--rescan", tree_.path("t")});
    auto out = probe_in_namespace(args);
    if (!out) GTEST_SKIP() << "the kernel refused a private mount namespace (unshare -m)";
    ASSERT_EQ(out->first, 0) << ::testing::PrintToString(out->second);
    ASSERT_EQ(out->second.size(), 4u) << ::testing::PrintToString(out->second);
    EXPECT_EQ(out->second[0], before);
    EXPECT_EQ(out->second[1], after);
  }
}

// The last look reads a folder written during the walk again: one holding
// folders bound over their siblings, whose entries show one folder's device
// and inode under two names, takes each mount point for what it is, as the
// listing does, rather than for a folder met under two names: nothing is
// told, and the files written are counted as they are now.
TEST_F(RealWalkTest, AFolderWrittenBesideFoldersBoundOverTheirSiblingsIsNotTold) {
  std::string mounts;
  for (int k = 0; k < 4; ++k) {
    const std::string folder = "t/x" + std::to_string(k);
    tree_.write_file(folder + "/f", 1000 * (k + 1));
    tree_.make_dir("t/y" + std::to_string(k));
    if (!mounts.empty()) mounts += " && ";
    mounts += "mount --bind " + shell_quoted(tree_.path(folder)) + " " +
              shell_quoted(tree_.path("t/y" + std::to_string(k)));
  }
  std::uint64_t hidden = 0;
  for (int k = 0; k < 4; ++k) hidden += allocated_size(tree_.path("t/y" + std::to_string(k)));
  for (const MountRuleCase& c : kMountRuleCases) {
    SCOPED_TRACE(c.label);
    // Each walk writes a new file into its top once it has listed it,
    // before the last look: the rescan, with the mounts made.
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"--after-top", "touch " + shell_quoted(tree_.path("t")) + "/n$$",
                             tree_.path("t"), "--run", mounts, "--rescan", tree_.path("t")});
    auto out = probe_in_namespace(args);
    if (!out) GTEST_SKIP() << "the kernel refused a private mount namespace (unshare -m)";
    ASSERT_EQ(out->first, 0) << ::testing::PrintToString(out->second);
    ASSERT_EQ(out->second.size(), 4u) << ::testing::PrintToString(out->second);
    // The tree as it stands now, the mounts gone with their namespace.
    const Expected now = expected_for(tree_.path("t"));
    EXPECT_EQ(out->second[1], probe_line("Complete", now.folders - 4, now.files,
                                         now.bytes - hidden, "x0,x1,x2,x3"));
    EXPECT_EQ(out->second[2], "unreadable=0");
  }
}

// A tree t whose folder t/sub the tests mount something on: a tmpfs (with
// a file of its own) or t/other, bound there.
struct MountsOnSub {
  Expected expected;          // of t before any mount
  std::uint64_t in_sub = 0;   // what t/sub holds, and its own entry, which t counted
  std::string sub;            // its path
  std::string tmpfs;          // the commands that mount on it
  std::string bind;
  std::string self_bind;  // t/sub bound onto itself
};

MountsOnSub make_mounts_on_sub(TempTree& tree) {
  tree.write_file("t/sub/f", 3000);
  tree.write_file("t/own", 100);
  tree.write_file("t/other/g", 7000);
  MountsOnSub out;
  out.expected = expected_for(tree.path("t"));
  out.in_sub = expected_for(tree.path("t/sub")).bytes + allocated_size(tree.path("t/sub"));
  out.sub = tree.path("t/sub");
  out.tmpfs = "mount -t tmpfs tmpfs " + shell_quoted(out.sub) + " && head -c 5000 /dev/zero > " +
              shell_quoted(out.sub + "/inside");
  out.bind = "mount --bind " + shell_quoted(tree.path("t/other")) + " " + shell_quoted(out.sub);
  out.self_bind = "mount --bind " + shell_quoted(out.sub) + " " + shell_quoted(out.sub);
  return out;
}

// A rescan enters no file system mounted on its folder after the scan, and
// no other folder mounted there: the folder is no longer the one scanned,
// and is left out like one that vanished.
TEST_F(RealWalkTest, ARescanEntersNothingMountedOnItsFolder) {
  const MountsOnSub t = make_mounts_on_sub(tree_);
  for (const std::string& mount : {t.tmpfs, t.bind}) {
    SCOPED_TRACE(mount);
    auto out = probe_in_namespace({tree_.path("t"), "--run", mount, "--rescan", t.sub});
    if (!out) GTEST_SKIP() << "the kernel refused a private mount namespace (unshare -m)";
    ASSERT_EQ(out->first, 0) << ::testing::PrintToString(out->second);
    ASSERT_EQ(out->second.size(), 4u) << ::testing::PrintToString(out->second);
    EXPECT_EQ(out->second[0], probe_line("Complete", t.expected.folders, t.expected.files,
                                         t.expected.bytes, "other,sub"));
    EXPECT_EQ(out->second[1], probe_line("Error(" + std::string(fs::kFolderChanged) + ")", 0, 0,
                                         t.expected.bytes - t.in_sub, "other"));
  }
}

// A file system mounted on a folder of the tree after the walk listed the
// folder's parent, before the walk opens it (a stick plugged in, an
// automount on first access), is not entered, and neither is a folder of
// this file system mounted there (a bind mount), the folder itself bound
// onto itself included (it shows in its entries' mount): the folder opened
// is on another mount than the walk's. Where the system reports no mount
// ids, the mount table read again tells (of another folder bound there).
// Nothing of it is counted, and nothing is taken for unreadable.
TEST_F(RealWalkTest, AMountMadeAfterTheWalkStartedIsNotEntered) {
  const MountsOnSub t = make_mounts_on_sub(tree_);
  for (const bool mount_ids : {true, false}) {
    for (const std::string& mount : {t.tmpfs, t.bind, t.self_bind}) {
      if (!mount_ids && mount == t.self_bind) continue;
      SCOPED_TRACE(::testing::Message() << mount << (mount_ids ? "" : ", no mount ids"));
      std::vector<std::string> args;
      if (!mount_ids) args.push_back("--no-mount-ids");
      args.insert(args.end(), {"--after-top", mount, tree_.path("t")});
      auto out = probe_in_namespace(args);
      if (!out) GTEST_SKIP() << "the kernel refused a private mount namespace (unshare -m)";
      ASSERT_EQ(out->first, 0) << ::testing::PrintToString(out->second);
      ASSERT_EQ(out->second.size(), 3u) << ::testing::PrintToString(out->second);
      EXPECT_EQ(out->second[0], probe_line("Complete", t.expected.folders - 1,
                                           t.expected.files - 1, t.expected.bytes - t.in_sub,
                                           "other"));
      EXPECT_EQ(out->second[1], "unreadable=0");
    }
  }
}

// Where the system reports no mount ids, a folder on another device is told
// by the mount table, read again when a device the walk has not met
// appears: a file system mounted inside the tree after the walk read the
// table (before the walk lists the folder that holds it) is not entered,
// while a folder that merely has a device of its own is walked (a btrfs
// subvolume; see BtrfsSubvolumesAndSnapshotsAreWalkedLikeFolders).
TEST_F(RealWalkTest, WithoutMountIdsTheMountTableReadAgainTellsAMountPoint) {
  tree_.write_file("top/a.dat", 100);
  tree_.make_dir("top/in/mnt");
  const std::string mnt = tree_.path("top/in/mnt");
  const std::uint64_t in = allocated_size(tree_.path("top/in"));
  auto out = probe_in_namespace(
      {"--no-mount-ids", "--after-top",
       "mount -t tmpfs tmpfs " + shell_quoted(mnt) + " && head -c 5000 /dev/zero > " +
           shell_quoted(mnt + "/inside.dat"),
       tree_.path("top")});
  if (!out) GTEST_SKIP() << "the kernel refused a private mount namespace (unshare -m)";
  ASSERT_EQ(out->first, 0) << ::testing::PrintToString(out->second);
  ASSERT_EQ(out->second.size(), 3u) << ::testing::PrintToString(out->second);
  EXPECT_EQ(out->second[0], probe_line("Complete", 2, 1, 100 + in, "in"));
  EXPECT_EQ(out->second[1], "unreadable=0");
}

// Where the system reports no mount ids, a bind mount or a tmpfs mounted
// during the walk is never entered, whether it was made before the walk
// listed the folder that holds it (the listing then shows the mount: a
// bind's identity is the bound folder's, on the parent's device, and a
// tmpfs may have a device number used before; the table, followed as it
// changes, tells) or after (the folder opened is not the one listed; the
// table read again tells). 50 walks of each, in one private mount
// namespace.
TEST_F(RealWalkTest, WithoutMountIdsAMountMadeDuringTheWalkIsNeverEntered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  constexpr int kRuns = racing_walks(50);
  tree_.write_file("t/sub/f", 3000);
  tree_.write_file("t/in/sub/f", 4000);
  tree_.write_file("t/own", 100);
  tree_.write_file("t/other/g", 7000);
  const Expected expected = expected_for(tree_.path("t"));
  struct Case {
    std::string_view label;
    std::string target;    // below t
    std::string children;  // of t, as the walk finds them
  };
  const Case cases[] = {{"made after its parent was listed", "sub", "in,other"},
                        {"made before its parent was listed", "in/sub", "in,other,sub"}};
  for (const Case& c : cases) {
    const std::string target = tree_.path("t/" + c.target);
    const std::uint64_t in_target = expected_for(target).bytes + allocated_size(target);
    const std::string line = probe_line("Complete", expected.folders - 1, expected.files - 1,
                                        expected.bytes - in_target, c.children);
    const std::string mounts[] = {
        "mount -t tmpfs tmpfs " + shell_quoted(target) + " && head -c 5000 /dev/zero > " +
            shell_quoted(target + "/inside"),
        "mount --bind " + shell_quoted(tree_.path("t/other")) + " " + shell_quoted(target)};
    for (const std::string& mount : mounts) {
      SCOPED_TRACE(::testing::Message() << c.label << ": " << mount);
      const std::string script =
          "set -e; for i in $(seq " + std::to_string(kRuns) + "); do " +
          shell_quoted(TESSARINE_WALK_PROBE) + " --no-mount-ids --after-top " +
          shell_quoted(mount) + " " + shell_quoted(tree_.path("t")) + "; umount " +
          shell_quoted(target) + "; done";
      auto [status, out] =
          run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
      if (status != 0 && out.find("state=") == std::string::npos) {
        GTEST_SKIP() << "cannot mount in a private namespace here: " << out.substr(0, 500);
      }
      ASSERT_EQ(status, 0) << out.substr(0, 2000);
      int walks = 0;
      std::istringstream lines(out);
      for (std::string l; std::getline(lines, l);) {
        if (l.starts_with("state=")) {
          ++walks;
          EXPECT_EQ(l, line) << "walk " << walks;
        } else if (l.starts_with("unreadable")) {
          EXPECT_EQ(l, "unreadable=0") << "walk " << walks;
        }
      }
      EXPECT_EQ(walks, kRuns);
    }
  }
}

// A single chain of 30,000 folders: the walk keeps nothing per level that
// grows with the depth (no whole path, no chain of waiting tasks), so its
// memory stays far below what a cost in the square of the depth would take
// (about 2 GB here). Measured in a process of its own.
TEST_F(RealWalkTest, MemoryStaysLinearInTheDepth) {
  constexpr int kLevels = 30'000;
  FolderChain chain(tree_.path(), "d", kLevels);
  auto [status, out] = run(shell_quoted(TESSARINE_WALK_PROBE) + " " + shell_quoted(tree_.path()) +
                           " --rescan " + shell_quoted(chain.path(kLevels / 2)) + " 2>&1");
  ASSERT_EQ(status, 0) << out;
  const std::string line = probe_line("Complete", kLevels + 1, 1, chain.bytes(), "d");
  EXPECT_EQ(out.substr(0, out.find('\n')), line);
  const std::size_t at = out.find("peak_rss_kib=");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LT(std::stoull(out.substr(at + 13)), 256u * 1024) << "KiB at the peak";
}

// One folder of 250,000 empty files: the walk sums the files as they are read
// and keeps none of them, so the folder costs no memory per file (kept, they
// would take some 20 MB more). Each walk measured in a process of its own,
// against the same walk of a folder of one file.
TEST_F(RealWalkTest, AFolderOfManyFilesCostsNoMemoryPerFile) {
  constexpr int kFiles = 250'000;
  tree_.write_file("one/f", 0);
  tree_.make_dir("many");
  {
    const int fd = ::open(tree_.path("many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kFiles; ++i) {
      const int file = ::openat(fd, ("f" + std::to_string(i)).c_str(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0) << "file " << i;
      ::close(file);
    }
    ::close(fd);
  }
  const auto peak_kib = [&](const std::string& folder, std::uint64_t files) {
    const Expected expected = expected_for(folder);
    auto [status, out] = run(shell_quoted(TESSARINE_WALK_PROBE) + " " + shell_quoted(folder) +
                             " 2>&1");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.substr(0, out.find('\n')),
              probe_line("Complete", 1, files, expected.bytes, ""));
    const std::size_t at = out.find("peak_rss_kib=");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 13));
  };
  const std::uint64_t one = peak_kib(tree_.path("one"), 1);
  const std::uint64_t many = peak_kib(tree_.path("many"), kFiles);
  EXPECT_LT(many, one + 6 * 1024) << "KiB at the peak; " << one << " KiB for one file";
}

// Many threads under a low descriptor limit, on a tree both wide and deep
// (the shape that made every thread hold a descriptor for each of its
// siblings' folders): every folder is read, none is taken for unreadable
// for want of a descriptor, and the totals are exact.
TEST_F(RealWalkTest, ALowDescriptorLimitLeavesNoFolderUnread) {
  constexpr int kChains = 600;
  constexpr int kDepth = 20;
  for (int c = 0; c < kChains; ++c) {
    std::string rel = "w/c" + std::to_string(c);
    for (int d = 0; d < kDepth; ++d) rel += "/d";
    tree_.write_file(rel + "/f", 100 + c);
  }
  const Expected expected = expected_for(tree_.path("w"));
  auto [status, out] = run(shell_quoted(TESSARINE_WALK_PROBE) +
                           " --threads 64 --descriptor-limit 256 " +
                           shell_quoted(tree_.path("w")) + " 2>&1");
  ASSERT_EQ(status, 0) << out.substr(0, 2000);
  std::set<std::string> names;
  for (int c = 0; c < kChains; ++c) names.insert("c" + std::to_string(c));
  std::string children;
  for (const std::string& name : names) children += (children.empty() ? "" : ",") + name;
  EXPECT_EQ(out.substr(0, out.find('\n')),
            probe_line("Complete", expected.folders, expected.files, expected.bytes, children));
  EXPECT_NE(out.find("\nunreadable=0\n"), std::string::npos) << out.substr(0, 2000);
}

// A tree 300 levels deep, each level holding two side folders with a
// subfolder each and the folder that goes on, walked under a limit of 32
// descriptors: the walk and its last look take every descriptor from the
// walk's budget, and the look keeps no folder open per level, so no opening
// finds the process's table full, and the total is an independent walk's.
TEST_F(RealWalkTest, ADeepTreeOnThirtyTwoDescriptorsNeverFillsTheTable) {
  constexpr int kLevels = 300;
  std::string rel = "deep";
  for (int i = 0; i < kLevels; ++i) {
    tree_.write_file(rel + "/s1/t/f", 10);
    tree_.write_file(rel + "/s2/t/f", 10);
    rel += "/d";
  }
  tree_.make_dir(rel);
  const Expected expected = expected_for(tree_.path("deep"));
  auto [status, out] = run("timeout 300 " + shell_quoted(TESSARINE_WALK_PROBE) +
                           " --descriptor-limit 32 " + shell_quoted(tree_.path("deep")) +
                           " 2>/dev/null");
  ASSERT_EQ(status, 0) << out.substr(0, 2000);
  const std::string line = out.substr(0, out.find('\n'));
  EXPECT_EQ(line.substr(0, line.find(" children=")),
            probe_line("Complete", expected.folders, expected.files, expected.bytes, "")
                .substr(0, line.find(" children=")));
  EXPECT_NE(out.find("\nshortages=0\n"), std::string::npos) << out.substr(0, 2000);
  EXPECT_NE(out.find("\nunreadable=0\n"), std::string::npos) << out.substr(0, 2000);
}

// Another thread of the process takes every descriptor left once the
// walk's top is listed, and holds them until the walk ends: the openings of
// the walk wait for descriptors a bounded total, then fail at once, so the
// walk ends (within a deadline far beyond that total on a loaded machine)
// and tells each folder it could not read as such, the top's own entries
// counted.
TEST_F(RealWalkTest, AScanWhoseDescriptorsAnotherThreadHoldsEndsTellingWhatItCouldNotRead) {
  constexpr int kFolders = 6;
  tree_.write_file("top/f", 10);
  for (int i = 0; i < kFolders; ++i) tree_.write_file("top/d" + std::to_string(i) + "/e/f", 100);
  auto [status, out] = run("timeout 120 " + shell_quoted(TESSARINE_WALK_PROBE) +
                           " --descriptor-limit 64 --hold-descriptors " +
                           shell_quoted(tree_.path("top")) + " 2>/dev/null");
  ASSERT_EQ(status, 0) << "not ended within the deadline, or failed: " << out.substr(0, 2000);
  EXPECT_TRUE(out.starts_with("state=Complete ")) << out.substr(0, 2000);
  EXPECT_EQ(out.find("\nheld=0\n"), std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(out.find("\nshortages=0\n"), std::string::npos) << out.substr(0, 2000);
  std::set<std::string> no_descriptor;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    EXPECT_FALSE(l.starts_with("unreadable: ") || l.starts_with("changed: ")) << l;
    if (l.starts_with("no descriptor: ")) no_descriptor.insert(l.substr(15));
  }
  // Each folder below the top, and the top itself where the last look
  // could not open it again either.
  no_descriptor.erase(tree_.path("top"));
  std::set<std::string> folders;
  for (int i = 0; i < kFolders; ++i) folders.insert(tree_.path("top/d" + std::to_string(i)));
  EXPECT_EQ(no_descriptor, folders);
}

// A process limit of 16 descriptors, on a tree both wide and deep, with
// many threads: the walk counts each thread's descriptors in its budget, so
// it ends (within a deadline far beyond its time on a loaded machine), and
// ends exact, or tells each folder no descriptor came free for.
TEST_F(RealWalkTest, AScanAtSixteenDescriptorsEndsExactOrTold) {
  for (int c = 0; c < 60; ++c) {
    std::string rel = "w/c" + std::to_string(c);
    for (int d = 0; d < 8; ++d) rel += "/d" + std::to_string(d % 3);
    tree_.write_file(rel + "/f", 100 + c);
    tree_.write_file("w/c" + std::to_string(c) + "/side/g", 10);
  }
  const Expected expected = expected_for(tree_.path("w"));
  for (const int threads : {8, 32}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    auto [status, out] = run("timeout 300 " + shell_quoted(TESSARINE_WALK_PROBE) + " --threads " +
                             std::to_string(threads) + " --descriptor-limit 16 " +
                             shell_quoted(tree_.path("w")) + " 2>/dev/null");
    ASSERT_EQ(status, 0) << "not ended within the deadline, or failed: " << out.substr(0, 2000);
    const std::string line = out.substr(0, out.find('\n'));
    if (out.find("\nunreadable=0\n") != std::string::npos) {
      EXPECT_EQ(line.substr(0, line.find(" children=")),
                probe_line("Complete", expected.folders, expected.files, expected.bytes, "")
                    .substr(0, line.find(" children=")));
    } else {
      // Told: every folder missing is one no descriptor came free for.
      EXPECT_TRUE(line.starts_with("state=Complete ")) << line;
      std::istringstream lines(out);
      for (std::string l; std::getline(lines, l);) {
        EXPECT_FALSE(l.starts_with("unreadable: ") || l.starts_with("changed: ")) << l;
      }
    }
  }
}

// What an independent walk counts of the lines "DEV INODE SIZE BLOCKS KIND"
// (find's -printf '%D %i %s %b %y\n') read from `lines` up to "---": each
// inode once on each device, its bytes by the listing's rule.
struct FoundByFind {
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
FoundByFind found_by_find(std::istream& lines) {
  FoundByFind found;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (std::string line; std::getline(lines, line) && line != "---";) {
    std::istringstream fields(line);
    std::uint64_t dev = 0, ino = 0, size = 0, blocks = 0;
    std::string kind;
    if (!(fields >> dev >> ino >> size >> blocks >> kind)) continue;
    if (!seen.insert({dev, ino}).second) continue;
    (kind == "d" ? found.folders : found.files) += 1;
    found.bytes += std::min(size, blocks * 512);
  }
  return found;
}

// btrfs subvolumes and snapshots inside the scanned folder are not mount
// points: they are walked like folders, each inode counted once per
// subvolume (their device numbers tell them apart), extents a snapshot
// shares counted in full, as du counts them. On a loop-mounted image in a
// private mount namespace; skipped without root, mkfs.btrfs or the namespace.
TEST_F(RealWalkTest, BtrfsSubvolumesAndSnapshotsAreWalkedLikeFolders) {
  if (const std::string why = make_btrfs_image(); !why.empty()) GTEST_SKIP() << why;
  const std::string image = tree_.path("btrfs.img");
  const std::string m = shell_quoted(tree_.path("mnt"));
  const std::string script =
      "set -e; mount -o loop " + shell_quoted(image) + " " + m + "; cd " + m +
      "; mkdir -p plain/d; head -c 5000 /dev/urandom > plain/d/f;"
      " btrfs -q subvolume create vol; mkdir vol/inner; head -c 70000 /dev/urandom > vol/inner/g;"
      " head -c 3000 /dev/urandom > vol/h; btrfs -q subvolume snapshot vol snap;"
      " find " + m + " -mindepth 1 -printf '%D %i %s %b %y\\n'; echo ---; " +
      shell_quoted(TESSARINE_WALK_PROBE) + " " + m + "; " + shell_quoted(TESSARINE_WALK_PROBE) +
      " --no-mount-ids " + m;
  auto [status, out] = run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
  if (status != 0 && out.find("mount") != std::string::npos && out.find("---") == std::string::npos) {
    GTEST_SKIP() << "cannot mount the image here: " << out;
  }
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string line;
  const FoundByFind found = found_by_find(lines);
  const std::uint64_t folders = 1 + found.folders, files = found.files, bytes = found.bytes;
  // With mount ids, and without (the mount table tells that the subvolumes
  // are no mount points).
  for (int walk = 0; walk < 2; ++walk) {
    SCOPED_TRACE(walk == 0 ? "mount ids" : "no mount ids");
    do {
      ASSERT_TRUE(std::getline(lines, line)) << out;
    } while (!line.starts_with("state="));
    EXPECT_EQ(line.substr(0, line.find(" children=")),
              probe_line("Complete", folders, files, bytes, "").substr(0, line.find(" children=")))
        << out;
    EXPECT_NE(line.find("children=plain,snap,vol"), std::string::npos) << line;
  }
  EXPECT_GE(files, 5u) << "the snapshot's files are counted as well";
}

// btrfs laid out as a snapshot tool lays it out: a subvolume holding a
// nested subvolume, and two more side by side in one folder (as a system's
// machines and portables are), and read-only snapshots of it, in each of
// which each nested one is an empty folder of inode 2 whose times are those
// of each look at it, the two side by side of one identity. A still tree:
// the total an independent walk counts, nothing told, at 1 and 8 threads;
// so too through bindfs where it is installed, which shows every
// subvolume's root as inode 256 on its one device. On a loop-mounted image
// in a private mount namespace; skipped without root, mkfs.btrfs or the
// namespace.
TEST_F(RealWalkTest, BtrfsSnapshotsOfASubvolumeHoldingOthersTellNothing) {
  if (const std::string why = make_btrfs_image(); !why.empty()) GTEST_SKIP() << why;
  const std::string image = tree_.path("btrfs.img");
  const std::string m = shell_quoted(tree_.path("mnt"));
  const std::string view = shell_quoted(tree_.path("view"));
  const std::string probe = shell_quoted(TESSARINE_WALK_PROBE);
  const bool through_bindfs = ::access("/dev/fuse", R_OK | W_OK) == 0 &&
                              run("command -v bindfs").first == 0;
  std::string script =
      "set -e; mount -o loop " + shell_quoted(image) + " " + m + "; cd " + m +
      "; btrfs -q subvolume create home; mkdir home/d home/lib;"
      " head -c 5000 /dev/urandom > home/d/f; btrfs -q subvolume create home/nested;"
      " head -c 7000 /dev/urandom > home/nested/g; btrfs -q subvolume create home/lib/machines;"
      " btrfs -q subvolume create home/lib/portables; head -c 9000 /dev/urandom >"
      " home/lib/machines/h; mkdir snaps;"
      " for s in 1 2 3 4; do btrfs -q subvolume snapshot -r home snaps/s$s; done;"
      " stat -c '%d %i %h' snaps/s2/nested snaps/s2/lib/machines snaps/s2/lib/portables |"
      " uniq -c | awk '{ print $1, $3, $4 }';"
      " find . -mindepth 1 -printf '%D %i %s %b %y\\n'; echo ---; " +
      probe + " --threads 1 " + m + "; " + probe + " --threads 8 " + m;
  if (through_bindfs) {
    script += "; mkdir " + view + "; bindfs " + m + " " + view + "; " + probe + " --threads 1 " +
              view + "; " + probe + " --threads 8 " + view + "; umount " + view;
  }
  auto [status, out] = run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
  if (status != 0 && out.find("---") == std::string::npos) {
    GTEST_SKIP() << "cannot mount the image here: " << out;
  }
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(out.starts_with("3 2 1\n"))
      << "the snapshot's stand-ins for the nested subvolumes, one identity\n"
      << out;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  const FoundByFind found = found_by_find(lines);
  std::vector<std::string> states;
  for (; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("unreadable: ") || line.starts_with("changed: ")) << out;
    if (line.starts_with("state=")) states.push_back(line);
    if (line.starts_with("unreadable=")) {
      EXPECT_EQ(line, "unreadable=0") << out;
    }
  }
  ASSERT_EQ(states.size(), through_bindfs ? 4u : 2u) << out;
  EXPECT_TRUE(states[0].starts_with("state=Complete ")) << out;
  EXPECT_NE(states[0].find(" files=" + std::to_string(found.files) +
                           " bytes=" + std::to_string(found.bytes) + " "),
            std::string::npos)
      << out;
  for (const std::string& state : states) EXPECT_EQ(state, states[0]) << out;
}

// The walk's top is opened once and held: a link at the top switched
// between two clones of one ext4 file system (the same inode numbers, other
// sizes) while the walk runs on 64 descriptors, where folders are opened
// again below the top, gives the total of one clone or the other, never a
// mix of both. On loop-mounted images in a private mount namespace; skipped
// without root, mkfs.ext4 or the namespace.
TEST_F(RealWalkTest, ALinkAtTheTopSwitchedBetweenClonesGivesOneTreesTotal) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an image";
  if (run("command -v mkfs.ext4").first != 0) GTEST_SKIP() << "mkfs.ext4 is not installed";
  const std::string a = shell_quoted(tree_.path("a.img"));
  const std::string b = shell_quoted(tree_.path("b.img"));
  const std::string ma = shell_quoted(tree_.path("ma"));
  const std::string mb = shell_quoted(tree_.path("mb"));
  const std::string current = shell_quoted(tree_.path("current"));
  const std::string next = shell_quoted(tree_.path("next"));
  const std::string probe = shell_quoted(TESSARINE_WALK_PROBE) + " --descriptor-limit 64 ";
  constexpr int kRuns = 12;
  // 80 chains of 12 folders, a file at the end of each; the clone's files
  // are longer, so the two totals differ.
  const std::string script =
      "set -e; mkdir " + ma + " " + mb + "; truncate -s 64M " + a + "; mkfs.ext4 -q -F " + a +
      "; mount -o loop " + a + " " + ma + "; for c in $(seq 80); do p=" + ma +
      "/c$c/d/d/d/d/d/d/d/d/d/d/d; mkdir -p $p; head -c $((100 + c)) /dev/zero > $p/f; done;"
      " umount " + ma + "; cp " + a + " " + b + "; mount -o loop " + a + " " + ma +
      "; mount -o loop " + b + " " + mb + "; for f in " + mb +
      "/c*/d/d/d/d/d/d/d/d/d/d/d/f; do head -c 3000 /dev/zero >> $f; done; ln -s " + ma + " " +
      current + "; echo A; " + probe + ma + "; echo B; " + probe + mb +
      "; (while :; do ln -sfn " + mb + " " + next + "; mv -T " + next + " " + current +
      "; ln -sfn " + ma + " " + next + "; mv -T " + next + " " + current +
      "; done) & switcher=$!; for i in $(seq " + std::to_string(kRuns) + "); do echo RUN; " +
      probe + current + "; done; kill $switcher; wait $switcher || true";
  auto [status, out] = run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
  if (status != 0 && out.find("RUN") == std::string::npos) {
    GTEST_SKIP() << "cannot make or mount the images here: " << out;
  }
  ASSERT_EQ(status, 0) << out;
  // The "bytes=" of the first state line after each marker.
  std::map<std::string, std::vector<std::string>> totals;
  std::istringstream lines(out);
  std::string marker;
  for (std::string line; std::getline(lines, line);) {
    if (line == "A" || line == "B" || line == "RUN") {
      marker = line;
    } else if (line.starts_with("state=") && !marker.empty()) {
      EXPECT_TRUE(line.starts_with("state=Complete ")) << line;
      const std::size_t at = line.find(" bytes=") + 7;
      totals[marker].push_back(line.substr(at, line.find(' ', at) - at));
      marker.clear();
    }
  }
  ASSERT_EQ(totals["A"].size(), 1u) << out;
  ASSERT_EQ(totals["B"].size(), 1u) << out;
  ASSERT_NE(totals["A"][0], totals["B"][0]);
  ASSERT_EQ(totals["RUN"].size(), static_cast<std::size_t>(kRuns)) << out;
  for (const std::string& total : totals["RUN"]) {
    EXPECT_TRUE(total == totals["A"][0] || total == totals["B"][0])
        << total << " is neither " << totals["A"][0] << " nor " << totals["B"][0];
  }
}

// The moves the probe races against a walk (see race() in walk_probe.cpp).
const std::vector<std::string> kMovesRaced = {"between", "level", "exchange", "link", "write"};

// Runs the probe's races of `kinds` (see race() in walk_probe.cpp), `runs`
// walks of each, on tmpfs and on an ext4 image in a private mount namespace,
// once with each of `limits` (probe arguments: "" for as many descriptors as
// the system gives): every walk is exact or told, never silent, and each
// kind changed the tree. Skipped without root, mkfs.ext4 or the namespace.
void race_on_file_systems(TempTree& tree, const std::vector<std::string>& kinds,
                          const std::vector<std::string>& limits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount file systems";
  if (run("command -v mkfs.ext4").first != 0) GTEST_SKIP() << "mkfs.ext4 is not installed";
  constexpr int kRuns = racing_walks(100);
  const std::string d = shell_quoted(tree.path("fs"));
  const std::string image = shell_quoted(tree.path("fs.img"));
  struct FileSystem {
    std::string label;
    std::string mount;
  };
  const FileSystem systems[] = {
      {"tmpfs", "mount -t tmpfs none " + d},
      {"ext4", "truncate -s 64M " + image + " && mkfs.ext4 -q -F " + image + " && mount -o loop " +
                   image + " " + d},
  };
  for (const FileSystem& system : systems) {
    for (const std::string& limit : limits) {
      SCOPED_TRACE(system.label + (limit.empty() ? "" : ", " + limit));
      std::string script = "set -e; mkdir -p " + d + "; " + system.mount + "; ";
      for (const std::string& kind : kinds) {
        script += "mkdir " + d + "/" + kind + "; echo KIND " + kind + "; " +
                  shell_quoted(TESSARINE_WALK_PROBE) + " " + limit + "--race " + kind + " " +
                  std::to_string(kRuns) + " " + d + "/" + kind + "; ";
      }
      script += "umount " + d;
      auto [status, out] =
          run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
      if (status != 0 && out.find("KIND") == std::string::npos) {
        GTEST_SKIP() << "cannot mount here: " << out;
      }
      ASSERT_EQ(status, 0) << out;
      std::istringstream lines(out);
      std::string kind;
      int seen = 0;
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("KIND ")) kind = line.substr(5);
        if (!line.starts_with("race ")) continue;
        ++seen;
        GTEST_LOG_(INFO) << system.label << (limit.empty() ? "" : " (" + limit + ")") << " "
                         << kind << ": " << line;
        EXPECT_NE(line.find("runs=" + std::to_string(kRuns) + " "), std::string::npos) << line;
        EXPECT_NE(line.find(" silent=0 "), std::string::npos) << kind << ": " << line << "\n" << out;
        EXPECT_EQ(line.find(" changes=0"), std::string::npos) << "nothing changed: " << line;
      }
      EXPECT_EQ(seen, static_cast<int>(kinds.size())) << out;
    }
  }
}

// Folders moved while walks run, on tmpfs and on an ext4 image, with as many
// descriptors as the system gives: between two parents, up a level and back
// down, siblings exchanged, a folder exchanged with a link. In 100 walks of
// each kind the total is exact, or the folders where it changed are told
// and what is missing or counted twice lies within them; never silent.
// Files written throughout a walk, no folder moved, tell nothing.
TEST_F(RealWalkTest, FoldersMovedDuringAScanAreMendedOrTold) {
  race_on_file_systems(tree_, kMovesRaced, {""});
}

// The same under a limit of 64 descriptors (set in the probe's own
// process), where the walk holds few folders open and walks depth first.
TEST_F(RealWalkTest, FoldersMovedDuringAScanOnFewDescriptorsAreMendedOrTold) {
  race_on_file_systems(tree_, kMovesRaced, {"--descriptor-limit 64 "});
}

// One folder moved back and forth every 1 to 5 ms, through the walk and its
// last look (which may read each of its two parents while it is in the
// other, round after round), and folders moved whose files have second
// names in other folders, on tmpfs and on an ext4 image under a limit of 64
// descriptors, where the walk and the look hold least: in 100 walks of each
// the total is exact, or told with what is missing or counted twice inside
// the folders told; never silent.
TEST_F(RealWalkTest, AFolderMovedBackAndForthOrWithLinkedFilesIsMendedOrTold) {
  race_on_file_systems(tree_, {"bounce", "linked"}, {"--descriptor-limit 64 "});
}

// On FAT a folder's inode number changes once the kernel forgets it (here:
// the image mounted again): rescans of dir/sub and of dir before and after
// find the same folders by their paths, and the tree keeps them all. On a
// vfat image in a private mount namespace (the kernel's driver, or fusefat);
// skipped without root, mkfs.vfat, a driver or the namespace.
TEST_F(RealWalkTest, OnFatARescanKnowsAFolderByItsPathNotItsInode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an image";
  if (run("command -v mkfs.vfat").first != 0) GTEST_SKIP() << "mkfs.vfat is not installed";
  // The kernel's driver where it has one, else the FUSE driver.
  const bool kernel = run("grep -qw vfat /proc/filesystems").first == 0;
  if (!kernel && run("command -v fusefat && test -e /dev/fuse").first != 0) {
    GTEST_SKIP() << "neither the kernel's vfat nor fusefat is available";
  }
  const std::string image = tree_.path("fat.img");
  const std::string mnt = tree_.path("mnt");
  std::filesystem::create_directories(mnt);
  auto [made, made_out] =
      run("truncate -s 64M " + shell_quoted(image) + " && mkfs.vfat " + shell_quoted(image) + " 2>&1");
  if (made != 0) GTEST_SKIP() << "mkfs.vfat failed: " << made_out;
  const std::string m = shell_quoted(mnt);
  const std::string mount = kernel ? "mount -o loop " + shell_quoted(image) + " " + m
                                   : "fusefat -o rw+ " + shell_quoted(image) + " " + m;
  const std::string sub = shell_quoted(mnt + "/dir/sub");
  const std::string script =
      "set -e; " + mount + "; mkdir -p " + m + "/dir/sub/deep " + m + "/dir/other; head -c 5000 " +
      "/dev/urandom > " + m + "/dir/sub/deep/f; head -c 9000 /dev/urandom > " + m +
      "/dir/other/g; " + shell_quoted(TESSARINE_WALK_PROBE) + " " + m + " --rescan " + sub +
      " --run " + shell_quoted("umount " + m + " && " + mount) + " --rescan " + sub +
      " --rescan " + shell_quoted(mnt + "/dir") + " --rescan " + sub;
  auto [status, out] = run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
  if (status != 0 && out.find("state=") == std::string::npos) {
    GTEST_SKIP() << "cannot mount the image here: " << out;
  }
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("state=")) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 5u) << out;
  EXPECT_TRUE(lines[0].starts_with("state=Complete folders=5 files=2 ")) << lines[0];
  // The counts are the last walk's; the state, the tree's bytes and the
  // root's children must not change.
  const auto kept = [](const std::string& line) {
    return line.substr(0, line.find(" folders=")) + line.substr(line.find(" bytes="));
  };
  for (const std::string& line : lines) EXPECT_EQ(kept(line), kept(lines[0]));
}

}  // namespace
}  // namespace tessarine::disk
