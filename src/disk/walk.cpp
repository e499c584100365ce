#include "disk/walk.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <functional>
#include <initializer_list>
#include <latch>
#include <span>
#include <utility>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "base/log.h"
#include "fs/path.h"
#include "timed_read/folder_reader.h"

namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";
constexpr std::string_view kDataVolume = "/System/Volumes/Data";
constexpr std::string_view kSystemVolumes = "/System/Volumes";

// Each nested folder adds a few frames (the folder's task, the task group's
// wait, stolen tasks); 64 MiB of reserved stack walks trees many thousands of
// folders deep. Only the pages touched are ever committed.
constexpr std::size_t kPoolStackBytes = std::size_t{64} << 20;

using Clock = std::chrono::steady_clock;

// oneTBB as packaged is not built with ThreadSanitizer, so the sanitizer does
// not see how the pool hands a task (and what it captured) to a worker, or
// hands the end of a task back to the thread that waits for it. These mark
// those edges, keyed by an address unique to the task; elsewhere they do
// nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
void handed_over(const void* key) { __tsan_release(const_cast<void*>(key)); }
void taken_over(const void* key) { __tsan_acquire(const_cast<void*>(key)); }
#else
void handed_over(const void*) {}
void taken_over(const void*) {}
#endif

// A task body that marks the hand-over itself: the pool copies it into its
// task object, and the copy that finally runs was released by the thread that
// wrote it.
template <class F>
class HandedTask {
 public:
  explicit HandedTask(F body) : body_(std::move(body)) { handed_over(this); }
  HandedTask(const HandedTask& other) : body_(other.body_) { handed_over(this); }
  HandedTask(HandedTask&& other) noexcept : body_(std::move(other.body_)) { handed_over(this); }
  HandedTask& operator=(const HandedTask&) = delete;
  ~HandedTask() = default;

  void operator()() const {
    taken_over(this);
    body_();
  }

 private:
  F body_;
};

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

const std::uint64_t* premeasured_bytes(const WalkContext& context, std::string_view path) {
  for (const auto& [p, bytes] : context.premeasured) {
    if (p == path) return &bytes;
  }
  return nullptr;
}

// The pool: one task arena for the process, created on first use and never
// destroyed (walks that were cancelled may still run while the process ends).
struct WalkPool {
  explicit WalkPool(std::size_t threads)
      : threads(threads),
        // The scan thread only waits, so all `threads` slots go to workers;
        // the scheduler counts the waiting thread too.
        parallelism(tbb::global_control::max_allowed_parallelism, threads + 1),
        stack(tbb::global_control::thread_stack_size, kPoolStackBytes),
        arena(static_cast<int>(threads), 0) {
    arena.initialize();
  }

  std::size_t threads;
  tbb::global_control parallelism;
  tbb::global_control stack;
  tbb::task_arena arena;
};

std::atomic<std::size_t> requested_threads{0};

WalkPool& walk_pool() {
  static WalkPool* pool = [] {
    std::size_t threads = requested_threads.load();
    if (threads == 0)
      threads = static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
    return new WalkPool(threads);
  }();
  return *pool;
}

// Runs `body` as a task of the pool and waits for it on the calling thread,
// whose stack stays shallow; an exception thrown by `body` is rethrown here.
Result<void> run_in_pool(const std::function<Result<void>()>& body) {
  WalkPool& pool = walk_pool();
  std::latch done(1);
  Result<void> result;
  std::exception_ptr fault;
  pool.arena.enqueue(HandedTask([&] {
    try {
      result = body();
    } catch (...) {
      fault = std::current_exception();
    }
    done.count_down();
  }));
  done.wait();
  if (fault) std::rethrow_exception(fault);
  return result;
}

NodePtr unreadable_node(const SizeNode& placeholder) {
  auto node = std::make_shared<SizeNode>();
  node->name = placeholder.name;
  node->inode = placeholder.inode;
  node->was_unreadable = placeholder.was_unreadable;
  node->unreadable = true;
  return node;
}

NodePtr folder_placeholder(std::string name, std::uint64_t inode, bool unreadable) {
  auto node = std::make_shared<SizeNode>();
  node->name = std::move(name);
  node->inode = inode;
  node->unreadable = unreadable;
  return node;
}

