#include "api/drive_metadata.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_json.h"
#include "api_support.h"
#include "base/path_text.h"
#include "support/fake_platform.h"
#include "support/forwarding_platform.h"
#include "support/panic_recorder.h"
#include "support/temp_tree.h"

namespace tessarine::api {
namespace {

using json = nlohmann::ordered_json;

const std::vector<fs::Volume> kVolumes = {
    {500, 100, "/", "/"},
    {2000, 1000, "Data (/mnt/data)", "/mnt/data"},
    {300, 30, "inner (/mnt/data/inner)", "/mnt/data/inner"},
};
const std::vector<fs::Disk> kDisks = {
    {"/", DriveKind::Ssd, false, "ext4", 500},
    {"/mnt/data", DriveKind::Hdd, true, "exfat", 0},
};

TEST(VolumeOfPath, TheLongestMountDecides) {
  struct Case {
    std::string_view name;
    std::string path;
    std::vector<fs::Disk> disks;
    DriveInfo expected;
  };
  const Case cases[] = {
      {"root of /",
       "/",
       kDisks,
       {500, TargetKind::Volume, DriveKind::Ssd, false, FileSystemKind::Ext}},
      {"folder on /",
       "/home/u",
       kDisks,
       {500, TargetKind::Folder, DriveKind::Ssd, false, FileSystemKind::Ext}},
      {"volume root with a separator",
       "/mnt/data/",
       kDisks,
       {std::nullopt, TargetKind::Volume, DriveKind::Hdd, true, FileSystemKind::Exfat}},
      // The volume list knows the inner mount, the disk list does not: the
      // disk (the data disk) overrides what the volume said.
      {"inside a nested volume",
       "/mnt/data/inner",
       kDisks,
       {std::nullopt, TargetKind::Folder, DriveKind::Hdd, true, FileSystemKind::Exfat}},
      {"no disk facts",
       "/mnt/data/inner",
       {},
       {300, TargetKind::Volume, DriveKind::Unknown, std::nullopt, std::nullopt}},
      {"nothing matches", "relative", kDisks, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(volume_of_path(c.path, kVolumes, c.disks), c.expected);
  }
}

TEST(DriveMetadata, OneThreadAtATimeInTheProcess) {
  ASSERT_FALSE(drive_metadata_running().load());  // no thread outlives its test
  ThreadOwner threads;
  auto platform = std::make_shared<testing::FakePlatform>();
  auto gate = std::make_shared<testing::Gate>();
  const DiskSource held = [gate] {
    gate->pass();
    return kDisks;
  };

  const MeasurementContext first = start_drive_metadata(threads, "/", platform, held);
  EXPECT_EQ(first.path, "/");
  EXPECT_FALSE(first.finalized);
  ASSERT_NE(first.samples, nullptr);
  ASSERT_TRUE(gate->wait_entered());
  EXPECT_TRUE(drive_metadata_running().load());

  const MeasurementContext second = start_drive_metadata(threads, "/mnt/data", platform, held);
  gate->release();
  threads.join();
  ASSERT_TRUE(first.drive_metadata->filled());
  EXPECT_EQ(first.drive_metadata->get()->drive_kind, DriveKind::Ssd);
  EXPECT_FALSE(drive_metadata_running().load());
  EXPECT_EQ(gate->entered(), 1u);
  EXPECT_FALSE(second.drive_metadata->filled());  // for good

  const MeasurementContext third = start_drive_metadata(threads, "/mnt/data", platform, held);
  threads.join();
  ASSERT_TRUE(third.drive_metadata->filled());
  EXPECT_EQ(third.drive_metadata->get()->target_kind, TargetKind::Volume);
}

TEST(DriveMetadata, AFaultIsReportedAndStillFreesTheSlot) {
  ASSERT_FALSE(drive_metadata_running().load());
  tessarine::testing::PanicRecorder panics;
  ThreadOwner threads;
  auto platform = std::make_shared<testing::FakePlatform>();
  const MeasurementContext failed =
      start_drive_metadata(threads, "/", platform,
                           []() -> std::vector<fs::Disk> { throw std::runtime_error("no disks"); });
  threads.join();
  EXPECT_FALSE(drive_metadata_running().load());
  EXPECT_FALSE(failed.drive_metadata->filled());
  const auto infos = panics.infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].message, "no disks");
}

// A platform whose space query faults.
class FaultingStorage : public tessarine::testing::ForwardingPlatform {
 public:
  std::optional<fs::VolumeStorage> volume_storage(const std::string&) override {
    throw std::runtime_error("no space query");
  }
};

TEST(StorageMeasurement, AFaultIsReportedAndGivesNoStorage) {
  tessarine::testing::PanicRecorder panics;
  ThreadOwner threads;
  const auto job = start_storage_measurement(threads, "/", std::make_shared<FaultingStorage>());
  threads.join();
  ASSERT_TRUE(job->filled());
  EXPECT_FALSE(job->get()->has_value());
  const auto infos = panics.infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].message, "no space query");
}

