#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/keyed_hash.h"

// How the walk knows a loop of links where identities may repeat
// (WalkContext::identities_may_repeat): a folder whose listing names what a
// folder above it names is suspected of being that folder again, and
// looked below (see loop_of_links.h). A listing is compared by its
// entries' names and kinds alone: the sizes and stamps a live server
// changes between two reads of one folder tell nothing. A signature of
// each listing finds the candidates quickly; the listing kept beside it
// decides, since the signature is never proof by itself.
namespace tessarine::timed_read {
struct ListedFolder;  // timed_read/folder_reader.h
}

namespace tessarine::disk {

// The mark of an entry that is not a folder in a listing's sum of them
// (ListedFolder::other_names, KeptListing::other_names): its name by the
// process's keyed hash, so that no name chosen outside the process makes
// two sums agree, with its kind. Inline: a listing where identities may
// repeat takes one for each file it sums.
[[nodiscard]] inline std::uint64_t other_name_mark(std::string_view name, bool is_symlink) {
  std::uint64_t h = keyed_hash(name) + (is_symlink ? 0x9e3779b97f4a7c15ULL : 0);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// What a folder's listing names, kept while its subfolders are walked:
// each folder entry's name and kind (an entry whose kind the read could
// not tell, a link whose target is gone, among them), sorted so that the
// order of the read makes no difference; and the other entries (files,
// links, entries that could not be looked up) by their count and the sum
// of their marks (other_name_mark), so that a folder of a million files
// keeps nothing per file. No size, stamp or identity: a view that numbers
// each path anew shows one folder reached by two paths with two.
struct KeptListing {
  struct Folder {
    std::size_t name_at = 0;  // its name is names[name_at, name_at + name_size)
    std::uint32_t name_size = 0;
    bool kind_unknown = false;
  };

  std::uint64_t signature = 0;  // listing_signature of the listing
  std::string names;            // the folders' names, one after another
  std::vector<Folder> folders;  // by name, then kind
  std::uint64_t other_count = 0;
  std::uint64_t other_names = 0;
  // The folder's own stamp as the listing read it, which a chain of
  // folders of one name shows apart where they were made at other moments,
  // and which files written in the folder leave as it is (only an entry
  // made, renamed or removed moves it). Compared only between two reads of
  // one place below a suspect (loop_of_links.h), never between a folder and
  // its ancestor.
  std::uint64_t stamp = 0;
};

// The signature of a kept listing: a sum of each folder's mix with the
// others' count and marks, so that the order of the read makes no
// difference, with names by the keyed hash. Never 0. Pure, but for the
// process's hash key. Alone in its source file, so that a test build can
// link a signature of its own in its place (every listing alike) and show
// that listings the signature cannot tell apart are told apart all the
// same.
[[nodiscard]] std::uint64_t listing_signature(const KeptListing& kept);

// The listing `listed` as KeptListing keeps it, with its signature: one
// allocation for its names and one for its folders. Pure. The entries'
// names must be there still (before the listing is taken into the tree),
// and its summed files' marks summed as they were read
// (ListedFolder::other_names).
[[nodiscard]] KeptListing keep_listing(const timed_read::ListedFolder& listed);

// Whether `a` and `b` name the same entries: the same folders, each of the
// same name and kind, in whatever order they were read, and as many other
// entries with the same sum of marks. Their signatures are not compared.
// Pure.
[[nodiscard]] bool same_names(const KeptListing& a, const KeptListing& b);

}  // namespace tessarine::disk
