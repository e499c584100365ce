#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "disk/descriptor_budget.h"
#include "disk/folder_being_walked.h"
#include "disk/scan.h"
#include "disk/walk_context.h"
#include "fs/platform.h"
#include "timed_read/folder_reader.h"

// Reading one folder of the walk: opened (the walk's top by path), its own
// facts taken from its descriptor before its entries are read, its entries
// collected (kept one by one, or summed into its folder's totals), and a
// folder met under two names looked up again; as a job that the walking
// thread runs itself or hands to its timed folder reader.
namespace tessarine::disk {

// Whether a listing folds the entry `e` into its folder's sums (files_size,
// file_count) rather than keeping it one by one: a file under
// kLargeFileBytes that has one link, or whose links are not known.
[[nodiscard]] inline bool folded_into_folder(const fs::FolderEntry& e) {
  return !e.is_dir && e.size < kLargeFileBytes && (!e.has_identity || e.link_count == 1);
}

// One folder under two names, the one handling of it for every read of a
// folder's entries (a listing, and the last look's reads again), in two
// steps over the read's entries, in the order read:
//
// look_up_namesakes looks up again, by name in `folder` (open, the folder
// read), the folder entries among `entries` that name one folder (the same
// device and inode, whatever their mounts): each name's facts were read at
// its own moment after the read of the names, so a folder renamed
// meanwhile, or two exchanged, may show under two names (one perhaps
// without facts, FolderEntry::size_unknown), and the folder that now has
// the other name under none. Each such entry takes the facts its name has
// now (a file or a link in a folder's place included). An entry whose name
// is gone while its folder is found again under another of these names is
// taken out of `entries` (a folder renamed within the folder read); one
// whose folder is found under none of them, or whose facts cannot be read
// for another reason, keeps those it had, so that the folder is looked for
// again rather than lost. Answers whether the folders' identities were all
// distinct as read, so that there is nothing for doubled_folders to find.
[[nodiscard]] bool look_up_namesakes(fs::Platform& platform, const fs::OpenFolder& folder,
                                     std::vector<fs::FolderEntry>& entries);

// Whether the folder entry `e` is an empty folder that stands for what is
// no folder of its file system: btrfs shows a subvolume nested in a
// snapshotted one as an empty folder of inode 2 and one link in the
// snapshot, on the snapshot's device, whose times are those of each look at
// it, and the Linux platform gives it no stamp (FolderEntry::change_stamp
// 0, which it gives no other folder). Two nested side by side show one
// identity: they are two names of nothing, no folder under two names.
[[nodiscard]] inline bool stands_in(const fs::FolderEntry& e) {
  return e.is_dir && e.has_identity && e.change_stamp == 0 && e.link_count == 1 && e.size == 0;
}

// doubled_folders then tells, after the look-up, which entries name a
// folder named already among `entries`: the one folder is taken under one
// name, the one whose facts were read (the first in the read among those),
// and the others are the doubled ones. An entry that stands in
// (stands_in) is none, and is walked under each of its names. An entry the
// walk leaves out (`left_out`, aligned with `entries`, empty: none; a
// folder bound over another shows that folder's identity) is no namesake,
// and the folder it shows is taken where it lies. Where identities may repeat
// (`identities_may_repeat`, WalkContext::identities_may_repeat), names that
// still show one identity after the look-up are the folders they are (a
// view of two file systems of one kind side by side, or of a folder bound
// beside itself), walked each: only an entry without facts whose identity
// an entry with facts shows is doubled (a folder renamed during the read),
// while entries that all came without facts (links whose targets are gone,
// as sshfs with follow_symlinks shows them, all of one number) are each
// looked for on their own. Empty when none is doubled.
[[nodiscard]] std::vector<bool> doubled_folders(const std::vector<fs::FolderEntry>& entries,
                                                const std::vector<bool>& left_out,
                                                bool identities_may_repeat);

// Lists the open folder `opened` into a ListedFolder. The folder comes
// back with it when it has subfolders: as it is when `lend` (the walking
// thread decides whether to hold it), else only when the walk's share of
// descriptors allows holding it (a batch's listings, which would otherwise
// keep one each). `start`: when the listing began, for ListedFolder::took.
// `keep_identity`: the folder's identity is kept (ListedFolder::opened_identity),
// as the walk's top needs it. `subfolders`: room made for that many entries
// at once (subfolders_hint; only a capacity). `mark_names`: the summed
// files' marks are summed too (ListedFolder::other_names), as the walk
// keeps listings where identities may repeat (WalkContext::identities_may_repeat);
// never on other volumes, whose listings pay nothing for it.
[[nodiscard]] Result<timed_read::ListedFolder> list_opened(
    fs::Platform& platform, const std::shared_ptr<DescriptorBudget>& descriptors,
    std::shared_ptr<fs::OpenFolder> opened, bool lend, bool measure_self,
    std::chrono::steady_clock::time_point start, bool keep_identity = false,
    std::uint32_t subfolders = 0, bool mark_names = false);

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

// The listing of one folder as a job for a folder reader: it owns what it
// uses, since an abandoned reader runs it to its end after the walk has gone
// on. A subfolder is opened relative to its parent's open folder `from` and
// checked against `expected`; the walk's top (`top` set) as top_opening
// says. `measure_self`: the folder's own size is read from the folder opened
// (ListedFolder::own_size). Its summed files are marked (list_opened) where
// identities may repeat, and always for the walk's top, listed before the
// walk knows. A listing on the walking thread itself looks at
// `cancelled` while short of descriptors (which must then outlive the job).
[[nodiscard]] timed_read::ListingJob listing_job(
    const WalkContext& context, std::shared_ptr<const fs::OpenFolder> from, std::string name,
    std::optional<fs::FolderEntry> expected, std::optional<TopOpening> top, bool lend,
    bool measure_self, const std::atomic<bool>* cancelled);

// What a listing job does (listing_job), for a caller that runs it at once:
// opens the subfolder `name` of `from`, checked against `expected` (may be
// null), or the walk's top as `top` says (when not null), and lists it
// (list_opened). Where `expected` carries a change stamp (expected_facts)
// and the folder's own size is not asked for, the folder is opened by
// Platform::open_folder_to_read, so that its first read may check it and the
// stamp its parent's listing read stands for the one its descriptor would
// give (taken earlier, so any later change still moves it). `began`: when
// the listing began, where the caller read the time already (else it is
// read here), for ListedFolder::took. `subfolders`: as list_opened. Its
// summed files are not marked (see listing_job for a listing that marks
// them). Every argument need live only for the call.
[[nodiscard]] Result<timed_read::ListedFolder> open_and_list(
    fs::Platform& platform, const std::shared_ptr<DescriptorBudget>& descriptors,
    const fs::OpenFolder* from, std::string_view name, const fs::FolderEntry* expected,
    const TopOpening* top, bool lend, bool measure_self, const std::atomic<bool>* cancelled,
    std::optional<std::chrono::steady_clock::time_point> began = std::nullopt,
    std::uint32_t subfolders = 0);

// Whether the walking thread lists folders itself (no deadline) rather than
// through its reader: on a volume that lists promptly, and on any volume
// while too many readers are abandoned.
[[nodiscard]] bool listing_directly(const WalkContext& context);

// Lists the subfolder `name` of `parent`, opened from `from` (`parent`'s
// open folder) and checked to be the folder of `identity` (expected_facts,
// with the `change_stamp` of its entry in `parent`'s listing), with room
// for `subfolders` entries (list_opened),
// as a listing job would (listing_job with `lend` true): on this thread, with
// no job made, or through its reader under the deadline (see
// listing_directly).
[[nodiscard]] Result<timed_read::ListedFolder> list_subfolder(
    const WalkContext& context, const FolderBeingWalked* parent,
    const std::shared_ptr<const fs::OpenFolder>& from, std::string_view name,
    const std::optional<FileKey>& identity, std::uint64_t change_stamp, bool measure_self,
    bool directly, std::uint32_t subfolders = 0);

// Runs one listing job for the folder `name` in `parent`: on this thread,
// or through its reader under the deadline (see listing_directly).
[[nodiscard]] Result<timed_read::ListedFolder> run_listing(const WalkContext& context,
                                                           const FolderBeingWalked* parent,
                                                           std::string_view name,
                                                           timed_read::ListingJob job,
                                                           bool directly);

}  // namespace tessarine::disk
