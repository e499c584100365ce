#include "trash/path_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/scan.h"
#include "support/fake_platform.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"
#include "trash_support.h"

namespace tessarine::trash {
namespace {

using Kind = PathRule::Kind;
using fs::path::Rules;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct NameCase {
  std::string_view root;
  std::string_view path;
  Rules rules;
  std::optional<Kind> expected;  // none: the path goes on to the tree
};

// The name rules read the whole path from its volume root; Windows paths
// under the Windows component rules, POSIX paths under the POSIX ones.
TEST(NameRules, EveryNameRuleInOrder) {
  const Rules W = Rules::Windows;
  const Rules P = Rules::Posix;
  const std::vector<NameCase> cases = {
      // 1, 2: absolute, no `.` or `..`.
      {"C:\\", "C:x", W, Kind::NotInScan},
      {"C:\\", "\\x", W, Kind::NotInScan},
      {"/", "relative/x", P, Kind::NotInScan},
      {"C:\\Data", "C:\\Data\\a\\..\\b", W, Kind::NotInScan},
      {"/data", "/data/a/../data/b", P, Kind::NotInScan},
      {"\\\\?\\C:\\Data", "\\\\?\\C:\\Data\\.\\x", W, Kind::NotInScan},
      // 3, 4: inside the root; the root itself, however spelt.
      {"C:\\Windows\\Temp", "D:\\x", W, Kind::NotInScan},
      {"/data", "/database/x", P, Kind::NotInScan},
      {"D:\\Data", "D:\\Data\\", W, Kind::ScanRoot},
      {"D:\\", "D:\\", W, Kind::ScanRoot},
      {"d:\\data", "D:/data", W, Kind::ScanRoot},
      {"/data", "/data//", P, Kind::ScanRoot},
      // 5: a volume's root that is not the scan root.
      {"\\\\?\\C:", "\\\\?\\C:\\", W, Kind::VolumeRoot},
      // 6: /usr, but not what lies inside /usr/local.
      {"C:\\", "C:\\usr", W, Kind::System},
      {"C:\\", "C:\\usr\\share", W, Kind::System},
      {"C:\\", "C:\\usr\\local", W, Kind::System},
      {"C:\\", "C:\\usr\\local\\bin", W, std::nullopt},
      {"/", "/usr/share/x", P, Kind::System},
      {"/", "/USR/lib", P, Kind::System},
      {"/", "/usr/local/bin", P, std::nullopt},
      {"/", "/usr/local/share/games", P, std::nullopt},
      // 7: system locations by leading components, the whole path counted.
      {"C:\\Windows\\Temp", "C:\\Windows\\Temp\\old.log", W, Kind::System},
      {"C:\\", "C:\\Program Files\\x", W, Kind::System},
      {"C:\\", "C:\\program files (x86)", W, Kind::System},
      {"C:\\", "C:\\pagefile.sys", W, Kind::System},
      {"C:\\", "C:\\bin", W, Kind::System},
      {"C:\\", "C:\\x\\bin", W, std::nullopt},
      {"/", "/etc/passwd", P, Kind::System},
      {"/", "/boot/vmlinuz", P, Kind::System},
      {"/", "/lib64/x", P, Kind::System},
      {"/", "/var/lib/docker", P, Kind::System},
      {"/", "/var/db/x", P, Kind::System},
      {"/", "/private/var/db/x", P, Kind::System},
      {"/", "/private/var/x", P, std::nullopt},
      {"/", "/var/log/old", P, std::nullopt},
      // 8: trash and Recycle Bin folders and everything in them.
      {"D:\\", "D:\\$RECYCLE.BIN\\S-1-5-21-1\\x", W, Kind::System},
      {"E:\\", "E:\\Backup\\.Trash-1000\\x", W, Kind::System},
      {"E:\\", "E:\\Backup\\.trash-1000\\x", W, std::nullopt},
      {"/", "/srv/x/.Trashes", P, Kind::System},
      {"/", "/media/disk/.TRASH/x", P, Kind::System},
      // 9: application bundles at any depth.
      {"D:\\", "D:\\Apps\\Editor.app\\Contents", W, Kind::AppBundle},
      {"D:\\", "D:\\Tool.APP", W, Kind::AppBundle},
      {"D:\\", "D:\\a.b.app", W, Kind::AppBundle},
      {"D:\\", "D:\\.app", W, std::nullopt},
      {"D:\\", "D:\\Tool.app.bak", W, std::nullopt},
      {"/", "/opt/..app/x", P, Kind::AppBundle},
      // 10: system folders themselves; their contents go on.
      {"C:\\", "C:\\ProgramData", W, Kind::System},
      {"C:\\", "C:\\ProgramData\\x", W, std::nullopt},
      {"/", "/private/tmp", P, Kind::System},
      {"/", "/private/tmp/x", P, std::nullopt},
      {"/", "/tmp", P, Kind::System},
      {"/", "/tmp/x", P, std::nullopt},
      {"/", "/root", P, Kind::System},
      {"/", "/home", P, Kind::System},
      {"/", "/mnt/disk", P, std::nullopt},
      // 11: home folders and their standard subfolders.
      {"C:\\", "C:\\Users\\ann", W, Kind::UserFolder},
      {"C:\\", "C:\\Users\\Public", W, Kind::UserFolder},
      {"C:\\", "C:\\Users\\ann\\Downloads", W, Kind::UserFolder},
      {"C:\\", "C:\\Users\\ann\\Downloads\\setup.exe", W, std::nullopt},
      {"C:\\", "C:\\Users\\ann\\AppData\\Roaming", W, Kind::System},
      {"C:\\", "C:\\users\\ANN\\appdata\\local", W, Kind::System},
      {"C:\\", "C:\\Users\\ann\\AppData\\Local\\Temp", W, std::nullopt},
      {"C:\\", "C:\\Users\\ann\\Documents\\Taxes", W, std::nullopt},
      {"/", "/home/ann", P, Kind::UserFolder},
      {"/", "/home/ann/Music", P, Kind::UserFolder},
      {"/", "/home/ann/Library/Caches", P, Kind::System},
      {"/", "/home/ann/.cache", P, std::nullopt},
      {"/", "/home/ann/projects/build", P, std::nullopt},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " | " + std::string(c.path));
    const std::optional<PathRule> got = name_rule(c.root, c.path, c.rules);
    if (c.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(code_of(got->kind), code_of(*c.expected));
    } else {
      EXPECT_FALSE(got.has_value()) << code_of(got->kind);
    }
  }
}

// A backslash is an ordinary character under the POSIX rules: it separates
// nothing, so it hides no system folder.
TEST(NameRules, BackslashSeparatesOnlyUnderWindowsRules) {
  EXPECT_FALSE(name_rule("/", "/x\\Windows", Rules::Posix).has_value());
  ASSERT_TRUE(name_rule("C:\\", "C:\\x/Windows.app", Rules::Windows).has_value());
  EXPECT_EQ(name_rule("/", "/etc\\x", Rules::Posix), std::nullopt);
}

// The user's own home and trash folders, given as they are found, protect
// wherever they lie as the name rules protect /home/<user> and the trash
// folders they know by name; a folder holding the Trash is never moved, and
// neither is the program's own data, nor a folder holding it.
TEST(UserFolderRules, TheHomeAndTrashFoldersWhereverTheyLie) {
  const Rules W = Rules::Windows;
  const Rules P = Rules::Posix;
  const UserFolders posix{{"/srv/user1", "/data/user1"},
                          {"/srv/user1/.local/share/Trash"},
                          {"/srv/user1/.config/com.tessarine", "/srv/user1/.cache/com.tessarine"}};
  const UserFolders windows{{"D:\\Profiles\\ann"}, {}, {"D:\\Profiles\\ann\\AppData\\Roaming\\com.tessarine"}};
  const UserFolders none;
  struct Case {
    const UserFolders& folders;
    std::string_view path;
    Rules rules;
    std::optional<Kind> expected;  // none: the path goes on
  };
  const std::vector<Case> cases = {
      {posix, "/srv/user1", P, Kind::UserFolder},
      {posix, "/srv/user1/", P, Kind::UserFolder},
      {posix, "/data/user1", P, Kind::UserFolder},  // the home's canonical form
      {posix, "/srv/user1/Music", P, Kind::UserFolder},
      {posix, "/srv/user1/downloads", P, Kind::UserFolder},  // ASCII case does not matter
      {posix, "/data/user1/Desktop", P, Kind::UserFolder},
      {posix, "/srv/user1/Library/Caches", P, Kind::System},
      {posix, "/srv/user1/.local/share/Trash", P, Kind::System},
      {posix, "/srv/user1/.local/share/Trash/files/old.iso", P, Kind::System},
      {posix, "/srv/user1/Library/Caches/x", P, std::nullopt},
      {posix, "/srv/user1/Music/album", P, std::nullopt},
      {posix, "/srv/user1/.local/share", P, Kind::HoldsTrash},
      {posix, "/srv/user1/.local", P, Kind::HoldsTrash},
      {posix, "/srv/user1/.local/share/other", P, std::nullopt},
      {posix, "/srv/user1/.config/com.tessarine", P, Kind::ProgramData},
      {posix, "/srv/user1/.config/com.tessarine/updates.json", P, Kind::ProgramData},
      {posix, "/srv/user1/.config", P, Kind::ProgramData},
      {posix, "/srv/user1/.cache", P, Kind::ProgramData},
      {posix, "/srv/user1/.config/other", P, std::nullopt},
      {posix, "/srv/user1/.config/com.tessarine2", P, std::nullopt},
      {posix, "/srv/user1/projects", P, std::nullopt},
      {posix, "/srv/user10", P, std::nullopt},
      {posix, "/srv", P, Kind::HoldsTrash},
      {posix, "/data", P, std::nullopt},
      {windows, "D:\\Profiles\\ann", W, Kind::UserFolder},
      {windows, "d:/Profiles/ann/Downloads", W, Kind::UserFolder},
      {windows, "D:\\Profiles\\ann\\AppData\\Roaming", W, Kind::System},
      {windows, "D:\\Profiles\\ann\\Downloads\\setup.exe", W, std::nullopt},
      {windows, "D:\\Profiles\\Ann", W, std::nullopt},  // only the drive letter ignores case
      {windows, "d:/Profiles/ann/AppData/Roaming/com.tessarine/x", W, Kind::ProgramData},
      {none, "/srv/user1", P, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const std::optional<PathRule> got = user_folder_rule(c.path, c.folders, c.rules);
    if (c.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(code_of(got->kind), code_of(*c.expected));
    } else {
      EXPECT_FALSE(got.has_value()) << code_of(got->kind);
    }
  }
}

TEST(PathRuleTexts, CodesDebugTextsAndBlockers) {
  struct Case {
    PathRule rule;
    std::string debug;
    std::string blocker;
  };
  const std::vector<Case> cases = {
      {{Kind::ScanRoot, {}}, "ScanRoot", R"({"code":"scan_root"})"},
      {{Kind::VolumeRoot, {}}, "VolumeRoot", R"({"code":"volume_root"})"},
      {{Kind::System, {}}, "System", R"({"code":"system"})"},
      {{Kind::AppBundle, {}}, "AppBundle", R"({"code":"app_bundle"})"},
      {{Kind::UserFolder, {}}, "UserFolder", R"({"code":"user_folder"})"},
      {{Kind::NotInScan, {}}, "NotInScan", R"({"code":"not_in_scan"})"},
      {{Kind::Missing, {}}, "Missing", R"({"code":"missing"})"},
      {{Kind::Changed, {}}, "Changed", R"({"code":"changed"})"},
      {{Kind::Symlink, {}}, "Symlink", R"({"code":"symlink"})"},
      {managed_app_rule("Steam"), R"(ManagedApp { manager: "Steam" })",
       R"({"code":"managed_app","manager":"Steam"})"},
      {error_rule("Permission denied (os error 13)"),
       R"x(Error { message: "Permission denied (os error 13)" })x",
       R"x({"code":"error","message":"Permission denied (os error 13)","kind":"other"})x"},
      {error_rule("a \"b\"\n"), R"(Error { message: "a \"b\"\n" })",
       R"({"code":"error","message":"a \"b\"\n","kind":"other"})"},
      {{Kind::HoldsMount, {}}, "HoldsMount", R"({"code":"holds_mount"})"},
      {{Kind::HoldsTrash, {}}, "HoldsTrash", R"({"code":"holds_trash"})"},
      {{Kind::ProgramData, {}}, "ProgramData", R"({"code":"program_data"})"},
      {{Kind::CrossDevice, {}}, "CrossDevice", R"({"code":"cross_device"})"},
      {{Kind::Subvolume, {}}, "Subvolume", R"({"code":"subvolume"})"},
      {{Kind::NoTrash, {}}, "NoTrash", R"({"code":"no_trash"})"},
      // The refusals the move finds itself: what the log says stays out of the page's answer.
      {{Kind::FolderMoveUnsafe, std::string(fs::kFolderNeedsRenameWithoutReplacing)},
       R"(FolderMoveUnsafe { message: "a folder is not moved to the Trash on a file system that cannot rename without replacing" })",
       R"({"code":"folder_move_unsafe"})"},
      {{Kind::WayUpUnknown, R"(the folders above "/d/f" cannot be followed up to /)"},
       R"(WayUpUnknown { message: "the folders above \"/d/f\" cannot be followed up to /" })",
       R"({"code":"way_up_unknown"})"},
      {{Kind::NoFreeTrashName, {}}, "NoFreeTrashName", R"({"code":"no_free_trash_name"})"},
      {{Kind::OtherItemInTrash, {}}, "OtherItemInTrash", R"({"code":"other_item_in_trash"})"},
      // The kind of a refusal a user can act on follows the system's text.
      {error_rule("Permission denied (os error 13)", FailureKind::PermissionDenied),
       R"x(Error { message: "Permission denied (os error 13)" })x",
       R"x({"code":"error","message":"Permission denied (os error 13)","kind":"permission_denied"})x"},
      {error_rule("Read-only file system (os error 30)", FailureKind::ReadOnly),
       R"x(Error { message: "Read-only file system (os error 30)" })x",
       R"x({"code":"error","message":"Read-only file system (os error 30)","kind":"read_only"})x"},
      {error_rule("Device or resource busy (os error 16)", FailureKind::Busy),
       R"x(Error { message: "Device or resource busy (os error 16)" })x",
       R"x({"code":"error","message":"Device or resource busy (os error 16)","kind":"busy"})x"},
      {error_rule("No space left on device (os error 28)", FailureKind::NoSpace),
       R"x(Error { message: "No space left on device (os error 28)" })x",
       R"x({"code":"error","message":"No space left on device (os error 28)","kind":"no_space"})x"},
      // A refusal across file systems has one code, whichever step found it.
      {error_rule("Invalid cross-device link (os error 18)", FailureKind::CrossDevice),
       R"x(Error { message: "Invalid cross-device link (os error 18)" })x",
       R"x({"code":"cross_device"})x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(debug_text(c.rule), c.debug);
    api::JsonWriter out;
    write_blocker(out, c.rule);
    EXPECT_EQ(out.text(), c.blocker);
  }
}

