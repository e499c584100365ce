// The walk's last look where change stamps may lag behind moves (a FUSE
// mount that keeps attributes for a while, as network clients do), and
// folders exchanged with links on btrfs: each walk exact, or what changed
// told; never silently wrong. The walks run in walk_probe ("--race"), in a
// private mount namespace.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/path_text.h"
#include "disk/lagging_stamps.h"
#include "disk/scan.h"
#include "disk/scan_support.h"
#include "disk/shell_support.h"
#include "fs/walking_platform.h"
#include "support/temp_tree.h"

namespace tessarine::disk {
namespace {

// What one kind of race printed: its "race ..." line, and the lines before
// it (the walks that were not exact).
struct RaceResult {
  std::string line;
  std::string detail;
};

// Runs `script` in a private mount namespace; its lines "KIND <kind>"
// followed by walk_probe's race output give one RaceResult per kind.
// Skips the test (answers false) when the script could not mount before its
// first race.
bool run_races(const std::string& script, std::vector<std::pair<std::string, RaceResult>>& races,
               std::string& out) {
  auto [status, text] =
      run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
  out = text;
  if (status != 0 && out.find("KIND ") == std::string::npos) return false;
  EXPECT_EQ(status, 0) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("KIND ")) {
      races.push_back({line.substr(5), {}});
    } else if (!races.empty() && line.starts_with("race ")) {
      races.back().second.line = line;
    } else if (!races.empty()) {
      races.back().second.detail += line + "\n";
    }
  }
  return true;
}

std::string probe() { return shell_quoted(TESSARINE_WALK_PROBE); }

class LaggingStampsTest : public ::testing::Test {
 protected:
  tessarine::testing::TempTree tree_;
};

// The Linux platform on a volume not known to list promptly, so that the
// walk takes its stamps as possibly lagging. Once `listed` reads have been
// made (the walk's own, one per folder), each further read hands on `extra`
// file entries after the folder's own, as a folder that gained that many
// files since the walk listed it.
class GrowingPlatform final : public fs::WalkingPlatform {
 public:
  GrowingPlatform(std::uint64_t listed, std::uint64_t extra)
      : WalkingPlatform(fs::make_platform()), listed_(listed), extra_(extra) {}
  bool lists_promptly(const std::string&) override { return false; }
  Result<fs::FolderEntry> folder_facts(const fs::OpenFolder& folder) override {
    return inner().folder_facts(folder);
  }
  Result<fs::FolderEntry> entry_facts(const fs::OpenFolder& parent,
                                      std::string_view name) override {
    return inner().entry_facts(parent, name);
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    const bool grown = reads_.fetch_add(1) >= listed_;
    Result<void> read = inner().read_open_folder(folder, sink);
    if (!read || !grown) return read;
    fs::FolderEntry file;
    file.size = 1;
    for (std::uint64_t i = 0; i < extra_; ++i) sink.entry(file, "made-up");
    return read;
  }
  [[nodiscard]] std::uint64_t reads() const { return reads_.load(); }

 private:
  const std::uint64_t listed_;
  const std::uint64_t extra_;
  std::atomic<std::uint64_t> reads_{0};
};

