/*
 * Checks how Linux mounts become volumes, disks and mount points, from parsing mountinfo text to
 * judging the drive behind a device number. Most tests build small copies of the system's files in
 * a temporary folder and pass their paths in a SystemFiles, so results do not depend on the
 * machine. With FakeSystem, set_mounts must run before anything reads the mounts, because the
 * constructor writes no mountinfo. The tests at the end use the real system and compare its
 * volumes with the output of df and its root disk with sysfs.
 */
#include "fs/posix/volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fs/disks.h"
#include "support/temp_tree.h"

namespace tessarine::fs::posix {
namespace {

using testing::TempTree;

// Replaces the whole file, which lets a test call set_mounts a second time with other mounts. The
// parent folder must exist already, as opening a stream does not create it.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fake /proc/self/mountinfo, /sys/dev/block and /dev/disk/by-label in a
// temporary folder. Mount points are real folders inside it, so statvfs works.
class FakeSystem {
 public:
  FakeSystem() {
    // Partitions lie inside their disk's folder, as in sysfs. The queue and removable files exist
    // only at the disk, so facts about sda1 have to be read from its parent.
    tree_.make_dir("sys/devices/disk8/sda1");
    tree_.make_dir("sys/devices/disk8/sda2");
    tree_.make_dir("sys/devices/usb/sdb");
    tree_.make_dir("sys/dev/block");
    tree_.make_dir("by-label");
    tree_.make_dir("dev");
    // sda: a rotating disk with two partitions; sdb: a removable SSD without
    // partitions.
    tree_.make_dir("sys/devices/disk8/queue");
    write_text(tree_.path("sys/devices/disk8/queue/rotational"), "1\n");
    write_text(tree_.path("sys/devices/disk8/removable"), "0\n");
    // The partition file is what tells a partition from a whole disk; sdb gets none and is
    // therefore judged by its own folder.
    write_text(tree_.path("sys/devices/disk8/sda1/partition"), "1\n");
    write_text(tree_.path("sys/devices/disk8/sda2/partition"), "2\n");
    tree_.make_dir("sys/devices/usb/sdb/queue");
    write_text(tree_.path("sys/devices/usb/sdb/queue/rotational"), "0\n");
    write_text(tree_.path("sys/devices/usb/sdb/removable"), "1\n");
    // Device numbers lead to folders through links, as under /sys/dev/block. The parent disk is
    // found only from the link's target, not from the folder that holds the link.
    tree_.make_symlink(tree_.path("sys/devices/disk8/sda1"), "sys/dev/block/8:1");
    tree_.make_symlink(tree_.path("sys/devices/disk8/sda2"), "sys/dev/block/8:2");
    tree_.make_symlink(tree_.path("sys/devices/usb/sdb"), "sys/dev/block/8:16");
    // Device nodes stand in as plain files; labels link to them as udev does.
    tree_.write_file("dev/sda2", 0);
    // The label is in the link's name, with a space written as \x20, and the relative target is
    // resolved from by-label, giving dev/sda2.
    tree_.make_symlink("../dev/sda2", "by-label/Backup\\x20Disk");
    // These folders serve as mount points. A test that wants a failing statvfs names one that is
    // not in this list, such as "gone".
    for (const char* m : {"root", "data", "data2", "usb", "net", "shm", "snap", "mnt"}) {
      tree_.make_dir(m);
    }
  }

  [[nodiscard]] std::string path(std::string_view rel) const { return tree_.path(rel); }

  // Fields not named here keep their defaults. The mountinfo path is returned even if set_mounts
  // has not yet written the file.
  [[nodiscard]] SystemFiles files() const {
    return {.mountinfo = tree_.path("mountinfo"),
            .sys_dev_block = tree_.path("sys/dev/block"),
            .disk_by_label = tree_.path("by-label")};
  }

  // Lines "M:m mount-point type source" become mountinfo lines.
  void set_mounts(const std::vector<std::array<std::string, 4>>& mounts) {
    std::string text;
    int id = 20;
    // The root field is "/" in each line, so these mounts show their device whole. The row {"8:1",
    // "/", "ext4", "/dev/sda1"} becomes "20 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw".
    // Nothing is escaped here, so a mount point with a space must be given with \040.
    for (const auto& [dev, mount_point, type, source] : mounts) {
      text += std::to_string(id++) + " 1 " + dev + " / " + mount_point +
              " rw,relatime shared:1 - " + type + " " + source + " rw\n";
    }
    write_text(tree_.path("mountinfo"), text);
  }