// Every code a refusal reaches the page with has its text in every
// catalogue: trash.reason.<code>, and for an error trash.failure.<kind>; the
// page shows no text of the core's own.
TEST(PathRuleTexts, EveryCodeHasItsTextInEveryCatalogue) {
  std::vector<std::string> keys;
  // Every kind and failure kind of the enums: past the last one the texts are empty.
  for (int k = 0; !debug_text(PathRule{static_cast<Kind>(k), {}}).empty(); ++k) {
    const std::string_view code = code_of(static_cast<Kind>(k));
    if (code != "error") keys.push_back("trash.reason." + std::string(code));
  }
  for (int k = 0; !failure_code(static_cast<FailureKind>(k)).empty(); ++k) {
    const auto failure = static_cast<FailureKind>(k);
    api::JsonWriter out;
    write_blocker(out, error_rule("text", failure));
    const nlohmann::json blocker = nlohmann::json::parse(out.text());
    keys.push_back(blocker["code"] == "error"
                       ? "trash.failure." + blocker["kind"].get<std::string>()
                       : "trash.reason." + blocker["code"].get<std::string>());
  }
  ASSERT_GE(keys.size(), 25u);
  int catalogues = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(TESSARINE_SOURCE_DIR "/ui/locales")) {
    std::ifstream file(entry.path() / "translation.json");
    const nlohmann::json catalogue = nlohmann::json::parse(file);
    ++catalogues;
    for (const std::string& key : keys) {
      SCOPED_TRACE(entry.path().filename().string() + ": " + key);
      const nlohmann::json* at = &catalogue;
      for (std::size_t from = 0; at != nullptr && from <= key.size();) {
        const std::size_t dot = std::min(key.find('.', from), key.size());
        const std::string part = key.substr(from, dot - from);
        at = at->is_object() && at->contains(part) ? &(*at)[part] : nullptr;
        from = dot + 1;
      }
      ASSERT_NE(at, nullptr);
      EXPECT_TRUE(at->is_string() && !at->get<std::string>().empty());
    }
  }
  EXPECT_EQ(catalogues, 14);
}

