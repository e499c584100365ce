// Scans the folder given as its argument with the Linux platform and prints
// one line: "state=<state> folders=N files=N bytes=N children=<names,...>"
// (the root's children sorted by name).
// Then, in order, for each further argument pair: "--run COMMAND" runs the
// command through /bin/sh, "--rescan FOLDER" walks that folder of the tree
// again and prints the same line for the whole tree. "--no-mount-table"
// first hides the mount table from the walk; "--no-mount-ids" walks as on a
// kernel whose statx reports no mount ids; "--after-top COMMAND" runs the
// command through /bin/sh once, in each walk, right after the walk's top is
// listed and before any of its subfolders is opened; "--hold-descriptors"
// has another thread of the probe open descriptors until none is left right
// after the walk's top is listed, and hold them until the walk has ended;
// "--threads N" walks
// with N threads; "--descriptor-limit N" first lowers the soft limit of open
// descriptors to N. The line before the last is "unreadable=N", the folders
// of the last walk's tree that could not be read (each also on a line
// "unreadable: PATH" before it, or "changed: PATH" for those that changed
// during the walk, "no descriptor: PATH" for those no descriptor came free
// for, "loop: PATH" for a folder above it met again through a loop of
// links, and "read error: PATH" for one not read, or read in part (an
// entry not looked up), for another reason than access), after
// "shortages=N", the openings of folders that found no descriptor left;
// the last line is "peak_rss_kib=N". Tests run it where the test process
// itself cannot be, such as inside a private mount namespace, or to
// measure a walk's memory.
//
// "--race KIND RUNS FOLDER [BACKING]" instead makes a tree in the empty
// FOLDER (or in BACKING, which FOLDER shows) and walks it RUNS times while a
// thread changes it, each walk judged against an independent walk made with
// the changes paused (see race()). "--dodge KIND RUNS FOLDER [BACKING]"
// does so with a folder that moves out of the way of every read of the
// folder that holds it (see dodge()), and "--arrive KIND FOLDER BACKING"
// walks once while folders arrive after the walk's own reads, or the tree
// changes otherwise for the last look (see arrive()). "--view KIND FOLDER" walks a tree as a user-space
// file system shows it, with identities of its own choosing and links
// followed (see view()).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "disk/scan.h"
#include "disk/walk.h"
#include "fs/platform.h"
#include "fs/posix/posix_platform.h"
#include "fs/walking_platform.h"

namespace {

using namespace tessarine;

// The Linux platform, without a mount table when `no_mount_table`, and
// running `after_top` after the first folder of each walk is listed (a walk
// lists its top first).
class ProbePlatform final : public fs::WalkingPlatform {
 public:
  ProbePlatform(std::shared_ptr<fs::Platform> inner, bool no_mount_table, std::string after_top)
      : fs::WalkingPlatform(std::move(inner)),
        no_mount_table_(no_mount_table),
        after_top_(std::move(after_top)) {}

  ~ProbePlatform() override { give_back_descriptors(); }

  // A new walk runs `after_top` again.
  void next_walk() { listed_.store(false); }

  // Once the walk's top is listed, another thread takes every descriptor
  // left and holds them until give_back_descriptors().
  void hold_descriptors_after_top() { hold_ = true; }
  // How many descriptors that thread holds.
  [[nodiscard]] std::size_t descriptors_held() {
    std::lock_guard lock(hold_mutex_);
    return held_.size();
  }
  void give_back_descriptors() {
    {
      std::lock_guard lock(hold_mutex_);
      give_back_ = true;
    }
    hold_changed_.notify_all();
    if (holder_.joinable()) holder_.join();
  }

  // Openings that found no descriptor left (EMFILE, ENFILE).
  [[nodiscard]] std::uint64_t shortages() const { return shortages_.load(); }

  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    Result<std::shared_ptr<fs::OpenFolder>> opened = inner().open_folder(parent, name, expected);
    if (!opened && fs::is_descriptor_shortage(opened.error())) shortages_.fetch_add(1);
    return opened;
  }

  // The walk's own opening for a listing, as the Linux platform makes it.
  bool first_read_tells_identity(const fs::OpenFolder& folder) override {
    return inner().first_read_tells_identity(folder);
  }
  Result<std::shared_ptr<fs::OpenFolder>> open_folder_to_read(
      const fs::OpenFolder& parent, std::string_view name,
      const fs::FolderEntry& expected) override {
    Result<std::shared_ptr<fs::OpenFolder>> opened =
        inner().open_folder_to_read(parent, name, expected);
    if (!opened && fs::is_descriptor_shortage(opened.error())) shortages_.fetch_add(1);
    return opened;
  }

  std::vector<std::string> mounted_folders() override {
    if (no_mount_table_) return {};
    return inner().mounted_folders();
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    Result<void> read = inner().read_open_folder(folder, sink);
    if (listed_.exchange(true)) return read;
    if (!after_top_.empty() && std::system(after_top_.c_str()) != 0) {
      std::fprintf(stderr, "walk_probe: failed: %s\n", after_top_.c_str());
      std::exit(1);
    }
    if (hold_) {
      holder_ = std::thread([this] {
        std::unique_lock lock(hold_mutex_);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
        taken_ = true;
        hold_changed_.notify_all();
        hold_changed_.wait(lock, [this] { return give_back_; });
        for (const int fd : held_) ::close(fd);
      });
      std::unique_lock lock(hold_mutex_);
      hold_changed_.wait(lock, [this] { return taken_; });
    }
    return read;
  }

 private:
  const bool no_mount_table_;
  const std::string after_top_;
  std::atomic<bool> listed_{false};
  std::atomic<std::uint64_t> shortages_{0};
  bool hold_ = false;
  std::thread holder_;
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  std::vector<int> held_;   // guarded by hold_mutex_
  bool taken_ = false;      // guarded by hold_mutex_
  bool give_back_ = false;  // guarded by hold_mutex_
};

// How a folder told is printed: its reason, or "unreadable" for a folder
// only more rights could read.
const char* told_as(const disk::UnreadableFolder& folder) {
  if (folder.changed_during_scan) return "changed";
  if (folder.out_of_descriptors) return "no descriptor";
  switch (folder.fault) {
    case disk::ReadFault::LoopOfLinks:
      return "loop";
    case disk::ReadFault::ReadError:
      return "read error";
    case disk::ReadFault::None:
      break;
  }
  return "unreadable";
}