NodePtr file_node(std::string name, std::uint64_t size, std::uint64_t inode) {
  auto node = std::make_shared<SizeNode>();
  node->name = std::move(name);
  node->files_size = size;
  node->inode = inode;
  node->is_file = true;
  return node;
}

bool test_and_set_bit(WalkContext& context, const fs::FolderEntry& entry) {
  const BitmapKey key{entry.volume_serial, static_cast<std::uint32_t>(entry.file_index >> 16)};
  auto& bitmap = context.link_bitmaps[key];
  if (!bitmap) bitmap = std::make_unique<std::uint64_t[]>(kBitmapWords);  // zero-filled
  const std::uint64_t bit = entry.file_index & 0xffff;
  std::uint64_t& word = bitmap[bit / 64];
  const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
  const bool seen = (word & mask) != 0;
  word |= mask;
  return seen;
}

// Marks the entries of a folder whose link count was not reported and that
// are further links of a file counted already in this walk. The bitmaps are
// locked once for the whole folder. Empty when no entry needs the test.
std::vector<bool> unreported_links_seen(WalkContext& context,
                                        const std::vector<fs::FolderEntry>& entries) {
  std::vector<bool> seen;
  const auto unreported = [](const fs::FolderEntry& e) {
    return !e.is_dir && e.has_identity && e.link_count == 0;
  };
  if (std::none_of(entries.begin(), entries.end(), unreported)) return seen;
  seen.resize(entries.size());
  std::lock_guard lock(context.link_bitmaps_mutex);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (unreported(entries[i])) seen[i] = test_and_set_bit(context, entries[i]);
  }
  return seen;
}

// The open folder of a parent whose subfolders are being walked. Each child
// opens itself relative to it and then lets go; the descriptor closes when
// the last child has opened, so a chain of folders holds two descriptors at
// a time rather than one per level.
class ParentFolder {
 public:
  ParentFolder(std::shared_ptr<fs::OpenFolder> folder, std::size_t children)
      : folder_(children == 0 ? nullptr : std::move(folder)), unopened_(children) {}

  // Read by each child before it calls release().
  [[nodiscard]] const std::shared_ptr<fs::OpenFolder>& folder() const { return folder_; }
  // Called once by each child, after it has opened itself (or given up).
  void release() {
    // The last child's release comes after every child's use of folder_.
    if (unopened_.fetch_sub(1, std::memory_order_acq_rel) == 1) folder_.reset();
  }

 private:
  std::shared_ptr<fs::OpenFolder> folder_;
  std::atomic<std::size_t> unopened_;
};

struct Listed;

// Where a subfolder was found: its parent's open folder and listed record,
// and its identity as the parent's listing reported it.
struct Origin {
  ParentFolder* parent = nullptr;
  const Listed* listed = nullptr;
  fs::FolderEntry expected;  // identity only; no name
};

// The device and inode of a listing's entry, when it has them.
std::optional<FileKey> identity_of(const fs::FolderEntry& e) {
  if (!e.has_identity) return std::nullopt;
  return FileKey{e.volume_serial, e.file_index};
}

