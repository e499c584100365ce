// The walk's last look where change stamps may lag behind moves (a FUSE
// mount that keeps attributes for a while, as network clients do), and
// folders exchanged with links on btrfs: each walk exact, or what changed
// told; never silently wrong. The walks run in walk_probe ("--race"), in a
// private mount namespace.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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

class LaggingStampsTest : public ::testing::Test {
 protected:
  tessarine::testing::TempTree tree_;
};

// The Linux platform, on a volume known to list promptly where it is one
// and `prompt` holds, else on one not known to (whose stamps the walk takes
// as possibly lagging). The tests' platforms below change what it reads.
class LinuxPlatform : public fs::WalkingPlatform {
 public:
  explicit LinuxPlatform(bool prompt) : WalkingPlatform(fs::make_platform()), prompt_(prompt) {}
  bool lists_promptly(const std::string& path) override {
    return prompt_ && inner().lists_promptly(path);
  }
  Result<fs::FolderEntry> folder_facts(const fs::OpenFolder& folder) override {
    return inner().folder_facts(folder);
  }
  Result<fs::FolderEntry> entry_facts(const fs::OpenFolder& parent,
                                      std::string_view name) override {
    return inner().entry_facts(parent, name);
  }

 private:
  const bool prompt_;
};

// Forwards a read's entries but those of the names `hidden`.
struct HidingSink final : fs::EntrySink {
  HidingSink(fs::EntrySink& to, std::vector<std::string_view> hidden)
      : to(to), hidden(std::move(hidden)) {}
  void entry(const fs::FolderEntry& facts, std::string_view name) override {
    if (std::find(hidden.begin(), hidden.end(), name) == hidden.end()) to.entry(facts, name);
  }
  void entry_error(std::string_view name, Error error) override {
    to.entry_error(name, std::move(error));
  }
  void read_failed(Error error) override { to.read_failed(std::move(error)); }
  fs::EntrySink& to;
  std::vector<std::string_view> hidden;
};

// The Linux platform on a volume not known to list promptly, so that the
// walk takes its stamps as possibly lagging. Once `listed` reads have been
// made (the walk's own, one per folder), each further read hands on `extra`
// file entries after the folder's own, as a folder that gained that many
// files since the walk listed it.
class GrowingPlatform final : public LinuxPlatform {
 public:
  GrowingPlatform(std::uint64_t listed, std::uint64_t extra)
      : LinuxPlatform(false), listed_(listed), extra_(extra) {}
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
class DoubledPlatform final : public LinuxPlatform {
 public:
  explicit DoubledPlatform(bool prompt) : LinuxPlatform(prompt) {}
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
  std::atomic<bool> doubling_{true};
  std::atomic<bool> doubled_{false};
};

// A folder whose listing still shows one folder under two names after both
// are looked up again (a link exchanged with the folder while the listing
// was read, and again before the second look) leaves out one name: the
// folder is told as changed during the scan, the folder is counted once,
// and what the name left out stands for (here the link) is counted by the
// last look, which reads the folder again. On a volume whose stamps are
// trusted and on one whose are not.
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
    // d found again under its own name and counted once; the link, g and
    // d/f each once.
    EXPECT_EQ(scan->counters.folder_count.load(), 2u);
    EXPECT_EQ(scan->counters.file_count.load(), 3u);
    std::uint64_t bytes = 0;
    for (const char* path : {"top/d", "top/d/f", "top/g", "top/l"}) {
      bytes += tessarine::testing::allocated_size(tree.path(path));
    }
    EXPECT_EQ(total_size(*scan->tree.load()), bytes);
  }
}

// The Linux platform whose first read of a folder (the walk's top) misses
// the entries "d" and "l", which it then exchanges (renameat2
// RENAME_EXCHANGE): as btrfs gives both names of a pair exchanged while a
// read runs new places in the folder, after those the read returns.
class SkippingPlatform final : public LinuxPlatform {
 public:
  SkippingPlatform(std::string top, bool prompt) : LinuxPlatform(prompt), top_(std::move(top)) {}
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    if (skipped_.exchange(true)) return inner().read_open_folder(folder, sink);
    HidingSink skipping(sink, {"d", "l"});
    Result<void> read = inner().read_open_folder(folder, skipping);
    exchanged_ = ::renameat2(AT_FDCWD, (top_ + "/d").c_str(), AT_FDCWD, (top_ + "/l").c_str(),
                             RENAME_EXCHANGE) == 0;
    return read;
  }
  [[nodiscard]] bool exchanged() const { return exchanged_.load(); }

 private:
  const std::string top_;
  std::atomic<bool> skipped_{false};
  std::atomic<bool> exchanged_{false};
};

