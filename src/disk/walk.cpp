#include "disk/walk.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <functional>
#include <initializer_list>
#include <span>
#include <thread>
#include <tuple>
#include <utility>

#include "base/log.h"
#include "base/shared_slot.h"
#include "disk/last_look.h"
#include "fs/path.h"
#include "fs/task_group.h"
#include "timed_read/folder_reader.h"

namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";
constexpr std::string_view kDataVolume = "/System/Volumes/Data";
constexpr std::string_view kSystemVolumes = "/System/Volumes";

using Clock = std::chrono::steady_clock;

void raise_to(std::atomic<std::uint64_t>& maximum, std::uint64_t value) {
  std::uint64_t seen = maximum.load(std::memory_order_relaxed);
  while (seen < value && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

bool key_less(const FileKey& a, const FileKey& b) {
  return a.device != b.device ? a.device < b.device : a.index < b.index;
}

bool contains(const std::vector<std::uint64_t>& values, std::uint64_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Runs `body` as a task of the walk's pool and waits for it on the calling
// thread, whose stack stays shallow; an exception thrown by `body` is
// rethrown here.
Result<void> run_in_pool(const std::function<Result<void>()>& body) {
  Result<void> result;
  fs::run_on_pool([&] { result = body(); });
  return result;
}

// The node of a folder that could not be listed: `changed` when it vanished
// or was replaced while the walk reached it, `no_descriptor` when no
// descriptor came free to open it.
std::shared_ptr<SizeNode> unreadable_node(const SizeNode& placeholder, bool changed = false,
                                          bool no_descriptor = false) {
  auto node = std::make_shared<SizeNode>();
  node->name = placeholder.name;
  node->inode = placeholder.inode;
  node->device = placeholder.device;
  node->entry_bytes = placeholder.entry_bytes;
  node->was_unreadable = placeholder.was_unreadable;
  node->unreadable = true;
  node->changed_during_scan = changed;
  node->out_of_descriptors = no_descriptor;
  return node;
}

NodePtr folder_placeholder(std::string name, const fs::FolderEntry& e) {
  auto node = std::make_shared<SizeNode>();
  node->name = std::move(name);
  node->inode = e.file_index;
  node->device = e.has_identity ? e.volume_serial : 0;
  node->entry_bytes = e.size;
  node->unreadable = e.skip;
  return node;
}

NodePtr file_node(std::string name, const fs::FolderEntry& e) {
  auto node = std::make_shared<SizeNode>();
  node->name = std::move(name);
  node->files_size = e.size;
  node->inode = e.file_index;
  node->device = e.has_identity ? e.volume_serial : 0;
  node->is_file = true;
  return node;
}

// Marks the entries of a folder whose link count was not reported and that
// are further links of a file counted already in the tree
// (LinkLedger::add_unreported); the others are named, with their sizes, in
// the folder's share, made here. The ledger is locked once for the whole
// folder. Empty when no entry needs the test (always on listings that report
// link counts).
std::vector<bool> unreported_links_seen(WalkContext& context,
                                        const std::vector<fs::FolderEntry>& entries,
                                        std::uint64_t folder_inode,
                                        std::shared_ptr<LinkShare>& folder_links) {
  std::vector<bool> seen;
  const auto unreported = [](const fs::FolderEntry& e) {
    return !e.is_dir && e.has_identity && e.link_count == 0;
  };
  if (std::none_of(entries.begin(), entries.end(), unreported)) return seen;
  std::vector<LinkShare::Unreported> files;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::FolderEntry& e = entries[i];
    if (!unreported(e)) continue;
    files.push_back({FileKey{e.volume_serial, e.file_index}, e.size});
    at.push_back(i);
  }
  if (!folder_links) {
    folder_links = std::make_shared<LinkShare>(LinkShare::Kind::Folder, folder_inode);
  }
  const std::vector<bool> counted = context.linked_files.add_unreported(files, *folder_links);
  seen.resize(entries.size());
  for (std::size_t k = 0; k < at.size(); ++k) seen[at[k]] = counted[k];
  return seen;
}

// Whether the walk keeps an entry one by one rather than adding it to its
// folder's sums: folders, large files, and files that may have other links.
bool kept_one_by_one(const fs::FolderEntry& e) {
  return e.is_dir || e.size >= kLargeFileBytes || (e.has_identity && e.link_count != 1);
}

// Reads a folder's entries into a ListedFolder: the entries kept one by one,
// the others summed as they come.
class ListingCollector final : public fs::EntrySink {
 public:
  explicit ListingCollector(timed_read::ListedFolder& out) : out_(out) {}

  void entry(const fs::FolderEntry& facts, std::string_view name) override {
    ++out_.entry_count;
    if (!kept_one_by_one(facts)) {
      ++out_.summed_files;
      out_.summed_bytes += facts.size;
      return;
    }
    fs::FolderEntry& kept = out_.listing.entries.emplace_back(facts);
    kept.name.assign(name);
  }
  void entry_error(std::string_view name, Error error) override {
    out_.listing.errors.push_back(fs::EntryError{std::string(name), std::move(error)});
  }
  void read_failed(Error error) override { out_.read_error = std::move(error); }

 private:
  timed_read::ListedFolder& out_;
};

// A listed folder whose subfolders are being walked, with the open folder
// they are opened from and those still to walk. Made when its listing is
// published, freed by child_done() when the last of its subfolders is done; the
// tasks of its subfolders (or the deep walk of its thread) hold it by
// pointer until then, and find the folders above theirs through it. Nothing
// in it grows with the depth.
struct FolderBeingWalked {
  // A subfolder still to be walked.
  struct ChildToWalk {
    std::size_t index = 0;  // of its slot among the node's children
    bool has_identity = false;
    FileKey identity;  // as this folder's listing reported it
    const MarkedFolders::Node* marks = nullptr;
    bool size_unknown = false;  // its entry came without its size (FolderEntry::size_unknown)
    bool kind_unknown = false;  // nor its kind (FolderEntry::kind_unknown)
  };

  FolderBeingWalked* parent = nullptr;  // null for the walk's top
  NodeSlot* slot = nullptr;
  NodePtr node;  // as published: holds the children's slots, and the folder's name
  std::optional<FileKey> identity;   // in WalkContext::in_progress while set
  std::vector<ChildToWalk> to_walk;  // dropped once every child has opened
  // The open folder its children are opened relative to, held (one of the
  // walk's HeldDescriptors, or the walk's top) until every child has opened
  // (or given up), so that a chain of folders holds two descriptors at a
  // time rather than one per level. Null when the walk's share was all
  // taken as it was listed: then the thread that listed it walks its
  // subtree depth first (walk_deep).
  SharedSlot<fs::OpenFolder> held_folder;
  // The open folder such a deep walk starts from, when the listing kept it;
  // taken at once by the thread that listed it.
  std::shared_ptr<fs::OpenFolder> cursor;
  std::atomic<std::size_t> children_unopened{0};
  std::atomic<std::size_t> children_not_done{0};
  std::atomic<bool> any_child_vanished{false};  // a child's slot was emptied
  // The entry bytes of the children that left the tree (a file system was
  // mounted on them after the listing), which leave the node's files_size
  // with them. Relaxed; ordered by any_child_vanished.
  std::atomic<std::uint64_t> vanished_bytes{0};
  // The entry bytes of the children listed without their size and measured
  // when they were opened, which join the node's files_size when it is done
  // (its node was published without them). Relaxed; ordered by
  // `children_not_done`,
  // as each child adds them before it is done.
  std::atomic<std::uint64_t> found_bytes{0};
};

// A folder about to be listed: the walk's top, or child `index` of `parent`.
struct FolderToList {
  FolderBeingWalked* parent = nullptr;
  std::size_t index = 0;
  NodeSlot* slot = nullptr;
  const MarkedFolders::Node* marks = nullptr;
  std::optional<FileKey> identity;  // its device and inode, when known
  bool size_unknown = false;        // its entry in the parent's listing came without its size
  bool kind_unknown = false;        // nor its kind: perhaps a file deleted since
};

// The names from below the walk's top down to the folder `name` in `parent`
// (null: the top itself, no names), written onto `base`.
std::string path_from(std::string base, const FolderBeingWalked* parent, std::string_view name) {
  if (parent == nullptr) return base;
  std::vector<std::string_view> names{name};
  std::size_t length = base.size() + name.size() + 1;
  for (const FolderBeingWalked* up = parent; up->parent != nullptr; up = up->parent) {
    names.push_back(up->node->name);
    length += up->node->name.size() + 1;
  }
  base.reserve(length);
  for (auto it = names.rbegin(); it != names.rend(); ++it) fs::path::append(base, *it);
  return base;
}

// The path of the folder `name` in `parent` (null: the walk's top), written
// out from the names up the chain.
std::string path_of(const WalkContext& context, const FolderBeingWalked* parent,
                    std::string_view name) {
  return path_from(context.top_path, parent, name);
}

// The same with the top's links resolved, as the mount table names
// folders; none when they could not be.
std::optional<std::string> real_path_of(const WalkContext& context, const FolderBeingWalked* parent,
                                        std::string_view name) {
  if (!context.real_top) return std::nullopt;
  return path_from(*context.real_top, parent, name);
}

// A folder's path for the readers' registry, written out when asked.
class FolderPath final : public timed_read::LazyPath {
 public:
  FolderPath(const WalkContext& context, const FolderBeingWalked* parent, std::string_view name)
      : context_(context), parent_(parent), name_(name) {}
  [[nodiscard]] std::string text() const override { return path_of(context_, parent_, name_); }

 private:
  const WalkContext& context_;
  const FolderBeingWalked* parent_;
  std::string_view name_;
};

// One child of `parent` has been opened or given up: it lets go of the
// parent's open folder, which the last child closes. No child needs its
// entry in the parent's children then either.
void release_parent_folder(FolderBeingWalked* parent) {
  if (parent == nullptr) return;
  // The last release comes after every child's use of the folder and of its
  // entry.
  if (parent->children_unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    parent->held_folder.store(nullptr);
    std::vector<FolderBeingWalked::ChildToWalk>().swap(parent->to_walk);
  }
}

// Expected facts for opening a folder of the walk known by `identity`: that
// device and inode, on the walk's mount.
std::optional<fs::FolderEntry> expected_facts(const WalkContext& context,
                                              const std::optional<FileKey>& identity) {
  if (!identity) return std::nullopt;
  fs::FolderEntry expected;
  expected.has_identity = true;
  expected.volume_serial = identity->device;
  expected.file_index = identity->index;
  expected.mount_id = context.top_mount;
  return expected;
}

// How the walk's top is opened: the root by its path; a folder below the
// root as the entry `name` of its parent, opened by path, and checked
// against the identity its node had.
struct TopOpening {
  std::optional<std::string> parent_path;
  std::string name;
  std::optional<fs::FolderEntry> expected;
};

TopOpening top_opening(const WalkContext& context, const WalkStart& start) {
  if (!start.below_root) return {std::nullopt, start.path, std::nullopt};
  return {start.below_root->parent_path, start.below_root->name,
          expected_facts(context, context.top_identity)};
}

Result<std::shared_ptr<fs::OpenFolder>> open_top(fs::Platform& platform, const TopOpening& top) {
  if (!top.parent_path) return platform.open_folder(nullptr, top.name, nullptr);
  Result<std::shared_ptr<fs::OpenFolder>> parent =
      platform.open_folder(nullptr, *top.parent_path, nullptr);
  if (!parent) return parent;
  return platform.open_folder(parent->get(), top.name, top.expected ? &*top.expected : nullptr);
}

// Looks up again the folder entries of a listing that name one folder (the
// same device and inode on one mount): each name's facts were read at its
// own moment after the read of the names, so a folder renamed meanwhile, or
// two exchanged, may show under two names, and the folder that now has the
// other name under none. Those still doubled after that are told by
// doubled_folders, which knows the mount points among them.
void look_up_namesakes(fs::Platform& platform, const fs::OpenFolder& opened,
                       std::vector<fs::FolderEntry>& entries) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::size_t>> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::FolderEntry& e = entries[i];
    if (e.is_dir && e.has_identity)
      folders.emplace_back(e.volume_serial, e.file_index, e.mount_id, i);
  }
  if (folders.size() < 2) return;
  std::sort(folders.begin(), folders.end());
  std::vector<std::size_t> twice;
  for (std::size_t k = 1; k < folders.size(); ++k) {
    const auto& [d0, i0, m0, at0] = folders[k - 1];
    const auto& [d1, i1, m1, at1] = folders[k];
    if (d0 == d1 && i0 == i1 && m0 == m1) {
      twice.push_back(at0);
      twice.push_back(at1);
    }
  }
  for (const std::size_t i : twice) {
    Result<fs::FolderEntry> now = platform.entry_facts(opened, entries[i].name);
    if (!now) continue;  // gone again: looked for when it is opened
    std::string name = std::move(entries[i].name);
    entries[i] = std::move(*now);
    entries[i].name = std::move(name);
  }
}

