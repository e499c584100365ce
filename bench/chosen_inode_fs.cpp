// A read-only user-space file system that reports the inode numbers it
// chooses, as any FUSE server may: the numbers plain (counted up from 100) or
// chosen to share one place of the unkeyed mixes the walk's tables by
// identity once used (tests/support/colliding_inodes.h), the device number
// learnt from the mount table as a server would. One of four trees:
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
//   chain  /c/c/…/c, COUNT folders deep, each also holding a file f as many
//          blocks long as its level (counted from 1); chosen: the first
//          half's inodes again in the second half, each folder's inode its
//          ancestor's COUNT/2 levels up (a folder with an ancestor's
//          identity, as a file system shown inside another gives, twice at
//          most; the files tell the two apart)
//
// Built on libfuse's low-level interface, which names folders by number, so
// that a request costs the same at any depth.
//
// It counts the listings it answers and prints them when unmounted:
//   {"shape":…,"count":…,"inodes":…,"device":…,"listings":…,"stamp_listings":…}
//
// usage: chosen_inode_fs MOUNTPOINT --shape wide|links|stamp|chain --count N
//                        --inodes plain|chosen [-f] [-o FUSE options]
// (bench/chosen_inodes mounts it, scans it and unmounts it.)
#define FUSE_USE_VERSION 26

#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/colliding_inodes.h"

namespace {

enum class Shape { Wide, Links, Stamp, Chain };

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
  std::vector<std::uint64_t> inodes;  // reported for the COUNT entries
  std::atomic<bool> stamp_moved{false};
  std::atomic<std::uint64_t> listings{0};
  std::atomic<std::uint64_t> stamp_listings{0};
};

Tree tree;

// Node numbers (the kernel's names for what it looked up): the root is
// FUSE_ROOT_ID (1), the top folders follow, the COUNT entries (for a chain,
// its levels below /c) from kFirstEntry, then a chain's COUNT files.
constexpr fuse_ino_t kFirstTop = 2;  // /w, /s, /c, or /a then /b
constexpr fuse_ino_t kFirstEntry = 100;
constexpr std::uint64_t kFirstPlain = 100;
constexpr int kDigits = 7;
constexpr double kTimeout = 1.0;  // seconds the kernel keeps an answer

std::size_t tops() { return tree.options.shape == Shape::Links ? 2 : 1; }

std::string_view top_name(std::size_t t) {
  switch (tree.options.shape) {
    case Shape::Wide: return "w";
    case Shape::Stamp: return "s";
    case Shape::Chain: return "c";
    case Shape::Links: return t == 0 ? "a" : "b";
  }
  return "";
}

std::string entry_name(std::size_t k) {
  if (tree.options.shape == Shape::Chain) return "c";
  char name[16];
  std::snprintf(name, sizeof name, "%c%0*zu", tree.options.shape == Shape::Links ? 'f' : 'd',
                kDigits, k);
  return name;
}

