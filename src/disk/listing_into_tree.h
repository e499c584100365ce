#pragma once

#include <memory>

#include "base/error.h"
#include "disk/folder_being_walked.h"
#include "disk/scan.h"
#include "disk/walk_context.h"
#include "timed_read/folder_reader.h"

// A folder's listing taken into the tree: its node published with
// placeholders for its subfolders (or an unreadable node that says why),
// its files counted (hard links once, through the walk's ledger), the mount
// points and namesakes among its subfolders left out, and the record of its
// subfolders still to walk.
namespace tessarine::disk {

// The node of a folder that could not be listed: `changed` when it vanished
// or was replaced while the walk reached it, `no_descriptor` when no
// descriptor came free to open it, `fault` where the walk knows another
// reason than access.
[[nodiscard]] std::shared_ptr<SizeNode> unreadable_node(const SizeNode& placeholder,
                                                        bool changed = false,
                                                        bool no_descriptor = false,
                                                        ReadFault fault = ReadFault::None);

// Who holds a listed folder's open folder: the listing job, within the
// walk's share (a batch's listings); the walking thread, which decides now
// (a folder listed on its own); or the walk, for its top.
enum class OpenFolderHeldBy { ListingJob, WalkingThread, Walk };

// Handles the folders that are not listed at all: a skipped one (nothing
// changes) and a premeasured one (a childless node of its known size).
// Whether `folder` was one of them. Inline, since almost every folder is
// none of them (no marks), and the walk asks for each.
[[nodiscard]] bool publish_marked(WalkContext& context, const FolderToList& folder);
[[nodiscard]] inline bool publish_unlisted(WalkContext& context, const FolderToList& folder) {
  return folder.marks != nullptr && publish_marked(context, folder);
}

// Publishes what the listing of `folder` gave: its node with placeholders for
// its subfolders, or an unreadable node, or nothing for a subfolder that a
// file system was mounted on since its parent was listed (its slot
// emptied). A subfolder that vanished or changed is first looked for again
// in its parent (`from`); one not found is an unreadable node that says so.
// Answers the record of its subfolders to walk (null when it has none), or
// the failure ("scan cancelled", code Cancelled, or the listing's error).
[[nodiscard]] Result<std::unique_ptr<FolderBeingWalked>> publish_listing(
    WalkContext& context, const FolderToList& folder, const NodePtr& placeholder,
    Result<timed_read::ListedFolder>&& listed, const OpenedFrom& from, OpenFolderHeldBy holder);

}  // namespace tessarine::disk
