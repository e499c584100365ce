// Moves to the Trash where file systems meet: a folder with a file system
// mounted inside it, items inside a btrfs subvolume, and the volume's own
// trash folders on a file system of their own. The mounts are real (tmpfs,
// a loop-mounted btrfs image), made as root in the test's own temporary
// folder and taken down in TearDown whatever the test's outcome; without
// root the tests are skipped.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "disk/scan.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"
#include "trash/trash.h"
#include "trash_support.h"

namespace tessarine::trash {
namespace {

namespace stdfs = std::filesystem;
using Kind = PathRule::Kind;
using tessarine::testing::ScopedEnv;

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `command` through the shell; its exit status and its output.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, out};
  char buf[4096];
  while (std::size_t got = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, got);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The real Linux platform (with the test hooks) over a temporary tree in
// which the test mounts file systems; each is unmounted in TearDown, the
// latest first, so that the tree can be removed.
class TrashOnMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount file systems";
    tree_.make_dir("home");
    // The user's own folders lie apart from the trees the tests scan.
    home_.emplace("HOME", tree_.path("home"));
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "USERPROFILE"}) {
      unset_.push_back(std::make_unique<ScopedEnv>(variable, std::nullopt));
    }
  }
  void TearDown() override {
    for (auto point = mounts_.rbegin(); point != mounts_.rend(); ++point) {
      const auto [status, out] = run("umount " + shell_quoted(*point));
      if (status != 0) (void)run("umount -l " + shell_quoted(*point));
    }
  }

  // Mounts with `command` (its mount point last) at `point`, made first;
  // skips the test when the system refuses.
  void mount(const std::string& command, const std::string& point) {
    stdfs::create_directories(point);
    const auto [status, out] = run(command + " " + shell_quoted(point));
    if (status != 0) GTEST_SKIP() << "cannot mount here: " << command << ": " << out;
    mounts_.push_back(point);
  }
  void mount_tmpfs(const std::string& point) { mount("mount -t tmpfs tmpfs", point); }
  // An image of `size` made by `make` and mounted by `mounter` (each a
  // command taking the image's path next) at the tree's `name`; skips the
  // test where the tools are missing or refuse.
  void mount_image(const std::string& name, const std::string& size, const std::string& make,
                   const std::string& mounter) {
    const std::string tools = "command -v " + make.substr(0, make.find(' ')) + " && command -v " +
                              mounter.substr(0, mounter.find(' '));
    if (run(tools).first != 0) {
      GTEST_SKIP() << "missing: " << tools;
    }
    const std::string image = tree_.path(name + ".img");
    const auto [made, out] =
        run("truncate -s " + size + " " + shell_quoted(image) + " && " + make + " " + shell_quoted(image));
    if (made != 0) GTEST_SKIP() << make << " failed: " << out;
    mount(mounter + " " + shell_quoted(image), tree_.path(name));
  }

  tessarine::testing::TempTree tree_;
  std::optional<ScopedEnv> home_;
  std::vector<std::unique_ptr<ScopedEnv>> unset_;
  std::vector<std::string> mounts_;
  std::shared_ptr<testing::HookPlatform> platform_ = std::make_shared<testing::HookPlatform>();
  testing::ScannedApi scanned_{platform_};
};