// Walks `scan` (its folder `subtree`, or the whole of it) to its end on a
// thread of its own.
bool walk_to_end(const std::shared_ptr<disk::Scan>& scan, std::optional<std::string> subtree) {
  std::latch finished(1);
  scan->on_finished = [&finished] { finished.count_down(); };
  ThreadOwner owner;
  if (!disk::spawn_scan_thread(owner, scan, std::move(subtree))) return false;
  finished.wait();
  owner.join();
  return true;
}

bool walk(const std::shared_ptr<disk::Scan>& scan, std::optional<std::string> subtree) {
  if (!walk_to_end(scan, std::move(subtree))) return false;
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

// The bytes below `dir` by the listing's rule (length, or allocated bytes
// where fewer; folder entries below the top; links not followed; files of
// several links once), walked with readdir and lstat, independently of the
// walk; `inodes` holds the linked files met so far.
std::uint64_t independent_bytes(const std::string& dir, std::map<ino_t, bool>& inodes) {
  std::uint64_t bytes = 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> folders;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && inodes[st.st_ino]) continue;
    inodes[st.st_ino] = true;
    bytes += std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size),
                                     static_cast<std::uint64_t>(st.st_blocks) * 512);
    if (S_ISDIR(st.st_mode)) folders.push_back(dir + "/" + name);
  }
  ::closedir(d);
  for (const std::string& f : folders) bytes += independent_bytes(f, inodes);
  return bytes;
}

std::uint64_t independent_bytes(const std::string& dir) {
  std::map<ino_t, bool> inodes;
  return independent_bytes(dir, inodes);
}

// Ends the probe at once with `what` and status 3, from any thread (no
// destructor runs while the walk's threads still work).
[[noreturn]] void failed(const std::string& what) {
  std::fprintf(stderr, "walk_probe: %s: %s\n", what.c_str(), std::strerror(errno));
  std::_Exit(3);
}

void write_bytes(const std::string& path, std::size_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) failed("cannot write " + path);
  const std::string text(length, 'x');
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    failed("cannot write " + path);
  }
  ::close(fd);
}

// The size of the node at `path` below the tree's top `top`, 0 when none.
std::uint64_t tree_bytes(const disk::NodeSlot& top, const std::string& top_path,
                         const std::string& path) {
  disk::NodePtr node = top.load();
  std::string rest = path.substr(std::min(path.size(), top_path.size()));
  std::size_t start = 0;
  while (node && start < rest.size()) {
    if (rest[start] == '/') {
      ++start;
      continue;
    }
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string name = rest.substr(start, end - start);
    disk::NodePtr next;
    for (const disk::NodeSlot& slot : node->children) {
      if (disk::NodePtr c = slot.load(); c && c->name == name) next = c;
    }
    node = next;
    start = end;
  }
  return node ? disk::total_size(*node) : 0;
}