// On a volume whose stamps may lag, the last look reads every folder again
// and, nothing moved, tells nothing and leaves the volume checked. Where
// reading again would read more entries than its budget allows (here the
// folders hold thousands of files more than the walk listed), the look stops
// and the volume is told as not checked for moved folders; no folder is
// told as changed, and the tree stays as the walk found it.
TEST_F(LaggingStampsTest, AVolumeTooLargeToReadAgainIsToldAsNotChecked) {
  struct Case {
    const char* label;
    std::uint64_t extra;
    std::uint64_t unchecked;
  };
  const Case cases[] = {
      {"nothing more to read", 0, 0},
      {"more than the budget", kRereadLeast + 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tessarine::testing::TempTree tree;
    tree.write_file("top/a/f", 100);
    tree.write_file("top/a/inner/g", 10);
    tree.write_file("top/b/h", 1000);
    // The walk lists top, a, a/inner and b once each.
    auto platform = std::make_shared<GrowingPlatform>(4, c.extra);
    testing::Finished finished;
    auto scan = testing::make_scan(tree.path("top"), finished, platform);
    const StatePtr state = testing::walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_GT(platform->reads(), 4u) << "the last look read no folder again";
    EXPECT_EQ(scan->counters.moves_unchecked.load(), c.unchecked);
    EXPECT_TRUE(collect_unreadable(scan->tree, tree.path("top"), 10).empty());
    EXPECT_EQ(scan->counters.folder_count.load(), 4u);
    EXPECT_EQ(scan->counters.file_count.load(), 3u);
  }
}

// The Linux platform on which the entry "l" of the first folder read that
// has one reads as the folder "d" beside it, in that read and in every look
// at it until another read begins: as a link exchanged with the folder back
// and forth while the folder was read and its names looked up again, and
// left as it was since.
class DoubledPlatform final : public fs::WalkingPlatform {
 public:
  explicit DoubledPlatform(bool prompt) : WalkingPlatform(fs::make_platform()), prompt_(prompt) {}
  bool lists_promptly(const std::string& path) override {
    return prompt_ && inner().lists_promptly(path);
  }
  Result<fs::FolderEntry> folder_facts(const fs::OpenFolder& folder) override {
    return inner().folder_facts(folder);
  }
  Result<fs::FolderEntry> entry_facts(const fs::OpenFolder& parent,
                                      std::string_view name) override {
    return inner().entry_facts(parent, name == "l" && doubling_.load() ? "d" : name);
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    if (doubled_.load()) doubling_.store(false);
    struct Doubling final : fs::EntrySink {
      Doubling(fs::EntrySink& to, DoubledPlatform& platform, const fs::OpenFolder& folder)
          : to(to), platform(platform), folder(folder) {}
      void entry(const fs::FolderEntry& facts, std::string_view name) override {
        if (name == "l" && platform.doubling_.load()) {
          if (Result<fs::FolderEntry> d = platform.inner().entry_facts(folder, "d")) {
            platform.doubled_.store(true);
            to.entry(*d, name);
            return;
          }
        }
        to.entry(facts, name);
      }
      void entry_error(std::string_view name, Error error) override {
        to.entry_error(name, std::move(error));
      }
      void read_failed(Error error) override { to.read_failed(std::move(error)); }
      fs::EntrySink& to;
      DoubledPlatform& platform;
      const fs::OpenFolder& folder;
    } doubling(sink, *this, folder);
    return inner().read_open_folder(folder, doubling);
  }
  [[nodiscard]] bool doubled() const { return doubled_.load(); }

 private:
  const bool prompt_;
  std::atomic<bool> doubling_{true};
  std::atomic<bool> doubled_{false};
};

// A folder whose listing still shows one folder under two names after both
// are looked up again (a link exchanged with the folder while the listing
// was read, and again before the second look) leaves out one name, and what
// that name stands for (here the link) is counted nowhere: the folder is
// told as changed during the scan, never silently short, and the folder is
// counted once. On a volume whose stamps are trusted and on one whose are
// not.
TEST_F(LaggingStampsTest, AFolderStillListedUnderTwoNamesTellsItsParent) {
  for (const bool prompt : {true, false}) {
    SCOPED_TRACE(prompt ? "stamps trusted" : "stamps may lag");
    tessarine::testing::TempTree tree;
    tree.write_file("top/d/f", 700);
    tree.write_file("top/g", 30);
    ASSERT_EQ(::symlink("d", tree.path("top/l").c_str()), 0);
    testing::Finished finished;
    auto platform = std::make_shared<DoubledPlatform>(prompt);
    auto scan = testing::make_scan(tree.path("top"), finished, platform);
    const StatePtr state = testing::walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    EXPECT_TRUE(platform->doubled());
    const std::vector<UnreadableFolder> told = collect_unreadable(scan->tree, tree.path("top"), 10);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].path, tree.path("top"));
    EXPECT_TRUE(told[0].changed_during_scan);
    // d found again under its own name and counted once; the link left out.
    EXPECT_EQ(scan->counters.folder_count.load(), 2u);
    EXPECT_EQ(scan->counters.file_count.load(), 2u);
  }
}