TEST(MatchesVolumePath, ComparesComponentByComponent) {
  const std::vector<fs::Volume> volumes = {{{}, {}, "root", "/"}, {{}, {}, "Data", "/mnt/data"}};
  EXPECT_TRUE(matches_volume_path(volumes, "/mnt/data/", Rules::Posix));
  EXPECT_TRUE(matches_volume_path(volumes, "//", Rules::Posix));
  EXPECT_FALSE(matches_volume_path(volumes, "/mnt/data/x", Rules::Posix));
  EXPECT_FALSE(matches_volume_path(volumes, "/mnt", Rules::Posix));
  const std::vector<fs::Volume> drives = {{{}, {}, "Local Disk", "C:\\"}};
  EXPECT_TRUE(matches_volume_path(drives, "c:/", Rules::Windows));
  EXPECT_FALSE(matches_volume_path({}, "C:\\", Rules::Windows));
}

// classify_path on a real scanned folder: every verdict that the file system
// can show, each made for real after the scan.
class ClassifyRealTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.make_dir("movable/inner");
    tree_.write_file("movable/inner/a.txt", 3000);
    tree_.write_file("movable/b.txt", 5000);
    tree_.allocate("large.bin", 200 * kMiB);
    tree_.allocate("touched.bin", 120 * kMiB);
    tree_.allocate("small.bin", 50 * kMiB);
    tree_.make_dir("replaced");
    tree_.make_dir("vanished");
    tree_.make_dir("linked");
    tree_.make_dir("Tool.app/Contents");
    tree_.make_dir("disk/.Trash-1000/old");
    tree_.make_dir("library/steamapps/common/Game/bin");
    tree_.write_file("library/steamapps/appmanifest_1234.acf", 10);
    tree_.make_dir("other/steamapps/common/Game");
    tree_.write_file("other/steamapps/appmanifest_.acf", 10);
    tree_.make_dir("mounted");
    tree_.make_dir("locked/item");
    platform_->volume_list =
        std::vector<fs::Volume>{{{}, {}, "disk", "/"}, {{}, {}, "mounted", tree_.path("mounted")}};
    scanned_.scan(tree_.path());
  }

  Verdict classify(const std::string& rel) {
    return classify_path(*platform_, *scanned_.current(), tree_.path(rel));
  }

  tessarine::testing::TempTree tree_;
  std::shared_ptr<testing::HookPlatform> platform_ = std::make_shared<testing::HookPlatform>();
  testing::ScannedApi scanned_{platform_};
};

