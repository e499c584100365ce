#include "disk/walk.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <functional>
#include <initializer_list>
#include <span>
#include <utility>

#include "base/log.h"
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

bool contains(const std::vector<std::uint64_t>& values, std::uint64_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

const std::uint64_t* premeasured_bytes(const WalkContext& context, std::string_view path) {
  for (const auto& [p, bytes] : context.premeasured) {
    if (p == path) return &bytes;
  }
  return nullptr;
}

// Runs `body` as a task of the walk's pool and waits for it on the calling
// thread, whose stack stays shallow; an exception thrown by `body` is
// rethrown here.
Result<void> run_in_pool(const std::function<Result<void>()>& body) {
  Result<void> result;
  fs::run_on_pool([&] { result = body(); });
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

// A separator of the paths the walk joins: '/', and on Windows '\\' too.
bool is_separator(char c) {
  return c == '/' || (fs::path::kNative == fs::path::Rules::Windows && c == '\\');
}

// Whether the folder `folder` lies inside `top` or is it (paths as the walk
// joins them, so a plain prefix test at a separator suffices).
bool lies_at_or_below(std::string_view folder, std::string_view top) {
  if (!folder.starts_with(top)) return false;
  return folder.size() == top.size() || (!top.empty() && is_separator(top.back())) ||
         is_separator(folder[top.size()]);
}

// Marks the entries of the folder `path` that are further links of a file
// the tree counts already: one counted earlier in this walk, or, in a walk of
// a subtree, one counted by a folder outside the subtree. A counted file is
// recorded with its folder. Each map is locked once for the whole folder.
// Empty when no entry of the folder needs the test.
std::vector<bool> find_further_links(WalkContext& context, const std::string& path,
                                     const std::vector<fs::FolderEntry>& entries) {
  std::vector<bool> further;
  bool any_linked = false;
  bool any_unreported = false;
  for (const fs::FolderEntry& e : entries) {
    if (e.is_dir || !e.has_identity || e.link_count == 1) continue;
    (e.link_count == 0 ? any_unreported : any_linked) = true;
  }
  if (!any_linked && !any_unreported) return further;
  further.resize(entries.size());
  if (any_linked) {
    const auto folder = std::make_shared<const std::string>(path);
    CountedLinks& counted = context.linked_files;
    std::lock_guard lock(counted.mutex);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const fs::FolderEntry& e = entries[i];
      if (e.is_dir || !e.has_identity || e.link_count <= 1) continue;
      auto [it, added] = counted.files.try_emplace(FileKey{e.volume_serial, e.file_index},
                                                   CountedLinks::Place{folder, context.walk});
      if (added) continue;
      CountedLinks::Place& place = it->second;
      if (place.walk != context.walk && lies_at_or_below(*place.folder, context.path)) {
        // Counted by an earlier walk in the part of the tree this walk replaces.
        place = CountedLinks::Place{folder, context.walk};
        continue;
      }
      further[i] = true;
    }
  }
  if (any_unreported) {
    std::lock_guard lock(context.link_bitmaps_mutex);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const fs::FolderEntry& e = entries[i];
      if (e.is_dir || !e.has_identity || e.link_count != 0) continue;
      further[i] = test_and_set_bit(context, e);
    }
  }
  return further;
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

// Where a subfolder was found: its parent's open folder and its identity as
// the parent's listing reported it.
struct Origin {
  ParentFolder* parent = nullptr;
  fs::FolderEntry expected;  // identity only; no name
};

// The listing of one folder as a job for a folder reader: it owns what it
// uses, since an abandoned reader runs it to its end after the walk has gone
// on.
timed_read::ListingJob listing_job(const WalkContext& context, const std::string& path,
                                   const std::string& name, const Origin* origin) {
  std::shared_ptr<fs::OpenFolder> parent = origin ? origin->parent->folder() : nullptr;
  std::optional<fs::FolderEntry> expected;
  if (origin) expected = origin->expected;
  return [platform = context.platform, parent = std::move(parent), path, name,
          expected = std::move(expected)]() -> Result<timed_read::ListedFolder> {
    const Clock::time_point start = Clock::now();
    Result<std::shared_ptr<fs::OpenFolder>> folder =
        platform->open_folder(parent.get(), path, name, expected ? &*expected : nullptr);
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
  auto copy = std::make_shared<SizeNode>();
  copy->name = node.name;
  copy->files_size = node.files_size;
  copy->file_count = node.file_count;
  copy->inode = node.inode;
  copy->unreadable = node.unreadable;
  copy->privacy_protected = node.privacy_protected;
  copy->was_unreadable = node.was_unreadable;
  copy->is_file = node.is_file;
  std::vector<NodePtr> kept;
  kept.reserve(node.children.size());
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (!drop[i]) kept.push_back(node.children[i].load());
  }
  copy->children = std::vector<NodeSlot>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) copy->children[i].store(std::move(kept[i]));
  return copy;
}