 private:
  TempTree tree_;
};

// The number of optional fields before the lone "-" varies, none in the first line and two in the
// second, so type and source must be found from the dash and not by a fixed position. The garbage
// line and the one with x:y as device are dropped without losing the lines after them.
TEST(MountInfo, ParsesFieldsEscapesAndOptionalFields) {
  const std::string text =
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
      "36 28 8:17 /sub /mnt/my\\040disk\\134x rw master:3 shared:7 - vfat /dev/sdb1 rw\n"
      "garbage line\n"
      "40 28 0:45 / /srv/nfs rw - nfs4 server:/export rw,vers=4.2\n"
      "41 28 x:y / /bad rw - ext4 /dev/bad rw\n";
  const std::vector<MountInfo> mounts = parse_mountinfo(text);
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].major, 254u);
  EXPECT_EQ(mounts[0].minor, 0u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  EXPECT_EQ(mounts[0].source, "/dev/vda");
  EXPECT_EQ(mounts[1].root, "/sub");
  // Octal 040 is a space and 134 a backslash; the x after \134 is ordinary text.
  EXPECT_EQ(mounts[1].mount_point, "/mnt/my disk\\x");
  EXPECT_EQ(mounts[1].fs_type, "vfat");
  EXPECT_EQ(mounts[2].fs_type, "nfs4");
  EXPECT_EQ(mounts[2].source, "server:/export");
}

TEST(MountInfo, LinesWithEscapesTheKernelNeverWritesAreSkipped) {
  // An escape needs three octal digits with a value from 1 to 255. \777 is 511 and \400 is 256,
  // both too large for a byte; \000 is a NUL; \04 is too short; and 9 is no octal digit.
  for (std::string_view point : {"/mnt/a\\777b", "/mnt/a\\000b", "/mnt/a\\400", "/mnt/a\\b",
                                 "/mnt/a\\", "/mnt/a\\04", "/mnt/a\\09x"}) {
    SCOPED_TRACE(point);
    const std::string text = "28 1 254:0 / " + std::string(point) + " rw - ext4 /dev/vda rw\n";
    EXPECT_TRUE(parse_mountinfo(text).empty());
  }
  EXPECT_TRUE(parse_mountinfo("28 1 254:0 / /mnt rw - ext4 /dev/v\\000da rw\n").empty());
  // The length 41 counts the raw NUL and the final newline. Without it the string would end at the
  // NUL and the test would only see a cut-off line.
  EXPECT_TRUE(parse_mountinfo(std::string("28 1 254:0 / /mnt rw - ext4 /dev/v\0da rw\n", 41)).empty());
  const std::vector<MountInfo> kept =
      parse_mountinfo("28 1 254:0 / /mnt/\\011\\012\\377 rw - ext4 /dev/vda rw\n");
  // The accepted limits: \011 is 9, \012 is 10, and \377 is 255, the largest value a byte can
  // hold. A decoded newline must not split the mount line in two.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].mount_point, "/mnt/\t\n\xFF");
}

TEST(FileSystemKind, FollowsTheTable) {
  struct Case {
    std::string_view name;
    FileSystemKind kind;
  };
  // For FUSE the subtype decides: fuse.sshfs is a network file system, while plain fuse says
  // nothing about what is behind it and is Other. Unknown and empty names are Other too.
  const Case cases[] = {
      {"NTFS", FileSystemKind::Ntfs},
      {"FAT32", FileSystemKind::Fat},
      {"vfat", FileSystemKind::Fat},
      {"exFAT", FileSystemKind::Exfat},
      {"ext4", FileSystemKind::Ext},
      {"btrfs", FileSystemKind::Btrfs},
      {"xfs", FileSystemKind::Xfs},
      {"hfsplus", FileSystemKind::Hfs},
      {"nfs4", FileSystemKind::Network},
      {"cifs", FileSystemKind::Network},
      {"fuse.sshfs", FileSystemKind::Network},
      {"9p", FileSystemKind::Network},
      {"", FileSystemKind::Other},
      {"CSVFS", FileSystemKind::Other},
      {"tmpfs", FileSystemKind::Other},
      {"fuse", FileSystemKind::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_system_kind_of(c.name), c.kind);
  }
}

TEST(VolumeMounts, KeepsRealAndNetworkVolumesOnceEach) {
  FakeSystem sys;
  // Two rules for duplicates meet here. Of the two mounts of 8:2, /data wins with one component
  // against three. The repeated /media/usb is kept once, at the place of its later line, which is
  // why it comes last in the expected list.
  sys.set_mounts({{
      {"8:1", "/", "ext4", "/dev/sda1"},
      {"0:21", "/proc", "proc", "proc"},
      {"0:30", "/dev/shm", "tmpfs", "tmpfs"},
      {"8:2", "/home/u/data", "ext4", sys.path("dev/sda2")},
      {"8:2", "/data", "ext4", sys.path("dev/sda2")},  // the same device, fewer components
      {"8:16", "/media/usb", "exfat", "/dev/sdb"},
      {"7:0", "/snap/core/1", "squashfs", "/dev/loop0"},
      {"0:50", "/srv/share", "nfs4", "server:/export"},
      {"0:51", "/srv/sshfs", "fuse.sshfs", "u@host:"},
      {"8:16", "/media/usb", "exfat", "/dev/sdb"},  // mounted over again
  }});
  // volume_mounts takes parsed mounts, so the fake file is read back and put through the parser
  // first.
  const std::vector<MountInfo> all = parse_mountinfo([&] {
    std::ifstream in(sys.files().mountinfo);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }());
  std::vector<std::string> points;
  for (const MountInfo& m : volume_mounts(all, sys.files())) points.push_back(m.mount_point);
  EXPECT_EQ(points,
            (std::vector<std::string>{"/", "/data", "/srv/share", "/srv/sshfs", "/media/usb"}));
}

// A bind mount shows only a folder or a file of its device (a container's
// /etc/hosts, say): the device is listed at the mount that shows all of it,
// even when the bind mount has fewer components or comes first.
TEST(VolumeMounts, ADeviceIsListedWhereItIsMountedWhole) {
  FakeSystem sys;
  // Only the minor number and the root differ between these mounts. The source is the same for
  // all, so it cannot be what tells the devices apart.
  auto mount = [](std::uint32_t minor, std::string root, std::string point) {
    MountInfo m;
    m.major = 8;
    m.minor = minor;
    m.root = std::move(root);
    m.mount_point = std::move(point);
    m.fs_type = "ext4";
    m.source = "/dev/sdx";
    return m;
  };
  // Device 8:2 appears three times. /hosts and /p have one component against three for
  // /home/u/data, but their roots are not "/", so being mounted whole must count before being
  // short.
  const std::vector<MountInfo> all = {
      mount(1, "/", "/"),
      mount(2, "/var/lib/c/hosts", "/hosts"),
      mount(2, "/projects", "/p"),
      mount(2, "/", "/home/u/data"),
  };
  std::vector<std::string> points;
  for (const MountInfo& m : volume_mounts(all, sys.files())) points.push_back(m.mount_point);
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/home/u/data"}));
}

TEST(BlockDeviceFacts, PartitionsAreJudgedByTheirDisk) {
  FakeSystem sys;
  const std::string block = sys.files().sys_dev_block;
  // sda1 has no queue folder of its own: the 1 in disk8's rotational file makes it an Hdd.
  const BlockFacts sda1 = block_device_facts(block, 8, 1);
  EXPECT_EQ(sda1.kind, DriveKind::Hdd);
  EXPECT_FALSE(sda1.removable);
  const BlockFacts sdb = block_device_facts(block, 8, 16);
  EXPECT_EQ(sdb.kind, DriveKind::Ssd);
  EXPECT_TRUE(sdb.removable);
  // No link exists for 9:9. A device that cannot be looked up gives Unknown and not removable
  // instead of an error.
  const BlockFacts missing = block_device_facts(block, 9, 9);
  EXPECT_EQ(missing.kind, DriveKind::Unknown);
  EXPECT_FALSE(missing.removable);
}

// Disks that can go away or stall as removable media do: a removable disk,
// any disk on a USB bus (a USB hard disk says it is not removable), an SD
// card; not an internal disk, nor an eMMC soldered on the board.
class Disks {
 public:
  Disks() {
    // Each call gives the device number, the disk's sysfs path, its partition if any, the
    // removable flag and, for the mmc devices, the card type. The USB disk reports 0 for
    // removable, so only the usb2 part of its path gives it away. The two mmc devices also both
    // report 0 and differ in type, SD against MMC.
    add("8:1", "pci0000:00/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda1", "0");
    add("8:17", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
        "sdb1", "0");
    add("8:32", "pci0000:00/0000:00:1c.0/host7/target7:0:0/7:0:0:0/block/sdc", "", "1");
    add("179:1", "platform/soc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", "mmcblk0p1", "0", "SD");
    add("179:33", "platform/soc/mmc_host/mmc1/mmc1:0001/block/mmcblk1", "mmcblk1p1", "0", "MMC");
  }
  [[nodiscard]] std::string block() const { return tree_.path("sys/dev/block"); }
  // Points sys/dev/block/`device` at the disk (or partition) of `other`.
  void alias(const std::string& device, const std::string& other) {
    // The link may not exist yet, and that is no error. It does exist when the real device number
    // is one of those made above, say 8:1, and it must go before a new link can take its name.
    std::error_code ignored;
    std::filesystem::remove(tree_.path("sys/dev/block/" + device), ignored);
    // `other` must be a device that the constructor added, as at() throws for an unknown key.
    tree_.make_symlink(targets_.at(other), "sys/dev/block/" + device);
  }