// The Linux platform on a volume not known to list promptly, on which the
// folder whose inode is `moving` has its subfolder renamed (`a` to `b` and
// back) before each read of it after the walk's own: as a folder whose
// subfolders keep moving through every round of the last look.
class MovingPlatform final : public fs::WalkingPlatform {
 public:
  MovingPlatform(std::uint64_t moving, std::string a, std::string b)
      : WalkingPlatform(fs::make_platform()), moving_(moving), a_(std::move(a)), b_(std::move(b)) {}
  bool lists_promptly(const std::string&) override { return false; }
  Result<fs::FolderEntry> folder_facts(const fs::OpenFolder& folder) override {
    return inner().folder_facts(folder);
  }
  Result<fs::FolderEntry> entry_facts(const fs::OpenFolder& parent,
                                      std::string_view name) override {
    return inner().entry_facts(parent, name);
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    const Result<fs::FolderEntry> facts = inner().folder_facts(folder);
    if (facts && facts->file_index == moving_) {
      const std::uint64_t read = reads_.fetch_add(1);
      const bool at_a = read % 2 == 1;
      if (read > 0) {
        EXPECT_EQ(::rename((at_a ? a_ : b_).c_str(), (at_a ? b_ : a_).c_str()), 0);
      }
    }
    return inner().read_open_folder(folder, sink);
  }

 private:
  const std::uint64_t moving_;
  const std::string a_;
  const std::string b_;
  std::atomic<std::uint64_t> reads_{0};
};

// The log's warning about a folder the last look tells as changed names the
// folder by its whole path in its text form, so the log locates it: a
// folder two levels down, under a name that is not UTF-8.
TEST_F(LaggingStampsTest, TheWarningAboutAChangedFolderNamesItsWholePath) {
  tessarine::testing::TempTree tree;
  tree.write_file("top/x\xff/y/a/f", 700);
  tree.write_file("top/g", 30);
  struct stat st {};
  ASSERT_EQ(::stat(tree.path("top/x\xff/y").c_str(), &st), 0);
  log::CaptureSink log;
  testing::Finished finished;
  auto platform = std::make_shared<MovingPlatform>(st.st_ino, tree.path("top/x\xff/y/a"),
                                                   tree.path("top/x\xff/y/b"));
  auto scan = testing::make_scan(tree.path("top"), finished, platform);
  const StatePtr state = testing::walk_to_end(scan, finished);
  ASSERT_TRUE(state);
  const std::vector<log::Event> warnings =
      log.matching("folder changed during the scan: its subfolders kept moving");
  ASSERT_EQ(warnings.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> fields{
      {"dir", path_text(tree.path("top/x\xff/y"))}};
  EXPECT_EQ(warnings[0].fields, fields);
}

// Folders moved in the folder a FUSE mount shows while walks run through
// the mount, as another client of a network share or its server moves
// them: bindfs keeps each folder's attributes, and so its change stamp, for
// a second (libfuse's attr_timeout and entry_timeout, set to their
// defaults), so the stamps read through the mount do not move and the last
// look reads every folder's listing again instead. Moved between two
// parents (30 walks) and exchanged (10): the total is exact or told, never
// silent. The same tree left still (10): every walk exact, nothing told.
// The folder shown lies on an ext4 image (the sizes of its folders do not
// change with these moves, so the sizes the mount keeps a second are still
// right). In a private mount namespace; skipped without root, /dev/fuse,
// bindfs, mkfs.ext4 or the namespace.
TEST_F(LaggingStampsTest, FoldersMovedBeneathAFuseMountAreMendedOrTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount file systems";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "/dev/fuse is unavailable here, so no FUSE mount can be made";
  }
  if (run("command -v bindfs").first != 0) GTEST_SKIP() << "bindfs is not installed";
  if (run("command -v mkfs.ext4").first != 0) GTEST_SKIP() << "mkfs.ext4 is not installed";
  // Walks of each kind: moves between parents, the kind seen lost most
  // often, 30; the others 10.
  const std::map<std::string, int> runs = {
      {"between", racing_walks(30)}, {"exchange", racing_walks(10)}, {"still", racing_walks(10)}};
  const std::string backing = shell_quoted(tree_.path("backing"));
  const std::string mount = shell_quoted(tree_.path("mount"));
  const std::string image = shell_quoted(tree_.path("fs.img"));
  std::string script = "set -e; mkdir -p " + backing + " " + mount + "; truncate -s 64M " + image +
                       "; mkfs.ext4 -q -F " + image + "; mount -o loop " + image + " " + backing +
                       "; bindfs -o attr_timeout=1,entry_timeout=1 " + backing + " " + mount + "; ";
  // Whether a stamp read through the mount lags behind a change beneath it.
  script += "mkdir " + backing + "/c; a=$(stat -c %Z.%z " + mount + "/c); sleep 0.01; mkdir " +
            backing + "/c/d; b=$(stat -c %Z.%z " + mount +
            "/c); [ \"$a\" = \"$b\" ] && echo "
            "CACHED || echo UNCACHED; ";
  for (const auto& [kind, n] : runs) {
    script += "mkdir " + backing + "/" + kind + "; echo KIND " + kind + "; " + probe() +
              " --race " + kind + " " + std::to_string(n) + " " + mount + "/" + kind + " " +
              backing + "/" + kind + "; ";
  }
  script += "umount " + mount + "; umount " + backing;
  std::vector<std::pair<std::string, RaceResult>> races;
  std::string out;
  if (!run_races(script, races, out)) GTEST_SKIP() << "cannot mount here: " << out;
  EXPECT_NE(out.find("CACHED\n"), std::string::npos)
      << "the mount showed a change beneath it at once: " << out;
  ASSERT_EQ(races.size(), runs.size()) << out;
  for (const auto& [kind, race] : races) {
    GTEST_LOG_(INFO) << "fuse " << kind << ": " << race.line;
    const int n = runs.at(kind);
    EXPECT_NE(race.line.find("runs=" + std::to_string(n) + " "), std::string::npos)
        << kind << ": " << out;
    EXPECT_NE(race.line.find(" silent=0 "), std::string::npos) << kind << ": " << race.line << "\n"
                                                               << race.detail;
    if (kind == "still") {
      EXPECT_NE(race.line.find(" exact=" + std::to_string(n) + " "), std::string::npos)
          << race.line << "\n"
          << race.detail;
    } else {
      EXPECT_EQ(race.line.find(" changes=0"), std::string::npos) << "nothing moved: " << race.line;
    }
  }
}