// Walks the tree it makes in `top` `runs` times while a thread changes it
// in the way `kind` names, the changes paused between walks:
//   between   folders moved from one parent to another and back;
//   level     folders moved up a level and back down;
//   exchange  sibling folders exchanged (renameat2 RENAME_EXCHANGE);
//   link      folders exchanged with links beside them;
//   write     files written, grown and removed, no folder moved;
//   bounce    one folder moved from one parent to the other and back, a
//             move every 1 to 5 ms;
//   linked    as between, each folder's file with a second name in the
//             next folder;
//   still     nothing changed at all.
// With `backing` given, `top` shows that folder (a FUSE mount of it): the
// tree is made and changed there, beneath the mount, and each walk of
// `top` is judged against an independent walk of `backing`.
// Each walk is exact (the total an independent walk gives with the changes
// paused), told (folders told as changed, what is missing or counted twice
// no more than what they hold, in the tree or now), or silent; where no
// folder moves ("write", "still"), anything told is silent too, and for
// "still" any difference. Prints a
// line for each walk that is not exact and then
// "race runs=N exact=N told=N silent=N changes=N".
int race(const std::string& kind, int runs, const std::string& top,
         const std::string& backing = {}) {
  // In each of the two parents; fewer where one folder moves back and forth
  // or moves carry linked files, races whose walks are many.
  const int kFolders = kind == "bounce" || kind == "linked" ? 50 : 100;
  // The tree as the changes and the independent walk see it.
  const std::string& real = backing.empty() ? top : backing;
  const auto in_real = [&](const std::string& path) {
    return backing.empty() || !path.starts_with(top) ? path : backing + path.substr(top.size());
  };
  const auto folder = [&](int parent, int k) {
    return real + "/p" + std::to_string(parent) + "/d" + std::to_string(k);
  };
  for (int parent = 0; parent < 2; ++parent) {
    ::mkdir((real + "/p" + std::to_string(parent)).c_str(), 0755);
    for (int k = parent * kFolders; k < (parent + 1) * kFolders; ++k) {
      const std::string d = folder(parent, k);
      ::mkdir(d.c_str(), 0755);
      // Beneath a mount the sizes read through it may lag as its stamps do
      // (a file whose path now names another's shows that one's for a
      // while): files of one size there, so that what is off is folders
      // lost or counted twice.
      write_bytes(d + "/f", 1000 + (backing.empty() ? static_cast<std::size_t>(k) : 0));
      ::mkdir((d + "/s").c_str(), 0755);
      write_bytes(d + "/s/g", 10);
      if (kind == "linked" && k > 0) {
        const std::string before = folder((k - 1) / kFolders, k - 1);
        if (::link((before + "/f").c_str(), (d + "/h").c_str()) != 0) return 3;
      }
      if (kind == "link") {
        if (::symlink("/nowhere/at/all", (real + "/p" + std::to_string(parent) + "/l" +
                                          std::to_string(k)).c_str()) != 0) {
          return 3;
        }
      }
    }
  }
  std::mutex pause;  // held by the walk's judge while the changes pause
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> changes{0};
  std::thread changer([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, 2 * kFolders - 1);
    while (!stop.load()) {
      {
        std::lock_guard lock(pause);
        const int k = pick(random);
        const int home = k / kFolders;
        const std::string at_home = folder(home, k);
        const std::string name = "d" + std::to_string(k);
        bool done = false;
        if (kind == "bounce") {
          const std::string here = folder(0, 0);
          const std::string away = real + "/p1/d0";
          done = ::rename(here.c_str(), away.c_str()) == 0 ||
                 ::rename(away.c_str(), here.c_str()) == 0;
        } else if (kind == "between" || kind == "linked") {
          const std::string away = folder(1 - home, k);
          done = ::rename(at_home.c_str(), away.c_str()) == 0 ||
                 ::rename(away.c_str(), at_home.c_str()) == 0;
        } else if (kind == "level") {
          const std::string up = real + "/" + name;
          done = ::rename(at_home.c_str(), up.c_str()) == 0 ||
                 ::rename(up.c_str(), at_home.c_str()) == 0;
        } else if (kind == "exchange") {
          const int other = home * kFolders + (k + 1) % kFolders;
          done = ::renameat2(AT_FDCWD, at_home.c_str(), AT_FDCWD, folder(home, other).c_str(),
                             RENAME_EXCHANGE) == 0;
        } else if (kind == "link") {
          const std::string link = real + "/p" + std::to_string(home) + "/l" + std::to_string(k);
          done = ::renameat2(AT_FDCWD, at_home.c_str(), AT_FDCWD, link.c_str(),
                             RENAME_EXCHANGE) == 0;
        } else if (kind == "write") {
          const std::string file = at_home + "/w" + std::to_string(pick(random) % 4);
          if (pick(random) % 3 == 0) {
            done = ::unlink(file.c_str()) == 0;
          } else {
            write_bytes(file, static_cast<std::size_t>(pick(random)));
            done = true;
          }
        }
        if (done) changes.fetch_add(1);
      }
      std::this_thread::sleep_for(kind == "bounce" ? std::chrono::microseconds(1000 * (1 + pick(random) % 5))
                                                   : std::chrono::microseconds(50));
    }
  });
  int exact = 0;
  int told = 0;
  int silent = 0;
  auto platform = std::make_shared<fs::PosixPlatform>(fs::PosixPlatform::Options{});
  for (int run = 0; run < runs; ++run) {
    auto scan = disk::new_scan(top, {}, platform);
    if (!walk_to_end(scan, std::nullopt)) return 1;
    std::lock_guard lock(pause);
    const std::uint64_t total = disk::total_size(*scan->tree.load());
    const std::uint64_t expected = independent_bytes(real);
    const std::vector<disk::UnreadableFolder> unreadable =
        disk::collect_unreadable(scan->tree, top, SIZE_MAX);
    std::uint64_t within = 0;
    std::string told_paths;
    for (const disk::UnreadableFolder& u : unreadable) {
      within += tree_bytes(scan->tree, top, u.path) + independent_bytes(in_real(u.path));
      told_paths += " " + u.path;
    }
    const std::uint64_t off = total > expected ? total - expected : expected - total;
    if (kind == "write" || kind == "still") {
      // Files written during a walk change what it counts; nothing is told.
      if (unreadable.empty() && (kind == "write" || off == 0) &&
          (kind == "write" || !scan->counters.moves_unchecked.load())) {
        ++exact;
      } else {
        ++silent;
        std::printf("run %d: told or off by %llu in a tree where no folder moved:%s%s\n", run,
                    static_cast<unsigned long long>(off), told_paths.c_str(),
                    scan->counters.moves_unchecked.load() ? " (moves unchecked)" : "");
      }
    } else if (off == 0) {
      ++exact;
    } else if (scan->counters.moves_unchecked.load()) {
      // The whole volume is told as not checked for moves.
      ++told;
      std::printf("run %d: told, off by %llu: moves unchecked\n", run,
                  static_cast<unsigned long long>(off));
    } else if (!unreadable.empty() && off <= within) {
      ++told;
      std::printf("run %d: told, off by %llu:%s\n", run, static_cast<unsigned long long>(off),
                  told_paths.c_str());
    } else {
      ++silent;
      std::printf("run %d: silent: total %llu, expected %llu, told%s\n", run,
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(expected),
                  told_paths.c_str());
    }
  }
  stop = true;
  changer.join();
  std::printf("race runs=%d exact=%d told=%d silent=%d changes=%llu\n", runs, exact, told, silent,
              static_cast<unsigned long long>(changes.load()));
  return 0;
}

// Which of the two folders of `inodes` the open `folder` is (0 or 1), as
// the platform `inner` tells; -1: neither.
int which_of(fs::Platform& inner, const fs::OpenFolder& folder,
             const std::array<std::uint64_t, 2>& inodes) {
  const Result<fs::FolderEntry> facts = inner.folder_facts(folder);
  return !facts ? -1 : facts->file_index == inodes[0] ? 0 : facts->file_index == inodes[1] ? 1 : -1;
}

// The Linux platform, on which the folder "x" moves into the other of two
// folders (by their inodes as the walk sees them, and their paths where the
// moves are made) just before each read of the one that holds it, so that
// no read of either shows it: as a process that watches the scan's reads
// and moves the folder out of the way of each. `holder`: the one that holds
// it now.
class DodgingPlatform final : public fs::WalkThroughPlatform {
 public:
  DodgingPlatform(std::shared_ptr<fs::Platform> inner, std::array<std::uint64_t, 2> inodes,
                  std::array<std::string, 2> paths, int holder)
      : fs::WalkThroughPlatform(std::move(inner)),
        inodes_(inodes),
        paths_(std::move(paths)),
        holder_(holder) {}

  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    const int which = which_of(inner(), folder, inodes_);
    if (which < 0) return inner().read_open_folder(folder, sink);
    // One read of the two at a time, so that the folder never comes back
    // into the one read before its read is done.
    std::lock_guard lock(mutex_);
    if (holder_ == which) {
      const std::string from = paths_[which] + "/x";
      const std::string to = paths_[1 - which] + "/x";
      if (::rename(from.c_str(), to.c_str()) != 0) failed("cannot move " + from);
      holder_ = 1 - which;
      ++moves_;
    }
    return inner().read_open_folder(folder, sink);
  }

  [[nodiscard]] std::uint64_t moves() {
    std::lock_guard lock(mutex_);
    return moves_;
  }

 private:
  const std::array<std::uint64_t, 2> inodes_;
  const std::array<std::string, 2> paths_;
  std::mutex mutex_;
  int holder_;               // guarded by mutex_
  std::uint64_t moves_ = 0;  // guarded by mutex_
};