// Lists the open folder `opened` into a ListedFolder. The folder comes
// back with it when it has subfolders: as it is when `lend` (the walking
// thread decides whether to hold it), else only when the walk's share of
// descriptors allows holding it (a batch's listings, which would otherwise
// keep one each).
Result<timed_read::ListedFolder> list_opened(fs::Platform& platform,
                                             const std::shared_ptr<DescriptorBudget>& descriptors,
                                             std::shared_ptr<fs::OpenFolder> opened, bool lend,
                                             bool measure_self, Clock::time_point start) {
  timed_read::ListedFolder listed;
  // The folder that was opened and is listed, whatever name it has now, as
  // its descriptor told it before its entries were read.
  if (Result<fs::FolderEntry> facts = platform.folder_facts(*opened)) {
    if (measure_self) listed.own_size = facts->size;
    listed.change_stamp = facts->change_stamp;
  }
  ListingCollector collector(listed);
  if (Result<void> read = platform.read_open_folder(*opened, collector); !read) {
    return fail(std::move(read.error()));
  }
  look_up_namesakes(platform, *opened, listed.listing.entries);
  const bool has_folders = std::any_of(listed.listing.entries.begin(), listed.listing.entries.end(),
                                       [](const fs::FolderEntry& e) { return e.is_dir; });
  if (has_folders) {
    if (lend) {
      listed.folder = std::move(opened);
    } else if (descriptors->take_held()) {
      listed.folder = DescriptorBudget::held_folder(std::move(opened), descriptors);
    }
  }
  listed.took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  return listed;
}

// The listing of one folder as a job for a folder reader: it owns what it
// uses, since an abandoned reader runs it to its end after the walk has gone
// on. A subfolder is opened relative to its parent's open folder `from` and
// checked against `expected`; the walk's top (`top` set) as top_opening
// says. `measure_self`: the folder's own size is read from the folder opened
// (ListedFolder::own_size). A listing on the walking thread itself looks at
// `cancelled` while short of descriptors (which must then outlive the job).
timed_read::ListingJob listing_job(const WalkContext& context,
                                   std::shared_ptr<const fs::OpenFolder> from, std::string name,
                                   std::optional<fs::FolderEntry> expected,
                                   std::optional<TopOpening> top, bool lend, bool measure_self,
                                   const std::atomic<bool>* cancelled) {
  return [platform = context.platform, descriptors = context.descriptors, from = std::move(from),
          name = std::move(name), expected = std::move(expected), top = std::move(top), lend,
          measure_self, cancelled]() -> Result<timed_read::ListedFolder> {
    const Clock::time_point start = Clock::now();
    Result<std::shared_ptr<fs::OpenFolder>> opened = descriptors->open(cancelled, [&] {
      if (top) return open_top(*platform, *top);
      return platform->open_folder(from.get(), name, expected ? &*expected : nullptr);
    });
    if (!opened) return fail(std::move(opened.error()));
    return list_opened(*platform, descriptors, std::move(*opened), lend, measure_self, start);
  };
}

// Whether the walking thread lists folders itself (no deadline) rather than
// through its reader: on a volume that lists promptly, and on any volume
// while too many readers are abandoned.
bool listing_directly(const WalkContext& context) {
  return context.lists_promptly ||
         context.timed.registry->abandoned().load(std::memory_order_relaxed) >=
             timed_read::kMaxAbandonedReaders;
}

// Runs one listing job for the folder `name` in `parent`: on this thread,
// or through its reader under the deadline (see listing_directly).
Result<timed_read::ListedFolder> run_listing(const WalkContext& context,
                                             const FolderBeingWalked* parent, std::string_view name,
                                             timed_read::ListingJob job, bool directly) {
  if (directly) {
    const FolderPath path(context, parent, name);
    return timed_read::run_listing_here(path, job, context.timed.registry, *context.timed.clock);
  }
  return timed_read::run_listing_timed(path_of(context, parent, name), std::move(job),
                                       context.timed);
}