 private:
  void add(const std::string& device, const std::string& disk, const std::string& partition,
           const std::string& removable, const std::string& type = {}) {
    // Folders are made before the files in them. Rotational is 0 for all these disks, so the kind
    // of drive cannot explain a difference in the results.
    const std::string dir = "sys/devices/" + disk;
    tree_.make_dir(dir + "/queue");
    write_text(tree_.path(dir + "/queue/rotational"), "0\n");
    write_text(tree_.path(dir + "/removable"), removable + "\n");
    if (!type.empty()) {
      tree_.make_dir(dir + "/device");
      write_text(tree_.path(dir + "/device/type"), type + "\n");
    }
    std::string target = dir;
    // With no partition name the device number stands for the whole disk, as for the card reader.
    if (!partition.empty()) {
      target += "/" + partition;
      tree_.make_dir(target);
      write_text(tree_.path(target + "/partition"), "1\n");
    }
    // Recorded apart from the link, so alias() can still find the folder after the link has been
    // replaced.
    targets_[device] = tree_.path(target);
    tree_.make_symlink(targets_[device], "sys/dev/block/" + device);
  }

  TempTree tree_;
  // Maps a device number such as "8:17" to the full path of its folder in the fake sysfs.
  std::map<std::string, std::string> targets_;
};

TEST(BlockDeviceFacts, DisksThatCanGoAwayAreDetachable) {
  Disks disks;
  struct Case {
    std::string_view name;
    std::uint32_t major, minor;
    bool detachable;
  };
  // The flag alone is true only for the card reader; the USB disk and the SD card must be found by
  // bus and card type. A device without an entry is not detachable.
  const Case cases[] = {
      {"internal disk", 8, 1, false}, {"USB hard disk", 8, 17, true},
      {"card reader", 8, 32, true},   {"SD card", 179, 1, true},
      {"eMMC", 179, 33, false},       {"no such device", 9, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(block_device_facts(disks.block(), c.major, c.minor).detachable, c.detachable);
  }
}

// A walk lists a folder on its own thread only on an internal disk: the
// folder's device is made to look like each disk in turn.
TEST(ListsPromptly, NotOnADiskThatCanGoAway) {
  TempTree tree;
  struct stat st {};
  ASSERT_EQ(::stat(tree.path().c_str(), &st), 0);
  // The number of the device that really holds the temporary folder, in the "major:minor" form
  // that names the links.
  const std::string device =
      std::to_string(::major(st.st_dev)) + ":" + std::to_string(::minor(st.st_dev));
  const std::pair<std::string, bool> disks[] = {
      {"8:1", true}, {"179:33", true}, {"8:17", false}, {"8:32", false}, {"179:1", false}};
  for (const auto& [like, internal] : disks) {
    SCOPED_TRACE(like);
    // A fresh tree for each round, so that a link changed for one disk does not carry over to the
    // next.
    Disks fake;
    fake.alias(device, like);
    SystemFiles files;
    // Only the sysfs folder is replaced; the other fields keep their defaults.
    files.sys_dev_block = fake.block();
    // Some file systems give false whatever the disk is. An internal disk comes first in the list,
    // so the test skips before the detachable cases could pass for that reason alone.
    if (internal && !lists_promptly(tree.path(), files)) {
      GTEST_SKIP() << "the temporary folder's file system does not list promptly anyway";
    }
    EXPECT_EQ(lists_promptly(tree.path(), files), internal);
  }
}

TEST(ListVolumes, NamesSpaceAndOrder) {
  FakeSystem sys;
  // The mount points are real folders, so statvfs answers for them with the figures of the file
  // system that holds the temporary tree.
  sys.set_mounts({{
      {"8:2", sys.path("data"), "ext4", sys.path("dev/sda2")},
      {"8:1", sys.path("root"), "ext4", "/dev/sda1"},
      {"8:16", sys.path("usb"), "exfat", "/dev/sdb"},
  }});
  // list_volumes keeps the order of mountinfo, while volumes() further down also sorts by name.
  const std::vector<Volume> listed = list_volumes(sys.files());
  ASSERT_EQ(listed.size(), 3u);
  // Labelled through by-label (udev's \x20 decoded); otherwise the mount
  // point's name.
  EXPECT_EQ(listed[0].name, "Backup Disk (" + sys.path("data") + ")");
  EXPECT_EQ(listed[0].path, sys.path("data"));
  EXPECT_EQ(listed[1].name, "root (" + sys.path("root") + ")");
  EXPECT_EQ(listed[2].name, "usb (" + sys.path("usb") + ")");

  struct statvfs expected {};
  // Asks about the same folder directly, to have figures to compare with.
  ASSERT_EQ(::statvfs(sys.path("data").c_str(), &expected), 0);
  // With 1000 blocks, 300 free and 250 of them available to users, the total is 1000 - 300 + 250 =
  // 950 blocks. Writes by other programs lower free and available alike, so this sum can be
  // compared exactly, whereas free space is only checked to be present.
  ASSERT_TRUE(listed[0].total_bytes.has_value());
  // Reserved blocks count neither as used nor as free (df's Use%).
  EXPECT_EQ(*listed[0].total_bytes,
            static_cast<std::uint64_t>(expected.f_blocks - expected.f_bfree + expected.f_bavail) *
                expected.f_frsize);
  ASSERT_TRUE(listed[0].free_bytes.has_value());

  const std::vector<Volume> sorted = volumes(sys.files());
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].path, sys.path("data"));  // "backup disk" < "root" < "usb"
  EXPECT_EQ(sorted[1].path, sys.path("root"));
  EXPECT_EQ(sorted[2].path, sys.path("usb"));