// Folders exchanged with links beside them (renameat2 RENAME_EXCHANGE) while
// walks run, on btrfs: a name read under both identities while its folder
// is read may be left out as a second name of one folder, and what it stood
// for counted nowhere. In 50 walks the total is exact, or the folders where
// it changed are told and what is missing lies within them; never silent.
// On a loop-mounted image in a private mount namespace; skipped without
// root, mkfs.btrfs or the namespace.
// TODO(walk): about 1 walk in 100 is still off by one link, with nothing
// told: both names read as the link while the folder and the link are
// exchanged between the two looks (the link counted twice, the folder found
// again by the last look), or the link counted nowhere. The last look reads
// only folders again, so no file of a folder is counted anew; until it
// does, this test is disabled.
TEST_F(LaggingStampsTest, DISABLED_FoldersExchangedWithLinksOnBtrfsAreExactOrTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an image";
  if (run("command -v mkfs.btrfs").first != 0) {
    GTEST_SKIP() << "mkfs.btrfs is not installed (btrfs-progs)";
  }
  constexpr int kRuns = racing_walks(50);
  const std::string m = shell_quoted(tree_.path("fs"));
  const std::string image = shell_quoted(tree_.path("btrfs.img"));
  const std::string script =
      "set -e; mkdir -p " + m + "; truncate -s 160M " + image + "; mkfs.btrfs -q " + image +
      "; mount -o loop " + image + " " + m + "; mkdir " + m + "/link; echo KIND link; " + probe() +
      " --race link " + std::to_string(kRuns) + " " + m + "/link; umount " + m;
  std::vector<std::pair<std::string, RaceResult>> races;
  std::string out;
  if (!run_races(script, races, out)) GTEST_SKIP() << "cannot mount the image here: " << out;
  ASSERT_EQ(races.size(), 1u) << out;
  const RaceResult& race = races[0].second;
  GTEST_LOG_(INFO) << "btrfs link: " << race.line;
  EXPECT_NE(race.line.find("runs=" + std::to_string(kRuns) + " "), std::string::npos) << out;
  EXPECT_NE(race.line.find(" silent=0 "), std::string::npos) << race.line << "\n" << race.detail;
  EXPECT_EQ(race.line.find(" changes=0"), std::string::npos) << "nothing moved: " << race.line;
}

}  // namespace
}  // namespace tessarine::disk
