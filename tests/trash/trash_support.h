#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"
#include "support/forwarding_platform.h"
#include "support/temp_tree.h"

// Helpers for the safety-rule and Trash tests: a real platform with hooks, a
// scanned Api over a real temporary folder, and the freedesktop Trash of the
// test process.
namespace tessarine::trash::testing {

// The real Linux platform; each hook, when set, runs before the operation it
// names is handed on. Hooks are set before the platform is shared.
class HookPlatform final : public tessarine::testing::ForwardingPlatform {
 public:
  std::function<void(const std::string&)> before_move;
  std::function<void(const std::string&)> before_canonicalize;
  std::optional<std::vector<fs::Volume>> volume_list;  // none: the real volumes

  // Called with the path of the item about to be moved.
  fs::TrashMove move_checked_to_trash(const fs::TrashTarget& target) override {
    if (before_move) before_move(target.path);
    return ForwardingPlatform::move_checked_to_trash(target);
  }
  Result<std::string> canonicalize(const std::string& path) override {
    if (before_canonicalize) before_canonicalize(path);
    return ForwardingPlatform::canonicalize(path);
  }
  std::vector<fs::Volume> volumes() override {
    if (volume_list) return *volume_list;
    return ForwardingPlatform::volumes();
  }
  std::vector<std::string> volume_paths() override {
    if (!volume_list) return ForwardingPlatform::volume_paths();
    std::vector<std::string> paths;
    for (const fs::Volume& volume : *volume_list) paths.push_back(volume.path);
    return paths;
  }
};

// The process's XDG_DATA_HOME: a folder of its own under the temporary
// folder (so on the file system of the test trees), set before GIO first
// reads it and removed at exit. The freedesktop Trash is its "Trash".
const std::string& data_home();

// Where the Trash keeps the item that was at `original`: its path under
// Trash/files, when exactly one .trashinfo names `original`; none otherwise.
std::optional<std::string> trashed_copy(const std::string& original);

// What the folder at `root` occupies on disk, walked apart from the program:
// every entry below it and the folder itself, links not followed, each file
// with several names once, each by the listing's size rule (the length, or
// the allocated blocks when fewer).
std::uint64_t disk_usage(const std::string& root);

// An Api over `platform` whose scans report their end.
class ScannedApi {
 public:
  explicit ScannedApi(std::shared_ptr<fs::Platform> platform);
  // Scans `root` and waits for the walk to end (fails the test otherwise).
  void scan(const std::string& root);
  api::Api& api() { return *api_; }
  std::shared_ptr<disk::Scan> current() { return api_->current_scan.load(); }

 private:
  struct Finished {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;  // guarded by mutex
  };
  std::shared_ptr<Finished> finished_ = std::make_shared<Finished>();
  std::shared_ptr<api::Api> api_;
};

}  // namespace tessarine::trash::testing
