#include "disk/loop_of_links.h"

#include <string>
#include <utility>
#include <vector>

#include "disk/folder_finding.h"
#include "disk/folder_listing.h"

namespace tessarine::disk {
namespace {

// The folders above `folder` whose listings name what `kept` names, the
// nearest first. The set of listings in progress holds every ancestor's
// signature, so a listing whose signature is not in it names what none of
// theirs does; an ancestor's of the same signature is compared name by
// name, since listings that differ may share one.
std::vector<const FolderBeingWalked*> suspected_ancestors(const WalkContext& context,
                                                          const FolderToList& folder,
                                                          const KeptListing& kept) {
  std::vector<const FolderBeingWalked*> out;
  if (!context.listings_in_progress.contains(FileKey{0, kept.signature})) return out;
  for (const FolderBeingWalked* up = folder.parent; up != nullptr; up = up->parent) {
    if (up->listing && up->listing->signature == kept.signature && same_names(*up->listing, kept)) {
      out.push_back(up);
    }
  }
  return out;
}

// Lists the folder `name` of the open folder `from`, as the walk lists
// one, for the look below the suspect `folder` (`shown`: the suspect's
// name, which the readers' status shows meanwhile). Its open folder comes
// back with it where it holds folders.
Result<timed_read::ListedFolder> list_below(const WalkContext& context, const FolderToList& folder,
                                            std::string_view shown,
                                            std::shared_ptr<const fs::OpenFolder> from,
                                            std::string name) {
  const bool directly = listing_directly(context);
  return run_listing(
      context, folder.parent, shown,
      listing_job(context, std::move(from), std::move(name), std::nullopt, std::nullopt, true,
                  false, directly ? &context.cancelled : nullptr),
      directly);
}

// How the cycle from a suspect's ancestor down to it went on below it.
enum class Cycle {
  Ends,           // some folder on the way named other entries, or could not be read
  RepeatsByName,  // every folder named what the one it stands for named, but
                  // none of the cycles read as itself: a chain of one name
  Loops,          // and some cycle read each folder with the stamp the cycle before did
};

// How the cycle from `above` down to `folder` (named `name`, listed as
// `kept`, open as `at`) repeats kLoopCycles times below it. Each folder on
// the way is compared with the one it stands for in the cycle before (in
// the first, the walk's own listings), so that what a live server changes
// between two reads of one folder weighs as little as it can.
Cycle cycle_repeats(const WalkContext& context, const FolderToList& folder, std::string_view name,
                   const FolderBeingWalked* above, const KeptListing& kept,
                   std::shared_ptr<const fs::OpenFolder> at) {
  // The cycle's folders from `above` down to the suspect's parent, and the
  // names that lead from each to the next (the suspect's last).
  std::vector<const FolderBeingWalked*> way;
  for (const FolderBeingWalked* up = folder.parent; up != above; up = up->parent) {
    way.push_back(up);
  }
  way.push_back(above);
  const std::size_t k = way.size();
  std::vector<std::string_view> names(k);
  std::vector<const KeptListing*> before(k);
  for (std::size_t j = 0; j < k; ++j) {
    const FolderBeingWalked* here = way[k - 1 - j];
    before[j] = j == 0 ? &kept : here->listing.get();
    names[j] = j + 1 < k ? std::string_view(way[k - 2 - j]->node->name) : name;
  }
  // The folder `above` stands for is the suspect; each after it, one held
  // no listing (it holds no folders) and cannot lead on.
  for (std::size_t j = 1; j < k; ++j) {
    if (before[j] == nullptr) return Cycle::Ends;
  }
  std::vector<KeptListing> read(k);
  // Whether some cycle read each of its folders with the stamp the cycle
  // before read the one it stands for with: a folder met again, read twice
  // in a moment, keeps its stamp unless an entry was made or removed in it
  // between the two reads; a chain of folders of one name is so many
  // folders, whose stamps show them apart.
  bool read_as_itself = false;
  for (int cycle = 0; cycle < kLoopCycles; ++cycle) {
    bool alike = cycle > 0;
    for (std::size_t step = 1; step <= k; ++step) {
      const std::size_t j = step % k;
      if (!at || context.stopping()) return Cycle::Ends;
      Result<timed_read::ListedFolder> listed =
          list_below(context, folder, name, std::move(at), std::string(names[step - 1]));
      if (!listed || listed->read_error) return Cycle::Ends;
      KeptListing now = keep_listing(*listed);
      if (!same_names(now, *before[j])) return Cycle::Ends;
      alike = alike && now.stamp == before[j]->stamp;
      // Compared, so replaced: each folder of the next cycle is compared
      // with this one.
      read[j] = std::move(now);
      before[j] = &read[j];
      at = std::move(listed->folder);
    }
    read_as_itself = read_as_itself || alike;
  }
  return read_as_itself ? Cycle::Loops : Cycle::RepeatsByName;
}

}  // namespace

bool is_loop_of_links(WalkContext& context, const FolderToList& folder, std::string_view name,
                      const KeptListing& kept, const std::shared_ptr<fs::OpenFolder>& opened,
                      const OpenedFrom& from) {
  const std::vector<const FolderBeingWalked*> suspected =
      suspected_ancestors(context, folder, kept);
  if (suspected.empty()) return false;
  std::shared_ptr<const fs::OpenFolder> at = opened;
  if (!at && from) {
    Result<std::shared_ptr<fs::OpenFolder>> again =
        open_checked(context, *from, name, folder.identity);
    if (!again) return false;
    at = std::move(*again);
  }
  for (const FolderBeingWalked* above : suspected) {
    // A chain of one name below the nearest suspect is one below every
    // farther one too: the question ends there.
    switch (cycle_repeats(context, folder, name, above, kept, at)) {
      case Cycle::Loops:
        return true;
      case Cycle::RepeatsByName:
        return false;
      case Cycle::Ends:
        break;
    }
  }
  return false;
}

}  // namespace tessarine::disk
