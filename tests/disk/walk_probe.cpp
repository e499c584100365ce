// Scans the folder given as its argument with the Linux platform and prints
// one line: "state=<state> folders=N files=N bytes=N children=<names,...>"
// (the root's children sorted by name).
// Then, in order, for each further argument pair: "--run COMMAND" runs the
// command through /bin/sh, "--rescan FOLDER" walks that folder of the tree
// again and prints the same line for the whole tree. "--no-mount-table"
// first hides the mount table from the walk; "--no-mount-ids" walks as on a
// kernel whose statx reports no mount ids; "--after-top COMMAND" runs the
// command through /bin/sh once, in each walk, right after the walk's top is
// listed and before any of its subfolders is opened; "--threads N" walks
// with N threads; "--descriptor-limit N" first lowers the soft limit of open
// descriptors to N. The line before the last is "unreadable=N", the folders
// of the last walk's tree that could not be read (each also on a line
// "unreadable: PATH" before it, or "changed: PATH" for those that changed
// during the walk, "no descriptor: PATH" for those no descriptor came free
// for); the last line is "peak_rss_kib=N". Tests run it where
// the test process itself cannot be, such as inside a private mount
// namespace, or to measure a walk's memory.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/scan.h"
#include "disk/walk.h"
#include "fs/forwarding_platform.h"
#include "fs/platform.h"
#include "fs/posix/posix_platform.h"

namespace {

using namespace tessarine;

// The Linux platform, without a mount table when `no_mount_table`, and
// running `after_top` after the first folder of each walk is listed (a walk
// lists its top first).
class ProbePlatform final : public fs::ForwardingPlatform {
 public:
  ProbePlatform(std::shared_ptr<fs::Platform> inner, bool no_mount_table, std::string after_top)
      : fs::ForwardingPlatform(std::move(inner)),
        no_mount_table_(no_mount_table),
        after_top_(std::move(after_top)) {}

  // A new walk runs `after_top` again.
  void next_walk() { listed_.store(false); }

  std::vector<std::string> mounted_folders() override {
    if (no_mount_table_) return {};
    return inner().mounted_folders();
  }
  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    return inner().open_folder(parent, name, expected);
  }
  Result<fs::FolderListing> list_open_folder(const fs::OpenFolder& folder) override {
    return inner().list_open_folder(folder);
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    Result<void> read = inner().read_open_folder(folder, sink);
    if (!after_top_.empty() && !listed_.exchange(true) && std::system(after_top_.c_str()) != 0) {
      std::fprintf(stderr, "walk_probe: failed: %s\n", after_top_.c_str());
      std::exit(1);
    }
    return read;
  }
  bool lists_promptly(const std::string& path) override { return inner().lists_promptly(path); }

 private:
  const bool no_mount_table_;
  const std::string after_top_;
  std::atomic<bool> listed_{false};
};

bool walk(const std::shared_ptr<disk::Scan>& scan, std::optional<std::string> subtree) {
  std::latch finished(1);
  scan->on_finished = [&finished] { finished.count_down(); };
  ThreadOwner owner;
  if (!disk::spawn_scan_thread(owner, scan, std::move(subtree))) return false;
  finished.wait();
  owner.join();
  std::vector<std::string> names;
  for (const disk::NodeSlot& slot : scan->tree.load()->children) names.push_back(slot.load()->name);
  std::sort(names.begin(), names.end());
  std::string children;
  for (const std::string& name : names) children += (children.empty() ? "" : ",") + name;
  std::printf("state=%s folders=%llu files=%llu bytes=%llu children=%s\n",
              disk::debug_text(*scan->state.load()).c_str(),
              static_cast<unsigned long long>(scan->counters.folder_count.load()),
              static_cast<unsigned long long>(scan->counters.file_count.load()),
              static_cast<unsigned long long>(disk::total_size(*scan->tree.load())),
              children.c_str());
  std::fflush(stdout);
  return true;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: walk_probe [--no-mount-table] [--no-mount-ids] [--after-top COMMAND] [--threads N] "
      "[--descriptor-limit N] FOLDER "
      "[--run COMMAND | --rescan FOLDER]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  bool no_mount_table = false;
  bool no_mount_ids = false;
  std::string after_top;
  for (;;) {
    if (!args.empty() && args.front() == "--no-mount-table") {
      no_mount_table = true;
      args.erase(args.begin());
    } else if (!args.empty() && args.front() == "--no-mount-ids") {
      no_mount_ids = true;
      args.erase(args.begin());
    } else if (args.size() >= 2 && args.front() == "--after-top") {
      after_top = args[1];
      args.erase(args.begin(), args.begin() + 2);
    } else if (args.size() >= 2 && args.front() == "--threads") {
      disk::configure_walk_pool(std::stoul(std::string(args[1])));
      args.erase(args.begin(), args.begin() + 2);
    } else if (args.size() >= 2 && args.front() == "--descriptor-limit") {
      struct rlimit limit {};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = std::stoul(std::string(args[1]));
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
      args.erase(args.begin(), args.begin() + 2);
    } else {
      break;
    }
  }
  if (args.empty() || args.size() % 2 != 1) return usage();
  auto platform = std::make_shared<ProbePlatform>(
      std::make_shared<fs::PosixPlatform>(fs::PosixPlatform::Options{.mount_ids = !no_mount_ids}),
      no_mount_table, after_top);
  auto scan = disk::new_scan(std::string(args[0]), {}, platform);
  if (!walk(scan, std::nullopt)) return 1;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string value(args[i + 1]);
    if (args[i] == "--run") {
      if (std::system(value.c_str()) != 0) {
        std::fprintf(stderr, "walk_probe: failed: %s\n", value.c_str());
        return 1;
      }
    } else if (args[i] == "--rescan") {
      platform->next_walk();
      if (!walk(scan, value)) return 1;
    } else {
      return usage();
    }
  }
  const std::vector<disk::UnreadableFolder> unreadable =
      disk::collect_unreadable(scan->tree, args[0], SIZE_MAX);
  for (const disk::UnreadableFolder& folder : unreadable) {
    std::printf("%s: %s\n",
                folder.changed_during_scan  ? "changed"
                : folder.out_of_descriptors ? "no descriptor"
                                            : "unreadable",
                folder.path.c_str());
  }
  std::printf("unreadable=%zu\n", unreadable.size());
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_kib=%ld\n", usage.ru_maxrss);
  return 0;
}