// The Linux platform on which, just before each read of the folder "a"
// (by its inode as the walk sees it), its folder "x" leaves for `aside`
// (outside the walk) and "y" comes into it from "b", and both go back just
// before the next read of "b" (or when the walk is done, put_back): every
// read of a and of b shows y, and none shows x.
class SwappingPlatform final : public fs::WalkThroughPlatform {
 public:
  SwappingPlatform(std::shared_ptr<fs::Platform> inner, std::array<std::uint64_t, 2> inodes,
                   std::array<std::string, 2> paths, std::string aside)
      : fs::WalkThroughPlatform(std::move(inner)),
        inodes_(inodes),
        paths_(std::move(paths)),
        aside_(std::move(aside)) {}

  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    const int which = which_of(inner(), folder, inodes_);
    if (which < 0) return inner().read_open_folder(folder, sink);
    std::lock_guard lock(mutex_);
    if (which == 0 && !swapped_) {
      move(paths_[0] + "/x", aside_ + "/x");
      move(paths_[1] + "/y", paths_[0] + "/y");
      swapped_ = true;
      ++moves_;
    } else if (which == 1) {
      back();
    }
    return inner().read_open_folder(folder, sink);
  }

  // Puts x and y back where they were made.
  void put_back() {
    std::lock_guard lock(mutex_);
    back();
  }

  [[nodiscard]] std::uint64_t moves() {
    std::lock_guard lock(mutex_);
    return moves_;
  }

 private:
  static void move(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) failed("cannot move " + from);
  }
  void back() {
    if (!swapped_) return;
    move(paths_[0] + "/y", paths_[1] + "/y");
    move(aside_ + "/x", paths_[0] + "/x");
    swapped_ = false;
  }

  const std::array<std::uint64_t, 2> inodes_;
  const std::array<std::string, 2> paths_;
  const std::string aside_;
  std::mutex mutex_;
  bool swapped_ = false;     // guarded by mutex_
  std::uint64_t moves_ = 0;  // guarded by mutex_
};

// Makes `top`/a/x (a file of 1,500 bytes in it), `top`/b/y (a file of 700
// bytes in it) and `top`/c (a file of 70 bytes) in the empty folder `top`
// (or in `backing`, which `top` shows), and walks `top` `runs` times: for
// `kind` "dodge" through DodgingPlatform, x dodging every read of a and b;
// for "swap" through SwappingPlatform, y in every read of a and b and x in
// none; for "still" with nothing moved. A walk is exact (the total an
// independent walk gives, and nothing told, not even the volume), told (a
// "dodge" or "swap" whose total is short of it by no more than a holds, a
// or b, or folders below them, told as changed and no other folder) or
// silent. Prints a line for each walk that is not exact and then
// "race runs=N exact=N told=N silent=N changes=N" (changes: x's moves).
int dodge(const std::string& kind, int runs, const std::string& top, const std::string& backing) {
  const std::string& real = backing.empty() ? top : backing;
  for (const char* folder : {"/a", "/a/x", "/b", "/b/y", "/c"}) {
    if (::mkdir((real + folder).c_str(), 0755) != 0) return 3;
  }
  write_bytes(real + "/a/x/f", 1500);
  write_bytes(real + "/b/y/h", 700);
  write_bytes(real + "/c/g", 70);
  const std::string aside = real + "-aside";
  const std::uint64_t in_x = independent_bytes(real + "/a");
  std::array<std::uint64_t, 2> inodes{};
  for (int i = 0; i < 2; ++i) {
    struct stat st {};
    if (::stat((top + (i == 0 ? "/a" : "/b")).c_str(), &st) != 0) return 3;
    inodes[i] = st.st_ino;
  }
  auto system = std::make_shared<fs::PosixPlatform>(fs::PosixPlatform::Options{});
  std::shared_ptr<DodgingPlatform> dodging;
  std::shared_ptr<SwappingPlatform> swapping;
  std::shared_ptr<fs::Platform> moving;
  if (kind == "dodge") {
    moving = dodging = std::make_shared<DodgingPlatform>(
        system, inodes, std::array<std::string, 2>{real + "/a", real + "/b"}, 0);
  } else if (kind == "swap") {
    if (::mkdir(aside.c_str(), 0755) != 0) return 3;
    moving = swapping = std::make_shared<SwappingPlatform>(
        system, inodes, std::array<std::string, 2>{real + "/a", real + "/b"}, aside);
  } else if (kind != "still") {
    return 2;
  }
  int exact = 0;
  int told = 0;
  int silent = 0;
  for (int run = 0; run < runs; ++run) {
    auto scan = disk::new_scan(top, {}, moving ? moving : std::shared_ptr<fs::Platform>(system));
    if (!walk_to_end(scan, std::nullopt)) return 1;
    if (swapping) swapping->put_back();
    const std::uint64_t total = disk::total_size(*scan->tree.load());
    const std::uint64_t expected = independent_bytes(real);
    const bool unchecked = scan->counters.moves_unchecked.load() != 0;
    bool only_a_or_b = true;
    std::string told_paths;
    const std::vector<disk::UnreadableFolder> unreadable =
        disk::collect_unreadable(scan->tree, top, SIZE_MAX);
    for (const disk::UnreadableFolder& u : unreadable) {
      const bool in_a_or_b =
          u.path == top + "/a" || u.path == top + "/b" ||
          (swapping && (u.path.starts_with(top + "/a/") || u.path.starts_with(top + "/b/")));
      only_a_or_b = only_a_or_b && u.changed_during_scan && in_a_or_b;
      told_paths += " " + u.path;
    }
    if (total == expected && unreadable.empty() && !unchecked) {
      ++exact;
    } else if (moving && !unchecked && !unreadable.empty() && only_a_or_b && total <= expected &&
               expected - total <= in_x) {
      ++told;
      std::printf("run %d: told, short by %llu:%s\n", run,
                  static_cast<unsigned long long>(expected - total), told_paths.c_str());
    } else {
      ++silent;
      std::printf("run %d: silent: total %llu, expected %llu, told%s%s\n", run,
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(expected),
                  told_paths.c_str(), unchecked ? " (moves unchecked)" : "");
    }
  }
  std::printf("race runs=%d exact=%d told=%d silent=%d changes=%llu\n", runs, exact, told, silent,
              static_cast<unsigned long long>(dodging    ? dodging->moves()
                                              : swapping ? swapping->moves()
                                                         : 0));
  return 0;
}

// Hands what a read gives on to `out`: a subclass changes the entries.
class ForwardingSink : public fs::EntrySink {
 public:
  explicit ForwardingSink(fs::EntrySink& out) : out_(out) {}
  void entry_error(std::string_view name, Error error) override {
    out_.entry_error(name, std::move(error));
  }
  void read_failed(Error error) override { out_.read_failed(std::move(error)); }

 protected:
  fs::EntrySink& out_;
};

