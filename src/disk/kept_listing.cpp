#include "disk/kept_listing.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "timed_read/folder_reader.h"

namespace tessarine::disk {
namespace {

// What two kept folders are compared by, in the order they are sorted by.
auto facts_of(const KeptListing& listing, const KeptListing::Folder& f) {
  return std::tuple(std::string_view(listing.names).substr(f.name_at, f.name_size), f.kind_unknown);
}

}  // namespace

KeptListing keep_listing(const timed_read::ListedFolder& listed) {
  KeptListing kept;
  kept.other_count = listed.summed_files + listed.listing.errors.size();
  kept.other_names = listed.other_names;
  kept.stamp = listed.change_stamp;
  const std::vector<fs::FolderEntry>& entries = listed.listing.entries;
  std::size_t name_bytes = 0;
  std::size_t folders = 0;
  for (const fs::FolderEntry& e : entries) {
    if (!e.is_dir) continue;
    name_bytes += e.name.size();
    ++folders;
  }
  kept.names.reserve(name_bytes);
  kept.folders.reserve(folders);
  for (const fs::FolderEntry& e : entries) {
    if (!e.is_dir) {
      ++kept.other_count;
      kept.other_names += other_name_mark(e.name, e.is_symlink);
      continue;
    }
    kept.folders.push_back(
        {kept.names.size(), static_cast<std::uint32_t>(e.name.size()), e.kind_unknown});
    kept.names += e.name;
  }
  // An entry not looked up has no kind: marked as a file, whatever it is.
  for (const fs::EntryError& e : listed.listing.errors) {
    kept.other_names += other_name_mark(e.name, false);
  }
  std::sort(kept.folders.begin(), kept.folders.end(),
            [&](const KeptListing::Folder& a, const KeptListing::Folder& b) {
              return facts_of(kept, a) < facts_of(kept, b);
            });
  kept.signature = listing_signature(kept);
  return kept;
}

bool same_names(const KeptListing& a, const KeptListing& b) {
  if (a.other_count != b.other_count || a.other_names != b.other_names ||
      a.folders.size() != b.folders.size()) {
    return false;
  }
  // Both sorted by every fact compared: the same folders stand in the same
  // places.
  for (std::size_t i = 0; i < a.folders.size(); ++i) {
    if (facts_of(a, a.folders[i]) != facts_of(b, b.folders[i])) return false;
  }
  return true;
}

}  // namespace tessarine::disk