// The folder entries of a listing that name a folder listed already (the
// same device and inode): a folder renamed while its parent was read may be
// listed under its old name and its new one, and is walked once, by the
// entry whose facts were read. A mount point (`mounted`, empty: none; a
// folder of the tree bound over another shows that folder's identity) is no
// namesake: it is left out, and the folder it shows is walked where it lies.
// Empty when there are none.
std::vector<bool> doubled_folders(const std::vector<fs::FolderEntry>& entries,
                                  const std::vector<bool>& mounted) {
  std::vector<std::size_t> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::FolderEntry& e = entries[i];
    if (e.is_dir && e.has_identity && (mounted.empty() || !mounted[i])) folders.push_back(i);
  }
  std::vector<bool> doubled;
  if (folders.size() < 2) return doubled;
  const auto key = [&](std::size_t i) {
    const fs::FolderEntry& e = entries[i];
    // Entries without facts (link count 0) after those with.
    return std::tuple(e.volume_serial, e.file_index, e.link_count == 0, i);
  };
  std::sort(folders.begin(), folders.end(),
            [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  for (std::size_t k = 1; k < folders.size(); ++k) {
    const fs::FolderEntry& a = entries[folders[k - 1]];
    const fs::FolderEntry& b = entries[folders[k]];
    if (a.volume_serial != b.volume_serial || a.file_index != b.file_index) continue;
    if (doubled.empty()) doubled.resize(entries.size());
    doubled[folders[k]] = true;
  }
  return doubled;
}

// How often a folder that changed under the walk is looked for again in its
// parent before it is given up.
constexpr int kFindAgainAttempts = 3;
// Why such a folder was given up (code NotFound).
constexpr std::string_view kNotFoundAgain = "it is no longer in the folder that held it";

// The job that looks again for a folder that vanished or changed between
// its parent's listing and its own opening: in the parent's listing as it is
// now, by its identity (a folder renamed within its parent keeps it) or,
// where the listing reports none, by its name; found, it is opened, checked
// and listed like any folder. A file system mounted on its name since fails
// with kFolderMountedOn, and a folder no longer in its parent with
// kNotFoundAgain (code NotFound both). `measure_self` as for listing_job.
timed_read::ListingJob find_again_job(const WalkContext& context,
                                      std::shared_ptr<const fs::OpenFolder> from, std::string name,
                                      std::optional<FileKey> identity,
                                      std::optional<FileKey> parent,
                                      std::optional<std::string> real_path, bool measure_self,
                                      const std::atomic<bool>* cancelled) {
  return [platform = context.platform, descriptors = context.descriptors,
          top_mount = context.top_mount, table = context.mount_table, devices = context.devices,
          from = std::move(from), name = std::move(name), identity, parent,
          real_path = std::move(real_path), measure_self,
          cancelled]() -> Result<timed_read::ListedFolder> {
    const MountRule rule{top_mount, table.get(), &devices};
    // The parent's folders as they are now, and its entry of that name.
    struct Folders final : fs::EntrySink {
      explicit Folders(std::string_view name) : name(name) {}
      void entry(const fs::FolderEntry& facts, std::string_view entry_name) override {
        if (entry_name == name) named = facts;
        if (!facts.is_dir) return;
        fs::FolderEntry& kept = folders.emplace_back(facts);
        kept.name.assign(entry_name);
      }
      void entry_error(std::string_view, Error) override {}
      void read_failed(Error) override {}
      std::string_view name;
      std::optional<fs::FolderEntry> named;
      std::vector<fs::FolderEntry> folders;
    };
    for (int attempt = 0; attempt < kFindAgainAttempts; ++attempt) {
      const Clock::time_point start = Clock::now();
      // Read through a descriptor of its own: `from` has been read to its
      // end, and its siblings' jobs may read it at the same time.
      Result<std::shared_ptr<fs::OpenFolder>> parent_now = descriptors->open(
          cancelled, [&] { return platform->open_folder(from.get(), ".", nullptr); });
      if (!parent_now) return fail(std::move(parent_now.error()));
      Folders now(name);
      if (Result<void> read = platform->read_open_folder(**parent_now, now); !read) {
        return fail(std::move(read.error()));
      }
      parent_now->reset();  // the folder is opened from `from`
      if (now.named && now.named->is_dir) {
        bool mounted = is_mount_point(rule, *now.named, parent ? &*parent : nullptr,
                                      [&] { return real_path; });
        // Without mount ids a bind mount of this file system shows only as
        // another folder on the same device: the mount table, read now,
        // tells.
        const bool other = !identity || !now.named->has_identity ||
                           now.named->volume_serial != identity->device ||
                           now.named->file_index != identity->index;
        if (!mounted && other && now.named->mount_id == 0 && rule.table != nullptr &&
            rule.table->known() && real_path) {
          mounted = rule.table->lists_now(*real_path);
        }
        if (mounted) return fail(std::string(fs::kFolderMountedOn), Errc::NotFound);
      }
      const auto found = std::find_if(now.folders.begin(), now.folders.end(), [&](const auto& e) {
        return identity ? e.has_identity && e.volume_serial == identity->device &&
                              e.file_index == identity->index
                        : e.name == name;
      });
      if (found == now.folders.end()) break;
      fs::FolderEntry expected = *found;
      if (!identity) expected.has_identity = false;  // known by its name only
      expected.mount_id = rule.top_mount;
      Result<std::shared_ptr<fs::OpenFolder>> opened = descriptors->open(
          cancelled, [&] { return platform->open_folder(from.get(), found->name, &expected); });
      if (opened) {
        Result<timed_read::ListedFolder> listed =
            list_opened(*platform, descriptors, std::move(*opened), true, measure_self, start);
        if (listed && found->name != name) listed->found_name = found->name;
        return listed;
      }
      if (opened.error().code() != Errc::NotFound) return fail(std::move(opened.error()));
    }
    return fail(std::string(kNotFoundAgain), Errc::NotFound);
  };
}

// A copy of the published folder `node` without its emptied child slots
// (children that left the tree) and without their `vanished_bytes` of entry
// bytes, and with the `found_bytes` of entry bytes measured late.
NodePtr node_with_late_changes(const SizeNode& node, std::uint64_t vanished_bytes,
                               std::uint64_t found_bytes) {
  std::vector<NodePtr> kept;
  kept.reserve(node.children.size());
  for (const NodeSlot& slot : node.children) {
    if (NodePtr child = slot.load()) kept.push_back(std::move(child));
  }
  std::shared_ptr<SizeNode> copy = copy_node(node);
  copy->files_size -= std::min(copy->files_size, vanished_bytes);
  copy->files_size += found_bytes;
  copy->children = std::vector<NodeSlot>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) copy->children[i].store(std::move(kept[i]));
  return copy;
}

// One subfolder of `walked` is done. When it was the last, `walked` is done
// too: its vanished children leave its node and the entry bytes measured
// late join it, it leaves the folders in progress, and it is freed; then its
// parent is told, and so on up.
void child_done(WalkContext& context, FolderBeingWalked* walked) {
  while (walked != nullptr &&
         walked->children_not_done.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const std::uint64_t found = walked->found_bytes.load(std::memory_order_relaxed);
    if (walked->any_child_vanished.load(std::memory_order_acquire) || found != 0) {
      // Every child has ended, so nothing writes the old slots any more.
      walked->slot->store(node_with_late_changes(
          *walked->node, walked->vanished_bytes.load(std::memory_order_relaxed), found));
    }
    if (walked->identity) context.in_progress.remove(*walked->identity);
    FolderBeingWalked* up = walked->parent;
    delete walked;
    walked = up;
  }
}

// Handles the folders that are not listed at all: a skipped one (nothing
// changes) and a premeasured one (a childless node of its known size).
// Whether `folder` was one of them.
bool publish_unlisted(WalkContext& context, const FolderToList& folder) {
  if (folder.marks == nullptr) return false;
  if (folder.marks->premeasured) {
    const NodePtr placeholder = folder.slot->load();
    context.scanned_bytes.fetch_add(*folder.marks->premeasured, std::memory_order_relaxed);
    auto node = std::make_shared<SizeNode>();
    node->name = placeholder->name;
    node->inode = placeholder->inode;
    node->device = placeholder->device;
    node->entry_bytes = placeholder->entry_bytes;
    node->files_size = *folder.marks->premeasured;
    folder.slot->store(std::move(node));
    return true;
  }
  return folder.marks->skip;
}

// Whether the folder `key`, found in the listing of `folder`, is that folder
// itself or one of its ancestors: the same folder met again below itself,
// through a mount made after the mount table was read. The set of folders in
// progress holds every ancestor, so a folder not in it is none of them; one
// that is in it (met elsewhere at the same time) is looked for up the chain.
bool is_ancestor(const WalkContext& context, const FolderToList& folder, const FileKey& key) {
  if (folder.identity && *folder.identity == key) return true;
  if (std::binary_search(context.outer_ancestors.begin(), context.outer_ancestors.end(), key,
                         key_less)) {
    return true;
  }
  if (!context.in_progress.contains(key)) return false;
  for (const FolderBeingWalked* up = folder.parent; up != nullptr; up = up->parent) {
    if (up->identity && *up->identity == key) return true;
  }
  return false;
}

// Who holds a listed folder's open folder: the listing job, within the
// walk's share (a batch's listings); the walking thread, which decides now
// (a folder listed on its own); or the walk, for its top.
enum class OpenFolderHeldBy { ListingJob, WalkingThread, Walk };

// The parent's open folder a subfolder was opened from, so that a folder
// that changed can be looked for again in it, or opened again in one step;
// null for the walk's top.
using OpenedFrom = std::shared_ptr<const fs::OpenFolder>;