// Hands each entry to `out` as `change(facts, name)` leaves a copy of it.
template <class Change>
class ShownSink final : public ForwardingSink {
 public:
  ShownSink(fs::EntrySink& out, Change change) : ForwardingSink(out), change_(std::move(change)) {}
  void entry(const fs::FolderEntry& facts, std::string_view name) override {
    fs::FolderEntry shown = facts;
    change_(shown, name);
    out_.entry(shown, name);
  }

 private:
  Change change_;
};

// The Linux platform that, once `listed` reads have been made (the walk's
// own, one for each folder), makes folders in the folder `into` before
// further reads: `once` empty ones before the first, or with `keep`, one of
// 100 files before every one, as folders that keep arriving.
class ArrivingPlatform final : public fs::WalkThroughPlatform {
 public:
  ArrivingPlatform(std::shared_ptr<fs::Platform> inner, std::uint64_t listed, std::string into,
                   int once, bool keep)
      : fs::WalkThroughPlatform(std::move(inner)),
        listed_(listed),
        into_(std::move(into)),
        once_(once),
        keep_(keep) {}

  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    const std::uint64_t read = reads_.fetch_add(1);
    if (read == listed_) {
      for (int i = 0; i < once_; ++i) make_folder(0);
    }
    if (read >= listed_ && keep_) make_folder(100);
    return inner().read_open_folder(folder, sink);
  }

  [[nodiscard]] std::uint64_t made() const { return made_.load(); }

 private:
  void make_folder(int files) {
    const std::string folder = into_ + "/new" + std::to_string(made_.fetch_add(1));
    if (::mkdir(folder.c_str(), 0755) != 0) failed("cannot make " + folder);
    for (int i = 0; i < files; ++i) write_bytes(folder + "/f" + std::to_string(i), 0);
  }

  const std::uint64_t listed_;
  const std::string into_;
  const int once_;
  const bool keep_;
  std::atomic<std::uint64_t> reads_{0};
  std::atomic<std::uint64_t> made_{0};
};

// The Linux platform that, once `listed` reads have been made (the walk's
// own), changes the tree for the walk's last look: "moved" moves the
// folder `from` to `to` (beneath the mount `top` is, where the client's
// counts lag) before the first further read; "ghost" hands each further
// read of a folder an entry more, of no kind and gone before its facts
// were read, as a temporary file deleted meanwhile on a file system whose
// reads give no kinds. "lying" changes nothing, and reports every folder's
// link count but the top's (inode `top`) one too high, from the start, as
// a daemon that counts its own way. Counts the further reads.
class LateChangePlatform final : public fs::WalkThroughPlatform {
 public:
  LateChangePlatform(std::shared_ptr<fs::Platform> inner, std::uint64_t listed, std::string kind,
                     std::string from, std::string to, std::uint64_t top)
      : fs::WalkThroughPlatform(std::move(inner)),
        listed_(listed),
        kind_(std::move(kind)),
        from_(std::move(from)),
        to_(std::move(to)),
        top_(top) {}

  Result<fs::FolderEntry> folder_facts(const fs::OpenFolder& folder) override {
    return shown(inner().folder_facts(folder));
  }
  Result<fs::FolderEntry> fresh_folder_facts(const fs::OpenFolder& folder) override {
    return shown(inner().fresh_folder_facts(folder));
  }

  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    const std::uint64_t read = reads_.fetch_add(1);
    if (kind_ == "lying") {
      ShownSink shown(sink, [this](fs::FolderEntry& e, std::string_view) { lie(e); });
      return inner().read_open_folder(folder, shown);
    }
    if (read < listed_) return inner().read_open_folder(folder, sink);
    if (kind_ == "moved" && read == listed_ && ::rename(from_.c_str(), to_.c_str()) != 0) {
      failed("cannot move " + from_);
    }
    if (kind_ == "ghost") {
      fs::FolderEntry ghost;
      ghost.is_dir = true;
      ghost.size_unknown = true;
      ghost.kind_unknown = true;
      ghost.has_identity = true;
      if (const Result<fs::FolderEntry> facts = inner().folder_facts(folder)) {
        ghost.volume_serial = facts->volume_serial;
      }
      ghost.file_index = 0x7fff'fff0 + read;
      sink.entry(ghost, "ghost.tmp");
    }
    return inner().read_open_folder(folder, sink);
  }

  [[nodiscard]] std::uint64_t further_reads() const {
    const std::uint64_t reads = reads_.load();
    return reads > listed_ ? reads - listed_ : 0;
  }

 private:
  void lie(fs::FolderEntry& e) const {
    if (kind_ == "lying" && e.is_dir && e.file_index != top_ && e.link_count != 0) ++e.link_count;
  }
  Result<fs::FolderEntry> shown(Result<fs::FolderEntry> facts) const {
    if (facts) lie(*facts);
    return facts;
  }

  const std::uint64_t listed_;
  const std::string kind_;
  const std::string from_;
  const std::string to_;
  const std::uint64_t top_;
  std::atomic<std::uint64_t> reads_{0};
};