// A read of a folder that missed a folder and the link beside it, exchanged
// while it ran: the last look finds the folder (now under the link's name)
// and, reading the folder again, counts its files again too, so that the
// link is counted once. Exact, and nothing told. On a volume whose stamps
// are trusted and on one whose are not.
TEST_F(LaggingStampsTest, ANameMissedByAReadIsCountedByTheLastLook) {
  for (const bool prompt : {true, false}) {
    SCOPED_TRACE(prompt ? "stamps trusted" : "stamps may lag");
    tessarine::testing::TempTree tree;
    tree.write_file("top/d/f", 700);
    tree.write_file("top/e/h", 5);
    tree.write_file("top/g", 30);
    ASSERT_EQ(::symlink("somewhere/else", tree.path("top/l").c_str()), 0);
    testing::Finished finished;
    auto platform = std::make_shared<SkippingPlatform>(tree.path("top"), prompt);
    auto scan = testing::make_scan(tree.path("top"), finished, platform);
    const StatePtr state = testing::walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    ASSERT_TRUE(platform->exchanged());
    EXPECT_TRUE(collect_unreadable(scan->tree, tree.path("top"), 10).empty());
    EXPECT_EQ(scan->counters.folder_count.load(), 3u);
    EXPECT_EQ(scan->counters.file_count.load(), 4u);
    std::uint64_t bytes = 0;
    for (const char* path : {"top/l", "top/l/f", "top/e", "top/e/h", "top/g", "top/d"}) {
      bytes += tessarine::testing::allocated_size(tree.path(path));
    }
    EXPECT_EQ(total_size(*scan->tree.load()), bytes);
  }
}

// The Linux platform that, as the walk opens the folder "c" of its top,
// first writes the file "new" in it, which the read of that opening does
// not show: as btrfs returns no name placed in a folder after it was
// opened, and the change lands before the stamp taken on its descriptor.
class LateNamePlatform final : public LinuxPlatform {
 public:
  LateNamePlatform(std::string folder, bool prompt)
      : LinuxPlatform(prompt), folder_(std::move(folder)) {}
  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    const bool late = name == "c" && !written_.exchange(true);
    if (late) {
      std::FILE* file = std::fopen((folder_ + "/new").c_str(), "w");
      if (file == nullptr || std::fputs("written", file) < 0 || std::fclose(file) != 0) {
        return fail(std::string("cannot write the late file"));
      }
      // A modification time of its own, so that the folder's stamp moves
      // however coarse the clock that stamps changes.
      struct stat st {};
      if (::stat(folder_.c_str(), &st) != 0) return fail(std::string("cannot stat the folder"));
      const struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 1, 0}};
      if (::utimensat(AT_FDCWD, folder_.c_str(), times, 0) != 0) {
        return fail(std::string("cannot set the folder's modification time"));
      }
    }
    Result<std::shared_ptr<fs::OpenFolder>> opened = inner().open_folder(parent, name, expected);
    if (late && opened) first_opening_ = opened->get();
    return opened;
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    if (&folder != first_opening_.load()) return inner().read_open_folder(folder, sink);
    first_opening_.store(nullptr);
    HidingSink hiding(sink, {"new"});
    return inner().read_open_folder(folder, hiding);
  }
  [[nodiscard]] bool written() const { return written_.load(); }

 private:
  const std::string folder_;
  std::atomic<bool> written_{false};
  std::atomic<const fs::OpenFolder*> first_opening_{nullptr};
};

// A name placed in a folder as the walk opens it, which the read of that
// opening does not show: the folder's stamp then differs from the one its
// parent's listing read, so the last look reads it again and counts the
// file. Exact, and nothing told. On a volume whose stamps are trusted and
// on one whose are not.
TEST_F(LaggingStampsTest, ANamePlacedInAFolderAsItIsOpenedIsCountedByTheLastLook) {
  for (const bool prompt : {true, false}) {
    SCOPED_TRACE(prompt ? "stamps trusted" : "stamps may lag");
    tessarine::testing::TempTree tree;
    tree.write_file("top/c/f", 100);
    tree.write_file("top/e/h", 5);
    testing::Finished finished;
    auto platform = std::make_shared<LateNamePlatform>(tree.path("top/c"), prompt);
    auto scan = testing::make_scan(tree.path("top"), finished, platform);
    const StatePtr state = testing::walk_to_end(scan, finished);
    ASSERT_TRUE(state);
    EXPECT_EQ(debug_text(*state), "Complete");
    ASSERT_TRUE(platform->written());
    EXPECT_TRUE(collect_unreadable(scan->tree, tree.path("top"), 10).empty());
    EXPECT_EQ(scan->counters.file_count.load(), 3u);
    std::uint64_t bytes = 0;
    for (const char* path : {"top/c", "top/c/f", "top/c/new", "top/e", "top/e/h"}) {
      bytes += tessarine::testing::allocated_size(tree.path(path));
    }
    EXPECT_EQ(total_size(*scan->tree.load()), bytes);
  }
}