// Publishes what the listing of `folder` gave: its node with placeholders for
// its subfolders, or an unreadable node, or nothing for a subfolder that a
// file system was mounted on since its parent was listed (its slot
// emptied). A subfolder that vanished or changed is first looked for again
// in its parent (`from`); one not found is an unreadable node that says so.
// Answers the record of its subfolders to walk (null when it has none), or
// the failure ("scan cancelled", code Cancelled, or the listing's error).
Result<std::unique_ptr<FolderBeingWalked>> publish_listing(
    WalkContext& context, const FolderToList& folder, const NodePtr& placeholder,
    Result<timed_read::ListedFolder> listed, const OpenedFrom& from, OpenFolderHeldBy holder) {
  // The folder's path, written out only for messages and lists of paths.
  const auto path = [&] { return path_of(context, folder.parent, placeholder->name); };
  if (!listed && folder.parent != nullptr && from && listed.error().code() == Errc::NotFound &&
      listed.error().message() != fs::kFolderMountedOn) {
    // Gone, or another folder or a link in its place, since its parent was
    // listed: renamed within the parent, it is found there again.
    const bool directly = listing_directly(context);
    log::info(kTarget,
              "folder changed during the scan, looking for it again: " + listed.error().chain(),
              {{"dir", path()}});
    listed = run_listing(
        context, folder.parent, placeholder->name,
        find_again_job(context, from, placeholder->name, folder.identity, folder.parent->identity,
                       real_path_of(context, folder.parent, placeholder->name), folder.size_unknown,
                       directly ? &context.cancelled : nullptr),
        directly);
    holder = OpenFolderHeldBy::WalkingThread;
  }
  if (!listed) {
    const Error& error = listed.error();
    if (error.code() == Errc::Interrupted) {
      return fail(timed_read::kScanCancelled, Errc::Cancelled);
    }
    if (folder.parent != nullptr && error.message() == fs::kFolderMountedOn) {
      // A mount point, as if the mount had been there at the listing: not
      // entered, and its entry is not this file system's.
      log::info(kTarget, "folder left out: " + error.chain(), {{"dir", path()}});
      folder.slot->store(nullptr);
      folder.parent->vanished_bytes.fetch_add(placeholder->entry_bytes, std::memory_order_relaxed);
      folder.parent->any_child_vanished.store(true, std::memory_order_release);
      return fail(error);
    }
    if (folder.parent != nullptr && folder.kind_unknown && error.message() == kNotFoundAgain) {
      // An entry of unknown kind gone, and no folder of its identity in its
      // parent: a file deleted, or a folder moved to another parent, which
      // the last look finds there.
      log::info(kTarget, "entry gone during the scan: " + error.chain(), {{"dir", path()}});
      folder.slot->store(nullptr);
      folder.parent->vanished_bytes.fetch_add(placeholder->entry_bytes, std::memory_order_relaxed);
      folder.parent->any_child_vanished.store(true, std::memory_order_release);
      return fail(error);
    }
    if (folder.parent != nullptr && error.code() == Errc::NotFound) {
      // Not found again: told with the unreadable folders, never left out.
      log::warn(kTarget, "folder changed during the scan: " + error.chain(), {{"dir", path()}});
      folder.slot->store(unreadable_node(*placeholder, true));
      return fail(error);
    }
    log::warn(kTarget, "error calling read_dir: " + error.chain(), {{"dir", path()}});
    if (error.code() == Errc::TimedOut) {
      context.measurements.timed_out_folders.fetch_add(1, std::memory_order_relaxed);
    }
    folder.slot->store(unreadable_node(*placeholder, false, is_out_of_descriptors(error)));
    return fail(error);
  }
  // A folder whose entry came without its size (renamed while its parent
  // was read) has the entry bytes of the folder that was opened and listed;
  // they count in its parent's files_size like those of any subfolder, but
  // the parent's node is published already: they join it when it is done.
  std::uint64_t entry_bytes = placeholder->entry_bytes;
  if (folder.size_unknown && folder.parent != nullptr && listed->own_size) {
    entry_bytes = *listed->own_size;
    context.scanned_bytes.fetch_add(entry_bytes, std::memory_order_relaxed);
    folder.parent->found_bytes.fetch_add(entry_bytes, std::memory_order_relaxed);
  }
  const auto listing_us = static_cast<std::uint64_t>(listed->took.count());
  std::vector<fs::FolderEntry>& entries = listed->listing.entries;
  if (listed->read_error) {
    // Read in part: unreadable, with the reason, rather than published as if
    // whole.
    log::warn(kTarget, "error reading entry: " + listed->read_error->chain(), {{"dir", path()}});
    std::shared_ptr<SizeNode> unreadable = unreadable_node(*placeholder);
    unreadable->entry_bytes = entry_bytes;
    folder.slot->store(std::move(unreadable));
    return fail(*listed->read_error);
  }

  const Error* denied = nullptr;
  if (!listed->listing.errors.empty()) {
    const std::string dir = path();
    for (const fs::EntryError& e : listed->listing.errors) {
      log::warn(kTarget, "error getting filesize metadata: " + e.error.chain(),
                {{"file", fs::path::join(dir, e.name)}});
      if (denied == nullptr && e.error.code() == Errc::AccessDenied) denied = &e.error;
    }
  }
  if (denied != nullptr) {
    // Listed but not measurable (readable without search permission): as
    // unreadable as a folder that cannot be listed, so that it is reported
    // and can be measured again with more rights.
    log::warn(kTarget, "error calling read_dir: " + denied->chain(), {{"dir", path()}});
    std::shared_ptr<SizeNode> unreadable = unreadable_node(*placeholder);
    unreadable->entry_bytes = entry_bytes;
    folder.slot->store(std::move(unreadable));
    return fail(*denied);
  }

  // Names of files with more than one link (or an unknown count), counted
  // where the ledger says.
  std::shared_ptr<LinkShare> folder_links;
  const std::vector<bool> counted_elsewhere =
      unreported_links_seen(context, entries, placeholder->inode, folder_links);
  std::uint64_t files = listed->summed_files;
  std::uint64_t further_links = 0;
  std::uint64_t folded_files = listed->summed_files;
  std::uint64_t folded_bytes = listed->summed_bytes;
  std::uint64_t cloud_skipped = 0;
  context.scanned_bytes.fetch_add(listed->summed_bytes, std::memory_order_relaxed);
  std::vector<NodePtr> children;
  std::vector<FolderBeingWalked::ChildToWalk> to_walk;
  std::vector<LinkLedger::Name> linked;
  // Which subfolders are mount points, decided before namesakes are looked
  // for (see doubled_folders): the mount table's when the walk started, and
  // any other the mount rules tell (a btrfs subvolume, with a device but no
  // mount of its own, is walked like any folder). Empty: none.
  if (context.mount_table && context.top_mount == 0) context.mount_table->follow_changes();
  const MountRule rule{context.top_mount, context.mount_table.get(), &context.devices};
  std::vector<bool> mounted;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::FolderEntry& e = entries[i];
    if (!e.is_dir) continue;
    const MarkedFolders::Node* marks = MarkedFolders::below(folder.marks, e.name);
    if (marks != nullptr && marks->premeasured) continue;
    if ((marks != nullptr && marks->mount_point) ||
        is_mount_point(rule, e, folder.identity ? &*folder.identity : nullptr,
                       [&]() -> std::optional<std::string> {
                         std::optional<std::string> here =
                             real_path_of(context, folder.parent, placeholder->name);
                         if (here) fs::path::append(*here, e.name);
                         return here;
                       })) {
      if (mounted.empty()) mounted.resize(entries.size());
      mounted[i] = true;
    }
  }
  const std::vector<bool> doubled = doubled_folders(entries, mounted);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fs::FolderEntry& e = entries[i];
    if (!doubled.empty() && doubled[i]) continue;
    if (!e.is_dir) {
      if (!counted_elsewhere.empty() && counted_elsewhere[i]) {
        ++further_links;
        continue;
      }
      const bool large = e.size >= kLargeFileBytes;
      if (e.has_identity && e.link_count > 1) {
        std::shared_ptr<LinkShare> share;
        if (large) {
          auto node = std::make_shared<SizeNode>();
          node->name = std::move(e.name);
          node->files_size = e.size;
          node->inode = e.file_index;
          node->device = e.volume_serial;
          node->is_file = true;
          node->links = share =
              std::make_shared<LinkShare>(LinkShare::Kind::File, placeholder->inode);
          children.push_back(std::move(node));
        } else {
          if (!folder_links) {
            folder_links = std::make_shared<LinkShare>(LinkShare::Kind::Folder, placeholder->inode);
          }
          share = folder_links;
        }
        linked.push_back({FileKey{e.volume_serial, e.file_index}, e.size, std::move(share)});
        continue;
      }
      ++files;
      context.scanned_bytes.fetch_add(e.size, std::memory_order_relaxed);
      if (large) {
        children.push_back(file_node(std::move(e.name), e));
      } else {
        ++folded_files;
        folded_bytes += e.size;
      }
      continue;
    }
    const MarkedFolders::Node* marks = MarkedFolders::below(folder.marks, e.name);
    if (marks == nullptr || !marks->premeasured) {
      // Any mount point, a bind mount of this file system included.
      if (!mounted.empty() && mounted[i]) continue;
      if (e.has_identity && is_ancestor(context, folder, FileKey{e.volume_serial, e.file_index})) {
        log::info(kTarget, "folder left out: the same folder as one above it",
                  {{"dir", fs::path::join(path(), e.name)}});
        continue;
      }
    }
    if (e.skip) {
      ++cloud_skipped;
    } else {
      to_walk.push_back({children.size(),
                         e.has_identity,
                         {e.volume_serial, e.file_index},
                         marks,
                         e.size_unknown,
                         e.kind_unknown});
    }
    const std::uint64_t entry_bytes = e.size;
    children.push_back(folder_placeholder(std::move(e.name), e));
    context.scanned_bytes.fetch_add(entry_bytes, std::memory_order_relaxed);
    folded_bytes += entry_bytes;
  }
  if (!linked.empty()) {
    const std::vector<bool> counted = context.linked_files.add_names(linked);
    for (std::size_t i = 0; i < linked.size(); ++i) {
      if (counted[i]) {
        ++files;
        context.scanned_bytes.fetch_add(linked[i].size, std::memory_order_relaxed);
      } else {
        ++further_links;
      }
    }
  }

  WalkCounters& m = context.measurements;
  m.folder_count.fetch_add(1, std::memory_order_relaxed);
  if (files != 0) m.file_count.fetch_add(files, std::memory_order_relaxed);
  if (further_links != 0) m.hard_link_count.fetch_add(further_links, std::memory_order_relaxed);
  if (cloud_skipped != 0)
    m.cloud_skipped_folders.fetch_add(cloud_skipped, std::memory_order_relaxed);
  m.listing_us.fetch_add(listing_us, std::memory_order_relaxed);
  raise_to(m.slowest_listing_us, listing_us);
  raise_to(m.largest_folder_entries, listed->entry_count);

  auto node = std::make_shared<SizeNode>();
  // Found again under a new name, it carries that name from now on: in the
  // tree, in paths written out, and in every opening below it.
  node->name = listed->found_name ? std::move(*listed->found_name) : placeholder->name;
  node->inode = placeholder->inode;
  node->device = placeholder->device;
  node->entry_bytes = entry_bytes;
  // A folder that still shows one folder under two names (neither a mount
  // point) is always read again by the last look: stamp 0.
  const bool namesakes = std::find(doubled.begin(), doubled.end(), true) != doubled.end();
  node->change_stamp = namesakes ? 0 : listed->change_stamp;
  node->was_unreadable = placeholder->unreadable || placeholder->was_unreadable;
  node->files_size = folded_bytes;
  node->file_count = folded_files;
  node->links = std::move(folder_links);
  node->children = std::vector<NodeSlot>(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) node->children[i].store(std::move(children[i]));
  NodePtr published = node;
  folder.slot->store(std::move(node));
  if (to_walk.empty()) return nullptr;

  auto out = std::make_unique<FolderBeingWalked>();
  out->parent = folder.parent;
  out->slot = folder.slot;
  out->node = std::move(published);
  out->identity = folder.identity;
  out->to_walk = std::move(to_walk);
  switch (holder) {
    case OpenFolderHeldBy::ListingJob:
      out->held_folder.store(std::move(listed->folder));
      break;
    case OpenFolderHeldBy::WalkingThread:
      if (listed->folder && context.descriptors->take_held()) {
        out->held_folder.store(
            DescriptorBudget::held_folder(std::move(listed->folder), context.descriptors));
      } else {
        out->cursor = std::move(listed->folder);
      }
      break;
    case OpenFolderHeldBy::Walk:
      out->held_folder.store(context.top_folder);
      break;
  }
  out->children_unopened.store(out->to_walk.size(), std::memory_order_relaxed);
  out->children_not_done.store(out->to_walk.size(), std::memory_order_relaxed);
  if (out->identity) context.in_progress.add(*out->identity);
  return out;
}

