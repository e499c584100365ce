#include "disk/folder_listing.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "base/keyed_hash.h"
#include "disk/folder_paths.h"
#include "disk/kept_listing.h"

namespace tessarine::disk {
namespace {

using Clock = std::chrono::steady_clock;

// An entry kept one by one, made where it is kept: `facts` with the name
// `name` in place of its own (empty) one, each copied once.
struct KeptEntry {
  const fs::FolderEntry& facts;
  std::string_view name;

  // NOLINTNEXTLINE(google-explicit-constructor): converted where it is emplaced.
  operator fs::FolderEntry() const {
    return fs::FolderEntry{.has_identity = facts.has_identity,
                           .volume_serial = facts.volume_serial,
                           .size = facts.size,
                           .file_index = facts.file_index,
                           .link_count = facts.link_count,
                           .is_dir = facts.is_dir,
                           .is_symlink = facts.is_symlink,
                           .skip = facts.skip,
                           .mount_id = facts.mount_id,
                           .size_unknown = facts.size_unknown,
                           .kind_unknown = facts.kind_unknown,
                           .change_stamp = facts.change_stamp,
                           .name = std::string(name)};
  }
};

// Reads a folder's entries into a ListedFolder: the entries kept one by one,
// the others summed as they come.
class ListingCollector final : public fs::EntrySink {
 public:
  explicit ListingCollector(timed_read::ListedFolder& out) : out_(out) {}

  void entry(const fs::FolderEntry& facts, std::string_view name) override {
    ++out_.entry_count;
    if (folded_into_folder(facts)) {
      ++out_.summed_files;
      out_.summed_bytes += facts.size;
      return;
    }
    keep(facts, name);
  }
  void entry_error(std::string_view name, Error error) override {
    out_.listing.errors.push_back(fs::EntryError{std::string(name), std::move(error)});
  }
  void read_failed(Error error) override { out_.read_error = std::move(error); }

 private:
  // Out of line, so that entry() stays lean for the files it sums
  // (bench/README.md, "Code shaped by the compiler").
  [[gnu::noinline]] void keep(const fs::FolderEntry& facts, std::string_view name) {
    out_.listing.entries.emplace_back(KeptEntry{facts, name});
  }

  timed_read::ListedFolder& out_;
};

// The same, summing each summed file's mark too (ListedFolder::other_names),
// for a view whose listings the walk keeps: a collector of its own, so that
// the listings of other volumes pay nothing for it.
class MarkingCollector final : public fs::EntrySink {
 public:
  explicit MarkingCollector(timed_read::ListedFolder& out) : out_(out), collector_(out) {}

  void entry(const fs::FolderEntry& facts, std::string_view name) override {
    if (folded_into_folder(facts)) out_.other_names += other_name_mark(name, facts.is_symlink);
    collector_.entry(facts, name);
  }
  void entry_error(std::string_view name, Error error) override {
    collector_.entry_error(name, std::move(error));
  }
  void read_failed(Error error) override { collector_.read_failed(std::move(error)); }

