#include "api/progress_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/api.h"
#include "api_support.h"
#include "disk/scan.h"
#include "support/fake_platform.h"
#include "support/panic_recorder.h"
#include "timed_read/folder_reader.h"

namespace tessarine::api {
namespace {

using namespace std::chrono_literals;
using test::FinishCounter;
using test::ManualClock;

// Records handed to a sink, for checking on the test's thread.
class Records {
 public:
  RecordSink sink() {
    return [this](const StillRunningRecord& r) {
      std::lock_guard lock(mutex_);
      records_.push_back(r);
      changed_.notify_all();
    };
  }
  [[nodiscard]] std::vector<StillRunningRecord> all() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  [[nodiscard]] bool wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kWait, [&] { return records_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StillRunningRecord> records_;
};

// A watcher driven tick by tick on the test's thread, over a scan that is
// marked as building without a walk.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scan_ = disk::new_scan("/data", {}, std::make_shared<testing::FakePlatform>());
    scan_->state.store(disk::make_state(disk::TreeState::Kind::Building));
  }

  ProgressWatcher make(disk::ScanKind kind = disk::ScanKind::Initial, bool with_sink = true,
                       bool network = false) {
    return ProgressWatcher(
        {.path = "/data",
         .start = clock_->now(),
         .samples = samples_,
         .scan = scan_,
         .drive_metadata = drive_,
         .storage = storage_,
         .sink = with_sink ? std::make_shared<const RecordSink>(records_.sink()) : nullptr,
         .kind = kind,
         .clock = clock_},
        network);
  }

  std::vector<ProgressSample> samples() {
    std::lock_guard lock(samples_->mutex);
    return samples_->samples;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(true);
  std::shared_ptr<disk::Scan> scan_;
  std::shared_ptr<ProgressSamples> samples_ = std::make_shared<ProgressSamples>();
  std::shared_ptr<DriveMetadataJob> drive_ = std::make_shared<DriveMetadataJob>();
  std::shared_ptr<StorageJob> storage_ = std::make_shared<StorageJob>();
  Records records_;
};

TEST_F(WatcherTest, SamplesOnlyWhenTheCountMoves) {
  ProgressWatcher w = make();
  EXPECT_TRUE(w.tick());
  EXPECT_TRUE(w.tick());
  scan_->scanned_bytes = 4096;
  EXPECT_TRUE(w.tick());
  EXPECT_TRUE(w.tick());
  scan_->scanned_bytes = 8192;
  EXPECT_TRUE(w.tick());
  EXPECT_EQ(samples(), (std::vector<ProgressSample>{{250, 0}, {750, 4096}, {1250, 8192}}));
  EXPECT_EQ(clock_->sleeps(), 5u);
  EXPECT_TRUE(records_.all().empty());  // well under a minute
}

TEST_F(WatcherTest, MilestonesAtOneFiveAndFifteenMinutes) {
  drive_->fill(DriveInfo{.volume_capacity_bytes = 1000,
                         .target_kind = TargetKind::Volume,
                         .drive_kind = DriveKind::Hdd,
                         .removable = false,
                         .file_system = FileSystemKind::Ext});
  storage_->fill(fs::VolumeStorage{"Data (/data)", 1000, 300});
  scan_->counters.timed_out_folders = 2;
  scan_->counters.cloud_skipped_folders = 3;
  ProgressWatcher w = make(disk::ScanKind::Rescan);
  // 20 minutes of ticks, the count moving at every one.
  for (int i = 1; i <= 4800; ++i) {
    scan_->scanned_bytes = static_cast<std::uint64_t>(i);
    ASSERT_TRUE(w.tick());
  }
  const std::vector<StillRunningRecord> records = records_.all();
  ASSERT_EQ(records.size(), 3u);
  const std::uint64_t minutes[] = {1, 5, 15};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(minutes[k]);
    const StillRunningRecord& r = records[k];
    EXPECT_EQ(r.elapsed_min, minutes[k]);
    // The tick at which the minute was reached: elapsed = ticks x 250 ms.
    EXPECT_EQ(r.scanned_bytes, minutes[k] * 60'000 / 250);
    EXPECT_EQ(r.kind, disk::ScanKind::Rescan);
    EXPECT_EQ(r.drive_kind, DriveKind::Hdd);
    EXPECT_EQ(r.target_kind, TargetKind::Volume);
    EXPECT_EQ(r.volume_used_bytes, std::optional<std::uint64_t>(700));
    EXPECT_EQ(r.timed_out_folders, std::optional<std::uint64_t>(2));
    EXPECT_EQ(r.cloud_skipped_folders, std::optional<std::uint64_t>(3));
    EXPECT_FALSE(r.stuck_secs.has_value());  // no listing in progress
    EXPECT_FALSE(r.stuck_in.has_value());
  }
  EXPECT_EQ(samples().size(), 4800u);
}

TEST_F(WatcherTest, ALateFirstLookSkipsTheEarlierMilestones) {
  ProgressWatcher w = make();
  clock_->advance(5min);
  ASSERT_TRUE(w.tick());
  ASSERT_TRUE(w.tick());
  clock_->advance(10min);
  ASSERT_TRUE(w.tick());
  const auto records = records_.all();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].elapsed_min, 5u);
  EXPECT_EQ(records[1].elapsed_min, 15u);
  // Facts that are not in yet are unknown or absent.
  EXPECT_EQ(records[0].drive_kind, DriveKind::Unknown);
  EXPECT_EQ(records[0].target_kind, TargetKind::Unknown);
  EXPECT_FALSE(records[0].volume_used_bytes.has_value());
}