// The listing of one folder as a job for a folder reader: it owns what it
// uses, since an abandoned reader runs it to its end after the walk has gone
// on. A subfolder is opened relative to its parent's open folder; the top of
// a walk below the root relative to its parent, opened by path; the root by
// its path.
timed_read::ListingJob listing_job(const WalkContext& context, const std::string& path,
                                   const std::string& name, const Origin* origin,
                                   const WalkStart::BelowRoot* below_root) {
  std::shared_ptr<fs::OpenFolder> parent = origin ? origin->parent->folder() : nullptr;
  std::optional<fs::FolderEntry> expected;
  if (origin) expected = origin->expected;
  std::optional<std::string> parent_path;
  if (below_root != nullptr) {
    parent_path = below_root->parent_path;
    if (context.top_identity) {
      expected.emplace();
      expected->has_identity = true;
      expected->volume_serial = context.top_identity->device;
      expected->file_index = context.top_identity->index;
    }
  }
  return [platform = context.platform, parent = std::move(parent), path, name,
          expected = std::move(expected),
          parent_path = std::move(parent_path)]() -> Result<timed_read::ListedFolder> {
    const Clock::time_point start = Clock::now();
    std::shared_ptr<fs::OpenFolder> opened_parent = parent;
    if (parent_path) {
      Result<std::shared_ptr<fs::OpenFolder>> held =
          platform->open_folder(nullptr, *parent_path, *parent_path, nullptr);
      if (!held) return fail(std::move(held.error()));
      opened_parent = std::move(*held);
    }
    Result<std::shared_ptr<fs::OpenFolder>> folder =
        platform->open_folder(opened_parent.get(), path, name, expected ? &*expected : nullptr);
    if (!folder) return fail(std::move(folder.error()));
    Result<fs::FolderListing> listing = platform->list_open_folder(**folder);
    if (!listing) return fail(std::move(listing.error()));
    return timed_read::ListedFolder{
        std::move(*folder), std::move(*listing),
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)};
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

Result<timed_read::ListedFolder> list_here(const WalkContext& context, const std::string& path,
                                           const timed_read::ListingJob& job) {
  return timed_read::run_listing_here(path, job, context.timed.registry, *context.timed.clock);
}

// A copy of the published folder `node` without the children marked in
// `gone` (indexes into `walked`, which indexes node's children).
NodePtr without_children(const SizeNode& node, const std::vector<std::size_t>& walked,
                         const std::vector<char>& gone) {
  std::vector<bool> drop(node.children.size());
  for (std::size_t k = 0; k < walked.size(); ++k) drop[walked[k]] = gone[k] != 0;
  std::vector<NodePtr> kept;
  kept.reserve(node.children.size());
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (!drop[i]) kept.push_back(node.children[i].load());
  }
  std::shared_ptr<SizeNode> copy = copy_node(node);
  copy->children = std::vector<NodeSlot>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) copy->children[i].store(std::move(kept[i]));
  return copy;
}

// A folder about to be listed.
struct Pending {
  NodeSlot* slot = nullptr;
  std::string path;
  const Origin* origin = nullptr;             // null for the top folder of the walk
  char* gone = nullptr;                       // set when it vanished or changed; null for the top
  const MountPoints::Node* mounts = nullptr;  // mount points below it
  std::optional<FileKey> identity;            // its device and inode, when known
  const WalkStart::BelowRoot* below_root = nullptr;  // for the top below the root
};

// A listed folder whose subfolders are still to be walked. Lives until they
// all have ended.
struct Listed {
  NodeSlot* slot = nullptr;
  std::string path;
  NodePtr published;  // keeps the child slots alive while they are walked
  std::vector<std::size_t> to_walk;
  std::unique_ptr<ParentFolder> self;
  std::vector<Origin> origins;                   // one per to_walk
  std::vector<const MountPoints::Node*> mounts;  // one per to_walk
  std::vector<char> vanished;       // one per to_walk, each written by its child's task
  const Listed* parent = nullptr;   // the listed folder above it; null for the top
  std::optional<FileKey> identity;  // in WalkContext::in_progress while set
};

// Handles the folders that are not listed at all: a skipped path (nothing
// changes) and a premeasured one (a childless node of its known size).
// Whether `folder` was one of them.
bool take_unlisted(WalkContext& context, const Pending& folder) {
  for (const std::string& s : context.skip) {
    if (s == folder.path) return true;
  }
  const std::uint64_t* bytes = premeasured_bytes(context, folder.path);
  if (bytes == nullptr) return false;
  const NodePtr placeholder = folder.slot->load();
  context.scanned_bytes.fetch_add(*bytes, std::memory_order_relaxed);
  auto node = std::make_shared<SizeNode>();
  node->name = placeholder->name;
  node->inode = placeholder->inode;
  node->files_size = *bytes;
  folder.slot->store(std::move(node));
  return true;
}

// Whether the folder `key`, found in the listing of `folder`, is that folder
// itself or one of its ancestors: the same folder met again below itself,
// through a mount made after the mount table was read. The set of folders in
// progress holds every ancestor, so a folder not in it is none of them; one
// that is in it (met elsewhere at the same time) is looked for up the chain.
bool is_ancestor(const WalkContext& context, const Pending& folder, const FileKey& key) {
  if (folder.identity && *folder.identity == key) return true;
  const bool outer = std::binary_search(context.outer_ancestors.begin(),
                                        context.outer_ancestors.end(), key, key_less);
  if (outer) return true;
  if (!context.in_progress.contains(key)) return false;
  for (const Listed* up = folder.origin ? folder.origin->listed : nullptr; up != nullptr;
       up = up->parent) {
    if (up->identity && *up->identity == key) return true;
  }
  return false;
}

