// A rescan of one folder after hard links changed around it, on real file
// systems and views: the whole tree's total is then what a fresh scan of it
// gives, whether the folder's files gained a name outside it since the scan,
// lost one, or were written to. The walks run in walk_probe, the mounts in a
// private mount namespace.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "disk/shell_support.h"
#include "support/temp_tree.h"

namespace tessarine::disk {
namespace {

// The value of `key` ("bytes=") in a probe's line; 0 where it has none.
std::uint64_t value_of(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key);
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + 1 + key.size()));
}

// One change of links between a scan of `tree` and a rescan of
// `tree/library`: `setup` makes the tree (and `outside`, beside it) before
// the scan, `change` runs between the scan and the rescan. Both run in the
// folder holding `tree`.
struct Case {
  std::string_view name;
  std::string_view setup;
  std::string_view change;
};

constexpr std::string_view kTree =
    "mkdir -p tree/downloads tree/library/sub outside; head -c 300000 /dev/urandom > "
    "tree/downloads/x; head -c 70000 /dev/urandom > tree/library/own; ";

const Case kCases[] = {
    {"a file of the tree linked into the folder", "", "ln tree/downloads/x tree/library/x"},
    {"a file of the folder linked into the tree", "mv tree/downloads/x tree/library/x",
     "ln tree/library/x tree/downloads/x"},
    {"the name outside the folder taken away", "ln tree/downloads/x tree/library/x",
     "rm tree/downloads/x"},
    {"the name inside the folder taken away", "ln tree/downloads/x tree/library/x",
     "rm tree/library/x"},
    {"a file of two names written to", "ln tree/downloads/x tree/library/x",
     "head -c 50000 /dev/urandom >> tree/downloads/x"},
    {"a file of the folder linked outside the tree", "mv tree/downloads/x tree/library/x",
     "ln tree/library/x outside/x"},
    {"a file linked within the folder", "mv tree/downloads/x tree/library/x",
     "ln tree/library/x tree/library/sub/y"},
    {"a link within the folder taken away",
     "mv tree/downloads/x tree/library/x; ln tree/library/x tree/library/sub/y; ln "
     "tree/library/x tree/downloads/z",
     "rm tree/library/sub/y"},
};

// A file system or view to mount at the quoted folder `at`, made from
// images in `images`. The views keep no attributes: a view that keeps a
// name's for a while shows a link made through another name late, to any
// walker, fresh scans included, and the rescan is compared with a fresh
// scan.
struct Mount {
  std::string_view name;
  std::string (*command)(const std::string& at, const std::string& images);
};

std::string ext4_at(const std::string& image, const std::string& at) {
  return "truncate -s 64M " + image + " && mkfs.ext4 -q -F " + image + " && mount -o loop " +
         image + " " + at;
}

const Mount kMounts[] = {
    {"tmpfs", [](const std::string& at, const std::string&) { return "mount -t tmpfs none " + at; }},
    {"ext4",
     [](const std::string& at, const std::string& images) {
       return ext4_at(images + "/one.img", at);
     }},
    {"bindfs over tmpfs",
     [](const std::string& at, const std::string& images) {
       return "mkdir " + images + "/b && mount -t tmpfs none " + images +
              "/b && bindfs -o attr_timeout=0,entry_timeout=0,negative_timeout=0 " + images +
              "/b " + at;
     }},
    {"a mergerfs pool of two ext4 disks",
     [](const std::string& at, const std::string& images) {
       return "mkdir " + images + "/d1 " + images + "/d2 && " +
              ext4_at(images + "/d1.img", images + "/d1") + " && " +
              ext4_at(images + "/d2.img", images + "/d2") +
              " && mergerfs -o use_ino,inodecalc=passthrough,cache.attr=0,cache.entry=0,"
              "cache.negative_entry=0,minfreespace=0 " +
              images + "/d1:" + images + "/d2 " + at;
     }},
};

// Each case at 1 and 8 threads on every file system and view: the rescan's
// total is a fresh scan's, and nothing is told.
TEST(RescanLinksTest, ARescanAfterLinksChangedGivesWhatAFreshScanGives) {
  if (const std::string why = no_fuse_mount(); !why.empty()) GTEST_SKIP() << why;
  const bool mergerfs = run("command -v mergerfs").first == 0;
  for (const Mount& mount : kMounts) {
    SCOPED_TRACE(mount.name);
    if (std::string_view(mount.name).find("mergerfs") != std::string_view::npos && !mergerfs) {
      continue;
    }
    tessarine::testing::TempTree temp;
    const std::string at = shell_quoted(temp.path("m"));
    const std::string images = shell_quoted(temp.path("images"));
    std::string script = "set -e; mkdir " + at + " " + images + "; " +
                         mount.command(at, images) + "; cd " + at + ";";
    for (const Case& c : kCases) {
      for (const char* threads : {"1", "8"}) {
        const std::string folder = "c" + std::to_string(&c - kCases) + "t" + threads;
        script += " mkdir " + folder + "; (cd " + folder + "; " + std::string(kTree) +
                  std::string(c.setup) + "); echo CASE; " + probe() + " --threads " + threads +
                  " " + folder + "/tree --run " + shell_quoted("cd " + folder + "; " +
                                                               std::string(c.change)) +
                  " --rescan " + folder + "/tree/library | grep -v peak; " + probe() +
                  " --threads " + threads + " " + folder + "/tree | grep -v peak;";
      }
    }
    script += " cd /; umount " + at + "; umount -l " + images + "/* 2>/dev/null || true";
    const auto [status, out] =
        run("unshare -m --propagation private sh -c " + shell_quoted(script) + " 2>&1");
    if (status != 0 && out.find("state=") == std::string::npos) {
      GTEST_SKIP() << "cannot mount here: " << out;
    }
    ASSERT_EQ(status, 0) << out;
    // Per case: the scan's line, the rescan's, shortages, unreadable; then
    // the fresh scan's line, shortages, unreadable.
    std::vector<std::vector<std::string>> runs;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
      if (line == "CASE") {
        runs.emplace_back();
      } else if (!runs.empty()) {
        runs.back().push_back(line);
      }
    }
    ASSERT_EQ(runs.size(), std::size(kCases) * 2) << out;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::vector<std::string>& lines = runs[i];
      SCOPED_TRACE(std::string(kCases[i / 2].name) + (i % 2 == 0 ? ", 1 thread" : ", 8 threads"));
      ASSERT_EQ(lines.size(), 7u) << out;
      const std::string& rescan = lines[1];
      const std::string& fresh = lines[4];
      EXPECT_EQ(value_of(rescan, "bytes="), value_of(fresh, "bytes=")) << rescan << "\n" << fresh;
      EXPECT_EQ(lines[3], "unreadable=0") << out;
      EXPECT_EQ(lines[6], "unreadable=0") << out;
    }
  }
}

}  // namespace
}  // namespace tessarine::disk
