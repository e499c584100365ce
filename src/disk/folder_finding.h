#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "disk/folder_being_walked.h"
#include "disk/walk_context.h"
#include "fs/platform.h"
#include "timed_read/folder_reader.h"

// Finding the walk's folders and opening them again: their paths, written
// out from the names up the chain only when needed; the facts a folder
// opened again must show; the walk's top, opened by path; a folder that
// changed under the walk, looked for again in its parent; and a folder
// opened again from the nearest folder above it that is held open, one name
// at a time, each checked.
namespace tessarine::disk {

// The path of the folder `name` in `parent` (null: the walk's top), written
// out from the names up the chain.
[[nodiscard]] std::string path_of(const WalkContext& context, const FolderBeingWalked* parent,
                                  std::string_view name);

// The same with the top's links resolved, as the mount table names
// folders; none when they could not be.
[[nodiscard]] std::optional<std::string> real_path_of(const WalkContext& context,
                                                      const FolderBeingWalked* parent,
                                                      std::string_view name);

// A folder's path for the readers' registry, written out when asked.
class FolderPath final : public timed_read::LazyPath {
 public:
  FolderPath(const WalkContext& context, const FolderBeingWalked* parent, std::string_view name)
      : context_(context), parent_(parent), name_(name) {}
  [[nodiscard]] std::string text() const override { return path_of(context_, parent_, name_); }

 private:
  const WalkContext& context_;
  const FolderBeingWalked* parent_;
  std::string_view name_;
};

// Expected facts for opening a folder of the walk known by `identity`: that
// device and inode, on the walk's mount.
[[nodiscard]] std::optional<fs::FolderEntry> expected_facts(const WalkContext& context,
                                                            const std::optional<FileKey>& identity);

// How the walk's top is opened: the root by its path; a folder below the
// root as the entry `name` of its parent, opened by path, and checked
// against the identity its node had.
struct TopOpening {
  std::optional<std::string> parent_path;
  std::string name;
  std::optional<fs::FolderEntry> expected;
};

// How the top of the walk from `start` is opened.
[[nodiscard]] TopOpening top_opening(const WalkContext& context, const WalkStart& start);

// Opens the walk's top as `top` says; fails as Platform::open_folder does.
[[nodiscard]] Result<std::shared_ptr<fs::OpenFolder>> open_top(fs::Platform& platform,
                                                               const TopOpening& top);

// Why a folder looked for again (find_again_job) was given up (code
// NotFound).
inline constexpr std::string_view kNotFoundAgain = "it is no longer in the folder that held it";

// The job that looks again for a folder that vanished or changed between
// its parent's listing and its own opening: in the parent's listing as it is
// now, by its identity (a folder renamed within its parent keeps it) or,
// where the listing reports none, by its name; found, it is opened, checked
// and listed like any folder. A file system mounted on its name since fails
// with kFolderMountedOn, and a folder no longer in its parent with
// kNotFoundAgain (code NotFound both). `measure_self` as for listing_job.
[[nodiscard]] timed_read::ListingJob find_again_job(
    const WalkContext& context, std::shared_ptr<const fs::OpenFolder> from, std::string name,
    std::optional<FileKey> identity, std::optional<FileKey> parent,
    std::optional<std::string> real_path, bool measure_self, const std::atomic<bool>* cancelled);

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