// Whether the walk stops starting folders: cancelled, or a task faulted.
bool stopping(const WalkContext& context) {
  return context.cancelled.load(std::memory_order_relaxed) ||
         context.faulted.load(std::memory_order_relaxed);
}

// Keeps the first C++ exception of the walk's tasks; the walk then stops as
// if cancelled, and walk_tree rethrows it.
void keep_fault(WalkContext& context) {
  std::lock_guard lock(context.fault_mutex);
  if (!context.fault) context.fault = std::current_exception();
  context.faulted.store(true, std::memory_order_relaxed);
}

void walk_children(WalkContext& context, const WalkStart& start, FolderBeingWalked* walked);
void walk_deep(WalkContext& context, const WalkStart& start, FolderBeingWalked* first,
               const OpenedFrom& from);

// Walks the subfolders of a folder just listed (opened from `from`): in
// parallel from its held open folder, or depth first on this thread when it
// holds none.
void walk_below(WalkContext& context, const WalkStart& start, FolderBeingWalked* walked,
                const OpenedFrom& from) {
  if (walked->held_folder.load()) {
    walk_children(context, start, walked);
  } else {
    walk_deep(context, start, walked, from);
  }
}

// How many sibling folders one task lists: the siblings spread over the
// pool's threads, at most kMaxBatch to a task (and to one hand-off to its
// reader).
constexpr std::size_t kMaxBatch = 32;

// The child `k` of `parent` as a folder to list.
FolderToList folder_at(FolderBeingWalked* parent, std::size_t k) {
  const FolderBeingWalked::ChildToWalk& child = parent->to_walk[k];
  std::optional<FileKey> identity;
  if (child.has_identity) identity = child.identity;
  return FolderToList{parent,
                      k,
                      &parent->node->children[child.index],
                      child.marks,
                      identity,
                      child.size_unknown,
                      child.kind_unknown};
}

// Opens `walked`'s folder again, for a deep walk that could not go back up
// to it through "..": from the nearest folder above it that holds one (the
// walk's top at the latest), one name at a time, each checked. `walked` has
// children not yet opened, so it and the folders above it are alive.
Result<std::shared_ptr<const fs::OpenFolder>> open_again_from_above(WalkContext& context,
                                                                    FolderBeingWalked* walked) {
  std::vector<std::pair<std::string, std::optional<FileKey>>> steps;
  std::shared_ptr<const fs::OpenFolder> current;
  for (const FolderBeingWalked* up = walked;; up = up->parent) {
    if ((current = up->held_folder.load())) break;
    if (up->parent == nullptr) {
      current = context.top_folder;
      break;
    }
    steps.emplace_back(up->node->name, up->identity);
  }
  if (!current) return fail(std::string(fs::kFolderChanged), Errc::NotFound);
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    const std::optional<fs::FolderEntry> expected = expected_facts(context, step->second);
    Result<std::shared_ptr<fs::OpenFolder>> next =
        context.descriptors->open(&context.cancelled, [&] {
          return context.platform->open_folder(current.get(), step->first,
                                               expected ? &*expected : nullptr);
        });
    if (!next) return fail(std::move(next.error()));
    current = std::move(*next);
  }
  return current;
}

// The children [begin, end) of `parent` are given up unlisted: its folder
// can no longer be reached (it moved while the walk was below it, or no
// descriptor came free to open it again). Each is an unreadable node that
// says which.
void give_up_children(WalkContext& context, FolderBeingWalked* parent, std::size_t begin,
                      std::size_t end, const Error& why) {
  const bool no_descriptor = is_out_of_descriptors(why);
  log::warn(kTarget,
            (no_descriptor ? "folder not reached again: " : "folder changed during the scan: ") +
                why.chain(),
            {{"dir", path_of(context, parent->parent, parent->node->name)}});
  for (std::size_t k = begin; k < end; ++k) {
    const FolderToList folder = folder_at(parent, k);
    folder.slot->store(unreadable_node(*folder.slot->load(), !no_descriptor, no_descriptor));
  }
}

// The task of the children [begin, end) of `parent`, whose open folder is
// held until they have all opened: lists them, through the calling thread's
// reader in as few hand-offs as the batch limits allow (or directly, see
// listing_directly), publishes each and walks its own children (walk_below).
// Each folder lets go of the parent's open folder once it has been listed
// (or given up), and is done (child_done) at once, or when its children are. A
// C++ exception is kept in the context; the folders not listed then are
// done without.
void walk_siblings(WalkContext& context, const WalkStart& start, FolderBeingWalked* parent,
                   std::size_t begin, std::size_t end) {
  std::size_t opened = begin;  // folders before it have let go of the parent
  std::size_t done = begin;    // folders before it are done or walk their own children
  // Not taken only when the walk is cancelled or ended.
  const DescriptorBudget::Seat seat(*context.descriptors, &context.cancelled);
  try {
    while (seat.taken() && done < end && !stopping(context)) {
      if (const FolderToList first = folder_at(parent, done); publish_unlisted(context, first)) {
        release_parent_folder(parent);
        ++opened;
        ++done;
        child_done(context, parent);
        continue;
      }
      OpenedFrom from = parent->held_folder.load();
      if (!from) {
        // Held until every child has opened; this one has not.
        Result<std::shared_ptr<const fs::OpenFolder>> again =
            open_again_from_above(context, parent);
        if (!again) {
          give_up_children(context, parent, done, end, again.error());
          break;
        }
        from = std::move(*again);
      }
      std::vector<FolderToList> folders;
      std::vector<NodePtr> placeholders;
      std::vector<timed_read::BatchListing> batch;
      const bool directly = listing_directly(context);
      for (std::size_t k = done; k < end; ++k) {
        FolderToList folder = folder_at(parent, k);
        if (k > done && folder.marks != nullptr &&
            (folder.marks->skip || folder.marks->premeasured)) {
          break;
        }
        placeholders.push_back(folder.slot->load());
        timed_read::ListingJob job = listing_job(
            context, from, placeholders.back()->name, expected_facts(context, folder.identity),
            std::nullopt, directly, folder.size_unknown, directly ? &context.cancelled : nullptr);
        batch.push_back(timed_read::BatchListing{
            directly ? std::string() : path_of(context, parent, placeholders.back()->name),
            std::move(job)});
        folders.push_back(folder);
        if (directly) break;  // one at a time, no deadline
      }
      std::vector<Result<timed_read::ListedFolder>> results;
      if (directly) {
        const FolderPath path(context, parent, placeholders.front()->name);
        results.push_back(timed_read::run_listing_here(
            path, batch.front().job, context.timed.registry, *context.timed.clock));
      } else {
        results = timed_read::run_listings_timed(std::move(batch), context.timed);
      }
      for (std::size_t k = 0; k < results.size(); ++k, ++opened) release_parent_folder(parent);
      for (std::size_t k = 0; k < results.size(); ++k) {
        Result<std::unique_ptr<FolderBeingWalked>> taken = publish_listing(
            context, folders[k], placeholders[k], std::move(results[k]), from,
            directly ? OpenFolderHeldBy::WalkingThread : OpenFolderHeldBy::ListingJob);
        ++done;
        if (taken && *taken) {
          walk_below(context, start, taken->release(), from);
        } else {
          child_done(context, parent);
        }
      }
    }
  } catch (...) {
    keep_fault(context);
  }
  // Cancelled or faulted: the rest are left as they are.
  for (; opened < end; ++opened) release_parent_folder(parent);
  for (; done < end; ++done) child_done(context, parent);
}