// Publishes what the listing of `folder` gave: its node with placeholders for
// its subfolders, or an unreadable node, or nothing for a subfolder that
// vanished or changed (marked gone). Answers the folder's subfolders to walk
// (null when it has none), or the failure ("scan cancelled", code Cancelled,
// or the listing's error).
Result<std::unique_ptr<Listed>> take_listing(WalkContext& context, const Pending& folder,
                                             const NodePtr& placeholder,
                                             Result<timed_read::ListedFolder> listed) {
  const std::string& path = folder.path;
  if (!listed) {
    const Error& error = listed.error();
    if (error.code() == Errc::Interrupted) {
      return fail(timed_read::kScanCancelled, Errc::Cancelled);
    }
    if (folder.origin != nullptr && error.code() == Errc::NotFound) {
      // Deleted, or replaced by something else, since its parent was listed:
      // nothing of it is left to measure or to offer for re-measurement.
      log::info(kTarget, "folder left out: " + error.chain(), {{"dir", path}});
      *folder.gone = 1;
      return fail(error);
    }
    log::warn(kTarget, "error calling read_dir: " + error.chain(), {{"dir", path}});
    if (error.code() == Errc::TimedOut) {
      context.measurements.timed_out_folders.fetch_add(1, std::memory_order_relaxed);
    }
    folder.slot->store(unreadable_node(*placeholder));
    return fail(error);
  }
  const auto listing_us = static_cast<std::uint64_t>(listed->took.count());
  std::vector<fs::FolderEntry>& entries = listed->listing.entries;

  const Error* denied = nullptr;
  for (const fs::EntryError& e : listed->listing.errors) {
    log::warn(kTarget, "error getting filesize metadata: " + e.error.chain(),
              {{"file", fs::path::join(path, e.name)}});
    if (denied == nullptr && e.error.code() == Errc::AccessDenied) denied = &e.error;
  }
  if (denied != nullptr) {
    // Listed but not measurable (readable without search permission): as
    // unreadable as a folder that cannot be listed, so that it is reported
    // and can be measured again with more rights.
    log::warn(kTarget, "error calling read_dir: " + denied->chain(), {{"dir", path}});
    folder.slot->store(unreadable_node(*placeholder));
    return fail(*denied);
  }

  const std::vector<bool> seen = unreported_links_seen(context, entries);
  std::uint64_t files = 0;
  std::uint64_t further_links = 0;
  std::uint64_t folded_files = 0;
  std::uint64_t folded_bytes = 0;
  std::uint64_t cloud_skipped = 0;
  std::vector<NodePtr> children;
  std::vector<fs::FolderEntry> identities;       // of `children`, for opening them
  std::vector<const MountPoints::Node*> mounts;  // of `children`
  // Names of files with more than one link, counted where the ledger says.
  std::shared_ptr<LinkShare> folder_links;
  std::vector<LinkLedger::Name> linked;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fs::FolderEntry& e = entries[i];
    if (!e.is_dir) {
      if (!seen.empty() && seen[i]) {
        ++further_links;
        continue;
      }
      const bool large = e.size >= kLargeFileBytes;
      if (e.has_identity && e.link_count > 1) {
        std::shared_ptr<LinkShare> share;
        if (large) {
          auto node = std::make_shared<SizeNode>();
          node->name = std::move(e.name);
          node->inode = e.file_index;
          node->is_file = true;
          node->links = share =
              std::make_shared<LinkShare>(LinkShare::Kind::File, placeholder->inode);
          children.push_back(std::move(node));
          identities.emplace_back();
          mounts.push_back(nullptr);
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
        children.push_back(file_node(std::move(e.name), e.size, e.file_index));
        identities.emplace_back();
        mounts.push_back(nullptr);
      } else {
        ++folded_files;
        folded_bytes += e.size;
      }
      continue;
    }
    const MountPoints::Node* below = MountPoints::below(folder.mounts, e.name);
    const bool premeasured = !context.premeasured.empty() &&
                             premeasured_bytes(context, fs::path::join(path, e.name)) != nullptr;
    if (!premeasured) {
      // Another file system mounted inside the tree.
      if (e.has_identity && !context.devices.empty() &&
          !contains(context.devices, e.volume_serial)) {
        continue;
      }
      // Any mount point, this file system's too (a bind mount).
      if (below != nullptr && below->mount_point) continue;
      if (const std::optional<FileKey> key = identity_of(e);
          key && is_ancestor(context, folder, *key)) {
        log::info(kTarget, "folder left out: the same folder as one above it",
                  {{"dir", fs::path::join(path, e.name)}});
        continue;
      }
    }
    if (e.skip) ++cloud_skipped;
    children.push_back(folder_placeholder(std::move(e.name), e.file_index, e.skip));
    fs::FolderEntry& identity = identities.emplace_back();
    identity.has_identity = e.has_identity;
    identity.volume_serial = e.volume_serial;
    identity.file_index = e.file_index;
    identity.link_count = e.link_count;
    mounts.push_back(below);
    context.scanned_bytes.fetch_add(e.size, std::memory_order_relaxed);
    folded_bytes += e.size;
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
  raise_to(m.largest_folder_entries, entries.size());

  auto node = std::make_shared<SizeNode>();
  node->name = placeholder->name;
  node->inode = placeholder->inode;
  node->was_unreadable = placeholder->unreadable || placeholder->was_unreadable;
  node->files_size = folded_bytes;
  node->file_count = folded_files;
  node->links = std::move(folder_links);
  node->children = std::vector<NodeSlot>(children.size());
  auto out = std::make_unique<Listed>();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!children[i]->is_file && !children[i]->unreadable) out->to_walk.push_back(i);
    node->children[i].store(std::move(children[i]));
  }
  out->published = node;
  folder.slot->store(std::move(node));
  if (out->to_walk.empty()) return nullptr;

  out->slot = folder.slot;
  out->path = path;
  out->parent = folder.origin ? folder.origin->listed : nullptr;
  out->identity = folder.identity;
  out->self = std::make_unique<ParentFolder>(std::move(listed->folder), out->to_walk.size());
  out->origins.reserve(out->to_walk.size());
  out->mounts.reserve(out->to_walk.size());
  for (std::size_t k : out->to_walk) {
    out->origins.push_back(Origin{out->self.get(), out.get(), identities[k]});
    out->mounts.push_back(mounts[k]);
  }
  out->vanished.assign(out->to_walk.size(), 0);
  if (out->identity) context.in_progress.add(*out->identity);
  return out;
}