  // A mount point that no longer exists is listed without space.
  sys.set_mounts({{{"8:1", sys.path("gone"), "ext4", "/dev/sda1"}}});
  // The folder "gone" was never made, so its space cannot be read. The volume must stay in the
  // list all the same, with both sizes empty.
  const std::vector<Volume> gone = list_volumes(sys.files());
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_FALSE(gone[0].total_bytes.has_value());
  EXPECT_FALSE(gone[0].free_bytes.has_value());
}

TEST(SortVolumes, RootFirstThenLowerCaseNames) {
  // The sizes are equal and play no part. The accented names are split into several literals
  // because a hex escape takes in every hex digit that follows: "\xA9" directly before "cole"
  // would swallow the c.
  std::vector<Volume> v = {
      {1, 1, "zeta (/z)", "/z"},
      {1, 1, "Alpha (/a)", "/a"},
      {1, 1, "/", "/"},
      {1, 1,
       "\xC3\x89"
       "t\xC3\xA9 (/e)",
       "/e"},  // "Été"
      {1, 1, "beta (/b)", "/b"},
      {1, 1,
       "\xC3\xA9"
       "cole (/c)",
       "/c"},  // "école"
      {1, 1, "Data (C:)", "C:\\"},
  };
  // Lower-casing has to go beyond ASCII: É is C3 89 and é is C3 A9. Both accented names come after
  // "zeta" because the byte C3 is greater than z, and "école" comes before "été" because c is less
  // than t.
  sort_volumes(v);
  std::vector<std::string> paths;
  for (const Volume& x : v) paths.push_back(x.path);
  // "/" and a C drive both count as the first volume and keep their order;
  // the rest compare by lower case, so "Été" ("été") sorts next to "école".
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "C:\\", "/a", "/b", "/z", "/c", "/e"}));
}