// The entry `name` names in a top folder, or none.
std::optional<std::size_t> entry_index(std::string_view name) {
  if (name.size() != kDigits + 1 || name[0] != entry_name(0)[0]) return std::nullopt;
  std::size_t k = 0;
  for (const char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    k = k * 10 + static_cast<std::size_t>(c - '0');
  }
  if (k >= tree.options.count) return std::nullopt;
  return k;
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

void init(void*, fuse_conn_info*) {
  tree.device = device_of(tree.options.mountpoint);
  const std::size_t n = tree.options.count;
  if (!tree.options.chosen) {
    tree.inodes = tessarine::testing::plain_inodes(n, kFirstPlain);
  } else if (tree.options.shape == Shape::Wide) {
    tree.inodes = tessarine::testing::inodes_sharing_golden_slot(n);
  } else if (tree.options.shape == Shape::Chain) {
    const std::size_t half = (n + 1) / 2;
    for (std::size_t k = 0; k < n; ++k) tree.inodes.push_back(kFirstPlain + k % half);
  } else {
    tree.inodes = tessarine::testing::inodes_sharing_mixed_bucket(n, tree.device, final_buckets(n));
  }
}

void destroy(void*) {
  static const char* const shapes[] = {"wide", "links", "stamp", "chain"};
  std::printf(
      "{\"shape\":\"%s\",\"count\":%zu,\"inodes\":\"%s\",\"device\":%llu,\"listings\":%llu,"
      "\"stamp_listings\":%llu}\n",
      shapes[static_cast<int>(tree.options.shape)], tree.options.count,
      tree.options.chosen ? "chosen" : "plain", static_cast<unsigned long long>(tree.device),
      static_cast<unsigned long long>(tree.listings.load()),
      static_cast<unsigned long long>(tree.stamp_listings.load()));
  std::fflush(stdout);
}

bool is_top(fuse_ino_t node) { return node >= kFirstTop && node < kFirstTop + tops(); }
bool is_entry(fuse_ino_t node) {
  return node >= kFirstEntry && node < kFirstEntry + tree.options.count;
}
bool is_chain_file(fuse_ino_t node) {
  return tree.options.shape == Shape::Chain && node >= kFirstEntry + tree.options.count &&
         node < kFirstEntry + 2 * tree.options.count;
}
bool is_folder(fuse_ino_t node) {
  return node == FUSE_ROOT_ID || is_top(node) || (is_entry(node) && tree.options.shape != Shape::Links);
}

// The attributes of `node`, or none.
std::optional<struct stat> attributes(fuse_ino_t node) {
  struct stat st {};
  st.st_size = 4096;
  st.st_blocks = 8;
  st.st_mtime = 1;
  if (node == FUSE_ROOT_ID) {
    st.st_ino = 1;
    st.st_nlink = 2 + tops();
  } else if (is_top(node)) {
    st.st_ino = node;
    const bool files = tree.options.shape == Shape::Links;
    const bool chain = tree.options.shape == Shape::Chain;
    st.st_nlink = 2 + (files ? 0 : chain ? 1 : tree.options.count);
    if (tree.options.shape == Shape::Stamp && tree.stamp_moved) st.st_mtime = 2;
  } else if (is_entry(node)) {
    const std::size_t k = node - kFirstEntry;
    st.st_ino = tree.inodes[k];
    st.st_nlink = tree.options.shape == Shape::Links ? 2
                  : tree.options.shape == Shape::Chain && k + 1 < tree.options.count ? 3
                                                                                   : 2;
  } else if (is_chain_file(node)) {
    const std::size_t k = node - kFirstEntry - tree.options.count;
    st.st_ino = kFirstPlain + tree.options.count + k;  // apart from every folder's
    st.st_nlink = 1;
    st.st_size = static_cast<off_t>(4096 * (k + 1));
    st.st_blocks = static_cast<blkcnt_t>(8 * (k + 1));
  } else {
    return std::nullopt;
  }
  // A chain's folders each stamped apart, as a disk's are: with every
  // stamp alike, /c, holding just a folder c as the root does, would list
  // what the folder above it lists, and the walk takes such a folder on a
  // view of repeated identities for a loop of links.
  if (tree.options.shape == Shape::Chain) st.st_mtime = static_cast<time_t>(node);
  st.st_mode = is_folder(node) ? S_IFDIR | 0555 : S_IFREG | 0444;
  return st;
}

// The node `name` names in the folder `parent`, or none.
std::optional<fuse_ino_t> child(fuse_ino_t parent, std::string_view name) {
  if (parent == FUSE_ROOT_ID) {
    for (std::size_t t = 0; t < tops(); ++t) {
      if (top_name(t) == name) return kFirstTop + t;
    }
    return std::nullopt;
  }
  if (tree.options.shape == Shape::Chain) {
    if (name == "f" && is_entry(parent)) return parent + tree.options.count;
    if (name != "c" || !(is_top(parent) || is_entry(parent))) return std::nullopt;
    const fuse_ino_t next = is_top(parent) ? kFirstEntry : parent + 1;
    return is_entry(next) ? std::optional<fuse_ino_t>(next) : std::nullopt;
  }
  if (!is_top(parent)) return std::nullopt;
  const std::optional<std::size_t> k = entry_index(name);
  if (!k) return std::nullopt;
  return kFirstEntry + *k;
}

void lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const std::optional<fuse_ino_t> node = child(parent, name);
  const std::optional<struct stat> st = node ? attributes(*node) : std::nullopt;
  if (!st) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_entry_param entry{};
  entry.ino = *node;
  entry.attr = *st;
  entry.attr_timeout = entry.entry_timeout = kTimeout;
  fuse_reply_entry(req, &entry);
}

void getattr(fuse_req_t req, fuse_ino_t node, fuse_file_info*) {
  const std::optional<struct stat> st = attributes(node);
  if (!st) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_attr(req, &*st, kTimeout);
}

// The folder holding the folder `node` (the root's own: itself).
fuse_ino_t parent_of(fuse_ino_t node) {
  if (node == FUSE_ROOT_ID || is_top(node)) return FUSE_ROOT_ID;
  if (tree.options.shape == Shape::Chain && node > kFirstEntry) return node - 1;
  return kFirstTop;
}

// The names of the folder `node` in order, "." and ".." first, each with the
// node it names; `at` the one to start from.
struct Listed {
  std::string name;
  fuse_ino_t node;
};