// Makes 50 folders of 100 files each in `backing`, which `top` shows (a
// FUSE mount of it), and walks `top` once through ArrivingPlatform, whose
// folders arrive in the first of them once the walk has read each folder:
// for `kind` "one" and "two" that many, "keep" ever more. Prints
// "arrive state=S bytes=N expected=N told=N unchecked=0|1 made=N". For
// "moved", "ghost" and "lying" (d0 then holds a folder "sub") it walks
// through LateChangePlatform instead, and prints each folder told
// ("told: PATH") and "late state=S bytes=N expected=N told=N
// unchecked=0|1 reads=N folders=N" (reads: those after the walk's own).
int arrive(const std::string& kind, const std::string& top, const std::string& backing) {
  constexpr int kFolders = 50;
  for (int k = 0; k < kFolders; ++k) {
    const std::string folder = backing + "/d" + std::to_string(k);
    if (::mkdir(folder.c_str(), 0755) != 0) return 3;
    for (int i = 0; i < 100; ++i) write_bytes(folder + "/f" + std::to_string(i), 100);
  }
  if (kind == "moved" || kind == "ghost" || kind == "lying") {
    // d0 holds a folder, which "moved" takes out of the tree.
    const std::string sub = backing + "/d0/sub";
    if (::mkdir(sub.c_str(), 0755) != 0) return 3;
    write_bytes(sub + "/f", 100);
    const std::string aside = backing + "-aside";
    if (::mkdir(aside.c_str(), 0755) != 0) return 3;
    struct stat st {};
    if (::stat(top.c_str(), &st) != 0) return 3;
    auto platform = std::make_shared<LateChangePlatform>(
        std::make_shared<fs::PosixPlatform>(fs::PosixPlatform::Options{}), kFolders + 2, kind, sub,
        aside + "/sub", st.st_ino);
    auto scan = disk::new_scan(top, {}, platform);
    if (!walk_to_end(scan, std::nullopt)) return 1;
    for (const disk::UnreadableFolder& u : disk::collect_unreadable(scan->tree, top, SIZE_MAX)) {
      std::printf("told: %s\n", u.path.c_str());
    }
    std::printf(
        "late state=%s bytes=%llu expected=%llu told=%zu unchecked=%llu reads=%llu "
        "folders=%llu\n",
        disk::debug_text(*scan->state.load()).c_str(),
        static_cast<unsigned long long>(disk::total_size(*scan->tree.load())),
        static_cast<unsigned long long>(independent_bytes(backing)),
        disk::collect_unreadable(scan->tree, top, SIZE_MAX).size(),
        static_cast<unsigned long long>(scan->counters.moves_unchecked.load()),
        static_cast<unsigned long long>(platform->further_reads()),
        static_cast<unsigned long long>(scan->counters.folder_count.load()));
    return 0;
  }
  const int once = kind == "one" ? 1 : kind == "two" ? 2 : 0;
  if (once == 0 && kind != "keep") return 2;
  auto platform = std::make_shared<ArrivingPlatform>(
      std::make_shared<fs::PosixPlatform>(fs::PosixPlatform::Options{}), kFolders + 1,
      backing + "/d0", once, kind == "keep");
  auto scan = disk::new_scan(top, {}, platform);
  if (!walk_to_end(scan, std::nullopt)) return 1;
  std::printf("arrive state=%s bytes=%llu expected=%llu told=%zu unchecked=%llu made=%llu\n",
              disk::debug_text(*scan->state.load()).c_str(),
              static_cast<unsigned long long>(disk::total_size(*scan->tree.load())),
              static_cast<unsigned long long>(independent_bytes(backing)),
              disk::collect_unreadable(scan->tree, top, SIZE_MAX).size(),
              static_cast<unsigned long long>(scan->counters.moves_unchecked.load()),
              static_cast<unsigned long long>(platform->made()));
  return 0;
}

// The error the lookup of the entry `name` fails with on the probe's view
// (ViewPlatform): "eio…" as a failing disk's (EIO), "toolong…" as a view's
// past its depth limit (ENAMETOOLONG); 0 for any other.
int lookup_failure(std::string_view name) {
  if (name.starts_with("eio")) return EIO;
  if (name.starts_with("toolong")) return ENAMETOOLONG;
  return 0;
}

// A sink that hands on the entries whose lookup fails (lookup_failure) as
// the Linux platform hands them on: listed, with the error.
class UnlookedSink final : public ForwardingSink {
 public:
  using ForwardingSink::ForwardingSink;
  void entry(const fs::FolderEntry& facts, std::string_view name) override {
    if (const int err = lookup_failure(name); err != 0) {
      out_.entry_error(name, errno_error(err));
      return;
    }
    out_.entry(facts, name);
  }
};

// The Linux platform as a user-space file system shows a tree: a view
// whose folder identities are the daemon's to choose (FolderLinks::AsReported).
// `numbering` "pairs" shows the folder of each inode in `shown_as` under the
// other's number (two folders side by side, or cousins, of one identity, as
// bindfs shows two file systems of one kind and mergerfs two disks);
// "depth" numbers each folder anew at each depth below the top (as sshfs
// numbers each path anew). Links are followed as sshfs -o follow_symlinks
// follows them: one named "up…" shows the folder above its own, "self…" its
// own (loops of links), and "gone…" a link whose target is missing: an
// entry of no kind whose facts cannot be read, all of one number. An entry
// whose name lookup_failure knows is listed but cannot be looked up.
class ViewPlatform final : public fs::WalkingPlatform {
 public:
  ViewPlatform(std::shared_ptr<fs::Platform> inner, std::string numbering,
               std::map<std::uint64_t, std::uint64_t> shown_as)
      : fs::WalkingPlatform(std::move(inner)),
        numbering_(std::move(numbering)),
        shown_as_(std::move(shown_as)) {}

  fs::FolderLinks folder_links(const fs::OpenFolder&) override {
    return fs::FolderLinks::AsReported;
  }
  bool first_read_tells_identity(const fs::OpenFolder&) override { return false; }