TEST_F(ClassifyRealTree, EveryVerdictTheFileSystemCanShow) {
  // After the scan: changes that the rules must notice.
  {
    const int fd = ::open(tree_.path("large.bin").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, tree_.path("touched.bin").c_str(), nullptr, 0), 0);
  tree_.remove("replaced");
  tree_.write_file("replaced", 10);
  tree_.remove("vanished");
  tree_.remove("linked");
  tree_.make_symlink(tree_.path("movable"), "linked");

  struct Case {
    std::string rel;
    std::optional<Kind> expected;  // none: allowed
  };
  const std::vector<Case> cases = {
      {"", Kind::ScanRoot},
      {"movable/../movable", Kind::NotInScan},
      {"Tool.app/Contents", Kind::AppBundle},
      {"disk/.Trash-1000/old", Kind::System},
      {"small.bin", Kind::NotInScan},  // under the large-file size: not a node
      {"nowhere", Kind::NotInScan},
      {"mounted", Kind::VolumeRoot},
      {"vanished", Kind::Missing},
      {"linked", Kind::Symlink},
      {"large.bin", Kind::Changed},  // one byte longer
      {"replaced", Kind::Changed},   // a folder replaced by a file
      {"library/steamapps/common/Game", Kind::ManagedApp},
      {"library/steamapps/common/Game/bin", Kind::ManagedApp},
      {"library/steamapps/common", std::nullopt},
      {"other/steamapps/common/Game", std::nullopt},  // no app manifest
      {"touched.bin", std::nullopt},                  // same size, new time
      {"movable", std::nullopt},
      {"movable/inner", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const Verdict got = classify(c.rel);
    if (c.expected) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(code_of(got.error().kind), code_of(*c.expected));
    } else {
      EXPECT_TRUE(got.has_value()) << debug_text(got.error());
    }
  }
  EXPECT_EQ(classify("library/steamapps/common/Game").error(), managed_app_rule("Steam"));
  // The scan root, however spelt.
  EXPECT_EQ(classify_path(*platform_, *scanned_.current(), tree_.path() + "/").error().kind,
            Kind::ScanRoot);
}