// A folder with a file system mounted inside it, at any depth, is refused
// when it is checked and when it is moved (the walk left the mounted file
// system out, and a move would take it along: emptying the Trash would then
// delete that disk's files). A mount made between the check and the move is
// found by the move itself, on the path it walked on descriptors.
TEST_F(TrashOnMounts, AFolderHoldingAMountPointIsNeverMoved) {
  tree_.write_file("data/old-stuff/notes", 4102);
  tree_.make_dir("data/old-stuff/backup-disk");
  tree_.write_file("data/keep/f", 100);
  tree_.make_dir("data/keep/late");
  ASSERT_NO_FATAL_FAILURE(mount_tmpfs(tree_.path("data/old-stuff/backup-disk")));
  if (IsSkipped()) return;
  const std::string inside = tree_.path("data/old-stuff/backup-disk/disk.bin");
  tree_.allocate("data/old-stuff/backup-disk/disk.bin", 1 << 20);
  scanned_.scan(tree_.path());

  EXPECT_EQ(check_trash_path(scanned_.api(), tree_.path("data/old-stuff")),
            (PathRule{Kind::HoldsMount, {}}));
  EXPECT_EQ(check_trash_path(scanned_.api(), tree_.path("data")), (PathRule{Kind::HoldsMount, {}}));
  EXPECT_EQ(check_trash_path(scanned_.api(), tree_.path("data/keep")), std::nullopt);
  auto reply = move_items_to_trash(scanned_.api(), {tree_.path("data/old-stuff")});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(reply->trashed.empty());
  ASSERT_EQ(reply->failed.size(), 1u);
  EXPECT_EQ(reply->failed[0].reason, (PathRule{Kind::HoldsMount, {}}));
  EXPECT_EQ(blocker_json(reply->failed[0].reason), R"({"code":"holds_mount"})");
  EXPECT_TRUE(exists(inside));

  // Mounted after the check, before the move.
  platform_->before_move = [&](const std::string&) {
    mount_tmpfs(tree_.path("data/keep/late"));
  };
  reply = move_items_to_trash(scanned_.api(), {tree_.path("data/keep")});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_EQ(reply->failed.size(), 1u);
  EXPECT_EQ(reply->failed[0].reason, (PathRule{Kind::HoldsMount, {}}));
  EXPECT_TRUE(exists(tree_.path("data/keep/f")));
}

// Items inside a btrfs subvolume: the walk records the subvolume's device
// for them, so the move walks down to them and checks each step, and they
// go to the Trash where the kernel lets a rename take them (a Trash in the
// same subvolume); where it does not (the Trash lies in another subvolume:
// EXDEV, and the Trash never copies) the move is refused as cross_device,
// never as changed. The subvolume itself is another volume than its parent.
// On a loop-mounted image; skipped without mkfs.btrfs.
TEST_F(TrashOnMounts, ItemsInABtrfsSubvolumeMoveWhereTheKernelAllows) {
  if (run("command -v btrfs").first != 0) GTEST_SKIP() << "btrfs-progs is not installed";
  const std::string m = tree_.path("mnt");
  ASSERT_NO_FATAL_FAILURE(mount_image("mnt", "160M", "mkfs.btrfs -q", "mount -o loop"));
  if (IsSkipped()) return;
  const auto [status, out] = run("set -e; cd " + shell_quoted(m) +
                                 "; btrfs -q subvolume create sub; mkdir -p plain/dir sub/dir"
                                 " sub/dir2 .data sub/.data; head -c 5000 /dev/zero > plain/dir/f;"
                                 " head -c 6000 /dev/zero > sub/dir/f; head -c 7000 /dev/zero >"
                                 " sub/dir2/f");
  ASSERT_EQ(status, 0) << out;
  scanned_.scan(m);
  api::Api& api = scanned_.api();
  const disk::NodePtr root = scanned_.current()->tree.load();
  EXPECT_EQ(disk::collect_unreadable(scanned_.current()->tree, m, 10).size(), 0u);

  EXPECT_EQ(check_trash_path(api, m + "/sub"), (PathRule{Kind::Subvolume, {}}));
  EXPECT_EQ(blocker_json(check_trash_path(api, m + "/sub")), R"({"code":"subvolume"})");
  {
    // The home Trash in the top subvolume: a folder of that subvolume moves;
    // one inside the other subvolume cannot get there without a copy, and
    // the check says so as the move does.
    ScopedEnv data("XDG_DATA_HOME", m + "/.data");
    EXPECT_EQ(check_trash_path(api, m + "/plain/dir"), std::nullopt);
    EXPECT_EQ(check_trash_path(api, m + "/sub/dir"), (PathRule{Kind::CrossDevice, {}}));
    const auto reply = move_items_to_trash(api, {m + "/plain/dir", m + "/sub/dir"});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->trashed, std::vector<std::string>{m + "/plain/dir"});
    EXPECT_TRUE(exists(m + "/.data/Trash/files/dir/f"));
    ASSERT_EQ(reply->failed.size(), 1u);
    EXPECT_EQ(reply->failed[0].path, m + "/sub/dir");
    EXPECT_EQ(reply->failed[0].reason, (PathRule{Kind::CrossDevice, {}}));
    EXPECT_EQ(blocker_json(reply->failed[0].reason), R"({"code":"cross_device"})");
    EXPECT_TRUE(exists(m + "/sub/dir/f"));
  }
  {
    // The home Trash inside the subvolume: its folders move there.
    ScopedEnv data("XDG_DATA_HOME", m + "/sub/.data");
    EXPECT_EQ(check_trash_path(api, m + "/sub/dir2"), std::nullopt);
    const auto reply = move_items_to_trash(api, {m + "/sub/dir2"});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->trashed, std::vector<std::string>{m + "/sub/dir2"});
    EXPECT_TRUE(reply->failed.empty()) << debug_text(reply->failed[0].reason);
    EXPECT_TRUE(exists(m + "/sub/.data/Trash/files/dir2/f"));
    EXPECT_FALSE(exists(m + "/sub/dir2"));
  }
}