// The Linux platform on a volume not known to list promptly, on which the
// folder whose inode is `moving` has its subfolder renamed (`a` to `b` and
// back) before each read of it after the walk's own: as a folder whose
// subfolders keep moving through every round of the last look.
class MovingPlatform final : public LinuxPlatform {
 public:
  MovingPlatform(std::uint64_t moving, std::string a, std::string b)
      : LinuxPlatform(false), moving_(moving), a_(std::move(a)), b_(std::move(b)) {}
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
// folder two levels down, under a name that is not UTF-8, and its
// subfolder, whose stamp each rename moves too.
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
  std::vector<std::vector<std::pair<std::string, std::string>>> told;
  for (const log::Event& warning :
       log.matching("folder changed during the scan: its subfolders kept moving")) {
    told.push_back(warning.fields);
  }
  std::sort(told.begin(), told.end());
  const std::string y = path_text(tree.path("top/x\xff/y"));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], (std::vector<std::pair<std::string, std::string>>{{"dir", y}}));
  ASSERT_EQ(told[1].size(), 1u);
  EXPECT_EQ(told[1][0].first, "dir");
  EXPECT_TRUE(told[1][0].second == y + "/a" || told[1][0].second == y + "/b") << told[1][0].second;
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
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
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
  script += unmount_fuse_and_backing(mount, backing);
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

// The fields ("name=value") of the lines of `out` that start with `word`,
// by the kind named on the "KIND kind" line before each.
std::map<std::string, std::map<std::string, std::string>> fields_by_kind(const std::string& out,
                                                                         const std::string& word) {
  std::map<std::string, std::map<std::string, std::string>> seen;
  std::istringstream lines(out);
  std::string kind;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("KIND ")) kind = line.substr(5);
    if (!line.starts_with(word + " ")) continue;
    std::istringstream fields(line.substr(word.size() + 1));
    for (std::string field; fields >> field;) {
      const std::size_t at = field.find('=');
      seen[kind][field.substr(0, at)] = field.substr(at + 1);
    }
  }
  return seen;
}

// Folders made beneath a FUSE mount once the walk has read every folder,
// before the last look reads them (the probe's "--arrive"; 50 folders of
// 100 files, so that what the walk listed twice is well above
// kRereadLeast): one or two are found and walked by the look's first round,
// and its second finds the tree as the first left it, within the budget:
// the total exact, nothing told and the volume checked. Folders that keep
// arriving, one of 100 files before every read the look makes, go beyond
// the budget: the volume is told as not checked for moved folders, and the
// scan ends. bindfs keeps attributes and entries for an hour over an ext4
// image (whose folders' sizes do not change with a few entries). In a
// private mount namespace; skipped without root, /dev/fuse, bindfs,
// mkfs.ext4 or the namespace.
TEST_F(LaggingStampsTest,
       FoldersMadeAfterTheWalkBeneathAFuseMountFitTheBudgetUnlessTheyKeepComing) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* kind;
    bool keeps_coming;
  };
  const Case cases[] = {{"one", false}, {"two", false}, {"keep", true}};
  const std::string backing = shell_quoted(tree_.path("backing"));
  const std::string mount = shell_quoted(tree_.path("mount"));
  const std::string image = shell_quoted(tree_.path("fs.img"));
  // Room for the folders that keep arriving: some 20,000 files.
  std::string script = "set -e; mkdir -p " + backing + " " + mount + "; truncate -s 256M " + image +
                       "; mkfs.ext4 -q -F " + image + "; mount -o loop " + image + " " + backing +
                       "; bindfs -o attr_timeout=3600,entry_timeout=3600 " + backing + " " + mount +
                       "; ";
  for (const Case& c : cases) {
    const std::string kind = c.kind;
    script += "mkdir " + backing + "/" + kind + "; echo KIND " + kind + "; " + probe() +
              " --arrive " + kind + " " + mount + "/" + kind + " " + backing + "/" + kind + "; ";
  }
  script += unmount_fuse_and_backing(mount, backing);
  auto [status, out] =
      run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
  if (status != 0 && out.find("KIND ") == std::string::npos) {
    GTEST_SKIP() << "cannot mount here: " << out;
  }
  ASSERT_EQ(status, 0) << out;
  std::map<std::string, std::map<std::string, std::string>> seen = fields_by_kind(out, "arrive");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::map<std::string, std::string>& got = seen[c.kind];
    ASSERT_TRUE(got.contains("made")) << out;
    GTEST_LOG_(INFO) << c.kind << ": made " << got["made"] << ", unchecked " << got["unchecked"];
    EXPECT_EQ(got["state"], "Complete") << out;
    if (c.keeps_coming) {
      EXPECT_EQ(got["unchecked"], "1") << out;
      EXPECT_GT(std::stoi(got["made"]), 2) << out;
    } else {
      EXPECT_EQ(got["made"], c.kind == std::string("one") ? "1" : "2") << out;
      EXPECT_EQ(got["bytes"], got["expected"]) << out;
      EXPECT_EQ(got["told"], "0") << out;
      EXPECT_EQ(got["unchecked"], "0") << out;
    }
  }
}

