// The scan against a model: seeded random changes to a real folder tree
// (files created, grown, truncated, linked across folders, unlinked, renamed
// across parents, folders replaced by symbolic links, items moved out of the
// tree as by the Trash), each followed by rescans of the folders it touched,
// in a random spelling of their paths. After every step each folder's total
// and its number of children in the scan's tree must equal those of an
// independent walk of the disk (each inode once, the scan's size rule,
// linked files counted in the folder of the lowest inode that names them).
//
// ctest runs a few seeds of a few hundred steps. A long run:
//   TESSARINE_MODEL_SEEDS=200 TESSARINE_MODEL_STEPS=2000 disk_tests --gtest_filter='ScanModel.*'
// (bench/model_run does that). A divergence is shrunk to the shortest
// sequence of steps that still shows it, which the failure prints.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "disk/scan.h"
#include "disk/scan_support.h"
#include "fs/platform.h"
#include "support/temp_tree.h"

namespace tessarine::disk {
namespace {

namespace stdfs = std::filesystem;
using tessarine::testing::TempTree;
using testing::Finished;
using testing::make_scan;
using testing::walk_to_end;

// One step: a change on disk, then the rescans that bring the tree up to
// date with it. Paths are relative to the tree's root ("" is the root).
struct Step {
  enum class Kind { Create, Append, Truncate, Link, Unlink, Rename, Symlink, Trash, Rescan };
  Kind kind = Kind::Create;
  std::string a;
  std::string b;
  std::uint64_t bytes = 0;
  unsigned spelling = 0;
};

std::string kind_name(Step::Kind kind) {
  switch (kind) {
    case Step::Kind::Create: return "create";
    case Step::Kind::Append: return "append";
    case Step::Kind::Truncate: return "truncate";
    case Step::Kind::Link: return "link";
    case Step::Kind::Unlink: return "unlink";
    case Step::Kind::Rename: return "rename";
    case Step::Kind::Symlink: return "symlink";
    case Step::Kind::Trash: return "trash";
    case Step::Kind::Rescan: return "rescan";
  }
  return "?";
}

std::string describe(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& s : steps) {
    out += "  " + kind_name(s.kind) + " '" + s.a + "'";
    if (!s.b.empty()) out += " '" + s.b + "'";
    if (s.bytes != 0) out += " " + std::to_string(s.bytes);
    out += " spelling " + std::to_string(s.spelling) + "\n";
  }
  return out;
}

std::string parent_of(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string name_of(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// The same folder spelt six ways: as is, with a trailing separator, a
// doubled separator, a "." component, "/." at the end, a doubled one at the
// end.
std::string spelt(const std::string& root, const std::string& rel, unsigned spelling) {
  if (rel.empty()) return spelling % 2 == 0 ? root : root + "/";
  const std::string parent = parent_of(rel);
  const std::string up = parent.empty() ? root : root + "/" + parent;
  switch (spelling % 6) {
    case 0: return root + "/" + rel;
    case 1: return root + "/" + rel + "/";
    case 2: return up + "//" + name_of(rel);
    case 3: return up + "/./" + name_of(rel);
    case 4: return root + "/" + rel + "/.";
    default: return root + "/" + rel + "//";
  }
}

std::uint64_t size_rule(const struct stat& st) {
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const auto allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return std::min(length, allocated);
}

// What the independent walk finds of one folder.
struct Figures {
  std::uint64_t total = 0;
  std::uint64_t children = 0;
  friend bool operator==(const Figures&, const Figures&) = default;
};

// Every folder of the tree at `root` by its relative path, walked with
// lstat: folders entered (never a link), each file counted once, a linked
// one in the folder of the lowest inode among those naming it.
std::map<std::string, Figures> model_figures(const std::string& root) {
  struct Folder {
    std::string rel;
    ino_t inode = 0;
    std::uint64_t own = 0;
    std::uint64_t children = 0;
  };
  std::vector<Folder> folders;
  struct Linked {
    std::uint64_t size = 0;
    std::size_t folder = 0;  // index of the lowest folder naming it
  };
  std::map<std::pair<dev_t, ino_t>, Linked> linked;
  struct stat top {};
  if (::lstat(root.c_str(), &top) != 0) return {};
  std::vector<std::size_t> pending{0};
  folders.push_back({"", 0, 0, 0});  // the root's node knows no inode: the lowest
  while (!pending.empty()) {
    const std::size_t at = pending.back();
    pending.pop_back();
    const std::string dir = folders[at].rel.empty() ? root : root + "/" + folders[at].rel;
    std::error_code ec;
    for (const stdfs::directory_entry& e : stdfs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      const std::string rel = folders[at].rel.empty() ? name : folders[at].rel + "/" + name;
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        folders[at].own += size_rule(st);
        ++folders[at].children;
        folders.push_back({rel, st.st_ino, 0, 0});
        pending.push_back(folders.size() - 1);
        continue;
      }
      if (st.st_nlink > 1) {
        auto [it, added] = linked.try_emplace({st.st_dev, st.st_ino}, Linked{size_rule(st), at});
        if (!added && folders[at].inode < folders[it->second.folder].inode) {
          it->second.folder = at;
        }
        continue;
      }
      folders[at].own += size_rule(st);
    }
  }
  for (const auto& [key, file] : linked) folders[file.folder].own += file.size;
  // Totals bottom up: a folder comes after its parent in `folders`.
  std::map<std::string, Figures> out;
  for (const Folder& f : folders) out[f.rel] = {f.own, f.children};
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (it->rel.empty()) continue;
    out[parent_of(it->rel)].total += out[it->rel].total;
  }
  return out;
}

// The same figures of the scan's tree.
std::map<std::string, Figures> tree_figures(const NodeSlot& root) {
  std::map<std::string, Figures> out;
  std::vector<std::pair<NodePtr, std::string>> pending{{root.load(), ""}};
  while (!pending.empty()) {
    auto [node, rel] = std::move(pending.back());
    pending.pop_back();
    if (node->is_file) continue;
    Figures& f = out[rel];
    f.total = total_size(*node);
    for (const NodeSlot& slot : node->children) {
      NodePtr c = slot.load();
      if (!c) continue;
      ++f.children;
      pending.emplace_back(c, rel.empty() ? c->name : rel + "/" + c->name);
    }
  }
  return out;
}

// The folders, files and any entries below the tree's root, by relative path.
struct Listing {
  std::vector<std::string> folders;  // the root ("") first
  std::vector<std::string> files;    // regular files
  std::vector<std::string> entries;  // everything but the root
};

Listing list_tree(const std::string& root) {
  Listing out;
  out.folders.push_back("");
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().string().substr(root.size() + 1);
    out.entries.push_back(rel);
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec)) out.folders.push_back(rel);
    if (it->is_regular_file(ec)) out.files.push_back(rel);
  }
  std::sort(out.folders.begin() + 1, out.folders.end());
  std::sort(out.files.begin(), out.files.end());
  std::sort(out.entries.begin(), out.entries.end());
  return out;
}