void walk_subfolders(WalkContext& context, Listed& listed);

// Lists the sibling folders `folders` through the calling thread's reader in
// as few hand-offs as the batch limits allow (directly while too many readers
// are abandoned), publishes each, and walks their subfolders in parallel;
// returns when all have ended. Each folder's parent is let go of once the
// folder has been listed (or given up). Failures are recorded in the tree.
void scan_siblings(WalkContext& context, std::span<Pending> folders) {
  std::size_t next = 0;  // folders before it have let go of their parent
  auto let_go = [&](std::size_t end) {
    for (; next < end; ++next) {
      if (folders[next].origin != nullptr) folders[next].origin->parent->release();
    }
  };
  std::vector<std::unique_ptr<Listed>> walking;
  tbb::task_group group;
  auto wait_all = [&] {
    group.wait();
    for (const auto& listed : walking) taken_over(listed.get());
  };
  try {
    while (next < folders.size() && !context.cancelled.load(std::memory_order_relaxed)) {
      if (take_unlisted(context, folders[next])) {
        let_go(next + 1);
        continue;
      }
      std::vector<timed_read::BatchListing> batch;
      std::vector<NodePtr> placeholders;
      for (std::size_t i = next; i < folders.size(); ++i) {
        if (i > next && (premeasured_bytes(context, folders[i].path) != nullptr ||
                         std::find(context.skip.begin(), context.skip.end(), folders[i].path) !=
                             context.skip.end())) {
          break;
        }
        placeholders.push_back(folders[i].slot->load());
        batch.push_back(timed_read::BatchListing{
            folders[i].path, listing_job(context, folders[i].path, placeholders.back()->name,
                                         folders[i].origin, folders[i].below_root)});
        if (listing_directly(context)) break;  // one at a time, no deadline
      }
      std::vector<Result<timed_read::ListedFolder>> results;
      if (listing_directly(context)) {
        results.push_back(list_here(context, batch.front().path, batch.front().job));
      } else {
        results = timed_read::run_listings_timed(std::move(batch), context.timed);
      }
      const std::size_t first = next;
      let_go(next + results.size());
      for (std::size_t k = 0; k < results.size(); ++k) {
        Result<std::unique_ptr<Listed>> taken =
            take_listing(context, folders[first + k], placeholders[k], std::move(results[k]));
        if (!taken || !*taken) continue;
        Listed* listed = taken->get();
        walking.push_back(std::move(*taken));
        group.run(HandedTask([&context, listed] {
          try {
            walk_subfolders(context, *listed);
          } catch (...) {
            handed_over(listed);
            throw;
          }
          handed_over(listed);
        }));
      }
    }
  } catch (...) {
    let_go(folders.size());
    group.cancel();
    wait_all();
    throw;
  }
  let_go(folders.size());
  wait_all();
}