// On a file system of its own (here a tmpfs) that the home Trash is not on,
// an item goes to the volume's top folder: into .Trash/$uid only when .Trash
// is a sticky folder, as the descriptor opened shows (a link to one does not
// count), and otherwise into .Trash-$uid.
TEST_F(TrashOnMounts, TheSharedTrashIsUsedOnlyWhenItsOwnDescriptorShowsAStickyFolder) {
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    std::string_view label;
    std::string make;  // run in the volume's top folder
    std::string lands;  // where the item's folder lands, below the top folder
  };
  const Case cases[] = {
      {"a sticky .Trash", "mkdir .Trash && chmod 1777 .Trash", ".Trash/" + uid + "/files/item"},
      {"a .Trash that is not sticky", "mkdir .Trash && chmod 0777 .Trash",
       ".Trash-" + uid + "/files/item"},
      {"a link to a sticky folder", "mkdir sticky && chmod 1777 sticky && ln -s sticky .Trash",
       ".Trash-" + uid + "/files/item"},
      {"no .Trash", "true", ".Trash-" + uid + "/files/item"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string volume = tree_.path("vol" + std::to_string(n++));
    ASSERT_NO_FATAL_FAILURE(mount_tmpfs(volume));
    if (IsSkipped()) return;
    const auto [status, out] = run("set -e; cd " + shell_quoted(volume) + "; " + c.make +
                                   "; mkdir item; head -c 3000 /dev/zero > item/f");
    ASSERT_EQ(status, 0) << out;
    testing::ScannedApi scanned(platform_);
    scanned.scan(volume);
    const auto reply = move_items_to_trash(scanned.api(), {volume + "/item"});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->trashed, std::vector<std::string>{volume + "/item"});
    EXPECT_TRUE(reply->failed.empty()) << debug_text(reply->failed[0].reason);
    EXPECT_TRUE(exists(volume + "/" + c.lands + "/f")) << c.lands;
  }
}