TEST(VolumeStorage, OnlyForAVolumeRootWithKnownSpace) {
  FakeSystem sys;
  sys.set_mounts({{
      {"8:2", sys.path("data"), "ext4", sys.path("dev/sda2")},
      {"8:1", sys.path("gone"), "ext4", "/dev/sda1"},
  }});
  // A trailing slash still names the volume's root.
  const std::optional<VolumeStorage> storage = volume_storage(sys.path("data") + "/", sys.files());
  ASSERT_TRUE(storage.has_value());
  EXPECT_EQ(storage->volume_name, "Backup Disk (" + sys.path("data") + ")");
  EXPECT_GT(storage->capacity, 0u);
  EXPECT_LE(storage->free, storage->capacity);
  // A folder inside the volume gets no storage, and neither does a volume root whose space cannot
  // be read, as in the next line.
  EXPECT_FALSE(volume_storage(sys.path("data") + "/folder", sys.files()).has_value());
  EXPECT_FALSE(volume_storage(sys.path("gone"), sys.files()).has_value());
}

TEST(DriveType, TheDeepestMountDecides) {
  FakeSystem sys;
  // Mounts nest here: a local disk lies inside a network share, which lies inside the local root.
  // The longest mount point that contains the path has to win, whatever the order of the lines.
  sys.set_mounts({{
      {"8:1", "/", "ext4", "/dev/sda1"},
      {"0:50", "/srv/share", "nfs4", "server:/export"},
      {"8:2", "/srv/share/local", "ext4", "/dev/sda2"},
      {"0:51", "/mnt/smb", "cifs", "//host/share"},
  }});
  const SystemFiles f = sys.files();
  // In these results true means a network file system, false a local one, and nullopt that the
  // path could not be judged.
  EXPECT_EQ(drive_type_of("/home/u", f), std::optional<bool>(false));
  EXPECT_EQ(drive_type_of("/srv/share", f), std::optional<bool>(true));
  EXPECT_EQ(drive_type_of("/srv/share/x/y", f), std::optional<bool>(true));
  EXPECT_EQ(drive_type_of("/srv/share/local/x", f), std::optional<bool>(false));
  // Mount points match by whole components: /srv/shared is not inside /srv/share, so "/" decides.
  EXPECT_EQ(drive_type_of("/srv/shared", f), std::optional<bool>(false));
  EXPECT_EQ(drive_type_of("/mnt/smb/", f), std::optional<bool>(true));
  // A relative path lies under no mount point, and without a mountinfo file nothing is known, so
  // neither gets a guess.
  EXPECT_EQ(drive_type_of("relative/path", f), std::nullopt);
  EXPECT_EQ(drive_type_of("/x", SystemFiles{.mountinfo = sys.path("missing")}), std::nullopt);
}

