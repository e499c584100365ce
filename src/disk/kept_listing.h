#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the walk knows a loop of links where identities may repeat
// (WalkContext::identities_may_repeat): a folder whose listing is that of a
// folder above it is that folder again. A signature of each listing finds
// the candidates quickly; a listing kept beside it decides, since the
// signature (of names, sizes and stamps a file system's daemon chooses) is
// never proof by itself.
namespace tessarine::timed_read {
struct ListedFolder;  // timed_read/folder_reader.h
}

namespace tessarine::disk {

// What the signature of a folder's listing covers, kept while its
// subfolders are walked: its own stamp, the counts of its entries and of
// the files summed in place of entries and their bytes, and each entry's
// name, kind, size and stamp, sorted so that the order of the read makes
// no difference. No identity: a view that numbers each path anew shows one
// folder reached by two paths with two.
struct KeptListing {
  struct Entry {
    std::uint64_t size = 0;
    std::uint64_t change_stamp = 0;
    std::size_t name_at = 0;  // its name is names[name_at, name_at + name_size)
    std::uint32_t name_size = 0;
    bool is_dir = false;
    bool is_symlink = false;
  };

  std::uint64_t signature = 0;  // listing_signature of the listing
  std::uint64_t change_stamp = 0;
  std::uint64_t entry_count = 0;
  std::uint64_t summed_files = 0;
  std::uint64_t summed_bytes = 0;
  std::string names;           // the entries' names, one after another
  std::vector<Entry> entries;  // by name, then size, stamp and kind
};

// The signature of a folder's listing: what KeptListing keeps, as a sum of
// each entry's mix, so that the order of the read makes no difference, with
// names by the keyed hash, so that no name chosen outside the process makes
// two listings' sums agree. Never 0. Pure, but for the process's hash key.
// Alone in its source file, so that a test build can link a signature of
// its own in its place (every listing alike) and show that listings the
// signature cannot tell apart are told apart all the same.
[[nodiscard]] std::uint64_t listing_signature(const timed_read::ListedFolder& listed);

// The listing `listed`, of signature `signature`, as KeptListing keeps it:
// one allocation for its names and one for its entries. Pure. The entries'
// names must be there still (before the listing is taken into the tree).
[[nodiscard]] KeptListing keep_listing(const timed_read::ListedFolder& listed,
                                       std::uint64_t signature);

// Whether `a` and `b` are one listing: the same stamp and counts, and the
// same entries, each with the same name, kind, size and stamp, in whatever
// order they were read. Their signatures are not compared. Pure.
[[nodiscard]] bool same_listing(const KeptListing& a, const KeptListing& b);

}  // namespace tessarine::disk