  Result<fs::FolderEntry> folder_facts(const fs::OpenFolder& folder) override {
    Result<fs::FolderEntry> facts = inner().folder_facts(folder);
    if (facts) facts->file_index = shown(facts->file_index, depth_of(&folder));
    return facts;
  }
  Result<fs::FolderEntry> entry_facts(const fs::OpenFolder& parent,
                                      std::string_view name) override {
    const int depth = depth_of(&parent) + step_of(name);
    if (name.starts_with("gone")) return fail("No such file or directory", Errc::NotFound);
    if (const int err = lookup_failure(name); err != 0) return fail(errno_error(err));
    Result<fs::FolderEntry> facts = inner().entry_facts(parent, target_of(name));
    if (facts && facts->is_dir) facts->file_index = shown(facts->file_index, depth);
    return facts;
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    const int depth = depth_of(&folder) + 1;
    UnlookedSink unlooked(sink);
    ShownSink shown_sink(unlooked, [&](fs::FolderEntry& e, std::string_view name) {
      if (name.starts_with("gone")) {
        const std::uint64_t device = e.volume_serial;  // the folder's, as the read gives it
        e = fs::FolderEntry{};
        e.volume_serial = device;
        e.has_identity = e.is_dir = e.size_unknown = e.kind_unknown = true;
        e.file_index = 0xffffffff;  // FUSE's number for an entry it does not know
        e.link_count = 0;
        return;
      }
      if (name.starts_with("up") || name.starts_with("self")) {
        Result<fs::FolderEntry> target = inner().entry_facts(folder, target_of(name));
        if (!target) failed("cannot look up a link's target");
        e = *target;
      }
      if (e.is_dir) e.file_index = shown(e.file_index, depth);
    });
    return inner().read_open_folder(folder, shown_sink);
  }
  // A folder is opened by its own number, and its link by its target.
  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    if (parent == nullptr) {
      Result<std::shared_ptr<fs::OpenFolder>> top = inner().open_folder(nullptr, name, expected);
      if (top) remember(top->get(), 0);
      return top;
    }
    const int depth = depth_of(parent) + step_of(name);
    if (name.starts_with("gone")) return fail("No such file or directory", Errc::NotFound);
    const std::string target = target_of(name);
    std::optional<fs::FolderEntry> own;
    if (expected != nullptr) {
      Result<fs::FolderEntry> real = inner().entry_facts(*parent, target);
      if (!real) return fail(std::move(real.error()));
      if (shown(real->file_index, depth) != expected->file_index) {
        return fail("the folder changed", Errc::NotFound);
      }
      own = *expected;
      own->file_index = real->file_index;
    }
    Result<std::shared_ptr<fs::OpenFolder>> opened =
        inner().open_folder(parent, target, own ? &*own : nullptr);
    if (opened) remember(opened->get(), depth);
    return opened;
  }

 private:
  static std::string target_of(std::string_view name) {
    if (name.starts_with("up")) return "..";
    if (name.starts_with("self")) return ".";
    return std::string(name);
  }
  // How much deeper than its folder the view shows the entry `name`.
  static int step_of(std::string_view name) {
    if (name == "..") return -1;
    if (name == ".") return 0;
    return 1;
  }
  std::uint64_t shown(std::uint64_t inode, int depth) const {
    if (numbering_ == "depth") return inode + (static_cast<std::uint64_t>(depth) << 32);
    const auto it = shown_as_.find(inode);
    return it == shown_as_.end() ? inode : it->second;
  }
  void remember(const fs::OpenFolder* folder, int depth) {
    std::lock_guard lock(mutex_);
    depths_[folder] = depth;
  }
  int depth_of(const fs::OpenFolder* folder) const {
    std::lock_guard lock(mutex_);
    const auto it = depths_.find(folder);
    return it == depths_.end() ? 0 : it->second;
  }

  const std::string numbering_;
  const std::map<std::uint64_t, std::uint64_t> shown_as_;
  mutable std::mutex mutex_;
  // The depth below the top of each folder opened (an address freed and
  // used again is remembered anew when opened).
  std::map<const fs::OpenFolder*, int> depths_;  // guarded by mutex_
};

std::uint64_t inode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) failed("cannot stat " + path);
  return st.st_ino;
}

std::uint64_t entry_bytes_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) failed("cannot stat " + path);
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size),
                                 static_cast<std::uint64_t>(st.st_blocks) * 512);
}