TEST(MountPoints, OwnNamesOnlyWithTheServerOfNetworkFileSystems) {
  FakeSystem sys;
  // Similar mounts are paired to show where the line is drawn. /tmp and /run/user/1000 are the
  // system's own and are left out, but /tmp/ramdisk and /run/user/1000/private below them are
  // kept. /srv/run is kept although its last component is run, so the whole path counts. The root
  // is left out as well, since it gives no name.
  sys.set_mounts({{
      {"8:1", "/", "ext4", "/dev/sda1"},
      {"0:22", "/proc", "proc", "proc"},
      {"0:23", "/run", "tmpfs", "tmpfs"},
      {"0:24", "/run/user/1000/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse"},
      {"0:25", "/run/user/1000", "tmpfs", "tmpfs"},
      {"0:26", "/dev/shm", "tmpfs", "tmpfs"},
      {"0:27", "/tmp", "tmpfs", "tmpfs"},
      {"0:28", "/sys/fs/cgroup", "tmpfs", "tmpfs"},
      {"0:29", "/dev", "devtmpfs", "udev"},
      {"0:30", "/dev/pts", "devpts", "devpts"},
      {"0:31", "/run/lock", "tmpfs", "tmpfs"},
      {"7:3", "/snap/core/17", "squashfs", "/dev/loop3"},
      {"8:17", "/mnt/BACKUP\\040VOL", "ext4", "/dev/sdb1"},
      {"0:40", "/mnt/ZELDA-BACKUP", "tmpfs", "tmpfs"},
      {"0:41", "/tmp/ramdisk", "ramfs", "ramfs"},
      {"0:42", "/run/user/1000/private", "tmpfs", "tmpfs"},
      {"0:43", "/srv/run", "tmpfs", "tmpfs"},
      {"0:50", "/net/fileserver/export", "nfs4", "fileserver:/export"},
      {"0:51", "/srv/films", "cifs", "//nas/films"},
      {"0:52", "/home/me/remote", "fuse.sshfs", "bob@sftphost:/data"},
      {"0:53", "/home/me/Phone", "fuse.jmtpfs", "jmtpfs"},
  }});
  // Memory file systems and images name a volume wherever the system does
  // not mount them itself.
  const std::vector<MountPoint> expected = {
      {"/snap/core/17", false, ""},   {"/mnt/BACKUP VOL", false, ""},
      {"/mnt/ZELDA-BACKUP", false, ""}, {"/tmp/ramdisk", false, ""},
      {"/run/user/1000/private", false, ""}, {"/srv/run", false, ""},
      {"/net/fileserver/export", true, "fileserver"},
      {"/srv/films", true, "nas"},    {"/home/me/remote", true, "sftphost"},
      {"/home/me/Phone", false, ""},
  };
  // The order of mountinfo is kept and \040 is decoded to a space. Only network file systems carry
  // a server; the jmtpfs mount is FUSE but not a network one, so its server is empty.
  EXPECT_EQ(mount_points(sys.files()), expected);
  // A mountinfo file that cannot be read gives an empty list, not an error.
  EXPECT_TRUE(mount_points(SystemFiles{.mountinfo = sys.path("missing")}).empty());
}