std::optional<Listed> listed(fuse_ino_t node, std::size_t at) {
  if (at == 0) return Listed{".", node};
  if (at == 1) return Listed{"..", parent_of(node)};
  const std::size_t i = at - 2;
  if (node == FUSE_ROOT_ID) {
    if (i >= tops()) return std::nullopt;
    return Listed{std::string(top_name(i)), kFirstTop + i};
  }
  if (tree.options.shape == Shape::Chain) {
    std::vector<Listed> names;
    if (const std::optional<fuse_ino_t> next = child(node, "c")) names.push_back({"c", *next});
    if (const std::optional<fuse_ino_t> file = child(node, "f")) names.push_back({"f", *file});
    if (i >= names.size()) return std::nullopt;
    return names[i];
  }
  if (!is_top(node) || i >= tree.options.count) return std::nullopt;
  return Listed{entry_name(i), kFirstEntry + i};
}

void readdir(fuse_req_t req, fuse_ino_t node, std::size_t size, off_t offset, fuse_file_info*) {
  if (!is_folder(node)) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  if (offset == 0) ++tree.listings;
  std::vector<char> buffer(size);
  std::size_t used = 0;
  std::size_t at = static_cast<std::size_t>(offset);
  for (std::optional<Listed> e = listed(node, at); e; e = listed(node, ++at)) {
    struct stat st {};
    const std::optional<struct stat> attrs = attributes(e->node);
    st.st_ino = attrs ? attrs->st_ino : 0;
    st.st_mode = attrs ? attrs->st_mode : S_IFDIR;
    const std::size_t need = fuse_add_direntry(req, buffer.data() + used, size - used,
                                               e->name.c_str(), &st, static_cast<off_t>(at + 1));
    if (need > size - used) break;
    used += need;
  }
  if (!listed(node, at) && tree.options.shape == Shape::Stamp && is_top(node) && used > 0) {
    ++tree.stamp_listings;
    tree.stamp_moved = true;  // read to its end
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void statfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st {};
  st.f_bsize = st.f_frsize = 4096;
  st.f_namemax = 255;
  fuse_reply_statfs(req, &st);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: chosen_inode_fs MOUNTPOINT --shape wide|links|stamp|chain --count N "
               "--inodes plain|chosen [-f] [-o FUSE options]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> fuse_argv{argv[0]};
  std::string shape, inodes;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--shape" || arg == "--count" || arg == "--inodes") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--shape") shape = value;
      if (arg == "--count") tree.options.count = std::strtoul(value, nullptr, 10);
      if (arg == "--inodes") inodes = value;
    } else {
      fuse_argv.push_back(argv[i]);
    }
  }
  const std::unordered_map<std::string, Shape> shapes{
      {"wide", Shape::Wide}, {"links", Shape::Links}, {"stamp", Shape::Stamp}, {"chain", Shape::Chain}};
  const auto found = shapes.find(shape);
  if (found == shapes.end() || (inodes != "plain" && inodes != "chosen")) usage();
  tree.options.shape = found->second;
  tree.options.chosen = inodes == "chosen";
  if (tree.options.count == 0 || tree.options.count >= 10'000'000) usage();
  static char options[] = "-oro,fsname=chosen_inode_fs";
  fuse_argv.push_back(options);

  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(fuse_argv.size()), fuse_argv.data());
  char* mountpoint = nullptr;
  int multithreaded = 0;
  int foreground = 0;
  if (fuse_parse_cmdline(&args, &mountpoint, &multithreaded, &foreground) != 0 ||
      mountpoint == nullptr) {
    usage();
  }
  if (char* real = realpath(mountpoint, nullptr)) {
    tree.options.mountpoint = real;
    std::free(real);
  } else {
    usage();
  }
  fuse_lowlevel_ops operations{};
  operations.init = init;
  operations.destroy = destroy;
  operations.lookup = lookup;
  operations.getattr = getattr;
  operations.readdir = readdir;
  operations.statfs = statfs;
  int status = 1;
  if (fuse_chan* channel = fuse_mount(mountpoint, &args)) {
    if (fuse_session* session = fuse_lowlevel_new(&args, &operations, sizeof operations, nullptr)) {
      if (fuse_set_signal_handlers(session) == 0) {
        fuse_session_add_chan(session, channel);
        if (fuse_daemonize(foreground) == 0) {
          status = (multithreaded ? fuse_session_loop_mt(session) : fuse_session_loop(session)) != 0;
        }
        fuse_remove_signal_handlers(session);
        fuse_session_remove_chan(channel);
      }
      fuse_session_destroy(session);
    }
    fuse_unmount(mountpoint, channel);
  }
  std::free(mountpoint);
  fuse_opt_free_args(&args);
  return status;
}