// Makes a tree in the empty folder `top` and walks it through ViewPlatform
// as `kind` shows it:
//   siblings  a and b (files of other lengths, each with a subfolder s),
//             and the cousins p/x and q/x, each pair shown with one
//             identity, their subfolders too;
//   nested    three folders each inside the one before (n, n/n, n/n/n),
//             all of one identity, as three file systems of one kind
//             nested (their roots one number), holding other files;
//   loop      links to the folder above theirs (a/up, a/b/up, and c/up1
//             and c/up2 beside each other) and one to its own folder
//             (d/self), each path numbered anew;
//   dangling  links whose targets are missing, three in one folder;
//   repeats   trees made without links whose folders name what folders
//             above them name, each path numbered anew, every stamp one
//             (an archive extracted with its stamps): `a/a/a` holding a
//             file, a fixture's `nested/nested/nested`, npm's `foo` under
//             `foo`, one-character cache folders, and `x/{x/, readme.txt}`
//             with `x/x/{x/, notes.txt}`, names apart only among files;
//   unlooked  a folder listing a file and a folder whose lookups fail
//             (EIO, ENAMETOOLONG), beside one read whole.
// Prints each folder told (as the probe's walk does, "unreadable: PATH",
// "loop: PATH" and so on) and
// "view state=S bytes=N expected=N told=N", expected being what an
// independent walk of the tree gives with each link to a folder counted as
// that folder's entry, and each link whose target is missing and each entry
// not looked up (with what it holds) not at all.
int view(const std::string& kind, const std::string& top) {
  const auto dir = [&](const std::string& rel) {
    if (::mkdir((top + "/" + rel).c_str(), 0755) != 0) failed("cannot make " + rel);
  };
  const auto link = [&](const std::string& target, const std::string& rel) {
    if (::symlink(target.c_str(), (top + "/" + rel).c_str()) != 0) failed("cannot link " + rel);
  };
  std::map<std::uint64_t, std::uint64_t> shown_as;
  std::string numbering = "pairs";
  // Links followed: each shows its target's entry in place of its own.
  std::vector<std::pair<std::string, std::string>> followed;  // link, target
  std::vector<std::string> missing;
  std::vector<std::string> unlooked;  // with what they hold
  if (kind == "siblings") {
    for (const char* rel : {"a", "a/s", "b", "b/s", "p", "q", "p/x", "q/x", "q/x/y"}) dir(rel);
    write_bytes(top + "/a/f", 1000);
    write_bytes(top + "/a/s/g", 10);
    write_bytes(top + "/b/f", 3000);
    write_bytes(top + "/b/s/g", 20);
    write_bytes(top + "/p/x/h", 500);
    write_bytes(top + "/q/x/y/h", 700);
    for (const char* rel : {"b", "b/s", "q/x"}) {
      const std::string other = std::string(rel) == "q/x" ? "p/x" : "a" + std::string(rel).substr(1);
      shown_as[inode_of(top + "/" + rel)] = inode_of(top + "/" + other);
    }
  } else if (kind == "nested") {
    for (const char* rel : {"n", "n/n", "n/n/n", "n/n/n/d"}) dir(rel);
    write_bytes(top + "/n/f", 75000);
    write_bytes(top + "/n/n/g", 25000);
    write_bytes(top + "/n/n/n/d/h", 700000);
    for (const char* rel : {"n/n", "n/n/n"}) shown_as[inode_of(top + "/" + rel)] = inode_of(top + "/n");
  } else if (kind == "loop") {
    numbering = "depth";
    for (const char* rel : {"a", "a/b", "c", "d"}) dir(rel);
    write_bytes(top + "/f", 100);
    write_bytes(top + "/a/f", 200);
    write_bytes(top + "/a/b/f", 300);
    write_bytes(top + "/c/f", 400);
    write_bytes(top + "/d/f", 500);
    for (const char* rel : {"a/up", "a/b/up", "c/up1", "c/up2"}) {
      link("..", rel);
      const std::string rel_s(rel);
      followed.emplace_back(rel_s, rel_s.substr(0, rel_s.rfind('/')) + "/..");
    }
    link(".", "d/self");
    followed.emplace_back("d/self", "d");
  } else if (kind == "dangling") {
    dir("docs");
    write_bytes(top + "/docs/index.html", 4000);
    for (const char* rel : {"docs/gone1", "docs/gone2", "docs/gone3"}) {
      link("/nonexistent/javascript", rel);
      missing.push_back(rel);
    }
  } else if (kind == "repeats") {
    numbering = "depth";
    const std::pair<const char*, std::size_t> files[] = {
        {"m/a/a/a/f", 1000},
        {"fx/nested/nested/nested/x.json", 20},
        {"nm/node_modules/foo/index.js", 30},
        {"nm/node_modules/foo/node_modules/foo/index.js", 31},
        {"c/0/0/0/0/h.body", 600},
        {"c/0/0/1/h.body", 700},
        {"x/readme.txt", 40},
        {"x/x/notes.txt", 50},
    };
    std::error_code error;
    std::filesystem::create_directories(top + "/x/x/x", error);
    if (error) failed("cannot make x/x/x");
    for (const auto& [rel, bytes] : files) {
      const std::string path = top + "/" + rel;
      std::filesystem::create_directories(path.substr(0, path.rfind('/')), error);
      if (error) failed("cannot make the folders of " + std::string(rel));
      write_bytes(path, bytes);
    }
    // One stamp for all, as an archive extracted with its stamps leaves them.
    const struct timespec when[2] = {{1577836800, 0}, {1577836800, 0}};
    for (const char* rel : {"x/x/notes.txt", "x/readme.txt", "x/x/x", "x/x", "x", "m/a/a/a/f",
                            "m/a/a/a", "m/a/a", "m/a", "m"}) {
      if (::utimensat(AT_FDCWD, (top + "/" + rel).c_str(), when, AT_SYMLINK_NOFOLLOW) != 0) {
        failed("cannot stamp " + std::string(rel));
      }
    }
  } else if (kind == "unlooked") {
    for (const char* rel : {"docs", "docs/toolong-archive", "keep"}) dir(rel);
    write_bytes(top + "/docs/index.html", 4000);
    write_bytes(top + "/docs/eio.bin", 3000);
    write_bytes(top + "/docs/toolong-archive/g", 500);
    write_bytes(top + "/keep/f", 100);
    for (const char* rel : {"docs/eio.bin", "docs/toolong-archive"}) unlooked.push_back(rel);
  } else {
    std::fprintf(stderr, "walk_probe: no view %s\n", kind.c_str());
    return 2;
  }
  std::uint64_t expected = independent_bytes(top);
  for (const auto& [rel, target] : followed) {
    expected = expected - entry_bytes_of(top + "/" + rel) + entry_bytes_of(top + "/" + target);
  }
  for (const std::string& rel : missing) expected -= entry_bytes_of(top + "/" + rel);
  for (const std::string& rel : unlooked) {
    expected -= entry_bytes_of(top + "/" + rel) + independent_bytes(top + "/" + rel);
  }
  auto platform = std::make_shared<ViewPlatform>(
      std::make_shared<fs::PosixPlatform>(fs::PosixPlatform::Options{}), numbering,
      std::move(shown_as));
  auto scan = disk::new_scan(top, {}, platform);
  if (!walk(scan, std::nullopt)) return 1;
  const std::vector<disk::UnreadableFolder> unreadable =
      disk::collect_unreadable(scan->tree, top, SIZE_MAX);
  for (const disk::UnreadableFolder& u : unreadable) {
    std::printf("%s: %s\n", told_as(u), u.path.c_str());
  }
  std::printf("view state=%s bytes=%llu expected=%llu told=%zu\n",
              disk::debug_text(*scan->state.load()).c_str(),
              static_cast<unsigned long long>(disk::total_size(*scan->tree.load())),
              static_cast<unsigned long long>(expected), unreadable.size());
  return 0;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: walk_probe [--no-mount-table] [--no-mount-ids] [--after-top COMMAND] "
      "[--hold-descriptors] [--threads N] "
      "[--descriptor-limit N] FOLDER "
      "[--run COMMAND | --rescan FOLDER]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The walk's log, on standard error, where asked for.
  if (std::getenv(log::kFilterVariable) != nullptr) log::install_subscriber_from_env();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  bool no_mount_table = false;
  bool no_mount_ids = false;
  bool hold_descriptors = false;
  std::string after_top;
  for (;;) {
    if (!args.empty() && args.front() == "--no-mount-table") {
      no_mount_table = true;
      args.erase(args.begin());
    } else if (!args.empty() && args.front() == "--hold-descriptors") {
      hold_descriptors = true;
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
  if ((args.size() == 4 || args.size() == 5) && args[0] == "--race") {
    return race(std::string(args[1]), std::stoi(std::string(args[2])), std::string(args[3]),
                args.size() == 5 ? std::string(args[4]) : std::string());
  }
  if ((args.size() == 4 || args.size() == 5) && args[0] == "--dodge") {
    return dodge(std::string(args[1]), std::stoi(std::string(args[2])), std::string(args[3]),
                 args.size() == 5 ? std::string(args[4]) : std::string());
  }
  if (args.size() == 3 && args[0] == "--view") {
    return view(std::string(args[1]), std::string(args[2]));
  }
  if (args.size() == 4 && args[0] == "--arrive") {
    return arrive(std::string(args[1]), std::string(args[2]), std::string(args[3]));
  }
  if (args.empty() || args.size() % 2 != 1) return usage();
  auto platform = std::make_shared<ProbePlatform>(
      std::make_shared<fs::PosixPlatform>(fs::PosixPlatform::Options{.mount_ids = !no_mount_ids}),
      no_mount_table, after_top);
  if (hold_descriptors) platform->hold_descriptors_after_top();
  auto scan = disk::new_scan(std::string(args[0]), {}, platform);
  if (!walk(scan, std::nullopt)) return 1;
  if (hold_descriptors) {
    std::printf("held=%zu\n", platform->descriptors_held());
    platform->give_back_descriptors();
  }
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
    std::printf("%s: %s\n", told_as(folder), folder.path.c_str());
  }
  std::printf("shortages=%llu\n", static_cast<unsigned long long>(platform->shortages()));
  std::printf("unreadable=%zu\n", unreadable.size());
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_kib=%ld\n", usage.ru_maxrss);
  return 0;
}