// An item no Trash of its file system may take because the system refuses
// the change there is refused in the system's words, with the kind the page
// words for the user: in a folder this user may not change (a file system's
// own lost+found at the top of a stick whose top belongs to someone else),
// for permission, not as though the only Trash lay on another file system,
// though it does; on a file system mounted read-only, as read-only.
TEST_F(TrashOnMounts, AnItemTheSystemMayNotChangeIsRefusedInItsWords) {
  struct Case {
    std::string name;   // the tmpfs's mount point in the tree
    std::string setup;  // run in its top folder
    std::string item;
    std::string blocker;
  };
  const Case cases[] = {
      {"stick", "mkdir lost+found; chmod 0700 lost+found; chmod 0755 .; chown 4321:4321 .",
       "lost+found",
       R"x({"code":"error","message":"Permission denied (os error 13)","kind":"permission_denied"})x"},
      {"disc", "mkdir item; head -c 3000 /dev/zero > item/f; mount -o remount,ro .", "item",
       R"x({"code":"error","message":"Read-only file system (os error 30)","kind":"read_only"})x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string volume = tree_.path(c.name);
    ASSERT_NO_FATAL_FAILURE(mount_tmpfs(volume));
    if (IsSkipped()) return;
    const auto [status, out] = run("set -e; cd " + shell_quoted(volume) + "; " + c.setup);
    ASSERT_EQ(status, 0) << out;
    testing::ScannedApi scanned(platform_);
    scanned.scan(volume);
    const std::string item = volume + "/" + c.item;
    const auto reply = move_items_to_trash(scanned.api(), {item});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_TRUE(reply->trashed.empty());
    ASSERT_EQ(reply->failed.size(), 1u);
    EXPECT_EQ(blocker_json(reply->failed[0].reason), c.blocker);
    EXPECT_TRUE(exists(item));
  }
}

// An item of this user's on a stick whose top folder belongs to someone
// else (as mkfs leaves it: root's) and holds no shared .Trash: no Trash of
// that file system can be had or made, so the move is refused with the
// reason that names the way out, not as a move across file systems; once an
// administrator has made the shared .Trash (sticky, writable by all), the
// same move goes there.
TEST_F(TrashOnMounts, OnAStickWhoseTopIsAnothersTheRefusalSaysNoTrashCanBeMade) {
  const std::string volume = tree_.path("stick");
  ASSERT_NO_FATAL_FAILURE(mount_tmpfs(volume));
  if (IsSkipped()) return;
  const auto [status, out] = run("set -e; cd " + shell_quoted(volume) +
                                 "; mkdir -p mine/item; head -c 3000 /dev/zero > mine/item/f"
                                 "; chmod 0755 .; chown 4321:4321 .");
  ASSERT_EQ(status, 0) << out;
  scanned_.scan(volume);
  const std::string item = volume + "/mine/item";
  const auto refused = move_items_to_trash(scanned_.api(), {item});
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_TRUE(refused->trashed.empty());
  ASSERT_EQ(refused->failed.size(), 1u);
  EXPECT_EQ(refused->failed[0].reason, (PathRule{Kind::NoTrash, {}}))
      << debug_text(refused->failed[0].reason);
  EXPECT_TRUE(exists(item + "/f"));
  EXPECT_FALSE(exists(volume + "/.Trash-" + std::to_string(::geteuid())));

  const auto [made, made_out] =
      run("cd " + shell_quoted(volume) + " && mkdir .Trash && chmod 1777 .Trash");
  ASSERT_EQ(made, 0) << made_out;
  testing::ScannedApi again(platform_);
  again.scan(volume);
  const auto moved = move_items_to_trash(again.api(), {item});
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->trashed, std::vector<std::string>{item});
  EXPECT_TRUE(exists(volume + "/.Trash/" + std::to_string(::geteuid()) + "/files/item/f"));
}