TEST_F(WatcherTest, TheLevelAdvancesWithoutASink) {
  ProgressWatcher w = make(disk::ScanKind::Initial, false);
  clock_->advance(1min);
  ASSERT_TRUE(w.tick());
  std::lock_guard lock(samples_->mutex);
  EXPECT_EQ(samples_->milestone, 1u);
}

TEST_F(WatcherTest, EndsWhenTheScanStopsBuildingOrTheSamplesAreGone) {
  ProgressWatcher w = make();
  ASSERT_TRUE(w.tick());
  scan_->state.store(disk::make_state(disk::TreeState::Kind::Complete));
  EXPECT_FALSE(w.tick());
  EXPECT_EQ(samples().size(), 1u);

  scan_->state.store(disk::make_state(disk::TreeState::Kind::Building));
  ProgressWatcher other = make();
  ASSERT_TRUE(other.tick());
  samples_.reset();  // the measurement context was replaced
  EXPECT_FALSE(other.tick());
}

TEST_F(WatcherTest, WhereTheScanIsStuck) {
  auto platform = std::make_shared<testing::FakePlatform>();
  platform->add_folder("/srv/slow");
  auto gate = platform->hold("/srv/slow");
  std::atomic<bool> cancelled{false};
  std::thread lister([&] {
    (void)timed_read::list_folder_timed(platform, "/srv/slow", std::chrono::hours(1), cancelled);
  });
  ASSERT_TRUE(gate->wait_entered());
  // The clock starts after the listing did, so it has run at least as long.
  clock_ = std::make_shared<ManualClock>(true);

  for (const bool network : {false, true}) {
    SCOPED_TRACE(network);
    samples_ = std::make_shared<ProgressSamples>();
    ProgressWatcher w = make(disk::ScanKind::Initial, true, network);
    clock_->advance(60s);
    ASSERT_TRUE(w.tick());
  }
  gate->release();
  lister.join();

  const auto records = records_.all();
  ASSERT_EQ(records.size(), 2u);
  ASSERT_TRUE(records[0].stuck_secs.has_value());
  EXPECT_GE(*records[0].stuck_secs, 60u);
  EXPECT_LT(*records[0].stuck_secs, 70u);
  EXPECT_EQ(records[0].stuck_in, std::optional(disk::StuckIn::Other));
  EXPECT_EQ(records[1].stuck_in, std::optional(disk::StuckIn::NetworkVolume));
}