// A folder about to be listed.
struct Pending {
  NodeSlot* slot = nullptr;
  std::string path;
  const Origin* origin = nullptr;  // null for the top folder of the walk
  char* gone = nullptr;            // set when it vanished or changed; null for the top
};

// A listed folder whose subfolders are still to be walked. Lives until they
// all have ended.
struct Listed {
  NodeSlot* slot = nullptr;
  std::string path;
  NodePtr published;  // keeps the child slots alive while they are walked
  std::vector<std::size_t> to_walk;
  std::unique_ptr<ParentFolder> self;
  std::vector<Origin> origins;  // one per to_walk
  std::vector<char> vanished;   // one per to_walk, each written by its child's task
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

  const std::vector<bool> further = find_further_links(context, path, entries);
  std::uint64_t files = 0;
  std::uint64_t further_links = 0;
  std::uint64_t folded_files = 0;
  std::uint64_t folded_bytes = 0;
  std::uint64_t cloud_skipped = 0;
  std::vector<NodePtr> children;
  std::vector<fs::FolderEntry> identities;  // of `children`, for opening them
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fs::FolderEntry& e = entries[i];
    if (!e.is_dir) {
      if (!further.empty() && further[i]) {
        ++further_links;
        continue;
      }
      ++files;
      context.scanned_bytes.fetch_add(e.size, std::memory_order_relaxed);
      if (e.size >= kLargeFileBytes) {
        children.push_back(file_node(std::move(e.name), e.size, e.file_index));
        identities.emplace_back();
      } else {
        ++folded_files;
        folded_bytes += e.size;
      }
      continue;
    }
    if (e.has_identity && !context.devices.empty() && !contains(context.devices, e.volume_serial)) {
      // Another file system mounted inside the tree.
      if (context.premeasured.empty() ||
          premeasured_bytes(context, fs::path::join(path, e.name)) == nullptr) {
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
    context.scanned_bytes.fetch_add(e.size, std::memory_order_relaxed);
    folded_bytes += e.size;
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
  out->self = std::make_unique<ParentFolder>(std::move(listed->folder), out->to_walk.size());
  out->origins.reserve(out->to_walk.size());
  for (std::size_t k : out->to_walk) out->origins.push_back(Origin{out->self.get(), identities[k]});
  out->vanished.assign(out->to_walk.size(), 0);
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
  fs::TaskGroup group;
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
            folders[i].path,
            listing_job(context, folders[i].path, placeholders.back()->name, folders[i].origin)});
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
        group.run([&context, listed] { walk_subfolders(context, *listed); });
      }
    }
  } catch (...) {
    let_go(folders.size());
    group.cancel();
    group.wait();
    throw;
  }
  let_go(folders.size());
  group.wait();
}

// How many sibling folders one task lists in one hand-off: the siblings
// spread over the pool's threads, at most kMaxBatch at a time.
constexpr std::size_t kMaxBatch = 32;

void walk_subfolders(WalkContext& context, Listed& listed) {
  const std::size_t n = listed.to_walk.size();
  std::vector<Pending> pending(n);
  for (std::size_t k = 0; k < n; ++k) {
    NodeSlot& slot = listed.published->children[listed.to_walk[k]];
    pending[k] = Pending{&slot, fs::path::join(listed.path, slot.load()->name), &listed.origins[k],
                         &listed.vanished[k]};
  }
  const std::size_t threads = std::max<std::size_t>(1, walk_pool_threads());
  const std::size_t chunk = std::clamp<std::size_t>((n + threads - 1) / threads, 1, kMaxBatch);
  const std::span<Pending> all(pending);
  if (n <= chunk) {
    scan_siblings(context, all);
  } else {
    fs::TaskGroup group;
    std::size_t start = 0;
    for (; start + chunk < n; start += chunk) {
      std::span<Pending> part = all.subspan(start, chunk);
      group.run([&context, part] { scan_siblings(context, part); });
    }
    // The last part runs on this thread rather than as a task of its own.
    try {
      scan_siblings(context, all.subspan(start));
    } catch (...) {
      group.cancel();
      group.wait();
      throw;
    }
    group.wait();
  }
  if (std::find(listed.vanished.begin(), listed.vanished.end(), 1) != listed.vanished.end()) {
    // Every child has ended, so nothing writes the old slots any more.
    listed.slot->store(without_children(*listed.published, listed.to_walk, listed.vanished));
  }
}