// Walks the subtree of `first`, whose open folder the walk's share could not
// hold, depth first on this thread with one open folder (the cursor): down
// into each subfolder that has subfolders of its own and holds none either,
// and back up through "..", each step checked to be the folder the walk
// recorded, so every step costs one opening however deep the tree and
// however few descriptors there are. A subfolder whose open folder can be
// held again is walked in parallel (walk_children). A folder that cannot be
// reached back up through ".." (it moved meanwhile) is opened again from
// above (open_again_from_above); failing that, its remaining subfolders are given up
// as changed. Where no descriptor comes free for a subfolder within the
// budget's wait, the cursor is let go and its folder opened again from above
// before the subfolder is tried once more; failing that, the subfolder is
// unreadable for want of descriptors. Cancellation and C++ exceptions end it
// as in walk_siblings. `from` is the open folder `first` was opened from, to
// open it again in one step where its listing kept no descriptor (null:
// from above).
void walk_deep(WalkContext& context, const WalkStart& start, FolderBeingWalked* first,
               const OpenedFrom& from) {
  struct Frame {
    FolderBeingWalked* walked;  // alive while `done` < `end`
    std::size_t opened = 0;
    std::size_t done = 0;
    std::size_t end = 0;
  };
  std::vector<Frame> frames;
  // The identities from `first` down to the cursor's folder, which may lie
  // below the last frame (frames are left once their children are all
  // done; the cursor climbs only when a frame needs it). Meaningless while
  // there is no cursor.
  std::vector<std::optional<FileKey>> cursor_chain;
  std::shared_ptr<const fs::OpenFolder> cursor = std::move(first->cursor);
  frames.push_back({first, 0, 0, first->to_walk.size()});
  cursor_chain.push_back(first->identity);
  // Lets go of the cursor and opens the last frame's folder again from
  // above, the cursor's descriptor given back before any other is asked for.
  const auto reopen = [&]() -> Result<void> {
    cursor.reset();
    Result<std::shared_ptr<const fs::OpenFolder>> again =
        open_again_from_above(context, frames.back().walked);
    if (!again) return fail(std::move(again.error()));
    cursor = std::move(*again);
    cursor_chain.resize(frames.size());
    cursor_chain.back() = frames.back().walked->identity;
    return {};
  };
  // Brings the cursor up to the last frame's folder (or opens it there).
  const auto climb = [&]() -> Result<void> {
    if (!cursor) return reopen();
    while (cursor_chain.size() > frames.size()) {
      cursor_chain.pop_back();
      const std::optional<fs::FolderEntry> expected = expected_facts(context, cursor_chain.back());
      Result<std::shared_ptr<fs::OpenFolder>> up =
          context.descriptors->open(&context.cancelled, [&] {
            return context.platform->open_folder(cursor.get(), "..",
                                                 expected ? &*expected : nullptr);
          });
      if (!up) {
        if (up.error().code() == Errc::Interrupted) return fail(std::move(up.error()));
        // Moved while the walk was below it, or no descriptor came free:
        // opened again from above.
        log::info(kTarget,
                  "folder moved while the walk was below it, opened again from above: " +
                      up.error().chain(),
                  {{"dir", path_of(context, frames.back().walked->parent,
                                   frames.back().walked->node->name)}});
        return reopen();
      }
      cursor = std::move(*up);
    }
    return {};
  };
  try {
    if (!cursor && from) {
      const std::optional<fs::FolderEntry> expected = expected_facts(context, first->identity);
      Result<std::shared_ptr<fs::OpenFolder>> reopened =
          context.descriptors->open(&context.cancelled, [&] {
            return context.platform->open_folder(from.get(), first->node->name,
                                                 expected ? &*expected : nullptr);
          });
      if (reopened) cursor = std::move(*reopened);
    }
    // Without a cursor yet, the first climb opens `first` again from above.
    while (!frames.empty() && !stopping(context)) {
      Frame& frame = frames.back();
      if (frame.opened == frame.end) {
        // Every child started: the rest is done where it was handed on.
        for (; frame.done < frame.end; ++frame.done) child_done(context, frame.walked);
        frames.pop_back();
        continue;
      }
      if (Result<void> here = climb(); !here) {
        if (here.error().code() == Errc::Interrupted) break;
        give_up_children(context, frame.walked, frame.opened, frame.end, here.error());
        for (; frame.opened < frame.end; ++frame.opened) release_parent_folder(frame.walked);
        continue;
      }
      FolderBeingWalked* parent = frame.walked;
      const FolderToList folder = folder_at(parent, frame.opened);
      if (publish_unlisted(context, folder)) {
        release_parent_folder(parent);
        ++frame.opened;
        ++frame.done;
        child_done(context, parent);
        continue;
      }
      const NodePtr placeholder = folder.slot->load();
      const auto list = [&] {
        const bool directly = listing_directly(context);
        return run_listing(
            context, parent, placeholder->name,
            listing_job(context, cursor, placeholder->name,
                        expected_facts(context, folder.identity), std::nullopt, true,
                        folder.size_unknown, directly ? &context.cancelled : nullptr),
            directly);
      };
      Result<timed_read::ListedFolder> result = list();
      if (!result && is_out_of_descriptors(result.error())) {
        // Short of descriptors with the cursor held: let go of it, and try
        // once more from this folder opened again from above.
        log::info(kTarget, "no descriptor came free, opening the folder again from above",
                  {{"dir", path_of(context, parent->parent, parent->node->name)}});
        if (reopen()) result = list();
      }
      release_parent_folder(parent);
      ++frame.opened;
      Result<std::unique_ptr<FolderBeingWalked>> taken = publish_listing(
          context, folder, placeholder, std::move(result), cursor, OpenFolderHeldBy::WalkingThread);
      ++frame.done;
      if (!taken || !*taken) {
        child_done(context, parent);
        continue;
      }
      FolderBeingWalked* below = taken->release();
      if (below->held_folder.load()) {
        walk_children(context, start, below);
        continue;
      }
      // Down into it: the cursor is this frame's folder now, and goes on to
      // the subfolder's (opened again from here if the listing kept none).
      cursor_chain.resize(frames.size());
      std::shared_ptr<const fs::OpenFolder> next = std::move(below->cursor);
      frames.push_back({below, 0, 0, below->to_walk.size()});
      if (!next && cursor) {
        // Its listing kept no descriptor: opened again from this folder's.
        const std::optional<fs::FolderEntry> expected = expected_facts(context, below->identity);
        Result<std::shared_ptr<fs::OpenFolder>> again =
            context.descriptors->open(&context.cancelled, [&] {
              return context.platform->open_folder(cursor.get(), below->node->name,
                                                   expected ? &*expected : nullptr);
            });
        if (!again) {
          if (again.error().code() == Errc::Interrupted) break;  // the rest left as they are
          if (is_out_of_descriptors(again.error())) {
            cursor.reset();  // the next climb opens it again from above
            continue;
          }
          give_up_children(context, below, 0, frames.back().end, again.error());
          for (Frame& f = frames.back(); f.opened < f.end; ++f.opened)
            release_parent_folder(f.walked);
          continue;
        }
        next = std::move(*again);
      }
      cursor = std::move(next);
      if (cursor) cursor_chain.push_back(below->identity);
    }
  } catch (...) {
    keep_fault(context);
  }
  // Cancelled or faulted: the rest are left as they are, the deepest first
  // (finishing a frame's last child may free it and tell the one above).
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    for (; frame->opened < frame->end; ++frame->opened) release_parent_folder(frame->walked);
    for (; frame->done < frame->end; ++frame->done) child_done(context, frame->walked);
  }
}