 private:
  timed_read::ListedFolder& out_;
  ListingCollector collector_;
};

// A table of inodes for any_inode_twice: a slot is taken only where its
// round is the table's, so that a table used again needs no clearing.
struct InodeSlot {
  std::uint64_t inode = 0;
  std::uint64_t round = 0;
};
struct InodeTable {
  std::vector<InodeSlot> slots;
  std::uint64_t round = 0;
};

// Listings of up to this many entries use their thread's table again (at
// most 64 KiB a thread); larger ones, for which making a table costs little
// by entry, make their own.
constexpr std::size_t kReusedTableSlots = 4096;

// Whether two folder entries with identities have one inode: each put in a
// table of at least twice as many slots as there are entries (linear
// probing from the process's keyed hash of the inode, since a file system
// chooses its inodes), cheaper than a sort. Out of line,
// for listings of two entries or more (any_inode_twice).
[[gnu::noinline]] bool any_inode_twice_in_table(const std::vector<fs::FolderEntry>& entries) {
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * entries.size()) ++bits;
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  thread_local InodeTable reused;
  InodeTable own;
  InodeTable& table = mask < kReusedTableSlots ? reused : own;
  if (table.slots.size() <= mask) table.slots.resize(mask + 1);
  const std::uint64_t round = ++table.round;
  const PairHashKey key = process_pair_key();
  InodeSlot* const slots = table.slots.data();
  bool zero = false;  // inode 0 is kept apart
  for (const fs::FolderEntry& e : entries) {
    if (!e.is_dir || !e.has_identity) continue;
    const std::uint64_t inode = e.file_index;
    if (inode == 0) {
      if (zero) return true;
      zero = true;
      continue;
    }
    std::size_t at = static_cast<std::size_t>(keyed_pair_hash(0, inode, key) >> (64 - bits));
    for (; slots[at].round == round; at = (at + 1) & mask) {
      if (slots[at].inode == inode) return true;
    }
    slots[at] = InodeSlot{inode, round};
  }
  return false;
}

bool any_inode_twice(const std::vector<fs::FolderEntry>& entries) {
  return entries.size() >= 2 && any_inode_twice_in_table(entries);
}

// look_up_namesakes where two folders have one inode: out of line, so that
// a listing whose folders' inodes are distinct pays for none of it.
[[gnu::noinline]] bool look_up_namesakes_again(fs::Platform& platform, const fs::OpenFolder& folder,
                                               std::vector<fs::FolderEntry>& entries) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::FolderEntry& e = entries[i];
    if (e.is_dir && e.has_identity) folders.emplace_back(e.volume_serial, e.file_index, i);
  }
  std::sort(folders.begin(), folders.end());
  std::vector<bool> twice(entries.size());
  bool distinct = true;
  for (std::size_t k = 1; k < folders.size(); ++k) {
    const auto& [d0, i0, at0] = folders[k - 1];
    const auto& [d1, i1, at1] = folders[k];
    if (d0 != d1 || i0 != i1) continue;
    distinct = false;
    twice[at0] = true;
    twice[at1] = true;
  }
  if (distinct) return true;
  std::vector<bool> gone(entries.size());
  bool any_gone = false;
  // The folders found again under a name of theirs.
  std::vector<FileKey> found;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!twice[i]) continue;
    Result<fs::FolderEntry> now = platform.entry_facts(folder, entries[i].name);
    if (!now) {
      if (now.error().code() == Errc::NotFound) gone[i] = any_gone = true;
      continue;
    }
    std::string name = std::move(entries[i].name);
    entries[i] = std::move(*now);
    entries[i].name = std::move(name);
    if (entries[i].is_dir && entries[i].has_identity) {
      found.push_back(FileKey{entries[i].volume_serial, entries[i].file_index});
    }
  }
  if (any_gone) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (gone[i] &&
          std::find(found.begin(), found.end(),
                    FileKey{entries[i].volume_serial, entries[i].file_index}) != found.end()) {
        continue;
      }
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
    entries.resize(kept);
  }
  return false;
}

}  // namespace

bool look_up_namesakes(fs::Platform& platform, const fs::OpenFolder& folder,
                       std::vector<fs::FolderEntry>& entries) {
  // The folders' inodes first, which tell them apart where their devices
  // are the same, as they mostly are: distinct, so are the folders.
  return !any_inode_twice(entries) || look_up_namesakes_again(platform, folder, entries);
}

std::vector<bool> doubled_folders(const std::vector<fs::FolderEntry>& entries,
                                  const std::vector<bool>& left_out, bool identities_may_repeat) {
  std::vector<std::size_t> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::FolderEntry& e = entries[i];
    if (e.is_dir && e.has_identity && !stands_in(e) && (left_out.empty() || !left_out[i])) {
      folders.push_back(i);
    }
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
  for (std::size_t k = 1, first = 0; k < folders.size(); ++k) {
    const fs::FolderEntry& a = entries[folders[first]];
    const fs::FolderEntry& b = entries[folders[k]];
    if (a.volume_serial != b.volume_serial || a.file_index != b.file_index) {
      first = k;
      continue;
    }
    if (identities_may_repeat && (b.link_count != 0 || a.link_count == 0)) continue;
    if (doubled.empty()) doubled.resize(entries.size());
    doubled[folders[k]] = true;
  }
  return doubled;
}