// How many sibling folders one task lists in one hand-off: the siblings
// spread over the pool's threads, at most kMaxBatch at a time.
constexpr std::size_t kMaxBatch = 32;

void walk_subfolders(WalkContext& context, Listed& listed) {
  const std::size_t n = listed.to_walk.size();
  std::vector<Pending> pending(n);
  for (std::size_t k = 0; k < n; ++k) {
    NodeSlot& slot = listed.published->children[listed.to_walk[k]];
    pending[k] = Pending{&slot,
                         fs::path::join(listed.path, slot.load()->name),
                         &listed.origins[k],
                         &listed.vanished[k],
                         listed.mounts[k],
                         identity_of(listed.origins[k].expected),
                         nullptr};
  }
  struct Done {
    WalkContext& context;
    Listed& listed;
    ~Done() {
      if (listed.identity) context.in_progress.remove(*listed.identity);
    }
  } done{context, listed};
  const std::size_t threads = std::max<std::size_t>(1, walk_pool_threads());
  const std::size_t chunk = std::clamp<std::size_t>((n + threads - 1) / threads, 1, kMaxBatch);
  const std::span<Pending> all(pending);
  if (n <= chunk) {
    scan_siblings(context, all);
  } else {
    tbb::task_group group;
    std::size_t start = 0;
    for (; start + chunk < n; start += chunk) {
      std::span<Pending> part = all.subspan(start, chunk);
      group.run(HandedTask([&context, part] {
        try {
          scan_siblings(context, part);
        } catch (...) {
          handed_over(part.data());
          throw;
        }
        handed_over(part.data());
      }));
    }
    auto wait_for_parts = [&] {
      group.wait();
      for (std::size_t s = 0; s + chunk < n; s += chunk) taken_over(&pending[s]);
    };
    // The last part runs on this thread rather than as a task of its own.
    try {
      scan_siblings(context, all.subspan(start));
    } catch (...) {
      group.cancel();
      wait_for_parts();
      throw;
    }
    wait_for_parts();
  }
  if (std::find(listed.vanished.begin(), listed.vanished.end(), 1) != listed.vanished.end()) {
    // Every child has ended, so nothing writes the old slots any more.
    listed.slot->store(without_children(*listed.published, listed.to_walk, listed.vanished));
  }
}

// Lists the walk's top folder, replaces the node in its slot (the node there
// is the placeholder whose name, inode and was_unreadable carry over), then
// walks its subfolders in parallel and returns when all have ended. Fails
// with "scan cancelled" (code Cancelled), or with the listing's error after
// publishing the folder as an unreadable node.
Result<void> scan_top(WalkContext& context, const WalkStart& start) {
  if (context.cancelled.load(std::memory_order_relaxed)) {
    return fail(timed_read::kScanCancelled, Errc::Cancelled);
  }
  const Pending top{start.slot,
                    start.path,
                    nullptr,
                    nullptr,
                    context.mount_points ? context.mount_points->top() : nullptr,
                    context.top_identity,
                    start.below_root ? &*start.below_root : nullptr};
  if (take_unlisted(context, top)) return {};
  const NodePtr placeholder = start.slot->load();
  const std::string name = start.below_root ? start.below_root->name : placeholder->name;
  timed_read::ListingJob job = listing_job(context, start.path, name, nullptr, top.below_root);
  Result<timed_read::ListedFolder> listed =
      listing_directly(context)
          ? list_here(context, start.path, job)
          : timed_read::run_listing_timed(start.path, std::move(job), context.timed);
  Result<std::unique_ptr<Listed>> taken =
      take_listing(context, top, placeholder, std::move(listed));
  if (!taken) return fail(std::move(taken.error()));
  if (*taken) walk_subfolders(context, **taken);
  return {};
}

}  // namespace