// Starts the tasks of `walked`'s children, which own it from then on: it
// may be freed before this returns.
void walk_children(WalkContext& context, const WalkStart& start, FolderBeingWalked* walked) {
  const std::size_t n = walked->to_walk.size();
  const std::size_t threads = std::max<std::size_t>(1, walk_pool_threads());
  const std::size_t chunk = std::clamp<std::size_t>((n + threads - 1) / threads, 1, kMaxBatch);
  for (std::size_t begin = 0; begin < n; begin += chunk) {
    const std::size_t end = std::min(n, begin + chunk);
    context.tasks.run([&context, &start, walked, begin, end] {
      walk_siblings(context, start, walked, begin, end);
    });
  }
}

// Lists the walk's top folder, replaces the node in its slot (the node there
// is the placeholder whose name, inode and was_unreadable carry over), and
// starts the tasks of its subfolders. The top stays open until the walk
// ends, and its own facts (read on what was opened) give the walk its mount
// and, for the root, its identity. Fails with "scan cancelled" (code
// Cancelled), or with the listing's error after publishing the folder as an
// unreadable node (a folder below the root that is no longer the node's, or
// has a file system mounted on it now, fails with kFolderChanged).
Result<void> walk_top(WalkContext& context, const WalkStart& start) {
  if (context.cancelled.load(std::memory_order_relaxed)) {
    return fail(timed_read::kScanCancelled, Errc::Cancelled);
  }
  if (publish_unlisted(context, FolderToList{nullptr, 0, start.slot, context.marked.top(),
                                             context.top_identity})) {
    return {};
  }
  const DescriptorBudget::Seat seat(*context.descriptors, &context.cancelled);
  if (!seat.taken()) return fail(timed_read::kScanCancelled, Errc::Cancelled);
  const NodePtr placeholder = start.slot->load();
  const std::string name = start.below_root ? start.below_root->name : start.path;
  const bool directly = listing_directly(context);
  timed_read::ListingJob job =
      listing_job(context, nullptr, name, std::nullopt, top_opening(context, start), true, false,
                  directly ? &context.cancelled : nullptr);
  Result<timed_read::ListedFolder> listed =
      directly ? timed_read::run_listing_here(FolderPath(context, nullptr, {}), job,
                                              context.timed.registry, *context.timed.clock)
               : timed_read::run_listing_timed(start.path, std::move(job), context.timed);
  if (!listed && listed.error().message() == fs::kFolderMountedOn) {
    listed = fail(std::string(fs::kFolderChanged), Errc::NotFound);
  }
  if (listed && listed->folder) {
    context.top_folder = listed->folder;
    if (Result<fs::FolderEntry> facts = context.platform->folder_facts(*context.top_folder);
        facts && facts->has_identity) {
      context.top_mount = facts->mount_id;
      if (!start.below_root)
        context.top_identity = FileKey{facts->volume_serial, facts->file_index};
    }
  }
  const FolderToList top{nullptr, 0, start.slot, context.marked.top(), context.top_identity};
  Result<std::unique_ptr<FolderBeingWalked>> taken = publish_listing(
      context, top, placeholder, std::move(listed), nullptr, OpenFolderHeldBy::Walk);
  if (!taken) return fail(std::move(taken.error()));
  if (*taken) walk_children(context, start, taken->release());
  return {};
}

// Takes what the folder `gone` and the nodes below it counted out of the
// walk's counts: it has left the tree (its hard-linked files stay in the
// ledger, counted once wherever else they are named).
void forget_counted(WalkContext& context, const SizeNode& gone) {
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::vector<const SizeNode*> pending{&gone};
  std::vector<NodePtr> held;  // keeps the nodes met alive while they are read
  while (!pending.empty()) {
    const SizeNode* node = pending.back();
    pending.pop_back();
    if (node->is_file) {
      if (!node->links) ++files;
      continue;
    }
    if (!node->unreadable) ++folders;
    files += node->file_count;
    for (const NodeSlot& slot : node->children) {
      if (NodePtr child = slot.load()) {
        pending.push_back(child.get());
        held.push_back(std::move(child));
      }
    }
  }
  WalkCounters& m = context.measurements;
  const auto take = [](std::atomic<std::uint64_t>& count, std::uint64_t n) {
    std::uint64_t seen = count.load(std::memory_order_relaxed);
    while (
        !count.compare_exchange_weak(seen, seen - std::min(seen, n), std::memory_order_relaxed)) {
    }
  };
  take(m.folder_count, folders);
  take(m.file_count, files);
}

// Walks the new subfolders the last look found, each folder's from a
// record of it and of the folders above it made for the purpose (each
// freed as its subfolders are done, as the walk's own are), depth first from
// the folder opened again from the top, one name at a time, each checked.
// Returns when they are all walked.
void walk_new_folders(WalkContext& context, const WalkStart& start, std::vector<NewFolders> all) {
  for (NewFolders& found : all) {
    FolderBeingWalked* parent = nullptr;
    const MarkedFolders::Node* marks = context.marked.top();
    for (std::size_t i = 0; i < found.slots.size(); ++i) {
      auto* walked = new FolderBeingWalked;
      walked->parent = parent;
      walked->slot = found.slots[i];
      walked->node = found.slots[i]->load();
      if (i == 0) {
        walked->identity = context.top_identity;
      } else {
        walked->identity = found.steps[i - 1].identity;
        marks = MarkedFolders::below(marks, found.steps[i - 1].name);
      }
      if (walked->identity) context.in_progress.add(*walked->identity);
      walked->children_not_done.store(1, std::memory_order_relaxed);
      parent = walked;
    }
    for (const std::size_t index : found.children) {
      const NodePtr child = parent->node->children[index].load();
      parent->to_walk.push_back({index, true, FileKey{child->device, child->inode},
                                 MarkedFolders::below(marks, child->name), false, false});
    }
    parent->children_unopened.store(parent->to_walk.size(), std::memory_order_relaxed);
    parent->children_not_done.store(parent->to_walk.size(), std::memory_order_relaxed);
    context.tasks.run([&context, &start, parent] { walk_deep(context, start, parent, nullptr); });
  }
  context.tasks.wait();
}

// The last look (run_last_look) at the walk's tree, with what it asks of
// the walk.
void take_last_look(WalkContext& context, const WalkStart& start) {
  if (!context.top_folder || !context.top_identity) return;
  LastLookHooks hooks;
  const MountRule rule{context.top_mount, context.mount_table.get(), &context.devices};
  hooks.enters = [&context, &rule](const std::vector<LookStep>& steps, const fs::FolderEntry& e) {
    const MarkedFolders::Node* marks = context.marked.top();
    for (const LookStep& step : steps) marks = MarkedFolders::below(marks, step.name);
    marks = MarkedFolders::below(marks, e.name);
    if (marks != nullptr && (marks->mount_point || marks->skip || marks->premeasured)) return false;
    const FileKey parent = steps.empty() ? *context.top_identity : steps.back().identity;
    if (is_mount_point(rule, e, &parent, [&]() -> std::optional<std::string> {
          std::optional<std::string> here = context.real_top;
          if (!here) return here;
          for (const LookStep& step : steps) fs::path::append(*here, step.name);
          fs::path::append(*here, e.name);
          return here;
        })) {
      return false;
    }
    // A folder met again below itself is not entered again.
    const FileKey key{e.volume_serial, e.file_index};
    return key != *context.top_identity &&
           !std::binary_search(context.outer_ancestors.begin(), context.outer_ancestors.end(), key,
                               key_less) &&
           std::none_of(steps.begin(), steps.end(),
                        [&](const LookStep& step) { return step.identity == key; });
  };
  hooks.walk = [&context, &start](std::vector<NewFolders> all) {
    walk_new_folders(context, start, std::move(all));
  };
  hooks.take_descriptor = [&context] { return context.descriptors->take_held(); };
  hooks.give_descriptor = [&context] { context.descriptors->give_held(); };
  hooks.dropped = [&context](const SizeNode& node) { forget_counted(context, node); };
  const std::size_t told =
      run_last_look(*context.platform, context.top_folder, *context.top_identity, *start.slot,
                    context.cancelled, hooks);
  if (told != 0) {
    log::warn(kTarget, "folders told as changed during the scan: " + std::to_string(told),
              {{"dir", context.top_path}});
  }
}

}  // namespace

MarkedFolders::Node* MarkedFolders::mark(std::string_view path, std::string_view top) {
  std::optional<std::vector<std::string_view>> rest = fs::path::strip_prefix(path, top);
  if (!rest) return nullptr;
  Node* node = &root_;
  for (std::string_view name : *rest) {
    std::unique_ptr<Node>& next = node->children[std::string(name)];
    if (!next) next = std::make_unique<Node>();
    node = next.get();
  }
  marked_ = true;
  return node;
}

const MarkedFolders::Node* MarkedFolders::below(const Node* node, std::string_view name) {
  if (node == nullptr || node->children.empty()) return nullptr;
  const auto it = node->children.find(std::string(name));
  return it == node->children.end() ? nullptr : it->second.get();
}

FoldersInProgress::Shard& FoldersInProgress::shard(const FileKey& key) const {
  return shards_[FileKeyHash{}(key) % kShards];
}