// The folder holding the Trash, reached through another name for it: the
// scan's root a bind mount of the folder that holds it, or a link to that
// folder. Its identity is the Trash's holder's whatever the path says, so
// it is refused at the check and at the move, and stays where it is.
TEST_F(TrashOnMounts, TheFolderHoldingTheTrashIsRefusedThroughAnyOtherName) {
  tree_.make_dir("outer/data/Trash/files");
  tree_.make_dir("outer/data/Trash/info");
  tree_.make_dir("outer/movable");
  tree_.write_file("outer/movable/f", 3000);
  tree_.make_symlink(tree_.path("outer"), "linked");
  ScopedEnv data("XDG_DATA_HOME", tree_.path("outer/data"));
  ASSERT_NO_FATAL_FAILURE(
      mount("mount --bind " + shell_quoted(tree_.path("outer")), tree_.path("bound")));
  if (IsSkipped()) return;
  for (const std::string& root : {tree_.path("bound"), tree_.path("linked")}) {
    SCOPED_TRACE(root);
    testing::ScannedApi scanned(platform_);
    scanned.scan(root);
    EXPECT_EQ(check_trash_path(scanned.api(), root + "/data"), (PathRule{Kind::HoldsTrash, {}}));
    EXPECT_EQ(check_trash_path(scanned.api(), root + "/data/Trash"), (PathRule{Kind::System, {}}));
    EXPECT_EQ(check_trash_path(scanned.api(), root + "/movable"), std::nullopt);
    const auto reply = move_items_to_trash(scanned.api(), {root + "/data"});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_TRUE(reply->trashed.empty());
    ASSERT_EQ(reply->failed.size(), 1u);
    EXPECT_EQ(reply->failed[0].reason, (PathRule{Kind::HoldsTrash, {}}));
    EXPECT_TRUE(exists(tree_.path("outer/data/Trash/files")));
  }
}

// vfat through FUSE (fusefat) refuses RENAME_NOREPLACE as unsupported: the
// move relies on the name its .trashinfo reserved, and a file (one large
// enough to be a node of the tree) lands in that file system's own Trash
// with its record. A folder stays where it is, whole:
// fusefat empties a folder it renames. On a loop image; skipped without
// mkfs.vfat, fusefat or /dev/fuse.
TEST_F(TrashOnMounts, OnFuseVfatTheItemLandsInThatFileSystemsTrash) {
  if (!exists("/dev/fuse")) GTEST_SKIP() << "/dev/fuse is missing";
  const std::string m = tree_.path("fat");
  ASSERT_NO_FATAL_FAILURE(mount_image("fat", "160M", "mkfs.vfat", "fusefat -o rw+"));
  if (IsSkipped()) return;
  const auto [status, out] =
      run("set -e; cd " + shell_quoted(m) + "; mkdir -p item/inner; head -c 5000 /dev/zero > item/inner/f;" +
          " head -c " + std::to_string(disk::kLargeFileBytes) + " /dev/zero > loose.bin");
  ASSERT_EQ(status, 0) << out;
  testing::ScannedApi scanned(platform_);
  scanned.scan(m);
  EXPECT_EQ(check_trash_path(scanned.api(), m + "/loose.bin"), std::nullopt);
  // The folder is refused at the check with the reason the move gives.
  const PathRule folder_refused{Kind::FolderMoveUnsafe,
                                std::string(fs::kFolderNeedsRenameWithoutReplacing)};
  EXPECT_EQ(check_trash_path(scanned.api(), m + "/item"), folder_refused);
  const auto reply = move_items_to_trash(scanned.api(), {m + "/loose.bin", m + "/item"});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->trashed, std::vector<std::string>{m + "/loose.bin"});
  ASSERT_EQ(reply->failed.size(), 1u);
  EXPECT_EQ(reply->failed[0].path, m + "/item");
  EXPECT_EQ(reply->failed[0].reason, folder_refused);
  const std::string trash = m + "/.Trash-" + std::to_string(::geteuid());
  EXPECT_TRUE(exists(trash + "/files/loose.bin"));
  EXPECT_TRUE(exists(trash + "/info/loose.bin.trashinfo"));
  EXPECT_FALSE(exists(trash + "/info/item.trashinfo"));
  EXPECT_FALSE(exists(m + "/loose.bin"));
  // Asked of the platform itself, the move gives that reason too.
  fs::TrashTarget target;
  target.path = m + "/item";
  target.real_root = m;
  target.is_dir = true;
  target.names = {"item"};
  target.inodes = {0};
  const fs::TrashMove folder_moved = platform_->move_checked_to_trash(target);
  ASSERT_FALSE(folder_moved);
  EXPECT_EQ(folder_moved.error().kind, fs::TrashRefusal::Kind::FolderMoveUnsafe);
  // Looked at past the kernel's cache of names (one second by default).
  ASSERT_EQ(run("sleep 1.5").first, 0);
  EXPECT_TRUE(exists(m + "/item/inner/f"));
}