// A run of the model: a fresh tree, a scan of it, and the steps applied one
// by one. The first step after which the figures differ, and how.
// With a `volume` (a mounted file system's top folder), the tree is made in
// a fresh folder of it and a Trash step moves the item into that file
// system's own Trash, as the page's move does, rather than aside.
class ModelRun {
 public:
  explicit ModelRun(const std::string& volume = {}) {
    static std::atomic<unsigned> runs{0};
    root_ = volume.empty() ? tree_.path() : volume + "/run" + std::to_string(runs++);
    to_trash_ = !volume.empty();
    for (const char* rel : {"a/b", "a/c", "d"}) stdfs::create_directories(root_ + "/" + rel);
    write_bytes(root_ + "/a/f", 3000);
    write_bytes(root_ + "/d/g", 70'000);
    hold_ = root_ + "-held";
    stdfs::create_directories(hold_);
    scan_ = make_scan(root_, finished_, platform_);
    StatePtr state = walk_to_end(scan_, finished_);
    ok_ = state && state->kind == TreeState::Kind::Complete;
  }
  ~ModelRun() {
    std::error_code ec;
    stdfs::remove_all(hold_, ec);
    if (root_ != tree_.path()) stdfs::remove_all(root_, ec);
  }

  // Applies `step`; a step whose items are gone does nothing on disk (so a
  // shrunk sequence stays meaningful) but still rescans.
  void apply(const Step& step) {
    const std::string root = root_;
    const auto at = [&](const std::string& rel) { return rel.empty() ? root : root + "/" + rel; };
    std::error_code ec;
    std::vector<std::string> rescans;
    // A change made through a link that replaced a folder lands elsewhere
    // than its path says: such a step is left out.
    const auto through_link = [&](const std::string& rel) {
      for (std::string up = parent_of(rel); !up.empty(); up = parent_of(up)) {
        if (stdfs::is_symlink(at(up), ec)) return true;
      }
      return false;
    };
    if (through_link(step.a) || (!step.b.empty() && through_link(step.b))) return;
    switch (step.kind) {
      case Step::Kind::Create:
      case Step::Kind::Append: {
        // Missing folders on the way are made: the outermost of them is the
        // change its parent sees.
        std::string changed = parent_of(step.a);
        for (std::string up = changed; !up.empty() && !stdfs::exists(at(up), ec);
             up = parent_of(up)) {
          changed = parent_of(up);
        }
        if (step.kind == Step::Kind::Create &&
            stdfs::is_directory(at(changed), ec) && !stdfs::is_symlink(at(changed), ec)) {
          stdfs::create_directories(at(parent_of(step.a)), ec);
        }
        if (stdfs::is_directory(at(parent_of(step.a)), ec) &&
            !stdfs::is_symlink(at(step.a), ec)) {
          FILE* f = std::fopen(at(step.a).c_str(), "ab");
          if (f != nullptr) {
            const std::vector<char> data(step.bytes, 'x');
            std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
          }
        }
        rescans.push_back(changed);
        break;
      }
      case Step::Kind::Truncate:
        if (stdfs::is_regular_file(at(step.a), ec)) (void)::truncate(at(step.a).c_str(), static_cast<off_t>(step.bytes));
        rescans.push_back(parent_of(step.a));
        break;
      case Step::Kind::Link:
        // A file listed with one name was folded into its folder's figures
        // without a record of it: its first folder is rescanned too, so that
        // it is counted by name from then on.
        (void)::link(at(step.a).c_str(), at(step.b).c_str());
        rescans.push_back(parent_of(step.b));
        rescans.push_back(parent_of(step.a));
        break;
      case Step::Kind::Unlink:
        if (!stdfs::is_directory(at(step.a), ec) || stdfs::is_symlink(at(step.a), ec)) {
          (void)::unlink(at(step.a).c_str());
        }
        rescans.push_back(parent_of(step.a));
        break;
      case Step::Kind::Rename:
        (void)::rename(at(step.a).c_str(), at(step.b).c_str());
        rescans.push_back(parent_of(step.a));
        rescans.push_back(parent_of(step.b));
        break;
      case Step::Kind::Symlink:
        if (stdfs::is_directory(at(step.a), ec) && !stdfs::is_symlink(at(step.a), ec)) {
          const std::string away = hold_ + "/" + std::to_string(held_++);
          if (::rename(at(step.a).c_str(), away.c_str()) == 0) {
            (void)::symlink(at(step.b).c_str(), at(step.a).c_str());
          }
        }
        rescans.push_back(parent_of(step.a));
        break;
      case Step::Kind::Trash: {
        if (to_trash_) {
          if (!step.a.empty() && stdfs::is_directory(at(step.a), ec) &&
              !stdfs::is_symlink(at(step.a), ec)) {
            move_to_trash(step.a);
          }
          break;
        }
        // As the Trash does: the item is renamed away, then leaves the tree.
        const std::string away = hold_ + "/" + std::to_string(held_++);
        if (!step.a.empty() && ::rename(at(step.a).c_str(), away.c_str()) == 0) {
          (void)remove_child(*scan_, at(parent_of(step.a)), name_of(step.a));
        }
        break;
      }
      case Step::Kind::Rescan: rescans.push_back(step.a); break;
    }
    for (const std::string& rel : rescans) {
      if (!stdfs::is_directory(at(rel), ec) || stdfs::is_symlink(at(rel), ec)) continue;
      (void)walk_to_end(scan_, finished_, spelt(root, rel, step.spelling));
    }
  }

  // Empty when the scan's figures are the model's, else the differences.
  std::string differences() const {
    const std::map<std::string, Figures> want = model_figures(root_);
    const std::map<std::string, Figures> got = tree_figures(scan_->tree);
    std::string out = refused_;
    for (const auto& [rel, f] : want) {
      const auto it = got.find(rel);
      if (it == got.end()) {
        out += "  '" + rel + "' missing from the tree\n";
      } else if (!(it->second == f)) {
        out += "  '" + rel + "': total " + std::to_string(it->second.total) + " (disk " +
               std::to_string(f.total) + "), children " + std::to_string(it->second.children) +
               " (disk " + std::to_string(f.children) + ")\n";
      }
    }
    for (const auto& [rel, f] : got) {
      if (!want.contains(rel)) out += "  '" + rel + "' in the tree, not on disk\n";
    }
    return out;
  }

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::string root() const { return root_; }

 private:
  static void write_bytes(const std::string& p, std::size_t bytes) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }

