#include "disk/kept_listing.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "timed_read/folder_reader.h"

namespace tessarine::disk {
namespace {

// What two kept entries are compared by, in the order they are sorted by.
auto facts_of(const KeptListing& listing, const KeptListing::Entry& e) {
  return std::tuple(std::string_view(listing.names).substr(e.name_at, e.name_size), e.size,
                    e.change_stamp, e.is_dir, e.is_symlink);
}

}  // namespace

KeptListing keep_listing(const timed_read::ListedFolder& listed, std::uint64_t signature) {
  KeptListing kept;
  kept.signature = signature;
  kept.change_stamp = listed.change_stamp;
  kept.entry_count = listed.entry_count;
  kept.summed_files = listed.summed_files;
  kept.summed_bytes = listed.summed_bytes;
  const std::vector<fs::FolderEntry>& entries = listed.listing.entries;
  std::size_t name_bytes = 0;
  for (const fs::FolderEntry& e : entries) name_bytes += e.name.size();
  kept.names.reserve(name_bytes);
  kept.entries.reserve(entries.size());
  for (const fs::FolderEntry& e : entries) {
    kept.entries.push_back({e.size, e.change_stamp, kept.names.size(),
                            static_cast<std::uint32_t>(e.name.size()), e.is_dir, e.is_symlink});
    kept.names += e.name;
  }
  std::sort(kept.entries.begin(), kept.entries.end(),
            [&](const KeptListing::Entry& a, const KeptListing::Entry& b) {
              return facts_of(kept, a) < facts_of(kept, b);
            });
  return kept;
}

bool same_listing(const KeptListing& a, const KeptListing& b) {
  if (a.change_stamp != b.change_stamp || a.entry_count != b.entry_count ||
      a.summed_files != b.summed_files || a.summed_bytes != b.summed_bytes ||
      a.entries.size() != b.entries.size()) {
    return false;
  }
  // Both sorted by every fact compared: the same entries stand in the same
  // places.
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (facts_of(a, a.entries[i]) != facts_of(b, b.entries[i])) return false;
  }
  return true;
}

}  // namespace tessarine::disk