TEST(MountPoints, TheServerOfEachSourceForm) {
  struct Case {
    std::string_view source;
    std::string_view server;
  };
  const Case cases[] = {
      {"nas:/volume1/films", "nas"},
      {"//nas/films", "nas"},
      {"//nas", "nas"},
      {"bob@sftp.example:/data", "sftp.example"},
      {"sftphost:", "sftphost"},
      {"https://dav.example/remote.php", "dav.example"},
      {"https://u@dav.example:8443/x", "dav.example"},
      {"[fe80::1]:/export", "fe80::1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(network_server(c.source), c.server);
  }
}

// FAT is told by whole names: the FUSE driver's subtype or own name, or
// for a block device the file system udev found on it; a network mount
// whose server is called "fathost" names no FAT.
TEST(IsFatMount, WholeNamesOnly) {
  // The table of cases needs no device. Only the last part, where udev's record has to name the
  // file system, needs a block device that exists.
  TempTree tree;
  SystemFiles files;
  files.udev_data = tree.path("udev");
  tree.make_dir("udev");
  // A block device of this machine, to look up in the fake udev data.
  std::string block;
  // The record is found by the device's number, which comes from stat on the source, so a plain
  // file cannot stand in here. The first block device found is enough, and it is only looked at,
  // never opened.
  for (const char* candidate : {"/dev/loop0", "/dev/vda", "/dev/sda", "/dev/nvme0n1"}) {
    struct stat st {};
    if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
      block = candidate;
      // The record's name is "b" and the device number, so /dev/loop0 with number 7:0 has the
      // record "b7:0". Only the ID_FS_TYPE line names the file system.
      write_text(tree.path("udev/b" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev))),
                 "S:disk/by-label/STICK\nE:ID_FS_USAGE=filesystem\nE:ID_FS_TYPE=exfat\n");
      break;
    }
  }
  struct Case {
    std::string type;
    std::string source;
    bool fat;
  };
  // A type of plain fuse says nothing, so there the source is compared with the names of known
  // drivers. The sshfs and nfs4 rows have "fat" only in a server's name, and "fatigue" merely
  // begins with it; none of them may match.
  const std::vector<Case> cases = {
      {"vfat", "/dev/sdz1", true},
      {"msdos", "/dev/sdz1", true},
      {"exfat", "/dev/sdz1", true},
      {"fuse.exfat", "/dev/sdz1", true},
      {"fuse.fusefat", "fusefat", true},
      {"fuse", "fusefat", true},
      {"fuse", "exfat-fuse", true},
      {"fuse.sshfs", "me@fathost:", false},
      {"fuse.sshfs", "fat:/export", false},
      {"nfs4", "fatserver:/export", false},
      {"fuse.fatigue", "fatigue", false},
      {"ext4", "/dev/fat", false},
      {"fuseblk", "/dev/sdz1", false},  // no such device: unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.source);
    MountInfo m;
    m.fs_type = c.type;
    m.source = c.source;
    EXPECT_EQ(is_fat_mount(m, files), c.fat);
  }
  // The skip comes after the table, so those cases are checked even on a machine without such a
  // device.
  if (block.empty()) GTEST_SKIP() << "no block device here to stand for a stick";
  MountInfo stick;
  stick.fs_type = "fuseblk";
  stick.source = block;
  EXPECT_TRUE(is_fat_mount(stick, files)) << "udev found exFAT on " << block;
  // The same stick without its udev record: fuseblk alone does not tell the file system, and what
  // is not known to be FAT counts as not FAT.
  SystemFiles no_udev = files;
  no_udev.udev_data = tree.path("nowhere");
  EXPECT_FALSE(is_fat_mount(stick, no_udev));
}

TEST(ListDisks, KindRemovableFileSystemAndSize) {
  FakeSystem sys;
  sys.set_mounts({{
      {"8:1", sys.path("root"), "ext4", "/dev/sda1"},
      {"8:16", sys.path("usb"), "exfat", "/dev/sdb"},
      {"0:50", sys.path("net"), "nfs4", "server:/export"},
  }});
  // The disks come in the order of mountinfo, which the indexes below rely on.
  const std::vector<Disk> disks = list_disks(sys.files());
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].mount_point, sys.path("root"));
  EXPECT_EQ(disks[0].kind, DriveKind::Hdd);
  EXPECT_FALSE(disks[0].removable);
  EXPECT_EQ(disks[0].file_system, "ext4");
  EXPECT_GT(disks[0].total_bytes, 0u);
  EXPECT_EQ(disks[1].kind, DriveKind::Ssd);
  EXPECT_TRUE(disks[1].removable);
  EXPECT_EQ(disks[1].file_system, "exfat");
  // 0:50 has no entry in the fake sys/dev/block, as a network mount has no disk behind it, so the
  // kind is Unknown and removable stays false.
  EXPECT_EQ(disks[2].kind, DriveKind::Unknown);
  EXPECT_FALSE(disks[2].removable);
  EXPECT_EQ(file_system_kind_of(disks[2].file_system), FileSystemKind::Network);
}

// ---- This machine ----

struct DfLine {
  std::string source;
  std::string type;
  // Both sizes are in bytes, because df is run with -B1.
  std::uint64_t used = 0;
  std::uint64_t avail = 0;
  std::string target;
};