std::size_t BitmapKeyHash::operator()(const BitmapKey& key) const noexcept {
  return FileKeyHash{}(FileKey{key.device, key.chunk});
}

MountPoints::MountPoints(const std::vector<std::string>& mount_points, std::string_view top) {
  for (const std::string& mount_point : mount_points) {
    std::optional<std::vector<std::string_view>> rest = fs::path::strip_prefix(mount_point, top);
    if (!rest || rest->empty()) continue;
    Node* node = &root_;
    for (std::string_view name : *rest) {
      std::unique_ptr<Node>& next = node->children[std::string(name)];
      if (!next) next = std::make_unique<Node>();
      node = next.get();
    }
    node->mount_point = true;
  }
}

const MountPoints::Node* MountPoints::below(const Node* node, std::string_view name) {
  if (node == nullptr) return nullptr;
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

void configure_walk_pool(std::size_t threads) { requested_threads.store(threads); }

std::size_t walk_pool_threads() { return walk_pool().threads; }

void walk_tree(Scan& scan, const WalkStart& start, const StatePtr& building) {
  const Clock::time_point started = Clock::now();
  WalkContext context(scan.platform, scan.cancelled, scan.scanned_bytes, scan.counters,
                      scan.linked_files);
  context.timed.time_limit = std::chrono::milliseconds(scan.listing_time_limit_ms);
  context.timed.poll = std::chrono::milliseconds(scan.cancel_poll_ms);
  context.timed.registry = scan.readers ? scan.readers : timed_read::process_readers();
  context.timed.clock = scan.read_clock ? scan.read_clock : timed_read::steady_read_clock();
  fs::Platform& platform = *scan.platform;
  if (Result<fs::FolderEntry> facts = platform.path_facts(scan.root);
      facts && facts->has_identity) {
    context.devices.push_back(facts->volume_serial);
    // Only folders of the walk's own volumes are entered, so the answer for
    // the walked path holds for every folder.
    context.lists_promptly = platform.lists_promptly(start.path);
    const FileKey root{facts->volume_serial, facts->file_index};
    if (!start.below_root) {
      context.top_identity = root;
    } else {
      // The folder must still be the one its node stands for, on the root's
      // device; its ancestors are met again nowhere below it.
      if (start.below_root->inode != 0) {
        context.top_identity = FileKey{root.device, start.below_root->inode};
      }
      context.outer_ancestors.push_back(root);
      for (std::uint64_t inode : start.below_root->ancestor_inodes) {
        if (inode != 0) context.outer_ancestors.push_back(FileKey{root.device, inode});
      }
      std::sort(context.outer_ancestors.begin(), context.outer_ancestors.end(), key_less);
    }
  }
  {
    // The mount table names the folders below the top that are mount points,
    // by their real paths: the top's own, links resolved.
    std::optional<std::string> real_top;
    if (!start.below_root) {
      if (Result<std::string> real = platform.canonicalize(start.path)) real_top = std::move(*real);
    } else if (Result<std::string> real = platform.canonicalize(start.below_root->parent_path)) {
      real_top = fs::path::join(*real, start.below_root->name);
    }
    if (real_top) {
      auto points = std::make_unique<MountPoints>(platform.mount_points(), *real_top);
      if (points->top() != nullptr) context.mount_points = std::move(points);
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
      context.skip.emplace_back(kDataVolume);
    } else {
      for (const std::string& rel : firmlinks)
        context.skip.push_back(fs::path::join(kDataVolume, rel));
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
            context.premeasured.emplace_back(m.path, *bytes);
          }
        }
      }
    }
  }

  Result<void> result = run_in_pool([&] { return scan_top(context, start); });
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