namespace {

// list_opened, inlined where the walk opens and lists each folder
// (open_and_list), so that a listing pays for no call between the two.
// `stamp`: the folder's change stamp as read before it was opened (0: read
// on what was opened).
template <class Collector>
[[gnu::always_inline]] inline Result<timed_read::ListedFolder> list_opened_here(
    fs::Platform& platform, const std::shared_ptr<DescriptorBudget>& descriptors,
    std::shared_ptr<fs::OpenFolder> opened, bool lend, bool measure_self, Clock::time_point start,
    bool keep_identity, std::uint32_t subfolders, std::uint64_t stamp = 0) {
  // Made where the caller receives it: every return gives this one object.
  Result<timed_read::ListedFolder> out{std::in_place};
  timed_read::ListedFolder& listed = *out;
  // The folder that was opened and is listed, whatever name it has now, as
  // its descriptor told it before its entries were read.
  if (stamp != 0) {
    listed.change_stamp = stamp;
  } else if (!measure_self && !keep_identity) {
    listed.change_stamp = platform.folder_stamp(*opened);
  } else if (Result<fs::FolderEntry> facts = platform.folder_facts(*opened)) {
    if (measure_self) listed.own_size = facts->size;
    listed.change_stamp = facts->change_stamp;
    if (keep_identity && facts->has_identity) listed.opened_identity = std::move(*facts);
  }
  listed.listing.entries.reserve(subfolders);
  Collector collector(listed);
  if (Result<void> read = platform.read_open_folder(*opened, collector); !read) {
    out = fail(std::move(read.error()));
    return out;
  }
  listed.folders_distinct = look_up_namesakes(platform, *opened, listed.listing.entries);
  const bool has_folders = std::any_of(listed.listing.entries.begin(), listed.listing.entries.end(),
                                       [](const fs::FolderEntry& e) { return e.is_dir; });
  if (has_folders) {
    if (lend) {
      listed.folder = std::move(opened);
    } else if (descriptors->take_held()) {
      listed.folder = DescriptorBudget::held_folder(std::move(opened), descriptors);
    }
  }
  // Never negative, even where the start came from a clock moved by hand.
  listed.took =
      std::max(std::chrono::microseconds(0),
               std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
  return out;
}

}  // namespace

Result<timed_read::ListedFolder> list_opened(fs::Platform& platform,
                                             const std::shared_ptr<DescriptorBudget>& descriptors,
                                             std::shared_ptr<fs::OpenFolder> opened, bool lend,
                                             bool measure_self, Clock::time_point start,
                                             bool keep_identity, std::uint32_t subfolders,
                                             bool mark_names) {
  if (mark_names) {
    return list_opened_here<MarkingCollector>(platform, descriptors, std::move(opened), lend,
                                              measure_self, start, keep_identity, subfolders);
  }
  return list_opened_here<ListingCollector>(platform, descriptors, std::move(opened), lend,
                                            measure_self, start, keep_identity, subfolders);
}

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

namespace {

// open_and_list with the collector `Collector`, inlined where it is called.
template <class Collector>
[[gnu::always_inline]] inline Result<timed_read::ListedFolder> open_and_list_with(
    fs::Platform& platform, const std::shared_ptr<DescriptorBudget>& descriptors,
    const fs::OpenFolder* from, std::string_view name, const fs::FolderEntry* expected,
    const TopOpening* top, bool lend, bool measure_self, const std::atomic<bool>* cancelled,
    std::optional<Clock::time_point> began, std::uint32_t subfolders) {
  const Clock::time_point start = began ? *began : Clock::now();
  // Expected with its stamp: checked by its first read where it can be. Its
  // stamp is then the one its parent's listing read, which folder_facts
  // answers where the first read showed the folder expected; where the
  // descriptor was checked instead, it is older than the descriptor's, and
  // a change between the two moves it all the same (the last look reads the
  // folder again).
  const bool to_read = top == nullptr && from != nullptr && expected != nullptr &&
                       expected->change_stamp != 0 && !measure_self;
  Result<std::shared_ptr<fs::OpenFolder>> opened = descriptors->open(cancelled, [&] {
    if (top != nullptr) return open_top(platform, *top);
    if (to_read) return platform.open_folder_to_read(*from, name, *expected);
    return platform.open_folder(from, name, expected);
  });
  if (!opened) return fail(std::move(opened.error()));
  return list_opened_here<Collector>(platform, descriptors, std::move(*opened), lend, measure_self,
                                     start, top != nullptr, subfolders,
                                     to_read ? expected->change_stamp : 0);
}

// open_and_list where the summed files are marked (MarkingCollector), with
// its arguments: out of line, so that the listings of other volumes are
// made as they were.
template <class... Args>
[[gnu::noinline]] Result<timed_read::ListedFolder> open_and_list_marking(Args&&... args) {
  return open_and_list_with<MarkingCollector>(std::forward<Args>(args)...);
}

}  // namespace

Result<timed_read::ListedFolder> open_and_list(
    fs::Platform& platform, const std::shared_ptr<DescriptorBudget>& descriptors,
    const fs::OpenFolder* from, std::string_view name, const fs::FolderEntry* expected,
    const TopOpening* top, bool lend, bool measure_self, const std::atomic<bool>* cancelled,
    std::optional<Clock::time_point> began, std::uint32_t subfolders) {
  return open_and_list_with<ListingCollector>(platform, descriptors, from, name, expected, top,
                                              lend, measure_self, cancelled, began, subfolders);
}

namespace {

// open_and_list, or open_and_list_marking where `mark_names`: the choice
// made where the call is, so that open_and_list is as it was.
template <class... Args>
[[gnu::always_inline]] inline Result<timed_read::ListedFolder> open_and_list_as(bool mark_names,
                                                                                Args&&... args) {
  if (mark_names) [[unlikely]] return open_and_list_marking(std::forward<Args>(args)...);
  return open_and_list(std::forward<Args>(args)...);
}

}  // namespace

timed_read::ListingJob listing_job(const WalkContext& context,
                                   std::shared_ptr<const fs::OpenFolder> from, std::string name,
                                   std::optional<fs::FolderEntry> expected,
                                   std::optional<TopOpening> top, bool lend, bool measure_self,
                                   const std::atomic<bool>* cancelled) {
  return [platform = context.platform, descriptors = context.descriptors, from = std::move(from),
          name = std::move(name), expected = std::move(expected), lend, measure_self, cancelled,
          // The walk's top is listed before the walk knows whether
          // identities repeat on its volume: its files are always marked.
          mark_names = context.identities_may_repeat || top.has_value(),
          top = std::move(top)]() -> Result<timed_read::ListedFolder> {
    return open_and_list_as(mark_names, *platform, descriptors, from.get(), name,
                            expected ? &*expected : nullptr, top ? &*top : nullptr, lend,
                            measure_self, cancelled, std::nullopt, 0u);
  };
}

Result<timed_read::ListedFolder> list_subfolder(const WalkContext& context,
                                                const FolderBeingWalked* parent,
                                                const std::shared_ptr<const fs::OpenFolder>& from,
                                                std::string_view name,
                                                const std::optional<FileKey>& identity,
                                                std::uint64_t change_stamp, bool measure_self,
                                                bool directly, std::uint32_t subfolders) {
  if (!directly) {
    return timed_read::run_listing_timed(
        listing_path_of(context, parent, name),
        listing_job(context, from, std::string(name),
                    expected_facts(context, identity, change_stamp), std::nullopt, true,
                    measure_self, nullptr),
        context.timed);
  }
  const FolderPath path(context, parent, name);
  const timed_read::ListingHere here(path, context.timed.registry, *context.timed.clock);
  const std::optional<fs::FolderEntry> expected = expected_facts(context, identity, change_stamp);
  return open_and_list_as(context.identities_may_repeat, *context.platform, context.descriptors,
                          from.get(), name, expected ? &*expected : nullptr, nullptr, true,
                          measure_self, &context.cancelled, here.since(), subfolders);
}

bool listing_directly(const WalkContext& context) {
  return context.lists_promptly ||
         context.timed.registry->abandoned().load(std::memory_order_relaxed) >=
             timed_read::kMaxAbandonedReaders;
}

Result<timed_read::ListedFolder> run_listing(const WalkContext& context,
                                             const FolderBeingWalked* parent, std::string_view name,
                                             timed_read::ListingJob job, bool directly) {
  if (directly) {
    const FolderPath path(context, parent, name);
    return timed_read::run_listing_here(path, job, context.timed.registry, *context.timed.clock);
  }
  return timed_read::run_listing_timed(listing_path_of(context, parent, name), std::move(job),
                                       context.timed);
}

}  // namespace tessarine::disk
