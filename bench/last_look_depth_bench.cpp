// The walk's last look against the depth of what it mends: a chain of
// folders (a file at its foot) is scanned, and as the walk lists its last
// folder, every folder of the chain changes ("touched": a file made and
// removed in each, so that each shows a new stamp; "new": a new folder made
// in each, which the look walks). Prints one JSON line per depth:
// {"shape":…,"depth":…,"look_ms":…,"scan_ms":…,"complete":…}
// look_ms is the time from the change to the scan's end (the last look and
// what it walks), the median of --runs; scan_ms the whole scan's.
//
// usage: last_look_depth_bench FOLDER [--shape touched|new] [--depths N,N,...] [--runs R]
//                              [--threads N]
//   FOLDER   where each chain is made (and removed after its run)
//   --depths default 2000,8000 for "touched", 1000,4000 for "new"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <vector>

#include "base/thread_owner.h"
#include "disk/scan.h"
#include "disk/walk.h"
#include "fs/posix/posix_platform.h"
#include "fs/walking_platform.h"
#include "number_list.h"

namespace {

using Clock = std::chrono::steady_clock;

// Makes the chain of `depth` folders "d" below `top`, by descriptors (it is
// deeper than a path can name), with a file at its foot.
bool make_chain(const std::string& top, std::size_t depth) {
  if (::mkdir(top.c_str(), 0755) != 0) return false;
  int fd = ::open(top.c_str(), O_DIRECTORY | O_RDONLY);
  for (std::size_t i = 0; fd >= 0 && i < depth; ++i) {
    if (::mkdirat(fd, "d", 0755) != 0) return false;
    const int next = ::openat(fd, "d", O_DIRECTORY | O_RDONLY);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  const int file = ::openat(fd, "f", O_CREAT | O_WRONLY, 0644);
  const bool written = file >= 0 && ::write(file, "bytes", 5) == 5;
  if (file >= 0) ::close(file);
  ::close(fd);
  return written;
}

// Changes every folder of the chain as `shape` says.
void change_chain(const std::string& top, std::size_t depth, bool add_folders) {
  int fd = ::open(top.c_str(), O_DIRECTORY | O_RDONLY);
  for (std::size_t i = 0; fd >= 0 && i <= depth; ++i) {
    if (add_folders) {
      (void)::mkdirat(fd, "new", 0755);
    } else {
      const int file = ::openat(fd, "t", O_CREAT | O_WRONLY, 0644);
      if (file >= 0) ::close(file);
      (void)::unlinkat(fd, "t", 0);
    }
    const int next = i < depth ? ::openat(fd, "d", O_DIRECTORY | O_RDONLY) : -1;
    ::close(fd);
    fd = next;
  }
}

// The system's platform, which changes the chain once it has listed all
// of its folders.
class ChangingPlatform final : public tessarine::fs::WalkThroughPlatform {
 public:
  ChangingPlatform(std::string top, std::size_t depth, bool add_folders)
      : tessarine::fs::WalkThroughPlatform(std::make_shared<tessarine::fs::PosixPlatform>()),
        top_(std::move(top)),
        depth_(depth),
        add_folders_(add_folders) {}

  tessarine::Result<void> read_open_folder(const tessarine::fs::OpenFolder& folder,
                                           tessarine::fs::EntrySink& sink) override {
    auto read = inner().read_open_folder(folder, sink);
    if (listed_.fetch_add(1) + 1 == depth_ + 1) {
      change_chain(top_, depth_, add_folders_);
      changed_at = Clock::now();
    }
    return read;
  }

  Clock::time_point changed_at;

 private:
  std::string top_;
  std::size_t depth_;
  bool add_folders_;
  std::atomic<std::size_t> listed_{0};
};

int usage() {
  std::fprintf(stderr,
               "usage: last_look_depth_bench FOLDER [--shape touched|new] [--depths N,N,...] "
               "[--runs R] [--threads N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessarine;
  std::string folder;
  std::string shape = "touched";
  std::vector<std::size_t> depths;
  std::size_t runs = 3;
  std::size_t threads = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--shape" && i + 1 < argc) {
      shape = argv[++i];
    } else if (arg == "--depths" && i + 1 < argc) {
      depths = bench::number_list(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (!arg.starts_with("-") && folder.empty()) {
      folder = arg;
    } else {
      return usage();
    }
  }
  if (folder.empty() || (shape != "touched" && shape != "new") || runs == 0) return usage();
  const bool add_folders = shape == "new";
  if (depths.empty())
    depths =
        add_folders ? std::vector<std::size_t>{1000, 4000} : std::vector<std::size_t>{2000, 8000};
  disk::configure_walk_pool(threads);
  (void)disk::walk_pool_threads();
  for (const std::size_t depth : depths) {
    std::vector<double> look_ms;
    std::vector<double> scan_ms;
    bool complete = true;
    for (std::size_t run = 0; run < runs; ++run) {
      const std::string top = folder + "/chain-" + shape + "-" + std::to_string(depth);
      if (!make_chain(top, depth)) {
        std::fprintf(stderr, "last_look_depth_bench: cannot make %s\n", top.c_str());
        return 1;
      }
      auto platform = std::make_shared<ChangingPlatform>(top, depth, add_folders);
      std::latch finished(1);
      auto scan = disk::new_scan(
          top, [&finished] { finished.count_down(); }, platform);
      const auto start = Clock::now();
      ThreadOwner owner;
      if (auto started = disk::spawn_scan_thread(owner, scan); !started) return 1;
      finished.wait();
      owner.join();
      const auto end = Clock::now();
      complete = complete && scan->state.load()->kind == disk::TreeState::Kind::Complete &&
                 scan->counters.folder_count.load() == (add_folders ? 2 : 1) * (depth + 1);
      look_ms.push_back(
          std::chrono::duration<double, std::milli>(end - platform->changed_at).count());
      scan_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      if (std::system(("rm -rf '" + top + "'").c_str()) != 0) return 1;
    }
    std::sort(look_ms.begin(), look_ms.end());
    std::sort(scan_ms.begin(), scan_ms.end());
    std::printf(
        "{\"shape\":\"%s\",\"depth\":%zu,\"look_ms\":%.1f,\"scan_ms\":%.1f,\"complete\":%s}\n",
        shape.c_str(), depth, look_ms[runs / 2], scan_ms[runs / 2], complete ? "true" : "false");
    std::fflush(stdout);
  }
  return 0;
}
