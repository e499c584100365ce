/*
 * Pins down how a path becomes a signature with personal names removed, which rule it matches,
 * what extension it has, and whether a folder lies under version control. The first groups are
 * tables of string work with the path rules passed in. The version control group makes real
 * folders in a temporary tree and looks at them through a platform that records probes and can
 * deny chosen ones. The tested folder's children come from a hand-built node, while their markers
 * must exist on disk.
 */
#include "ai/locations.h"

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/forwarding_platform.h"
#include "support/temp_tree.h"

namespace tessarine::ai {
namespace {

using fs::path::Rules;

constexpr std::string_view kHome = "/home/me";

TEST(MatchKnownLocation, RulesAndGenericForms) {
  struct Case {
    std::string path;
    bool is_file;
    std::string sig;
    std::optional<std::string_view> rule;
  };
  // 81 bytes is one too many for a name to be shown, so it becomes <app>; name80 is exactly at the
  // limit and stays.
  const std::string long_name(81, 'a');
  const std::string name80(80, 'b');
  const std::string at_name = "me@example.com";
  // The z ends the hex escape because it is no hex digit. A letter from a to f there would be read
  // as part of the number.
  const std::string ctrl_name = "a\x01z";
  const std::string c1_name = "a\xC2\x85z";  // U+0085, a C1 control character
  // A path without a rule is reduced to a generic form: /home/me/Downloads/BIG.ZIP keeps the
  // well-known folder and a lower-case extension, giving ~/Downloads/<personal>/file.zip, while
  // x.bin loses its extension. A folder gets its rule from a shaped path, a fixed path below home,
  // or its last name anywhere. Several rows differ from a matching one by a single detail, such as
  // an extra component or other letter case, and must lose the rule.
  const std::vector<Case> cases = {
      // Files.
      {"/home/me/.android/avd/Pixel_7.avd/userdata-qemu.img.qcow2", true,
       "~/.android/avd/<device>.avd/userdata-qemu.img.qcow2", "androidEmulatorData"},
      {"/home/me/.android/avd/Pixel_7/userdata-qemu.img.qcow2", true, "<personal>/file.qcow2", {}},
      // A name of 4 bytes ending in ".avd" is enough.
      {"/home/me/.android/avd/.avd/userdata-qemu.img.qcow2", true,
       "~/.android/avd/<device>.avd/userdata-qemu.img.qcow2", "androidEmulatorData"},
      {"/home/me/.android/avd/avd/userdata-qemu.img.qcow2", true, "<personal>/file.qcow2", {}},
      {"/home/me/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw", true,
       "~/Library/Containers/com.docker.docker/Data/vms/<n>/data/Docker.raw", "dockerDisk"},
      {"/home/me/Downloads/BIG.ZIP", true, "~/Downloads/<personal>/file.zip", {}},
      {"/home/me/Downloads/deep/x.bin", true, "~/Downloads/<personal>/file", {}},
      {"/home/me/big.bin", true, "<personal>/file", {}},
      {"/media/Movies/a.mp4", true, "<personal>/file.mp4", {}},
      // A file is never matched by a folder rule.
      {"/home/me/.cache", true, "<personal>/file", {}},
      {"/w/app/node_modules", true, "<personal>/file", {}},
      // Folders in a personal folder, anywhere in the path.
      {"/home/me/Documents/app/node_modules", false, "~/Documents/<personal>/folder", {}},
      {"/home/me/dev/Music/.git", false, "<personal>/folder", {}},
      {"/srv/Pictures/.cache", false, "<personal>/folder", {}},
      // Shaped rules.
      {"/home/me/.cache", false, "~/.cache", "toolCache"},
      {"/home/me/.cache/pip", false, "~/.cache/pip", "toolCache"},
      {"/home/me/.cache/pip/wheels", false, "<personal>/folder", {}},
      {"/home/me/.cache/" + at_name, false, "~/.cache/<app>", "toolCache"},
      {"/home/me/Library/Caches/com.example.app", false, "~/Library/Caches/com.example.app",
       "appCache"},
      {"/home/me/Library/Caches/" + long_name, false, "~/Library/Caches/<app>", "appCache"},
      {"/home/me/Library/Caches/" + name80, false, "~/Library/Caches/" + name80, "appCache"},
      {"/home/me/Library/Caches/" + ctrl_name, false, "~/Library/Caches/<app>", "appCache"},
      {"/home/me/Library/Caches/" + c1_name, false, "~/Library/Caches/<app>", "appCache"},
      {"/home/me/Library/Developer/Xcode/iOS DeviceSupport/17.2 (21C62)", false,
       "~/Library/Developer/Xcode/iOS DeviceSupport/<version>", "deviceSupport"},
      {"/home/me/Library/Developer/Xcode/watchOS DeviceSupport/10.2", false,
       "~/Library/Developer/Xcode/watchOS DeviceSupport/<version>", "deviceSupport"},
      {"/home/me/Library/Developer/Xcode/macOS DeviceSupport/14", false, "<personal>/folder", {}},
      {"/home/me/Library/Developer/CoreSimulator/Devices/1A2B", false,
       "~/Library/Developer/CoreSimulator/Devices/<device>", "simulatorDevice"},
      {"/home/me/Library/Containers/com.apple.Safari/Data/Library/Caches", false,
       "~/Library/Containers/com.apple.Safari/Data/Library/Caches", "appCache"},
      {"/home/me/Library/Containers/" + long_name + "/Data/Library/Caches", false,
       "~/Library/Containers/<app>/Data/Library/Caches", "appCache"},
      // Fixed home paths.
      {"/home/me/.npm/_cacache", false, "~/.npm/_cacache", "npm"},
      {"/home/me/Library/Developer/Xcode/DerivedData", false,
       "~/Library/Developer/Xcode/DerivedData", "derivedData"},
      {"/home/me/Library/Caches", false, "~/Library/Caches", "appCache"},
      {"/home/me/.gradle/caches", false, "~/.gradle/caches", "gradleCache"},
      {"/home/me/Library/Developer/Xcode/Archives", false, "~/Library/Developer/Xcode/Archives",
       "archives"},
      {"/home/me/Library/Developer/CoreSimulator", false, "~/Library/Developer/CoreSimulator",
       "simulator"},
      {"/home/me/AppData/Local/CrashDumps", false, "~/AppData/Local/CrashDumps", "crashDumps"},
      {"/home/me/appdata/local/crashdumps", false, "<personal>/folder", {}},
      {"/home/me//.gradle/./caches/", false, "~/.gradle/caches", "gradleCache"},
      // Fixed paths and shaped rules need the home folder.
      {"/srv/.cache", false, "<personal>/folder", {}},
      {"/home/other/.npm/_cacache", false, "<personal>/folder", {}},
      // Names anywhere.
      {"/home/me/dev/app/node_modules", false, "*/app/node_modules", "nodeModules"},
      {"/srv/app/node_modules", false, "*/app/node_modules", "nodeModules"},
      {"/node_modules", false, "*/<parent>/node_modules", "nodeModules"},
      {"/srv/" + at_name + "/node_modules", false, "*/<parent>/node_modules", "nodeModules"},
      {"/srv/a\xFF/node_modules", false, "*/<parent>/node_modules", "nodeModules"},
      {"/srv/app/.git", false, "*/.git", "git"},
      {"/home/me/.git", false, "*/.git", "git"},
      {"/srv/app/.GIT", false, "<personal>/folder", {}},
      {"/home/me", false, "<personal>/folder", {}},
      {"/", false, "<personal>/folder", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const LocationMatch m = match_known_location(c.path, kHome, c.is_file, Rules::Posix);
    EXPECT_EQ(m.sig, c.sig);
    EXPECT_EQ(m.rule, c.rule ? std::optional<std::string>(*c.rule) : std::nullopt);
    // A match is personal exactly when it has no rule, so the table needs no column for it.
    EXPECT_EQ(m.personal, !c.rule.has_value());
  }
}

TEST(MatchKnownLocation, WindowsPathsUseForwardSlashesInSignatures) {
  // The drive letter may differ in case and the separators may be either slash, yet home is still
  // recognised: c:\Users\me and C:/Users/me both become ~.
  const std::string_view home = R"(C:\Users\me)";
  EXPECT_EQ(
      match_known_location(R"(c:\Users\me\AppData\Local\CrashDumps)", home, false, Rules::Windows),
      (LocationMatch{"~/AppData/Local/CrashDumps", false, "crashDumps"}));
  EXPECT_EQ(match_known_location(R"(C:/Users/me/.cache/pip/)", home, false, Rules::Windows),
            (LocationMatch{"~/.cache/pip", false, "toolCache"}));
  EXPECT_EQ(match_known_location(R"(D:\dev\web\node_modules)", home, false, Rules::Windows),
            (LocationMatch{"*/web/node_modules", false, "nodeModules"}));
  EXPECT_EQ(match_known_location(R"(C:\Users\me\Downloads\setup.ISO)", home, true, Rules::Windows),
            (LocationMatch{"~/Downloads/<personal>/file.iso", true, std::nullopt}));
  // On POSIX a backslash is an ordinary character: no components below home.
  EXPECT_EQ(match_known_location(R"(/home/me\.cache)", kHome, false, Rules::Posix).sig,
            "<personal>/folder");
}

TEST(SafeComponent, LengthControlCharactersAndAtSign) {
  EXPECT_EQ(safe_component("com.example.app"), "com.example.app");
  EXPECT_EQ(safe_component(std::string(80, 'x')), std::string(80, 'x'));
  // Bytes above 0x7F are accepted when they form letters; each accented e here is the pair C3 A9.
  EXPECT_EQ(safe_component("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  // 40 two-byte letters are 80 bytes; 41 are too many.
  std::string two_byte;
  for (int i = 0; i < 40; ++i) two_byte += "\xC3\xA9";
  EXPECT_TRUE(safe_component(two_byte));
  EXPECT_FALSE(safe_component(two_byte + "\xC3\xA9"));
  // The last entry gives its length, since a view built from the bare literal would stop at the
  // zero byte and test the acceptable name a instead. C2 9F is U+009F, the last C1 control
  // character, and 7F is delete.
  for (std::string_view bad :
       {std::string_view(""), std::string_view("a@b"), std::string_view("a\tb"),
        std::string_view("a\x7F"), std::string_view("a\xC2\x9F"), std::string_view("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(safe_component(bad));
  }
  EXPECT_FALSE(safe_component(std::string(81, 'x')));
  EXPECT_TRUE(safe_component("a\xC2\xA0z"));  // U+00A0 is no control character
}

TEST(KnownExtension, ExtensionsAndKinds) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> ext;
    std::optional<std::string_view> kind;
  };
  // Only what follows the last dot counts, in lower case: a.b.zip gives zip, and archive.tar.gz
  // gives nothing for its gz. A leading dot starts a name, not an extension, so .zip has none. The
  // kind is narrower than the extension: jpeg and mp3 are known but have no kind. A closing slash
  // is ignored, so dir.zip/ is read like dir.zip.
  const Case cases[] = {
      {"/p/photo.JPEG", "jpeg", {}},
      {"/p/archive.tar.gz", {}, {}},
      {"/p/.zip", {}, {}},
      {"/p/a.b.zip", "zip", "archive"},
      {"/p/disk.qcow2", "qcow2", "virtualDisk"},
      {"/p/song.mp3", "mp3", {}},
      {"/p/clip.MoV", "mov", "video"},
      {"/p/a.mp4", "mp4", "video"},
      {"/p/x.dmg", "dmg", "diskImage"},
      {"/p/x.iso", "iso", "diskImage"},
      {"/p/data.sqlite", "sqlite", {}},
      {"/p/x.db", "db", {}},
      {"/p/noext", {}, {}},
      {"/p/trailing.", {}, {}},
      {"/p/x.zi\xFF", {}, {}},
      {"/p/dir.zip/", "zip", "archive"},
      {"/p/..", {}, {}},
      {"/", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(known_extension(c.path, Rules::Posix),
              c.ext ? std::optional<std::string>(*c.ext) : std::nullopt);
    EXPECT_EQ(large_file_kind(c.path, Rules::Posix), c.kind);
  }
}

// The real platform, with denied probes for chosen paths and a record of
// every probe.
class ProbePlatform : public testing::ForwardingPlatform {
 public:
  // Records the path before looking for a denial, so a denied probe shows up in probes() too. The
  // lock covers just the shared containers and is released before the real file system is asked.
  Result<fs::FolderEntry> link_facts(const std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      probes_.push_back(path);
      if (denied_.contains(path)) return fail("permission denied", Errc::AccessDenied);
    }
    return ForwardingPlatform::link_facts(path);
  }
  // Matches the exact path text, so the path given here must be spelled the way the code under
  // test builds it.
  void deny(const std::string& path) {
    std::lock_guard lock(mutex_);
    denied_.insert(path);
  }
  std::vector<std::string> probes() {
    std::lock_guard lock(mutex_);
    return probes_;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> denied_;     // guarded by mutex_
  std::vector<std::string> probes_;  // guarded by mutex_
};

api::TreeNode folder_node(std::vector<api::TreeNode> children = {}) {
  api::TreeNode node;
  node.children = std::move(children);
  return node;
}

// The name is joined to the tested folder's path to form the probe, so it has to match the
// directory made on disk.
api::TreeNode child(std::string name, bool is_file = false) {
  api::TreeNode node;
  node.name = std::move(name);
  node.is_file = is_file;
  return node;
}

class VersionControl : public ::testing::Test {
 protected:
  testing::TempTree tree_;
  ProbePlatform platform_;
};

TEST_F(VersionControl, MarkersAreFoldersFilesOrUnreadable) {
  tree_.make_dir("git/.git");
  tree_.write_file("file/.git", 10);
  tree_.make_dir("hg/.hg");
  tree_.make_dir("svn/.svn");
  tree_.make_dir("none/sub");
  tree_.make_dir("denied");
  // The link points nowhere and must still count, so a marker is judged by the link itself and not
  // by its target.
  tree_.make_symlink("/nonexistent", "link/.git");
  // This folder holds no marker, so its true answer comes from the refused probe alone.
  platform_.deny(tree_.path("denied/.hg"));
  for (std::string_view dir : {"git", "file", "hg", "svn", "denied", "link"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(folder_has_vcs_marker(platform_, tree_.path(dir)));
  }
  EXPECT_FALSE(folder_has_vcs_marker(platform_, tree_.path("none")));
  // A probe that finds nothing is not treated like one that is refused, so a folder that does not
  // exist has no marker.
  EXPECT_FALSE(folder_has_vcs_marker(platform_, tree_.path("missing")));
}

TEST_F(VersionControl, AncestorsCountOnlyInsideTheLimit) {
  tree_.make_dir("home/repo/.git");
  tree_.make_dir("home/repo/src/deep");
  tree_.make_dir("outside/repo/.git");
  tree_.make_dir("outside/repo/src");
  // Serves as the limit: the upward walk includes this folder and goes no higher.
  const std::string home = tree_.path("home");
  EXPECT_TRUE(
      is_under_version_control(platform_, tree_.path("home/repo/src/deep"), home, folder_node()));
  // A folder outside the limit is not probed itself, nor its ancestors.
  EXPECT_FALSE(
      is_under_version_control(platform_, tree_.path("outside/repo"), home, folder_node()));
  // The parent has a .git, but both lie outside home, so the answer stays false.
  EXPECT_FALSE(
      is_under_version_control(platform_, tree_.path("outside/repo/src"), home, folder_node()));
  // ... but its sub-folders are.
  EXPECT_TRUE(is_under_version_control(platform_, tree_.path("outside"), home,
                                       folder_node({child("repo")})));
  // The limit folder's own markers count for every folder below it.
  tree_.make_dir("home/.hg");
  // The folder plain is not on disk and has no children here, so this answer can only come from
  // the .hg in home. Made earlier, that marker would also satisfy the first check and hide a
  // failure to find repo/.git.
  EXPECT_TRUE(is_under_version_control(platform_, tree_.path("home/plain"), home, folder_node()));
}

TEST_F(VersionControl, OnlyTheFirst24SubfoldersAreProbed) {
  std::vector<api::TreeNode> children;
  // Files and folders alternate, so d24 is the 48th child. If files counted towards the 24,
  // probing would end at d12 and the marker in d24 would be missed.
  for (int i = 1; i <= 30; ++i) {
    // Files among the children do not use up the 24.
    children.push_back(child("f" + std::to_string(i), true));
    children.push_back(child("d" + std::to_string(i)));
    tree_.make_dir("top/d" + std::to_string(i));
  }
  // This folder does not contain top, so top is outside the limit and the answer rests on its
  // sub-folders alone.
  const std::string limit = tree_.path("elsewhere");
  // The marker past the limit has to be tested first. Once d24 holds one as well the answer is
  // true, and the check that d25 goes unseen would prove nothing.
  tree_.make_dir("top/d25/.git");
  EXPECT_FALSE(
      is_under_version_control(platform_, tree_.path("top"), limit, folder_node(children)));
  tree_.make_dir("top/d24/.svn");
  EXPECT_TRUE(is_under_version_control(platform_, tree_.path("top"), limit, folder_node(children)));
}

TEST_F(VersionControl, ProbesStopAtTheFirstMarker) {
  tree_.make_dir("home/a/.git");
  (void)is_under_version_control(platform_, tree_.path("home/a"), tree_.path("home"),
                                 folder_node({child("sub")}));
  // One probe in all: the folder's own .git is asked for first and found, so neither its other
  // markers, nor home, nor the child sub is looked at.
  EXPECT_EQ(platform_.probes(), std::vector<std::string>{tree_.path("home/a/.git")});
}

}  // namespace
}  // namespace tessarine::ai