TEST_F(ClassifyRealTree, AnAllowedPathCarriesWhatTheTreeRecorded) {
  const std::shared_ptr<disk::Scan> scan = scanned_.current();
  const Verdict folder = classify("movable");
  ASSERT_TRUE(folder.has_value());
  const std::optional<disk::NodeFacts> node = disk::lookup_node(scan->tree, tree_.path("movable"));
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(folder->node.total_size, node->total_size);
  EXPECT_EQ(folder->node.inode, node->inode);
  EXPECT_FALSE(folder->node.is_file);
  EXPECT_GE(folder->node.total_size, 8000u);
  struct stat st {};
  ASSERT_EQ(::lstat(tree_.path("movable").c_str(), &st), 0);
  EXPECT_EQ(folder->facts.file_index, st.st_ino);
  EXPECT_EQ(folder->facts.volume_serial, st.st_dev);

  const Verdict file = classify("touched.bin");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->node.is_file);
  EXPECT_EQ(file->node.total_size, 120 * kMiB);
}

// The process runs without the capabilities that let root ignore
// permissions, so a folder without search permission hides its items' facts.
TEST_F(ClassifyRealTree, AnItemWhoseFactsCannotBeReadIsAnError) {
  ASSERT_EQ(::chmod(tree_.path("locked").c_str(), 0), 0);
  const Verdict got = classify("locked/item");
  ASSERT_EQ(::chmod(tree_.path("locked").c_str(), 0755), 0);
  ASSERT_FALSE(got.has_value());
  // The system's text, and the kind of refusal it is for the page to word.
  EXPECT_EQ(got.error(), error_rule("Permission denied (os error 13)", FailureKind::PermissionDenied));
}

