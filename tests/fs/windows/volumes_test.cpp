// Drive letters, their names and order, storage and drive types; under Wine
// for the real drive C:.
#include "fs/windows/volumes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "fs/disks.h"
#include "fs/windows/windows_platform.h"

namespace tessarine::fs::windows {
namespace {

// Takes the name and path first, although Volume itself starts with the two sizes. The default
// sizes fit each other (40 free of 100), so tests about names and order can leave them out;
// std::nullopt stands for an unknown size.
Volume volume(std::string name, std::string path, std::optional<std::uint64_t> total = 100,
              std::optional<std::uint64_t> free = 40) {
  return Volume{total, free, std::move(name), std::move(path)};
}

std::vector<std::string> names(const std::vector<Volume>& volumes) {
  std::vector<std::string> out;
  for (const Volume& v : volumes) out.push_back(v.name);
  return out;
}

TEST(WindowsVolumes, NameIsTheLabelAndTheDrive) {
  EXPECT_EQ(volume_name("Backup", 'E'), "Backup (E:)");
  EXPECT_EQ(volume_name("", 'E'), "E:");
  // The literal is split because a hex escape takes every hex digit that follows: the "e" of "es"
  // would otherwise become part of \xa9.
  EXPECT_EQ(volume_name("Donn\xc3\xa9"
                        "es",
                        'D'),
            "Donn\xc3\xa9"
            "es (D:)");
}

TEST(WindowsVolumes, DriveCComesFirstThenNamesInLowerCase) {
  // Drive C: is given with a lower-case path and a name that would sort after "Data", so it comes
  // first only if its letter is matched in either case and goes before the names. Compared by
  // plain bytes, "Data" would come before "backup", since capitals have the lower values.
  std::vector<Volume> volumes = {
      volume("Data (D:)", "D:\\"),    volume("backup (E:)", "E:\\"),
      volume("Windows (C:)", "c:\\"), volume("\xc3\x84rchiv (F:)", "F:\\"),
      volume("Zeta (G:)", "G:\\"),    volume("\xc3\xa4rchiv (H:)", "H:\\"),
      volume("DATA (I:)", "I:\\"),
  };
  sort_volumes(volumes);
  // Lower-cased "Ärchiv" is "ärchiv", whose first byte sorts after 'z'; equal
  // keys keep their order.
  EXPECT_EQ(names(volumes),
            (std::vector<std::string>{"Windows (C:)", "backup (E:)", "Data (D:)", "DATA (I:)",
                                      "Zeta (G:)", "\xc3\x84rchiv (F:)", "\xc3\xa4rchiv (H:)"}));
}

TEST(WindowsVolumes, StorageOnlyForAVolumeRootWithConsistentSizes) {
  const std::vector<Volume> volumes = {
      volume("Data (D:)", "D:\\", 1000, 250),
      volume("Odd (E:)", "E:\\", 100, 200),
      volume("Empty (F:)", "F:\\", 0, 0),
      volume("Unknown (G:)", "G:\\", std::nullopt, std::nullopt),
  };
  struct Case {
    std::string_view path;
    std::optional<std::uint64_t> capacity;
  };
  // Only D: can answer, and just for its root, with either slash and either case of the letter. E:
  // has more free than its total (200 of 100), F: has a total of zero, G: has unknown sizes and H:
  // is not in the list.
  const Case cases[] = {
      {"D:\\", 1000},         {"d:/", 1000},
      {"D:", std::nullopt},   {"D:\\Users", std::nullopt},
      {"E:\\", std::nullopt}, {"F:\\", std::nullopt},
      {"G:\\", std::nullopt}, {"H:\\", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto storage = storage_of(std::string(c.path), volumes);
    ASSERT_EQ(storage.has_value(), c.capacity.has_value());
    if (!storage) continue;
    EXPECT_EQ(storage->capacity, *c.capacity);
    // Fixed values are enough here, because the only rows that get this far name the root of D:.
    EXPECT_EQ(storage->free, 250u);
    EXPECT_EQ(storage->volume_name, "Data (D:)");
  }
}

TEST(WindowsVolumes, DriveCUnderWine) {
  WindowsPlatform platform;
  const std::vector<Volume> volumes = platform.volumes();
  ASSERT_FALSE(volumes.empty());
  // Relies on platform.volumes() putting C: first, and on the check above, since front() of an
  // empty vector is undefined. The reference stays valid as long as the vector is not changed.
  const Volume& c = volumes.front();
  EXPECT_EQ(c.path, "C:\\");
  EXPECT_TRUE(c.name == "C:" || c.name.ends_with(" (C:)")) << c.name;
  ASSERT_TRUE(c.total_bytes.has_value());
  ASSERT_TRUE(c.free_bytes.has_value());
  EXPECT_GT(*c.total_bytes, 0u);
  EXPECT_LE(*c.free_bytes, *c.total_bytes);
  // In letter order before sorting.
  std::vector<Volume> listed = list_volumes();
  EXPECT_TRUE(std::ranges::is_sorted(listed, {}, &Volume::path));

  auto storage = platform.volume_storage("C:\\");
  ASSERT_TRUE(storage.has_value());
  EXPECT_EQ(storage->volume_name, c.name);
  EXPECT_GT(storage->capacity, 0u);
  EXPECT_LE(storage->free, storage->capacity);
  // A folder on the drive gets no storage, though its root does.
  EXPECT_FALSE(platform.volume_storage("C:\\windows").has_value());
}

TEST(WindowsVolumes, DriveTypes) {
  WindowsPlatform platform;
  // Comparing with an optional that holds false keeps that answer apart from no answer at all,
  // which is what the unused letter below must give.
  EXPECT_EQ(platform.drive_type("C:\\windows"), std::optional<bool>(false));
  EXPECT_EQ(platform.drive_type("C:\\"), std::optional<bool>(false));
  // A letter with no volume behind it.
  const DWORD drives = ::GetLogicalDrives();
  for (char letter = 'Q'; letter <= 'Y'; ++letter) {
    // Bit 0 of the mask is A:, so Q: is bit 16. Letters in use are passed over and the first free
    // one is tested, after which the loop ends; if Q: to Y: are all taken, nothing is checked.
    if ((drives & (1u << (letter - 'A'))) != 0) continue;
    SCOPED_TRACE(letter);
    EXPECT_EQ(platform.drive_type(std::string{letter, ':', '\\', 'x'}), std::nullopt);
    break;
  }
}

TEST(WindowsVolumes, DisksHoldDriveC) {
  const std::vector<Disk> disks = list_disks();
  const auto c = std::ranges::find(disks, std::string("C:\\"), &Disk::mount_point);
  // The iterator is read below, so a list without C: has to end the test here. The mount point is
  // matched exactly, with the capital letter and the backslash.
  ASSERT_NE(c, disks.end());
  EXPECT_EQ(file_system_kind_of(c->file_system), FileSystemKind::Ntfs) << c->file_system;
  EXPECT_GT(c->total_bytes, 0u);
  EXPECT_FALSE(c->removable);
}

}  // namespace
}  // namespace tessarine::fs::windows