  // Moves the folder `rel` into the Trash of its file system as the page
  // does (checked on descriptors, by its names: a FAT file system renumbers
  // its folders), then takes it out of the tree; a refusal is a difference.
  void move_to_trash(const std::string& rel) {
    fs::TrashTarget target;
    target.path = root_ + "/" + rel;
    std::error_code ec;
    target.real_root = stdfs::canonical(root_, ec).string();
    for (std::string rest = rel; !rest.empty();) {
      const std::size_t slash = rest.find('/');
      target.names.push_back(rest.substr(0, slash));
      rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    }
    target.inodes.assign(target.names.size(), 0);
    target.is_dir = true;
    const fs::TrashMove moved = platform_->move_checked_to_trash(target);
    // A file system without RENAME_NOREPLACE is trusted with no folder
    // (fusefat empties a folder it renames): the folder stays, whole.
    if (!moved && moved.error().kind == fs::TrashRefusal::Kind::FolderMoveUnsafe) return;
    if (!moved) {
      refused_ += "  '" + rel + "' not moved to the Trash: " + moved.error().message + " (kind " +
                  std::to_string(static_cast<int>(moved.error().kind)) + ")\n";
      return;
    }
    (void)remove_child(*scan_, parent_of(target.path), name_of(rel));
  }