// The real home folder, wherever HOME puts it (here in a scanned folder under
// the temporary folder, far from /home), reached directly or through a link,
// and the freedesktop Trash of XDG_DATA_HOME.
TEST(ClassifyUserFolders, TheRealHomeAndItsTrashWhereverTheyLie) {
  tessarine::testing::TempTree tree;
  tree.make_dir("srv/user1/Documents");
  tree.make_dir("srv/user1/projects/old");
  tree.make_dir("srv/user1/AppData/Local");
  tree.make_dir("srv/user1/.local/share/Trash/files/old");
  tree.make_dir("data/Trash/files");
  tree.make_symlink(tree.path("srv/user1"), "alias");
  auto platform = std::make_shared<testing::HookPlatform>();
  testing::ScannedApi scanned(platform);
  scanned.scan(tree.path());

  const std::string home = tree.path("srv/user1");
  const std::string alias = tree.path("alias");
  const std::string data = tree.path("data");
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> data_home;
    std::string rel;
    std::optional<Kind> expected;  // none: allowed
  };
  const std::vector<Case> cases = {
      {home, std::nullopt, "srv/user1", Kind::UserFolder},
      {home, std::nullopt, "srv/user1/Documents", Kind::UserFolder},
      {home, std::nullopt, "srv/user1/AppData/Local", Kind::System},
      {home, std::nullopt, "srv/user1/.local/share/Trash", Kind::System},
      {home, std::nullopt, "srv/user1/.local/share/Trash/files/old", Kind::System},
      {home, std::nullopt, "srv/user1/.local/share", Kind::HoldsTrash},
      {home, std::nullopt, "srv/user1/.local", Kind::HoldsTrash},
      {home, std::nullopt, "srv/user1/projects", std::nullopt},
      {home, std::nullopt, "srv", Kind::HoldsTrash},
      {home + "/", std::nullopt, "srv/user1", Kind::UserFolder},
      // A home reached through a link is known by its real path too.
      {alias, std::nullopt, "srv/user1", Kind::UserFolder},
      {alias, std::nullopt, "srv/user1/Documents", Kind::UserFolder},
      {alias, std::nullopt, "srv/user1/.local/share/Trash", Kind::System},
      {alias, std::nullopt, "srv/user1/projects/old", std::nullopt},
      // XDG_DATA_HOME names where the Trash is; a relative one is ignored.
      {home, data, "data/Trash", Kind::System},
      {home, data, "data/Trash/files", Kind::System},
      {home, data, "data", Kind::HoldsTrash},
      {home, data, "srv/user1/.local/share/Trash", std::nullopt},
      {home, "data", "srv/user1/.local/share/Trash", Kind::System},
      // No home folder: only the names speak.
      {std::nullopt, std::nullopt, "srv/user1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.home ? *c.home : "no HOME") + " | " + c.rel);
    tessarine::testing::ScopedEnv home_env("HOME", c.home);
    tessarine::testing::ScopedEnv profile_env("USERPROFILE", std::nullopt);
    tessarine::testing::ScopedEnv data_env("XDG_DATA_HOME", c.data_home);
    const Verdict got = classify_path(*platform, *scanned.current(), tree.path(c.rel));
    if (c.expected) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(code_of(got.error().kind), code_of(*c.expected));
    } else {
      EXPECT_TRUE(got.has_value()) << debug_text(got.error());
    }
  }
}

