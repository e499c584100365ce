// A read-only user-space file system that reports the inode numbers it
// chooses, as any FUSE server may: the numbers plain (counted up from 100) or
// chosen to share one place of the unkeyed mixes the walk's tables by
// identity once used (tests/support/colliding_inodes.h), the device number
// learnt from the mount table as a server would. One of three trees:
//
//   wide   /w holding COUNT empty folders (the listing's check for a folder
//          met twice; inodes sharing the golden-ratio slot)
//   links  /a and /b holding the same COUNT files of one block each, every
//          file linked in both (the hard-link ledger; inodes sharing a bucket
//          of the old FileKeyHash mix at the ledger's final size)
//   stamp  /s holding COUNT empty folders, whose own stamp moves once its
//          listing has first been read to its end, so that the walk's last
//          look reads it again and compares its folders by identity (the
//          look's maps; inodes as for links)
//
// It counts the listings it answers and prints them when unmounted:
//   {"shape":…,"count":…,"inodes":…,"device":…,"listings":…,"stamp_listings":…}
//
// usage: chosen_inode_fs MOUNTPOINT --shape wide|links|stamp --count N
//                        --inodes plain|chosen [-f] [-o FUSE options]
// (bench/chosen_inodes mounts it, scans it and unmounts it.)
#define FUSE_USE_VERSION 26

#include <fuse.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/colliding_inodes.h"

namespace {

enum class Shape { Wide, Links, Stamp };

struct Options {
  Shape shape = Shape::Wide;
  std::size_t count = 0;
  bool chosen = false;
  std::string mountpoint;
};

// Set once, in `init`, before the first request is answered.
struct Tree {
  Options options;
  std::uint64_t device = 0;
  std::vector<std::uint64_t> inodes;  // of the COUNT entries
  std::atomic<bool> stamp_moved{false};
  std::atomic<std::uint64_t> listings{0};
  std::atomic<std::uint64_t> stamp_listings{0};
};

Tree tree;

constexpr std::uint64_t kRootInode = 1;
constexpr std::uint64_t kTopInodes = 2;  // /w, /s, /a, then /b
constexpr std::uint64_t kFirstPlain = 100;
constexpr int kDigits = 7;

std::string entry_name(std::size_t k) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%0*zu", tree.options.shape == Shape::Links ? 'f' : 'd',
                kDigits, k);
  return name;
}

// The entry `name` names in a top folder, or -1.
long entry_index(std::string_view name) {
  if (name.size() != kDigits + 1 || name[0] != entry_name(0)[0]) return -1;
  long k = 0;
  for (const char c : name.substr(1)) {
    if (c < '0' || c > '9') return -1;
    k = k * 10 + (c - '0');
  }
  return static_cast<std::size_t>(k) < tree.options.count ? k : -1;
}

std::vector<std::string_view> top_names() {
  if (tree.options.shape == Shape::Links) return {"a", "b"};
  return {tree.options.shape == Shape::Wide ? "w" : "s"};
}

// The major:minor of `mountpoint` in /proc/self/mountinfo, as st_dev.
std::uint64_t device_of(const std::string& mountpoint) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::uint64_t found = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    fields >> id >> parent >> numbers >> root >> point;
    unsigned major = 0, minor = 0;
    if (point == mountpoint && std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) == 2) {
      found = makedev(major, minor);  // the last mount there is ours
    }
  }
  return found;
}

// The bucket count a table of `keys` keys ends with in libstdc++ (its growth
// does not depend on the key's type).
std::size_t final_buckets(std::size_t keys) {
  std::unordered_map<std::uint64_t, int> table;
  for (std::size_t k = 0; k < keys; ++k) table[k];
  return table.bucket_count();
}

void* init(fuse_conn_info*) {
  tree.device = device_of(tree.options.mountpoint);
  const std::size_t n = tree.options.count;
  if (!tree.options.chosen) {
    tree.inodes = tessarine::testing::plain_inodes(n, kFirstPlain);
  } else if (tree.options.shape == Shape::Wide) {
    tree.inodes = tessarine::testing::inodes_sharing_golden_slot(n);
  } else {
    tree.inodes = tessarine::testing::inodes_sharing_mixed_bucket(n, tree.device, final_buckets(n));
  }
  return nullptr;
}

void destroy(void*) {
  static const char* const shapes[] = {"wide", "links", "stamp"};
  std::printf(
      "{\"shape\":\"%s\",\"count\":%zu,\"inodes\":\"%s\",\"device\":%llu,\"listings\":%llu,"
      "\"stamp_listings\":%llu}\n",
      shapes[static_cast<int>(tree.options.shape)], tree.options.count,
      tree.options.chosen ? "chosen" : "plain", static_cast<unsigned long long>(tree.device),
      static_cast<unsigned long long>(tree.listings.load()),
      static_cast<unsigned long long>(tree.stamp_listings.load()));
  std::fflush(stdout);
}

void folder_stat(struct stat* st, std::uint64_t inode, nlink_t links) {
  st->st_mode = S_IFDIR | 0555;
  st->st_ino = inode;
  st->st_nlink = links;
  st->st_size = 4096;
  st->st_blocks = 8;
  st->st_mtime = 1;
}

