#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "disk/folder_being_walked.h"
#include "disk/folder_paths.h"
#include "disk/walk_context.h"
#include "fs/platform.h"
#include "timed_read/folder_reader.h"

// Finding the walk's folders and opening them again: a folder opened
// checked to be the one the walk recorded; a folder that changed under the
// walk, looked for again in its parent; and a folder opened again from the
// nearest folder above it that is held open, one name at a time, each
// checked.
namespace tessarine::disk {

// Why a folder looked for again (find_again_job) was given up (code
// NotFound).
inline constexpr std::string_view kNotFoundAgain = "it is no longer in the folder that held it";

// The job that looks again for a folder that vanished or changed between
// its parent's listing and its own opening: in the parent's listing as it is
// now, by its identity (a folder renamed within its parent keeps it) or,
// where the listing reports none, by its name; found, it is opened, checked
// and listed like any folder. A file system mounted on its name since, as
// the walk's rule tells (is_walk_mount_point, with the folder's `marks`,
// null: none, and the mount table followed to its last change), fails with
// kFolderMountedOn, and a folder no longer in its parent with
// kNotFoundAgain (code NotFound both). The job keeps its own copies of the
// walk's mount rule and of `marks` (the mount table by a shared owner), as
// an abandoned reader runs it after the walk has gone on. `measure_self`
// as for listing_job.
[[nodiscard]] timed_read::ListingJob find_again_job(
    const WalkContext& context, std::shared_ptr<const fs::OpenFolder> from, std::string name,
    std::optional<FileKey> identity, std::optional<FileKey> parent,
    const MarkedFolders::Marks* marks, std::optional<std::string> real_path, bool measure_self,
    const std::atomic<bool>* cancelled);

// Opens the entry `name` of the open folder `from` (".." for the folder that
// holds it), checked to be the folder of `identity` on the walk's mount
// where it is known (expected_facts), waiting for a descriptor as the walk's
// budget allows (DescriptorBudget::open, with the walk's cancel switch).
[[nodiscard]] Result<std::shared_ptr<fs::OpenFolder>> open_checked(
    WalkContext& context, const fs::OpenFolder& from, std::string_view name,
    const std::optional<FileKey>& identity);

// Opens `walked`'s folder again, for a deep walk that could not go back up
// to it through "..": from the nearest folder above it that holds one (the
// walk's top at the latest), one name at a time, each checked. `walked` has
// children not yet opened, so it and the folders above it are alive.
[[nodiscard]] Result<std::shared_ptr<const fs::OpenFolder>> open_again_from_above(
    WalkContext& context, FolderBeingWalked* walked);

}  // namespace tessarine::disk