// A scan whose root was reached through a link: the root's own path may
// pass through links, so the items below it are allowed, and carry the real
// root; a link that stands below the root since the scan is refused, whatever
// the path's spelling.
TEST(ClassifyThroughALink, ItemsBelowALinkedRootAreAllowedAndLinksBelowItAreNot) {
  tessarine::testing::TempTree tree;
  tree.make_dir("real/folder/inner");
  tree.make_dir("real/moved/deep");
  tree.make_symlink(tree.path("real"), "alias");
  auto platform = std::make_shared<testing::HookPlatform>();
  testing::ScannedApi scanned(platform);
  scanned.scan(tree.path("alias"));
  for (const std::string rel : {"alias/folder", "alias/folder/inner", "alias//folder/./inner/"}) {
    SCOPED_TRACE(rel);
    const Verdict got = classify_path(*platform, *scanned.current(), tree.path(rel));
    ASSERT_TRUE(got.has_value()) << debug_text(got.error());
    EXPECT_EQ(got->real_root, tree.path("real"));
  }
  // After the scan: real/moved goes elsewhere and a link takes its place.
  std::filesystem::rename(tree.path("real/moved"), tree.path("elsewhere"));
  tree.make_symlink(tree.path("elsewhere"), "real/moved");
  for (const std::string rel : {"alias/moved", "alias/moved/", "alias/moved/deep", "alias/moved//deep/."}) {
    SCOPED_TRACE(rel);
    const Verdict got = classify_path(*platform, *scanned.current(), tree.path(rel));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, Kind::Symlink);
  }
}