  TempTree tree_;
  std::shared_ptr<fs::Platform> platform_ = fs::make_platform();
  std::string root_;
  bool to_trash_ = false;
  std::string refused_;  // the moves the Trash refused
  std::string hold_;
  unsigned held_ = 0;
  Finished finished_;
  std::shared_ptr<Scan> scan_;
  bool ok_ = false;
};

// The next step for the tree as it stands, drawn from `rng`.
Step next_step(std::mt19937_64& rng, const std::string& root) {
  const Listing listing = list_tree(root);
  const auto pick = [&](const std::vector<std::string>& from) -> std::string {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  const auto join = [](const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
  };
  const auto fresh = [&](const std::string& prefix) {
    return prefix + std::to_string(std::uniform_int_distribution<int>(0, 999)(rng));
  };
  Step step;
  step.spelling = std::uniform_int_distribution<unsigned>(0, 5)(rng);
  const std::vector<std::uint64_t> sizes = {0, 1, 700, 4096, 5000, 70'000, 300'000};
  step.bytes = sizes[std::uniform_int_distribution<std::size_t>(0, sizes.size() - 1)(rng)];
  const int roll = std::uniform_int_distribution<int>(0, 99)(rng);
  const bool have_files = !listing.files.empty();  // (folders and regular files only)
  const bool have_entries = !listing.entries.empty();
  if (roll < 14 || !have_files) {
    step.kind = Step::Kind::Create;
    step.a = join(pick(listing.folders), fresh(roll % 2 == 0 ? "f" : "new "));
  } else if (roll < 24) {
    step.kind = Step::Kind::Append;
    step.a = pick(listing.files);
  } else if (roll < 32) {
    step.kind = Step::Kind::Truncate;
    step.a = pick(listing.files);
    step.bytes /= 2;
  } else if (roll < 44) {
    step.kind = Step::Kind::Link;
    step.a = pick(listing.files);
    step.b = join(pick(listing.folders), fresh("l"));
  } else if (roll < 52) {
    step.kind = Step::Kind::Unlink;
    step.a = pick(listing.files);
  } else if (roll < 60) {
    step.kind = Step::Kind::Rename;
    step.a = have_entries ? pick(listing.entries) : "";
    step.b = join(pick(listing.folders), fresh("moved"));
  } else if (roll < 66 && listing.folders.size() > 1) {
    step.kind = Step::Kind::Symlink;
    step.a = listing.folders[std::uniform_int_distribution<std::size_t>(1, listing.folders.size() - 1)(rng)];
    step.b = pick(listing.folders);
  } else if (roll < 72 && listing.folders.size() > 1) {
    // What the page offers to move: the tree's nodes (small files are
    // folded into their folder's figures).
    step.kind = Step::Kind::Trash;
    step.a = listing.folders[std::uniform_int_distribution<std::size_t>(
        1, listing.folders.size() - 1)(rng)];
  } else if (roll < 80) {
    step.kind = Step::Kind::Create;
    step.a = join(join(pick(listing.folders), fresh("dir")), fresh("f"));
  } else {
    step.kind = Step::Kind::Rescan;
    step.a = pick(listing.folders);
  }
  if (step.kind == Step::Kind::Rename && step.a.empty()) step.kind = Step::Kind::Rescan;
  return step;
}

// Runs `steps` on a fresh tree: the index of the first step after which the
// figures differ, and the differences; none when all agree.
std::optional<std::pair<std::size_t, std::string>> replay(const std::vector<Step>& steps,
                                                          const std::string& volume) {
  ModelRun run(volume);
  if (!run.ok()) return std::pair{std::size_t{0}, std::string("the first scan failed")};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    run.apply(steps[i]);
    std::string diff = run.differences();
    if (!diff.empty()) return std::pair{i, std::move(diff)};
  }
  return std::nullopt;
}