// What `path` names: the root, a top folder (its position in top_names) or
// an entry of one.
struct Found {
  enum class Kind { Root, Top, Entry } kind;
  std::size_t top = 0;
  std::size_t index = 0;
};

bool find(const char* path, Found& found) {
  std::string_view rest(path);
  if (rest == "/") {
    found = {Found::Kind::Root};
    return true;
  }
  rest.remove_prefix(1);
  const std::size_t slash = rest.find('/');
  const std::string_view top = rest.substr(0, slash);
  const std::vector<std::string_view> tops = top_names();
  for (std::size_t t = 0; t < tops.size(); ++t) {
    if (tops[t] != top) continue;
    if (slash == std::string_view::npos) {
      found = {Found::Kind::Top, t};
      return true;
    }
    const long k = entry_index(rest.substr(slash + 1));
    if (k < 0) return false;
    found = {Found::Kind::Entry, t, static_cast<std::size_t>(k)};
    return true;
  }
  return false;
}

int getattr(const char* path, struct stat* st) {
  Found found{};
  if (!find(path, found)) return -ENOENT;
  std::memset(st, 0, sizeof *st);
  switch (found.kind) {
    case Found::Kind::Root:
      folder_stat(st, kRootInode, 2 + top_names().size());
      break;
    case Found::Kind::Top:
      folder_stat(st, kTopInodes + found.top,
                  tree.options.shape == Shape::Links ? 2 : 2 + tree.options.count);
      if (tree.options.shape == Shape::Stamp && tree.stamp_moved) st->st_mtime = 2;
      break;
    case Found::Kind::Entry:
      if (tree.options.shape == Shape::Links) {
        st->st_mode = S_IFREG | 0444;
        st->st_ino = tree.inodes[found.index];
        st->st_nlink = 2;
        st->st_size = 4096;
        st->st_blocks = 8;
        st->st_mtime = 1;
      } else {
        folder_stat(st, tree.inodes[found.index], 2);
      }
      break;
  }
  return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*) {
  Found found{};
  if (!find(path, found)) return -ENOENT;
  if (found.kind == Found::Kind::Entry && tree.options.shape == Shape::Links) return -ENOTDIR;
  ++tree.listings;
  struct stat st {};
  fill(buffer, ".", nullptr, 0);
  fill(buffer, "..", nullptr, 0);
  if (found.kind == Found::Kind::Entry) return 0;  // an empty folder
  if (found.kind == Found::Kind::Root) {
    const std::vector<std::string_view> tops = top_names();
    for (std::size_t t = 0; t < tops.size(); ++t) {
      st.st_ino = kTopInodes + t;
      st.st_mode = S_IFDIR;
      fill(buffer, std::string(tops[t]).c_str(), &st, 0);
    }
    return 0;
  }
  st.st_mode = tree.options.shape == Shape::Links ? S_IFREG : S_IFDIR;
  for (std::size_t k = 0; k < tree.options.count; ++k) {
    st.st_ino = tree.inodes[k];
    if (fill(buffer, entry_name(k).c_str(), &st, 0) != 0) return -ENOMEM;
  }
  if (tree.options.shape == Shape::Stamp) {
    ++tree.stamp_listings;
    tree.stamp_moved = true;
  }
  return 0;
}

int statfs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = 4096;
  st->f_namemax = 255;
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: chosen_inode_fs MOUNTPOINT --shape wide|links|stamp --count N "
               "--inodes plain|chosen [-f] [-o FUSE options]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> fuse_args{argv[0]};
  std::string shape, inodes;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--shape" || arg == "--count" || arg == "--inodes") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--shape") shape = value;
      if (arg == "--count") tree.options.count = std::strtoul(value, nullptr, 10);
      if (arg == "--inodes") inodes = value;
    } else {
      if (arg[0] != '-' && tree.options.mountpoint.empty()) {
        char* real = realpath(argv[i], nullptr);
        if (real == nullptr) usage();
        tree.options.mountpoint = real;
        std::free(real);
      }
      fuse_args.push_back(argv[i]);
    }
  }
  if (shape == "wide") {
    tree.options.shape = Shape::Wide;
  } else if (shape == "links") {
    tree.options.shape = Shape::Links;
  } else if (shape == "stamp") {
    tree.options.shape = Shape::Stamp;
  } else {
    usage();
  }
  if (inodes != "plain" && inodes != "chosen") usage();
  tree.options.chosen = inodes == "chosen";
  if (tree.options.count == 0 || tree.options.count >= 10'000'000 ||
      tree.options.mountpoint.empty()) {
    usage();
  }
  // The server's own inodes reach the kernel: in attributes and listings.
  static char options[] = "-ouse_ino,readdir_ino,ro,fsname=chosen_inode_fs";
  fuse_args.push_back(options);

  fuse_operations operations{};
  operations.init = init;
  operations.destroy = destroy;
  operations.getattr = getattr;
  operations.readdir = readdir;
  operations.statfs = statfs;
  return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, nullptr);
}