// Built by hand so that the tree does not depend on how a walk treats other
// devices: a folder whose device differs from its parent's is a mount.
TEST(ClassifyFakePlatform, AnItemOnAnotherDeviceThanItsParentIsAVolumeRoot) {
  auto platform = std::make_shared<tessarine::testing::FakePlatform>(1);
  platform->add_folder("/r/plain");
  platform->mount("/r/disk", 2);
  auto scan = disk::new_scan("/r", {}, platform);
  auto folder = [&](std::string name) {
    auto node = std::make_shared<disk::SizeNode>();
    node->name = std::move(name);
    node->inode = platform->link_facts("/r/" + node->name)->file_index;
    return node;
  };
  auto root = std::make_shared<disk::SizeNode>();
  root->name = "/r";
  root->children = std::vector<disk::NodeSlot>(2);
  root->children[0].store(folder("plain"));
  root->children[1].store(folder("disk"));
  scan->tree.store(root);

  EXPECT_TRUE(classify_path(*platform, *scan, "/r/plain").has_value());
  const Verdict disk = classify_path(*platform, *scan, "/r/disk");
  ASSERT_FALSE(disk.has_value());
  EXPECT_EQ(disk.error().kind, Kind::VolumeRoot);
}

// On a file system that numbers its files as they are looked up (vfat,
// exFAT), a folder forgotten and read again has another inode: the recorded
// one proves nothing there, and the path and kind are the identity.
TEST(ClassifyFakePlatform, WithoutStableInodeNumbersThePathAndKindAreTheIdentity) {
  struct Renumbering : tessarine::testing::FakePlatform {
    using FakePlatform::FakePlatform;
    bool keeps_file_indexes(const std::string&) override { return keeps; }
    bool keeps = true;
  };
  auto platform = std::make_shared<Renumbering>(1);
  platform->add_folder("/r/plain");
  auto scan = disk::new_scan("/r", {}, platform);
  auto plain = std::make_shared<disk::SizeNode>();
  plain->name = "plain";
  plain->inode = platform->link_facts("/r/plain")->file_index + 1000;  // renumbered since
  auto root = std::make_shared<disk::SizeNode>();
  root->name = "/r";
  root->children = std::vector<disk::NodeSlot>(1);
  root->children[0].store(plain);
  scan->tree.store(root);

  const Verdict kept = classify_path(*platform, *scan, "/r/plain");
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().kind, Kind::Changed);
  platform->keeps = false;
  EXPECT_TRUE(classify_path(*platform, *scan, "/r/plain").has_value());
}

}  // namespace
}  // namespace tessarine::trash