// Reads this machine's mounts as df reports them, one entry for each line after the header. The
// result is empty if df could not be started or printed nothing, which the caller checks.
std::vector<DfLine> run_df() {
  std::vector<DfLine> out;
  // The deleter calls pclose on every way out, which also waits for df to end.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen("df -B1 --output=source,fstype,used,avail,target 2>/dev/null", "r"), &::pclose);
  if (!pipe) return out;
  char line[4096];
  bool header = true;
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    // The first line holds the column titles and is dropped.
    if (header) {
      header = false;
      continue;
    }
    std::istringstream in(line);
    DfLine d;
    in >> d.source >> d.type >> d.used >> d.avail;
    // The mount point is the last column and is read to the end of the line, because it may
    // contain spaces. std::ws skips the padding before it.
    std::getline(in >> std::ws, d.target);
    while (!d.target.empty() && d.target.back() == '\n') d.target.pop_back();
    out.push_back(d);
  }
  return out;
}

// stat follows links, so a link to a device node counts as the device. Sources such as "tmpfs"
// normally name no file, so stat fails and the answer is false.
bool is_block_device(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

TEST(ThisMachine, VolumesAgreeWithDf) {
  const std::vector<DfLine> df = run_df();
  ASSERT_FALSE(df.empty()) << "df printed nothing";
  const std::vector<Volume> listed = volumes();
  ASSERT_FALSE(listed.empty());
  // Sorting puts the root first, and its name is just "/" without the path repeated in brackets.
  EXPECT_EQ(listed.front().path, "/");
  EXPECT_EQ(listed.front().name, "/");

  // Other tests write files at the same time, so used and free space may move
  // a little between the two readings.
  constexpr std::uint64_t kSlack = 512ull << 20;
  // Subtracts the smaller value from the larger, since these are unsigned and a negative
  // difference would wrap to a huge number. The slack is 512 MiB.
  const auto near = [](std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) <= kSlack; };
  for (const Volume& v : listed) {
    SCOPED_TRACE(v.path);
    const auto line = std::ranges::find(df, v.path, &DfLine::target);
    // Ends the test here if nothing was found, because the lines below read through the iterator.
    ASSERT_NE(line, df.end()) << "df does not show " << v.path;
    ASSERT_TRUE(v.total_bytes.has_value());
    ASSERT_TRUE(v.free_bytes.has_value());
    // As df counts them: the total is used + available (the blocks reserved
    // for root are neither), so total - free is df's Used.
    EXPECT_PRED2(near, *v.total_bytes, line->used + line->avail);
    EXPECT_PRED2(near, *v.free_bytes, line->avail);
    // Total less free gives what df calls Used. With 700 used and 250 available the total is 950,
    // and 950 - 250 is 700 again.
    EXPECT_PRED2(near, *v.total_bytes - *v.free_bytes, line->used);
    EXPECT_NE(v.name.find(v.path), std::string::npos);
  }
  // Every block-device file system that df shows is listed.
  for (const DfLine& d : df) {
    // Images in squashfs sit on loop devices, which are block devices too, but the volume list
    // leaves them out.
    if (!is_block_device(d.source) || d.type == "squashfs") continue;
    SCOPED_TRACE(d.target);
    EXPECT_NE(std::ranges::find(listed, d.target, &Volume::path), listed.end());
  }
}

TEST(ThisMachine, RootDiskFacts) {
  // Both this and the next check expect the root and the temporary folder to be on local file
  // systems.
  EXPECT_EQ(drive_type_of("/"), std::optional<bool>(false));
  TempTree tree;
  EXPECT_EQ(drive_type_of(tree.path()), std::optional<bool>(false));

  const std::optional<VolumeStorage> root = volume_storage("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->volume_name, "/");
  EXPECT_GT(root->capacity, 0u);
  EXPECT_LE(root->free, root->capacity);
  // The temporary folder lies inside a volume but is not the root of one, so it has no storage of
  // its own.
  EXPECT_FALSE(volume_storage(tree.path()).has_value());

  // The qualifier picks the function of the outer namespace, which takes no SystemFiles here, and
  // not the one in posix that the earlier test calls.
  const std::vector<Disk> disks = fs::list_disks();
  const auto disk = std::ranges::find(disks, std::string("/"), &Disk::mount_point);
  ASSERT_NE(disk, disks.end());
  EXPECT_GT(disk->total_bytes, 0u);
  EXPECT_FALSE(disk->file_system.empty());

  // The kind is what the kernel says of the disk under "/".
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  // Looks the root's device number up in the real sysfs, so the expected facts come by a different
  // way than through the mount list.
  const BlockFacts facts =
      block_device_facts("/sys/dev/block", ::major(st.st_dev), ::minor(st.st_dev));
  EXPECT_EQ(disk->removable, facts.removable);
  // Some roots have no disk entry in sysfs for their device number. Then the kind is Unknown here
  // and there is nothing to compare it with.
  if (facts.kind != DriveKind::Unknown) {
    EXPECT_EQ(disk->kind, facts.kind);
  }
}

}  // namespace
}  // namespace tessarine::fs::posix