// What changes beneath a FUSE mount once the walk has read every folder,
// before the last look reads it (the probe's "--arrive moved" and
// "ghost"), through bindfs keeping attributes for a second and for an hour
// over an ext4 image: a folder moved out of the tree leaves its old
// parent's link count, as the client kept it, one too high, which facts
// asked anew set right: the total exact and nothing told. An entry of no
// kind gone before its facts were read (a temporary file deleted) in each
// read of the look is no folder moved: nothing told, and the look reads
// every folder once. A volume that reports every folder's link count but
// the top's one too high (played by the probe's platform) disagrees with
// still folders in every round: its counts stop being compared, and
// nothing is told. In a private mount namespace; skipped without root,
// /dev/fuse, bindfs, mkfs.ext4 or the namespace.
TEST_F(LaggingStampsTest, WhatChangesAfterTheWalkBeneathAFuseMountIsNoAlarm) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  const std::string backing = shell_quoted(tree_.path("backing"));
  const std::string image = shell_quoted(tree_.path("fs.img"));
  std::string script = "set -e; mkdir -p " + backing + "; truncate -s 160M " + image +
                       "; mkfs.ext4 -q -F " + image + "; mount -o loop " + image + " " + backing +
                       "; ";
  std::string unmount;
  const char* const kinds[] = {"moved", "ghost", "lying"};
  for (const char* cache : {"1", "3600"}) {
    const std::string mount = shell_quoted(tree_.path(std::string("mount") + cache));
    script += "mkdir -p " + mount + "; bindfs -o attr_timeout=" + cache +
              ",entry_timeout=" + cache + " " + backing + " " + mount + "; ";
    for (const std::string kind : kinds) {
      const std::string name = kind + "-" + cache;
      script += "mkdir " + backing + "/" + name + "; echo KIND " + name + "; " + probe() +
                " --arrive " + kind + " " + mount + "/" + name + " " + backing + "/" + name + "; ";
    }
    unmount += "umount " + mount + "; ";
  }
  script += unmount + "umount -l " + backing;
  auto [status, out] =
      run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
  if (status != 0 && out.find("KIND ") == std::string::npos) {
    GTEST_SKIP() << "cannot mount here: " << out;
  }
  ASSERT_EQ(status, 0) << out;
  std::map<std::string, std::map<std::string, std::string>> seen = fields_by_kind(out, "late");
  ASSERT_EQ(seen.size(), 6u) << out;
  for (auto& [name, got] : seen) {
    SCOPED_TRACE(name);
    GTEST_LOG_(INFO) << name << ": reads " << got["reads"] << " of " << got["folders"];
    EXPECT_EQ(got["state"], "Complete") << out;
    EXPECT_EQ(got["bytes"], got["expected"]) << out;
    EXPECT_EQ(got["told"], "0") << out;
    EXPECT_EQ(got["unchecked"], "0") << out;
    if (name.starts_with("ghost")) {
      EXPECT_EQ(got["reads"], got["folders"]) << out;
    }
  }
}

// Folders exchanged with links beside them (renameat2 RENAME_EXCHANGE) while
// walks run, on btrfs, where a read of a folder may miss both names of a
// pair exchanged while it runs, or read both as the link or as the folder:
// the last look counts the folder's files again with its subfolders. In 50
// walks the total is exact, or the folders where it changed are told and
// what is missing lies within them; never silent. On a loop-mounted image
// in a private mount namespace; skipped without root, mkfs.btrfs or the
// namespace.
TEST_F(LaggingStampsTest, FoldersExchangedWithLinksOnBtrfsAreExactOrTold) {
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
