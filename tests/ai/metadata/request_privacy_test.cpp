// Whatever the records of rank, review and explain requests say, no name of
// the user, of another user, of a volume, of a server or of a share that the
// tree holds leaves the machine.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ai/candidates.h"
#include "ai/insights_support.h"
#include "ai/metadata/explain_item.h"
#include "ai/metadata/item_records.h"
#include "ai/metadata/location.h"
#include "fs/path.h"
#include "fs/posix/volumes.h"
#include "support/temp_tree.h"

namespace tessarine::ai {
namespace {

using testing::InsightsFixture;
using testing::kGiB1;
using testing::kMiB;

const std::vector<std::string> kPrivateNames = {
    "fixtureuser", "otheruser",    "BACKUPVOL",  "fileserver", "sharename",
    "OFFICE",      "sftphost",     "afphost",    "afpshare",   "davhost",
    "davfolder",   "BACKUP LABEL", "NASSHARE",   "USBLABEL",   "EXPORTSHARE",
    "REMOTEMOUNT", "PHONEMOUNT",   "seconduser", "thirduser",  "fourthuser",
    "MEMORYVOL"};

// Shares the desktop mounted through gvfs: the server, share, user and domain
// are in the folder name of the mount.
const std::string kGvfs = "/run/user/1000/gvfs/";
const std::vector<std::string> kGvfsMounts = {
    "smb-share:domain=OFFICE,server=fileserver,share=sharename,user=otheruser",
    "sftp:host=sftphost,port=2222,user=otheruser",
    "afp-volume:host=afphost,user=otheruser,volume=afpshare",
    "dav:host=davhost,ssl=true,prefix=%2Fdavfolder",
};

// Volumes mounted under /mnt, /srv, /run/media and in the home folder.
const std::vector<std::string> kLocalMounts = {"/mnt/BACKUP LABEL", "/srv/NASSHARE",
                                               "/run/media/fixtureuser/USBLABEL",
                                               "/home/fixtureuser/PHONEMOUNT"};
// A memory file system mounted under /mnt, a volume like any other.
const std::string kMemoryMount = "/mnt/MEMORYVOL";

// Network file systems cannot be mounted without a server: their lines are
// written as the kernel writes them.
const std::string kNetworkMountLines =
    "90 27 0:60 / /net/fileserver/EXPORTSHARE rw,relatime - nfs4 fileserver:/EXPORTSHARE rw\n"
    "91 27 0:61 / /home/fixtureuser/REMOTEMOUNT rw,relatime - fuse.sshfs "
    "otheruser@sftphost:/data rw\n";

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mount table's lines for the local volumes. As root they are mounted
// for real, in a mount namespace of their own that nothing outside sees:
// memory file systems cover the folders that hold them, each volume is the
// root file system bound once more, and the lines are the kernel's. Other
// users get the lines the kernel would write.
std::string local_mount_lines(const tessarine::testing::TempTree& tree) {
  if (::geteuid() != 0) {
    std::string text = "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    int id = 60;
    for (std::string mount : kLocalMounts) {
      for (std::size_t at = mount.find(' '); at != std::string::npos; at = mount.find(' ', at)) {
        mount.replace(at, 1, "\\040");
      }
      text += std::to_string(id++) + " 27 8:2 / " + mount + " rw - ext4 /dev/sda2 rw\n";
    }
    return text + std::to_string(id) + " 27 0:70 / " + kMemoryMount +
           " rw - tmpfs tessarine-memory rw\n";
  }
  std::ofstream script(tree.path("mount.sh"));
  script << "set -e\n"
            "for d in /mnt /srv /run /home; do mount -t tmpfs tessarine-test \"$d\"; done\n";
  for (const std::string& mount : kLocalMounts) {
    script << "mkdir -p '" << mount << "'\nmount --bind / '" << mount << "'\n";
  }
  script << "mkdir -p '" << kMemoryMount << "'\nmount -t tmpfs tessarine-memory '" << kMemoryMount
         << "'\n";
  script << "cat /proc/self/mountinfo > \"$1\"\n";
  script.close();
  const std::string command = "unshare --mount --propagation private sh '" + tree.path("mount.sh") +
                              "' '" + tree.path("kernel") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // The memory file systems that cover the folders are the test's own
  // scaffolding, not volumes of the machine: their lines are left out.
  std::istringstream kernel(read_all(tree.path("kernel")));
  std::string text;
  for (std::string line; std::getline(kernel, line);) {
    if (line.find(" - tmpfs tessarine-test ") == std::string::npos) text += line + "\n";
  }
  return text;
}

void expect_private_names_absent(const std::string& body) {
  for (const std::string& name : kPrivateNames) {
    EXPECT_EQ(body.find(name), std::string::npos) << name << " in " << body;
  }
}

// The rank and the review records of a request, as JSON arrays.
std::pair<nlohmann::json, nlohmann::json> record_lists(const std::vector<ItemRecord>& records) {
  nlohmann::json rank = nlohmann::json::array();
  nlohmann::json review = nlohmann::json::array();
  for (const ItemRecord& r : records) {
    rank.push_back(metadata_item_to_value(r.rank));
    review.push_back(review_metadata_item_to_value(r.review));
  }
  return {std::move(rank), std::move(review)};
}

void collect_paths(const api::TreeNode& node, const std::string& path,
                   std::vector<std::string>& out) {
  out.push_back(path);
  for (const api::TreeNode& child : node.children) {
    collect_paths(child, fs::path::join(path, child.name), out);
  }
}

TEST(RequestPrivacy, NoUserVolumeServerOrShareNameInAnyRequestBody) {
  InsightsFixture fixture("/home/fixtureuser");
  auto& p = *fixture.platform;

  // The mount table, read by the platform's reader.
  tessarine::testing::TempTree tree;
  std::ofstream(tree.path("mountinfo")) << local_mount_lines(tree) << kNetworkMountLines;
  p.mount_table = fs::posix::mount_points({.mountinfo = tree.path("mountinfo")});
  std::vector<fs::MountPoint> expected;
  for (const std::string& mount : kLocalMounts) expected.push_back({mount, false, ""});
  expected.push_back({kMemoryMount, false, ""});
  expected.push_back({"/net/fileserver/EXPORTSHARE", true, "fileserver"});
  expected.push_back({"/home/fixtureuser/REMOTEMOUNT", true, "sftphost"});
  for (const fs::MountPoint& mount : expected) {
    EXPECT_NE(std::ranges::find(p.mount_table, mount), p.mount_table.end()) << mount.path;
  }

  // Items on those volumes and shares.
  p.add_file("/mnt/BACKUP LABEL/photos/2019/big.bin", 6 * kGiB1);
  p.add_file("/mnt/BACKUP LABEL/steamapps/appmanifest_7.acf", 1);
  p.add_file("/mnt/BACKUP LABEL/steamapps/common/SomeGame/data.pak", 2 * kGiB1);
  p.add_file("/srv/NASSHARE/films/film.mp4", 2 * kGiB1);
  p.add_file(kMemoryMount + "/proj/package.json", 10);
  p.add_file(kMemoryMount + "/proj/node_modules/dep.bin", 300 * kMiB);
  p.add_file("/run/media/fixtureuser/USBLABEL/archive.zip", 300 * kMiB);
  p.add_file("/net/fileserver/EXPORTSHARE/projects/big.bin", 300 * kMiB);
  p.add_file("/home/fixtureuser/REMOTEMOUNT/data/disk.iso", 2 * kGiB1);
  p.add_file("/home/fixtureuser/PHONEMOUNT/DCIM/clip.mp4", 2 * kGiB1);
  // Other users' folders kept in the home folder: a backup of two homes, and
  // a folder named home further down.
  p.add_file("/home/fixtureuser/backup/home/thirduser/Videos/film.mp4", 2 * kGiB1);
  p.add_file("/home/fixtureuser/backup/home/thirduser/big.bin", 6 * kGiB1);
  p.add_file("/home/fixtureuser/backup/home/fourthuser/big.bin", 6 * kGiB1);
  p.add_file("/home/fixtureuser/projects/home/seconduser/data/blob.bin", 1536 * kMiB);
  p.add_file("/home/fixtureuser/Downloads/disk.iso", 2 * kGiB1);
  p.add_file("/home/fixtureuser/.cache/pip/blob.bin", 200 * kMiB);
  p.add_file("/home/fixtureuser/work/data/big.bin", 6 * kGiB1);
  p.add_file("/home/otheruser/proj/package.json", 10);
  p.add_file("/home/otheruser/proj/node_modules/dep.bin", 300 * kMiB);
  p.add_file("/home/otheruser/Videos/film.mp4", 2 * kGiB1);
  p.add_file("/media/fixtureuser/BACKUPVOL/steamapps/appmanifest_1.acf", 1);
  p.add_file("/media/fixtureuser/BACKUPVOL/steamapps/common/Game/data.pak", 2 * kGiB1);
  p.add_file("/media/fixtureuser/BACKUPVOL/archive/old.bin", 300 * kMiB);
  for (const std::string& mount : kGvfsMounts) {
    p.add_file(kGvfs + mount + "/films/film.mkv", 2 * kGiB1);
    p.add_file(kGvfs + mount + "/old.bin", 300 * kMiB);
  }
  const api::TreeNode root = fixture.scan("/");
  const InsightsScope scope = fixture.scope();
  const Environment environment;

  // Review road: the rank and the review records.
  auto candidates = collect_candidates(root, std::nullopt, scope);
  ASSERT_TRUE(candidates);
  const std::vector<ItemRecord> records =
      collect_item_records(root, scope, std::move(*candidates), 0);
  ASSERT_GE(records.size(), 4u);
  const auto [rank, review] = record_lists(records);
  expect_private_names_absent(rank.dump());
  expect_private_names_absent(review.dump());
  // The game folders of the removable volume and of the mounted one are
  // among them, anonymised, as are the backed-up homes.
  const std::string ranked = rank.dump();
  EXPECT_NE(ranked.find("/media/\u2026/<volume>/steamapps/common/Game"), std::string::npos);
  EXPECT_NE(ranked.find("/mnt/<volume>/steamapps/common/SomeGame"), std::string::npos);
  // The memory file system under /mnt is a volume in both location forms.
  const std::string in_memory = kMemoryMount + "/proj/node_modules";
  EXPECT_EQ(describe_location(in_memory, fixture.home, p.mount_table),
            "/mnt/<volume>/proj/node_modules");
  EXPECT_EQ(explain_location(in_memory, fixture.home, p.mount_table),
            "/mnt/<volume>/proj/node_modules");
  EXPECT_NE(ranked.find("~/backup/home/<user>"), std::string::npos);
  EXPECT_NE(review.dump().find(R"({"kind":"folder","name":"<user>")"), std::string::npos);

  // Explain road: every node of the tree may be asked about.
  std::vector<std::string> paths;
  collect_paths(root, root.name, paths);
  ASSERT_GT(paths.size(), 15u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto candidate = collect_candidates(root, path, scope);
    ASSERT_TRUE(candidate);
    ASSERT_EQ(candidate->size(), 1u);
    const auto item = describe_explain_item(candidate->front(), root, fixture.home, p.mount_table,
                                            p, environment, fixture.ai->excluded_paths);
    ASSERT_TRUE(item);
    expect_private_names_absent(explain_item_to_value(*item).dump());
  }

  // A network share, as the root of a scan.
  const api::TreeNode share =
      testing::node("//fileserver/sharename", 0, false, {testing::node("films", 0)});
  InsightItem films;
  films.path = "//fileserver/sharename/films";
  films.input.kind = "folder";
  const auto item = describe_explain_item(films, share, fixture.home, p.mount_table, p, environment,
                                          fixture.ai->excluded_paths);
  ASSERT_TRUE(item);
  expect_private_names_absent(explain_item_to_value(*item).dump());
  expect_private_names_absent(describe_location(films.path, fixture.home, p.mount_table));

  // A share mounted through gvfs, as the root of a scan.
  for (const std::string& mount : kGvfsMounts) {
    SCOPED_TRACE(mount);
    const api::TreeNode gvfs_share =
        testing::node(kGvfs + mount, 0, false, {testing::node("films", 0)});
    InsightItem in_share;
    in_share.path = kGvfs + mount + "/films";
    in_share.input.kind = "folder";
    const auto gvfs_item = describe_explain_item(in_share, gvfs_share, fixture.home, p.mount_table,
                                                 p, environment, fixture.ai->excluded_paths);
    ASSERT_TRUE(gvfs_item);
    expect_private_names_absent(explain_item_to_value(*gvfs_item).dump());
    expect_private_names_absent(describe_location(in_share.path, fixture.home, p.mount_table));
  }
}

// Names that are not valid UTF-8 reach the rank, review and explain records
// as text: every request body can be written as JSON (a strict dump throws on
// invalid UTF-8) and holds none of the raw bytes, nor the name of a volume
// mounted under such a name.
TEST(RequestPrivacy, NamesThatAreNotUtf8MakeWholeRequestBodies) {
  InsightsFixture fixture("/home/me");
  auto& p = *fixture.platform;
  p.add_file("/home/me/Downloads/bad\xFF\xFEname.iso", 2 * kGiB1);
  p.add_file("/home/me/Videos/lat1_\xE9t\xE9/film.mp4", 2 * kGiB1);
  p.add_file("/home/me/.cache/pip\xC0/blob\xFF.bin", 300 * kMiB);
  p.mount_table = {{"/home/me/USBLABEL\xE9", false, ""}};
  p.add_file("/home/me/USBLABEL\xE9/Downloads/disk.iso", 2 * kGiB1);
  const api::TreeNode root = fixture.scan("/home/me");
  const InsightsScope scope = fixture.scope();
  const auto strict = [](const nlohmann::json& body) {
    std::string text;
    EXPECT_NO_THROW(text = body.dump());
    for (const char raw : {'\xFF', '\xFE', '\xE9', '\xC0'}) {
      EXPECT_EQ(text.find(raw), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("USBLABEL"), std::string::npos) << text;
  };

  auto candidates = collect_candidates(root, std::nullopt, scope);
  ASSERT_TRUE(candidates);
  std::vector<std::string> paths;
  for (const InsightItem& item : *candidates) paths.push_back(item.path);
  EXPECT_EQ(paths.size(), 4u);
  const auto [rank, review] =
      record_lists(collect_item_records(root, scope, std::move(*candidates), 0));
  strict(rank);
  strict(review);

  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto candidate = collect_candidates(root, path, scope);
    ASSERT_TRUE(candidate);
    ASSERT_EQ(candidate->size(), 1u);
    // The item keeps its exact path; only what is sent is text.
    EXPECT_EQ(candidate->front().path, path);
    const auto item = describe_explain_item(candidate->front(), root, fixture.home, p.mount_table,
                                            p, Environment{}, fixture.ai->excluded_paths);
    ASSERT_TRUE(item);
    strict(explain_item_to_value(*item));
  }
}

}  // namespace
}  // namespace tessarine::ai
