#pragma once

#include <memory>
#include <string_view>

#include "disk/folder_being_walked.h"
#include "disk/kept_listing.h"
#include "disk/walk_context.h"
#include "fs/platform.h"

// A loop of links on a view that follows them (sshfs with follow_symlinks
// shows a link to a folder above its own as that folder, and numbers each
// path anew), where no identity tells a folder met again. A listing that
// names what a folder above it names is no proof: real trees repeat their
// names (`a/a/a`, a cache's one-letter folders, an archive's `data/data`).
// What no real tree shows is the repetition going on: a loop leads round
// without end, while a real tree ends. So a folder whose listing names what
// an ancestor's named is only a suspect, and the names that lead from that
// ancestor down to it are followed again from it, relative to its open
// folder, for kLoopCycles cycles (a few openings, not a walk); only where
// every folder on the way names, each time, what the one it stands for
// named the cycle before, and in one cycle at least every folder shows
// the stamp the one it stands for showed the cycle before (one folder read
// twice in a moment, where a chain of folders of one name shows as many
// folders), is the suspect taken for that ancestor again.
namespace tessarine::disk {

// How many times a suspect's cycle is followed below it. A true loop
// repeats at any depth; a chain of folders of one name, each holding
// folders and files of the same names, and folders of one stamp, is the
// one real tree that repeats this far, and is taken for a loop.
inline constexpr int kLoopCycles = 8;

// Whether `folder`, named `name`, just listed as `kept` and open as
// `opened` (null: not held, then opened again from `from`, the folder it
// was opened from), is a folder above it again, reached through a loop of
// links: a suspect (its listing names what an ancestor's names, by
// same_names) whose cycle repeats below it (see above). Suspects are tried
// from the nearest ancestor up. A cycle's folder that cannot be opened or
// listed, for any reason, ends the look at it without proof: not a loop.
// Where identities may repeat (WalkContext::identities_may_repeat) only,
// for a folder below the walk's top; the listings of the folders above it
// are kept (FolderBeingWalked::listing) where they hold folders.
[[nodiscard]] bool is_loop_of_links(WalkContext& context, const FolderToList& folder,
                                    std::string_view name, const KeptListing& kept,
                                    const std::shared_ptr<fs::OpenFolder>& opened,
                                    const OpenedFrom& from);

}  // namespace tessarine::disk