TEST(StorageMeasurement, AVolumeRootHasStorageAFolderNone) {
  testing::TempTree tree;
  tree.make_dir("folder");
  test::FakeVolumes volumes;
  volumes.add_mount(tree.path());
  auto platform = std::make_shared<test::TestPlatform>(volumes);

  ThreadOwner threads;
  const auto root = start_storage_measurement(threads, tree.path(), platform);
  const auto folder = start_storage_measurement(threads, tree.path("folder"), platform);
  threads.join();
  ASSERT_TRUE(root->filled() && folder->filled());
  ASSERT_TRUE(root->get()->has_value());
  EXPECT_GT((*root->get())->capacity, 0u);
  EXPECT_FALSE(folder->get()->has_value());
}

TEST(KindValues, JsonStrings) {
  EXPECT_EQ(drive_kind_value(DriveKind::Ssd), "ssd");
  EXPECT_EQ(drive_kind_value(DriveKind::Hdd), "hdd");
  EXPECT_EQ(drive_kind_value(DriveKind::Unknown), "unknown");
  EXPECT_EQ(target_kind_value(TargetKind::Volume), "volume");
  EXPECT_EQ(target_kind_value(TargetKind::Folder), "folder");
  EXPECT_EQ(target_kind_value(TargetKind::Unknown), "unknown");
  const std::vector<std::string> fs_names = {"ntfs", "refs",  "fat", "exfat",   "apfs", "hfs",
                                             "ext",  "btrfs", "xfs", "network", "other"};
  for (std::size_t i = 0; i < fs_names.size(); ++i) {
    EXPECT_EQ(file_system_kind_value(static_cast<FileSystemKind>(i)), fs_names[i]);
  }

  JsonWriter out;
  out.begin_object();
  write_target_kind_entry(out, "target_kind", TargetKind::Folder);
  write_drive_kind_entry(out, "a", DriveKind::Hdd);
  write_drive_kind_entry(out, "b", std::nullopt);
  out.end_object();
  const std::string expected = R"({"target_kind":"folder","a":"hdd","b":null})";
  EXPECT_EQ(out.text(), expected);
}

TEST(VolumesJson, KeysInOrderAndNullSizes) {
  const std::vector<fs::Volume> v = {{std::nullopt, std::nullopt, "Backup (/b)", "/b"},
                                     {18446744073709551615ull, 7, "/", "/"}};
  const std::string expected =
      R"j([{"name":"Backup (/b)","path":"/b","total_bytes":null,"free_bytes":null},)j"
      R"j({"name":"/","path":"/","total_bytes":18446744073709551615,"free_bytes":7}])j";
  EXPECT_EQ(volumes_json(v), expected);
  EXPECT_EQ(volumes_json({}), "[]");

  // A label and a mount point that are not UTF-8: their text forms.
  const auto odd = nlohmann::json::parse(
      volumes_json({{std::nullopt, std::nullopt, "USB \xFF", "/media/u/\xE9t\xE9"}}));
  EXPECT_EQ(odd[0]["name"], path_text("USB \xFF"));
  EXPECT_EQ(odd[0]["path"], path_text("/media/u/\xE9t\xE9"));
}

}  // namespace
}  // namespace tessarine::api