// The parent folder and the last component of `path` (separators as the
// walk writes them); none for a root.
std::optional<std::pair<std::string, std::string>> split_last(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && is_separator(path[end - 1])) --end;
  std::size_t sep = end == 0 ? 0 : end - 1;
  while (sep > 0 && !is_separator(path[sep])) --sep;
  if (end == 0 || !is_separator(path[sep])) return std::nullopt;
  std::string name = path.substr(sep + 1, end - sep - 1);
  if (name.empty()) return std::nullopt;
  std::string parent = path.substr(0, sep);
  // The root separator stays with its parent: "/" and "C:\\", not "" and "C:".
  if (parent.empty() || (fs::path::kNative == fs::path::Rules::Windows && parent.back() == ':')) {
    parent = path.substr(0, sep + 1);
  }
  return std::pair{std::move(parent), std::move(name)};
}

}  // namespace

std::size_t FileKeyHash::operator()(const FileKey& key) const noexcept {
  // Inodes are dense small numbers; mix the device in and spread the bits.
  std::uint64_t h = key.index ^ (key.device * 0x9e3779b97f4a7c15ULL);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

std::size_t BitmapKeyHash::operator()(const BitmapKey& key) const noexcept {
  return FileKeyHash{}(FileKey{key.device, key.chunk});
}

WalkContext::WalkContext(std::shared_ptr<fs::Platform> platform, const std::atomic<bool>& cancelled,
                         std::atomic<std::uint64_t>& scanned_bytes, WalkCounters& measurements,
                         CountedLinks& linked_files)
    : platform(std::move(platform)),
      cancelled(cancelled),
      scanned_bytes(scanned_bytes),
      measurements(measurements),
      linked_files(linked_files) {
  timed.cancelled = &cancelled;
}

void configure_walk_pool(std::size_t threads) { fs::configure_task_pool(threads); }

std::size_t walk_pool_threads() { return fs::task_pool_threads(); }

Result<void> scan_folder(WalkContext& context, NodeSlot& slot, const std::string& path) {
  if (context.cancelled.load(std::memory_order_relaxed)) {
    return fail(timed_read::kScanCancelled, Errc::Cancelled);
  }
  const Pending top{&slot, path, nullptr, nullptr};
  if (take_unlisted(context, top)) return {};
  const NodePtr placeholder = slot.load();
  timed_read::ListingJob job = listing_job(context, path, placeholder->name, nullptr);
  Result<timed_read::ListedFolder> listed =
      listing_directly(context) ? list_here(context, path, job)
                                : timed_read::run_listing_timed(path, std::move(job), context.timed);
  Result<std::unique_ptr<Listed>> taken = take_listing(context, top, placeholder, std::move(listed));
  if (!taken) return fail(std::move(taken.error()));
  if (*taken) walk_subfolders(context, **taken);
  return {};
}

void walk_tree(Scan& scan, const std::string& path, NodeSlot& slot, const StatePtr& building) {
  const Clock::time_point start = Clock::now();
  WalkContext context(scan.platform, scan.cancelled, scan.scanned_bytes, scan.counters,
                      scan.counted_links);
  context.timed.time_limit = std::chrono::milliseconds(scan.listing_time_limit_ms);
  context.timed.poll = std::chrono::milliseconds(scan.cancel_poll_ms);
  context.timed.registry = scan.readers ? scan.readers : timed_read::process_readers();
  context.timed.clock = scan.read_clock ? scan.read_clock : timed_read::steady_read_clock();
  context.path = path;
  {
    std::lock_guard lock(scan.counted_links.mutex);
    if (fs::path::equal(path, scan.root)) scan.counted_links.files.clear();
    context.walk = ++scan.counted_links.walks;
  }
  fs::Platform& platform = *scan.platform;
  if (Result<fs::FolderEntry> facts = platform.path_facts(scan.root);
      facts && facts->has_identity) {
    context.devices.push_back(facts->volume_serial);
    // Only folders of the walk's own volumes are entered, so the answer for
    // the walked path holds for every folder.
    context.lists_promptly = platform.lists_promptly(path);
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

  Result<void> result = run_in_pool([&] { return scan_folder(context, slot, path); });
  scan.scan_duration_ms.store(
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()),
      std::memory_order_relaxed);

  StatePtr final_state;
  if (result) {
    final_state = make_state(TreeState::Kind::Complete);
  } else if (fs::path::equal(path, scan.root)) {
    final_state = error_state(result.error());
  } else if (result.error().code() == Errc::AccessDenied) {
    final_state = make_state(TreeState::Kind::Complete);
  } else {
    if (result.error().code() == Errc::NotFound) {
      // The subtree is gone: take its (unreadable) node out of the tree.
      if (auto parent = split_last(path)) {
        (void)remove_child(scan.tree, parent->first, parent->second);
      }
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