// Removes runs of steps, halving their length down to single steps, while
// the sequence still diverges (each shorter sequence is cut after its own
// first divergence).
std::vector<Step> shrink(std::vector<Step> steps, const std::string& volume) {
  for (std::size_t chunk = std::max<std::size_t>(1, steps.size() / 2);;) {
    bool removed = false;
    for (std::size_t i = 0; i < steps.size();) {
      std::vector<Step> without = steps;
      const std::size_t end = std::min(steps.size(), i + chunk);
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(i),
                    without.begin() + static_cast<std::ptrdiff_t>(end));
      if (auto d = replay(without, volume)) {
        without.resize(d->first + 1);
        steps = std::move(without);
        removed = true;
      } else {
        i += chunk;
      }
    }
    if (!removed) {
      if (chunk == 1) break;
      chunk /= 2;
    }
  }
  return steps;
}

std::uint64_t from_env(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// Runs the seeds of the environment (or `seeds` of `steps` each) on a fresh
// tree in `volume` (none: the temporary folder); fails at the first
// divergence with the shrunk sequence that shows it.
void run_model(std::uint64_t default_seeds, std::uint64_t default_steps, const std::string& volume) {
  const std::uint64_t seeds = from_env("TESSARINE_MODEL_SEEDS", default_seeds);
  const std::uint64_t steps = from_env("TESSARINE_MODEL_STEPS", default_steps);
  const std::uint64_t first_seed = from_env("TESSARINE_MODEL_FIRST_SEED", 1);
  std::uint64_t done = 0;
  for (std::uint64_t seed = first_seed; seed < first_seed + seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    ModelRun run(volume);
    ASSERT_TRUE(run.ok());
    std::vector<Step> taken;
    for (std::uint64_t i = 0; i < steps; ++i) {
      taken.push_back(next_step(rng, run.root()));
      run.apply(taken.back());
      ++done;
      if (const std::string diff = run.differences(); !diff.empty()) {
        const std::vector<Step> shrunk = shrink(taken, volume);
        const auto again = replay(shrunk, volume);
        FAIL() << "diverged after step " << i + 1 << " of seed " << seed << ":\n"
               << diff << "shrunk to " << shrunk.size() << " steps:\n"
               << describe(shrunk) << (again ? "which give:\n" + again->second : "");
      }
    }
  }
  std::printf("model: %llu seeds, %llu steps, 0 divergences\n",
              static_cast<unsigned long long>(seeds), static_cast<unsigned long long>(done));
}

TEST(ScanModel, EveryFolderAgreesWithTheDiskAfterEveryStep) { run_model(3, 250, {}); }

// The same on vfat through FUSE (fusefat on a loop image), whose folders get
// new inode numbers and which refuses RENAME_NOREPLACE: every Trash step
// asks that file system's own Trash to take its folder, which it refuses
// (fusefat empties a folder it renames), leaving the folder whole. Skipped
// without root, mkfs.vfat, fusefat or /dev/fuse.
TEST(ScanModel, OnFuseVfatTheTrashTakesNoFolderAndEveryFolderAgrees) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an image";
  if (std::system("command -v mkfs.vfat >/dev/null && command -v fusefat >/dev/null &&"
                  " test -e /dev/fuse") != 0) {
    GTEST_SKIP() << "mkfs.vfat, fusefat or /dev/fuse is missing";
  }
  TempTree place;
  const std::string image = place.path("fat.img");
  const std::string volume = place.path("fat");
  stdfs::create_directories(volume);
  if (std::system(("truncate -s 64M '" + image + "' && mkfs.vfat '" + image +
                   "' >/dev/null && fusefat -o rw+ '" + image + "' '" + volume + "'")
                      .c_str()) != 0) {
    GTEST_SKIP() << "cannot make or mount the image here";
  }
  struct Unmount {
    std::string point;
    ~Unmount() {
      if (std::system(("umount '" + point + "' || umount -l '" + point + "'").c_str()) != 0) {
        std::fprintf(stderr, "could not unmount %s\n", point.c_str());
      }
    }
  } unmount{volume};
  run_model(2, 120, volume);
  // No record of a move that did not happen is left in that Trash.
  std::error_code ec;
  const std::string info = volume + "/.Trash-" + std::to_string(::geteuid()) + "/info";
  EXPECT_TRUE(!stdfs::exists(info, ec) || stdfs::is_empty(info, ec));
}

}  // namespace
}  // namespace tessarine::disk