void FoldersInProgress::add(const FileKey& key) {
  Shard& s = shard(key);
  std::lock_guard lock(s.mutex);
  ++s.counts[key];
}

void FoldersInProgress::remove(const FileKey& key) {
  Shard& s = shard(key);
  std::lock_guard lock(s.mutex);
  const auto it = s.counts.find(key);
  if (it != s.counts.end() && --it->second == 0) s.counts.erase(it);
}

bool FoldersInProgress::contains(const FileKey& key) const {
  const Shard& s = shard(key);
  std::lock_guard lock(s.mutex);
  return s.counts.contains(key);
}

WalkContext::WalkContext(std::shared_ptr<fs::Platform> platform, const std::atomic<bool>& cancelled,
                         std::atomic<std::uint64_t>& scanned_bytes, WalkCounters& measurements,
                         LinkLedger& linked_files)
    : platform(std::move(platform)),
      cancelled(cancelled),
      scanned_bytes(scanned_bytes),
      measurements(measurements),
      linked_files(linked_files) {
  timed.cancelled = &cancelled;
}

void configure_walk_pool(std::size_t threads) { fs::configure_task_pool(threads); }

std::size_t walk_pool_threads() { return fs::task_pool_threads(); }

void walk_tree(Scan& scan, const WalkStart& start, const StatePtr& building) {
  const Clock::time_point started = Clock::now();
  WalkContext context(scan.platform, scan.cancelled, scan.scanned_bytes, scan.counters,
                      scan.linked_files);
  context.timed.time_limit = std::chrono::milliseconds(scan.listing_time_limit_ms);
  context.timed.poll = std::chrono::milliseconds(scan.cancel_poll_ms);
  context.timed.registry = scan.readers ? scan.readers : timed_read::process_readers();
  context.timed.clock = scan.read_clock ? scan.read_clock : timed_read::steady_read_clock();
  context.top_path = start.path;
  fs::Platform& platform = *scan.platform;
  DescriptorShares shares = descriptor_shares(platform.open_file_limit(),
                                              platform.open_descriptors(), walk_pool_threads());
  if (scan.held_descriptors) shares.held = *scan.held_descriptors;
  context.descriptors = std::make_shared<DescriptorBudget>(shares, context.timed.clock);
  bool mount_ids = false;  // whether the system reports them
  if (Result<fs::FolderEntry> facts = platform.path_facts(scan.root);
      facts && facts->has_identity) {
    mount_ids = facts->mount_id != 0;
    context.devices.push_back(facts->volume_serial);
    // Only folders of the root's mount are entered, so the answer for the
    // root holds for every folder (and its path is short).
    context.lists_promptly = platform.lists_promptly(scan.root);
    const FileKey root{facts->volume_serial, facts->file_index};
    if (!start.below_root) {
      // Replaced by what the top's own descriptor says once it is open.
      context.top_identity = root;
    } else {
      // The folder must still be the one its node stands for, on its
      // recorded device (a folder inside a btrfs subvolume has the
      // subvolume's) and on the root's mount; its ancestors are met again
      // nowhere below it.
      const WalkStart::BelowRoot& below = *start.below_root;
      context.top_mount = facts->mount_id;
      if (below.inode != 0) {
        context.top_identity = FileKey{below.device != 0 ? below.device : root.device, below.inode};
      }
      context.outer_ancestors.push_back(root);
      std::uint64_t device = root.device;
      for (std::size_t i = 0; i < below.ancestor_inodes.size(); ++i) {
        if (i < below.ancestor_devices.size() && below.ancestor_devices[i] != 0) {
          device = below.ancestor_devices[i];
        }
        if (below.ancestor_inodes[i] != 0) {
          context.outer_ancestors.push_back(FileKey{device, below.ancestor_inodes[i]});
        }
      }
      std::sort(context.outer_ancestors.begin(), context.outer_ancestors.end(), key_less);
    }
  }
  {
    // The mount table names the folders below the top that are mount points,
    // by their real paths: the top's own, links resolved. Where the system
    // reports no mount ids it decides every other (see MountTable).
    if (!start.below_root) {
      if (Result<std::string> real = platform.canonicalize(start.path)) {
        context.real_top = std::move(*real);
      }
    } else if (Result<std::string> real = platform.canonicalize(start.below_root->parent_path)) {
      context.real_top = fs::path::join(*real, start.below_root->name);
    }
    if (context.real_top) {
      std::vector<std::string> points = platform.mounted_folders();
      for (const std::string& point : points) {
        // The top's own mount point is where the walk is meant to be.
        if (fs::path::equal(point, *context.real_top)) continue;
        if (MarkedFolders::Node* node = context.marked.mark(point, *context.real_top)) {
          node->mount_point = true;
        }
      }
      if (!points.empty() && !mount_ids) {
        context.mount_table =
            std::make_shared<MountTable>(scan.platform, std::move(points), *context.real_top);
      }
    }
  }
  {
    Result<fs::FolderEntry> system = platform.path_facts("/");
    Result<fs::FolderEntry> data = platform.path_facts(std::string(kDataVolume));
    if (system && data && system->has_identity && data->has_identity &&
        (contains(context.devices, system->volume_serial) ||
         contains(context.devices, data->volume_serial))) {
      for (std::uint64_t serial : {system->volume_serial, data->volume_serial}) {
        if (!contains(context.devices, serial)) context.devices.push_back(serial);
      }
    }
  }
  if (fs::path::equal(scan.root, "/")) {
    std::vector<std::string> firmlinks = platform.firmlinks();
    if (firmlinks.empty()) {
      if (MarkedFolders::Node* node = context.marked.mark(kDataVolume, start.path)) {
        node->skip = true;
      }
    } else {
      for (const std::string& rel : firmlinks) {
        if (MarkedFolders::Node* node =
                context.marked.mark(fs::path::join(kDataVolume, rel), start.path)) {
          node->skip = true;
        }
      }
    }
    std::vector<fs::Mount> mounts = platform.mounts();
    auto root_mount = std::find_if(mounts.begin(), mounts.end(),
                                   [](const fs::Mount& m) { return m.path == "/"; });
    if (root_mount != mounts.end()) {
      if (auto root_disk = parse_disk_device(root_mount->device)) {
        for (const fs::Mount& m : mounts) {
          if (&m == &*root_mount || fs::path::equal(m.path, kDataVolume)) continue;
          std::vector<std::string_view> parts = fs::path::components(m.path);
          if (!fs::path::lies_inside(m.path, kSystemVolumes) ||
              parts.size() != fs::path::components(kSystemVolumes).size() + 1) {
            continue;
          }
          auto disk = parse_disk_device(m.device);
          if (!disk || disk->first != root_disk->first || disk->second == root_disk->second)
            continue;
          if (auto bytes = platform.mounted_volume_used_bytes(m.path)) {
            if (MarkedFolders::Node* node = context.marked.mark(m.path, start.path)) {
              node->premeasured = *bytes;
            }
          }
        }
      }
    }
  }

  Result<void> result = run_in_pool([&] {
    Result<void> top;
    try {
      top = walk_top(context, start);
      context.tasks.wait();
      if (top && !stopping(context)) take_last_look(context, start);
    } catch (...) {
      context.tasks.wait();
      throw;
    }
    context.tasks.wait();
    return top;
  });
  context.descriptors->end();
  if (context.fault) std::rethrow_exception(context.fault);
  if (!start.below_root) {
    // What the top's descriptor said, or where it could not be opened (an
    // administrator measurement may read it yet) what its path led to as
    // the walk started; no identity where the platform tells none.
    auto facts = std::make_shared<fs::FolderEntry>();
    if (context.top_identity) {
      facts->has_identity = true;
      facts->volume_serial = context.top_identity->device;
      facts->file_index = context.top_identity->index;
      facts->mount_id = context.top_mount;
    }
    scan.root_facts.store(std::move(facts));
  }
  scan.scan_duration_ms.store(
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()),
      std::memory_order_relaxed);

  StatePtr final_state;
  if (result) {
    final_state = make_state(TreeState::Kind::Complete);
  } else if (!start.below_root) {
    final_state = error_state(result.error());
  } else if (result.error().code() == Errc::AccessDenied) {
    final_state = make_state(TreeState::Kind::Complete);
  } else {
    if (result.error().code() == Errc::NotFound) {
      // The folder is gone, or is another one now: take its (unreadable)
      // node out of the tree.
      (void)remove_child(scan, start.below_root->parent_path, start.below_root->name);
    }
    final_state = error_state(result.error());
  }
  StatePtr expected = building;
  scan.state.compare_exchange(expected, std::move(final_state));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_disk_device(std::string_view device) {
  constexpr std::string_view kPrefix = "/dev/disk";
  if (!device.starts_with(kPrefix)) return std::nullopt;
  device.remove_prefix(kPrefix.size());
  const std::size_t s = device.find('s');
  if (s == std::string_view::npos) return std::nullopt;
  auto parse = [](std::string_view text) -> std::optional<std::uint32_t> {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  auto disk = parse(device.substr(0, s));
  auto slice = parse(device.substr(s + 1));
  if (!disk || !slice) return std::nullopt;
  return std::pair{*disk, *slice};
}

}  // namespace tessarine::disk
