#include "disk/folder_listing.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "disk/folder_paths.h"

namespace tessarine::disk {
namespace {

using Clock = std::chrono::steady_clock;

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
    keep(facts, name);
  }
  void entry_error(std::string_view name, Error error) override {
    out_.listing.errors.push_back(fs::EntryError{std::string(name), std::move(error)});
  }
  void read_failed(Error error) override { out_.read_error = std::move(error); }

 private:
  // Out of line: GCC inlines the vector's growth into its only caller, and
  // entry() would then save the registers that needs for every entry, the
  // summed files (most of them) included (seen with GCC 12, -O2).
  [[gnu::noinline]] void keep(const fs::FolderEntry& facts, std::string_view name) {
    fs::FolderEntry& kept = out_.listing.entries.emplace_back(facts);
    kept.name.assign(name);
  }

  timed_read::ListedFolder& out_;
};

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

}  // namespace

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
    if (facts->has_identity) listed.opened_identity = *facts;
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
  return timed_read::run_listing_timed(path_of(context, parent, name), std::move(job),
                                       context.timed);
}

}  // namespace tessarine::disk