TEST(MilestoneLevel, Boundaries) {
  EXPECT_EQ(milestone_level(0), 0u);
  EXPECT_EQ(milestone_level(59'999), 0u);
  EXPECT_EQ(milestone_level(60'000), 1u);
  EXPECT_EQ(milestone_level(299'999), 1u);
  EXPECT_EQ(milestone_level(300'000), 2u);
  EXPECT_EQ(milestone_level(899'999), 2u);
  EXPECT_EQ(milestone_level(900'000), 3u);
}

// The watcher thread of a real scan start: its record reaches the sink held
// by Api, and it ends at the first tick after the scan stops building.
TEST(WatcherThread, RecordsThroughApiAndEndsWithinATick) {
  auto platform = std::make_shared<testing::FakePlatform>();
  platform->add_file("/data/a/f.bin", 1000);
  platform->add_file("/data/b/g.bin", 2000);
  auto gate = platform->hold("/data/b");
  auto clock = std::make_shared<ManualClock>(false);
  auto api = new_api(platform, {.clock = clock, .disks = [] { return std::vector<fs::Disk>{}; }});
  FinishCounter finished;
  finished.attach(*api);

  // The sink owns a token; once Api lets go of the sink, only the watcher
  // holds it, and the token goes when the watcher ends.
  std::promise<void> watcher_gone;
  struct Token {
    std::promise<void>* gone;
    ~Token() { gone->set_value(); }
  };
  auto token = std::shared_ptr<Token>(new Token{&watcher_gone});
  Records records;
  set_scan_record_callback(
      *api, [token, sink = records.sink()](const StillRunningRecord& r) { sink(r); });
  token.reset();

  ASSERT_TRUE(initialize_tree(*api, "/data").has_value());
  ASSERT_TRUE(gate->wait_entered());
  set_scan_record_callback(*api, {});
  const auto scan = api->current_scan.load();
  ASSERT_TRUE(test::eventually([&] { return scan->scanned_bytes.load() == 1000; }));

  ASSERT_TRUE(clock->wait_sleeps(1));
  clock->advance(60s);
  ASSERT_TRUE(records.wait(1));
  const StillRunningRecord r = records.all().at(0);
  EXPECT_EQ(r.elapsed_min, 1u);
  EXPECT_EQ(r.kind, disk::ScanKind::Initial);
  EXPECT_EQ(r.scanned_bytes, 1000u);
  ASSERT_TRUE(clock->wait_sleeps(2));

  gate->release();
  ASSERT_TRUE(finished.wait(1));
  // One tick after the scan stopped building the watcher ends without
  // sleeping again.
  clock->advance(kProgressTick);
  ASSERT_EQ(watcher_gone.get_future().wait_for(test::kWait), std::future_status::ready);
  EXPECT_EQ(clock->sleeps(), 2u);
}

// A new scan start drops the old context: the old watcher ends at its next
// tick although its scan may still be cancelling.
TEST(WatcherThread, EndsWhenItsScanStartIsReplaced) {
  auto platform = std::make_shared<testing::FakePlatform>();
  platform->add_file("/one/f.bin", 1);
  platform->add_file("/two/f.bin", 2);
  auto gate = platform->hold("/one");
  auto clock = std::make_shared<ManualClock>(false);
  auto api = new_api(platform, {.clock = clock, .disks = [] { return std::vector<fs::Disk>{}; }});
  FinishCounter finished;
  finished.attach(*api);

  ASSERT_TRUE(initialize_tree(*api, "/one").has_value());
  ASSERT_TRUE(gate->wait_entered());
  ASSERT_TRUE(clock->wait_sleeps(1));
  const std::weak_ptr<disk::Scan> first = api->current_scan.load();

  auto second_gate = platform->hold("/two");
  ASSERT_TRUE(initialize_tree(*api, "/two").has_value());
  ASSERT_TRUE(second_gate->wait_entered());
  ASSERT_TRUE(clock->wait_sleeps(2));  // both watchers asleep
  clock->advance(kProgressTick);
  // The first watcher ends (its samples are gone), whether or not its
  // cancelled walk has given up its held listing yet; the second goes on.
  ASSERT_TRUE(clock->wait_sleeps(3));
  gate->release();
  second_gate->release();
  ASSERT_TRUE(finished.wait(2));
  clock->advance(kProgressTick);
  // The second watcher ends at this tick; then nothing holds the first scan.
  api->watcher_threads.join();
  api->scan_threads.join();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(clock->sleeps(), 3u);
}

// A platform whose network query faults, as the watcher asks it first.
class FaultingDriveType : public testing::FakePlatform {
 public:
  std::optional<bool> drive_type(const std::string&) override {
    throw std::runtime_error("no drive type");
  }
};

// A fault on the watcher thread ends the watcher and is reported; the scan
// goes on without it.
TEST(WatcherThread, AFaultIsReportedAndTheScanStillEnds) {
  tessarine::testing::PanicRecorder panics;
  auto platform = std::make_shared<FaultingDriveType>();
  platform->add_file("/data/f.bin", 1000);
  auto api = new_api(platform, {.clock = nullptr, .disks = [] { return std::vector<fs::Disk>{}; }});
  FinishCounter finished;
  finished.attach(*api);

  ASSERT_TRUE(initialize_tree(*api, "/data").has_value());
  ASSERT_TRUE(finished.wait(1));
  api->watcher_threads.join();
  const auto infos = panics.infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].message, "no drive type");
}

}  // namespace
}  // namespace tessarine::api