// On vfat through FUSE the move renames a file over an empty file it made
// at the reserved name, so that a folder swapped in at the file's name after
// the check is never renamed (fusefat would empty it). Raced: another
// thread keeps putting a folder with a file in it at the name and taking it
// away again while the move is asked again and again; whatever the move
// answers, no folder ever reaches the Trash and the folder's file is never
// lost.
TEST_F(TrashOnMounts, OnFuseVfatAFolderSwappedInDuringTheMoveIsNeverRenamed) {
  if (!exists("/dev/fuse")) GTEST_SKIP() << "/dev/fuse is missing";
  const std::string m = tree_.path("fat");
  ASSERT_NO_FATAL_FAILURE(mount_image("fat", "32M", "mkfs.vfat", "fusefat -o rw+"));
  if (IsSkipped()) return;
  const auto [status, out] = run("head -c 3000 /dev/zero > " + shell_quoted(m + "/swap.bin"));
  ASSERT_EQ(status, 0) << out;
  const std::string trash = m + "/.Trash-" + std::to_string(::geteuid());
  const std::string item = m + "/swap.bin";
  const std::string aside = m + "/aside.bin";
  std::atomic<int> lost{0};
  std::atomic<int> folders{0};
  {
    std::jthread swapper([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        // Away while the move holds it; the test puts it back.
        if (::rename(item.c_str(), aside.c_str()) != 0) continue;
        if (::mkdir(item.c_str(), 0700) == 0) {
          const std::string marker = item + "/marker";
          { std::ofstream(marker) << "kept"; }
          if (!exists(marker)) ++lost;
          if (::unlink(marker.c_str()) != 0 || ::rmdir(item.c_str()) != 0) ++lost;
          ++folders;
        }
        if (::rename(aside.c_str(), item.c_str()) != 0) ++lost;
      }
    });
    fs::TrashTarget target;
    target.path = item;
    target.real_root = m;
    target.is_dir = false;
    target.names = {"swap.bin"};
    target.inodes = {0};
    int moved = 0;
    for (int round = 0; round < 400 && !HasFailure(); ++round) {
      const fs::TrashMove answer = platform_->move_checked_to_trash(target);
      if (!answer) {
        const auto kind = answer.error().kind;
        EXPECT_TRUE(kind == fs::TrashRefusal::Kind::Missing || kind == fs::TrashRefusal::Kind::Changed)
            << answer.error().message;
        continue;
      }
      ++moved;
      struct stat arrived {};
      ASSERT_EQ(::lstat((trash + "/files/swap.bin").c_str(), &arrived), 0);
      ASSERT_TRUE(S_ISREG(arrived.st_mode)) << "a folder reached the Trash";
      ASSERT_EQ(::rename((trash + "/files/swap.bin").c_str(), item.c_str()), 0);
      ASSERT_EQ(::unlink((trash + "/info/swap.bin.trashinfo").c_str()), 0);
    }
    swapper.request_stop();
    RecordProperty("moved", moved);
  }
  RecordProperty("folders_swapped_in", folders.load());
  EXPECT_EQ(lost.load(), 0);
  EXPECT_GT(folders.load(), 0);
  if (!exists(trash + "/files")) return;
  for (const auto& entry : stdfs::directory_iterator(trash + "/files")) {
    EXPECT_FALSE(entry.is_directory()) << entry.path();
  }
}

}  // namespace
}  // namespace tessarine::trash
