/*
 * Lets the Api tests scan real temporary folders while the time, the volumes and the moment a
 * listing goes on stay in the test's hands. ScannedFolderTest::SetUp joins the parts: the scanned
 * folder becomes a mount in FakeVolumes, TestPlatform answers from those system files, and the Api
 * gets that platform, the manual clock and the disk source. The Api's threads and the test thread
 * then meet at the clock, the finish counter and the gates. Gates belong in place before the scan
 * they should hold is started.
 */
#include "api_support.h"

#include <fstream>

#include "api/api_json.h"
#include "api/tree_reply.h"

namespace tessarine::api::test {

WatchClock::Instant ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Counted under the same lock that fixes the end of the sleep below, so once wait_sleeps has
  // returned, an advance() counts towards this sleep.
  ++sleeps_;
  if (auto_advance_) {
    now_ += duration;
    changed_.notify_all();
    return true;
  }
  const Instant until = now_ + duration;
  changed_.notify_all();
  // Each advance() wakes the sleeper, which checks its own end: a 250 ms sleep goes on after
  // advance(100 ms) and ends after another 150 ms. The result is false when a stop came before the
  // end was reached.
  return changed_.wait(lock, stop, [&] { return now_ >= until; });
}

void ManualClock::advance(std::chrono::milliseconds duration) {
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  changed_.notify_all();
}

bool ManualClock::wait_sleeps(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWait, [&] { return sleeps_ >= count; });
}

std::size_t ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void FinishCounter::attach(Api& api) {
  set_scan_finished_callback(api, [state = state_] {
    std::lock_guard lock(state->mutex);
    ++state->count;
    state->changed.notify_all();
  });
}

bool FinishCounter::wait(std::size_t count) {
  std::unique_lock lock(state_->mutex);
  // A count that was reached before the call returns at once, so a callback that ran early is not
  // missed.
  return state_->changed.wait_for(lock, kWait, [&] { return state_->count >= count; });
}

std::size_t FinishCounter::count() const {
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

FakeVolumes::FakeVolumes() {
  dir_.make_dir("sys/disk/queue");
  dir_.make_dir("sys/dev/block");
  std::ofstream(dir_.path("sys/disk/queue/rotational")) << "0\n";
  std::ofstream(dir_.path("sys/disk/removable")) << "0\n";
  files_.mountinfo = dir_.path("mountinfo");
  files_.sys_dev_block = dir_.path("sys/dev/block");
  files_.disk_by_label = dir_.path("by-label");
  std::ofstream(files_.mountinfo) << "";
}

void FakeVolumes::add_mount(const std::string& mount_point) {
  // The first mount gets minor 1: the folder sys/disk/part1, the link 8:1 to it, and a line that
  // starts with "31 1 8:1 / ". All partitions lie under the one sys/disk, whose rotational and
  // removable files they share.
  const int minor = next_minor_++;
  const std::string part = "sys/disk/part" + std::to_string(minor);
  dir_.make_dir(part);
  std::ofstream(dir_.path(part + "/partition")) << minor << "\n";
  dir_.make_symlink(dir_.path(part), "sys/dev/block/8:" + std::to_string(minor));
  mountinfo_ += std::to_string(30 + minor) + " 1 8:" + std::to_string(minor) + " / " + mount_point +
                " rw,relatime - ext4 /dev/fake" + std::to_string(minor) + " rw\n";
  std::ofstream(files_.mountinfo, std::ios::trunc) << mountinfo_;
}

DiskSource FakeVolumes::disk_source() const {
  return [files = files_] { return fs::posix::list_disks(files); };
}

TestPlatform::TestPlatform(const FakeVolumes& volumes) : files_(volumes.files()) {}

std::shared_ptr<testing::Gate> TestPlatform::hold_listing(const std::string& path) {
  auto gate = std::make_shared<testing::Gate>();
  std::lock_guard lock(mutex_);
  // A second hold on the same path replaces the gate for later listings; one already waiting keeps
  // its old gate through its own pointer.
  listing_gates_[path] = gate;
  return gate;
}

std::shared_ptr<testing::Gate> TestPlatform::hold_storage() {
  auto gate = std::make_shared<testing::Gate>();
  std::lock_guard lock(mutex_);
  storage_gate_ = gate;
  return gate;
}

std::optional<bool> TestPlatform::drive_type(const std::string& path) {
  return fs::posix::drive_type_of(path, files_);
}

Result<std::vector<fs::FolderEntry>> TestPlatform::list_folder(const std::string& path) {
  std::shared_ptr<testing::Gate> gate;
  {
    std::lock_guard lock(mutex_);
    if (auto it = listing_gates_.find(path); it != listing_gates_.end()) gate = it->second;
  }
  // Passed without the mutex, so that other listings, and a test adding another hold, are not
  // blocked while this one waits.
  if (gate) gate->pass();
  Result<std::vector<fs::FolderEntry>> entries = ForwardingPlatform::list_folder(path);
  // The replies' numbers in these tests are the files' bytes alone; how a
  // folder entry's own blocks count is the walk's matter, tested there.
  if (entries) {
    for (fs::FolderEntry& e : *entries) {
      if (e.is_dir) e.size = 0;
    }
  }
  return entries;
}

std::vector<fs::Volume> TestPlatform::volumes() { return fs::posix::volumes(files_); }

std::optional<fs::VolumeStorage> TestPlatform::volume_storage(const std::string& path) {
  std::shared_ptr<testing::Gate> gate;
  {
    std::lock_guard lock(mutex_);
    gate = storage_gate_;
  }
  if (gate) gate->pass();
  return fs::posix::volume_storage(path, files_);
}

void join_side_jobs(Api& api) { api.side_threads.join(); }

nlohmann::ordered_json reply_json(Api& api) {
  return nlohmann::ordered_json::parse(tree_reply_json(get_tree(api)));
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

const nlohmann::ordered_json& child_named(const nlohmann::ordered_json& node,
                                          std::string_view name) {
  // Static, because the result is a reference. A child that is found lives inside `node`, so the
  // caller must keep that object alive.
  static const nlohmann::ordered_json kNull;
  for (const auto& child : node.at("children")) {
    if (child.at("name").get<std::string>() == name) return child;
  }
  return kNull;
}

void ScannedFolderTest::SetUp() {
  // No thread outlives the test that started it.
  ASSERT_FALSE(drive_metadata_running().load());
  volumes_.add_mount(tree_.path());
  platform_ = std::make_shared<TestPlatform>(volumes_);
  api_ = new_api(platform_, {.clock = clock_, .disks = volumes_.disk_source()});
  finished_.attach(*api_);
}

void ScannedFolderTest::scan(const std::string& path) {
  // Read before the start: a short scan could end before a later read, and the wait would then ask
  // for one finish too many. A path that starts no new walk fails here after kWait.
  const std::size_t before = finished_.count();
  const Outcome started = initialize_tree(*api_, path);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(finished_.wait(before + 1));
}

std::shared_ptr<StorageJob> ScannedFolderTest::storage_job() {
  std::lock_guard lock(api_->storage_mutex);
  return api_->storage_job;
}

}  // namespace tessarine::api::test
