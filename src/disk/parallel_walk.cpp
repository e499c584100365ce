#include "disk/parallel_walk.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disk/deep_walk.h"
#include "disk/descriptor_budget.h"
#include "disk/folder_finding.h"
#include "disk/folder_listing.h"
#include "disk/listing_into_tree.h"
#include "timed_read/folder_reader.h"

namespace tessarine::disk {
namespace {

// How many sibling folders one task lists: the siblings spread over the
// pool's threads, at most kMaxBatch to a task (and to one hand-off to its
// reader).
constexpr std::size_t kMaxBatch = 32;

// The task of the children [begin, end) of `parent`, whose open folder is
// held until they have all opened: lists them, through the calling thread's
// reader in as few hand-offs as the batch limits allow (or directly, see
// listing_directly), publishes each and walks its own children (walk_below).
// Each folder lets go of the parent's open folder once it has been listed
// (or given up), and is done (child_done) at once, or when its children
// are. A C++ exception is kept in the context; the folders not listed then
// are done without.
void walk_siblings(WalkContext& context, const WalkStart& start, FolderBeingWalked* parent,
                   std::size_t begin, std::size_t end) {
  std::size_t opened = begin;  // folders before it have let go of the parent
  std::size_t done = begin;    // folders before it are done or walk their own children
  // Not taken only when the walk is cancelled or ended.
  const DescriptorBudget::Seat seat(*context.descriptors, &context.cancelled);
  // The parent's open folder, taken once: the parent holds it anyway while
  // any of these children has not opened.
  OpenedFrom from;
  try {
    while (seat.taken() && done < end && !context.stopping()) {
      const FolderToList first = folder_at(parent, done);
      if (publish_unlisted(context, first)) {
        release_parent_folder(parent);
        ++opened;
        ++done;
        child_done(context, parent);
        continue;
      }
      if (!from) from = parent->held_folder.load();
      if (!from) {
        // Held until every child has opened; this one has not.
        Result<std::shared_ptr<const fs::OpenFolder>> again =
            open_again_from_above(context, parent);
        if (!again) {
          give_up_children(context, parent, done, end, again.error());
          break;
        }
        from = std::move(*again);
      }
      if (listing_directly(context)) {
        // One at a time, with no deadline: nothing is handed over, so no job
        // is made.
        const NodePtr placeholder = first.slot->load();
        Result<timed_read::ListedFolder> result =
            list_subfolder(context, parent, from, placeholder->name, first.identity,
                           first.change_stamp, first.size_unknown, true);
        release_parent_folder(parent);
        ++opened;
        Result<std::unique_ptr<FolderBeingWalked>> taken = publish_listing(
            context, first, placeholder, std::move(result), from, OpenFolderHeldBy::WalkingThread);
        ++done;
        if (taken && *taken) {
          walk_below(context, start, taken->release(), from);
        } else {
          child_done(context, parent);
        }
        continue;
      }
      std::vector<FolderToList> folders;
      std::vector<NodePtr> placeholders;
      std::vector<timed_read::BatchListing> batch;
      for (std::size_t k = done; k < end; ++k) {
        FolderToList folder = folder_at(parent, k);
        if (k > done && folder.marks != nullptr &&
            (folder.marks->skip || folder.marks->premeasured)) {
          break;
        }
        placeholders.push_back(folder.slot->load());
        timed_read::ListingJob job =
            listing_job(context, from, placeholders.back()->name,
                        expected_facts(context, folder.identity, folder.change_stamp), std::nullopt,
                        false, folder.size_unknown, nullptr);
        batch.push_back(timed_read::BatchListing{
            path_of(context, parent, placeholders.back()->name), std::move(job)});
        folders.push_back(folder);
      }
      std::vector<Result<timed_read::ListedFolder>> results =
          timed_read::run_listings_timed(std::move(batch), context.timed);
      for (std::size_t k = 0; k < results.size(); ++k, ++opened) release_parent_folder(parent);
      for (std::size_t k = 0; k < results.size(); ++k) {
        Result<std::unique_ptr<FolderBeingWalked>> taken =
            publish_listing(context, folders[k], placeholders[k], std::move(results[k]), from,
                            OpenFolderHeldBy::ListingJob);
        ++done;
        if (taken && *taken) {
          walk_below(context, start, taken->release(), from);
        } else {
          child_done(context, parent);
        }
      }
    }
  } catch (...) {
    context.keep_fault();
  }
  // Cancelled or faulted: the rest are left as they are.
  for (; opened < end; ++opened) release_parent_folder(parent);
  for (; done < end; ++done) child_done(context, parent);
}

}  // namespace

void walk_children(WalkContext& context, const WalkStart& start, FolderBeingWalked* walked) {
  const std::size_t n = walked->to_walk.size();
  const std::size_t threads = std::max<std::size_t>(1, walk_pool_threads());
  const std::size_t chunk = std::clamp<std::size_t>((n + threads - 1) / threads, 1, kMaxBatch);
  for (std::size_t begin = 0; begin < n; begin += chunk) {
    const std::size_t end = std::min(n, begin + chunk);
    context.tasks.run([&context, &start, walked, begin, end] {
      walk_siblings(context, start, walked, begin, end);
    });
  }
}

void walk_below(WalkContext& context, const WalkStart& start, FolderBeingWalked* walked,
                const OpenedFrom& from) {
  if (walked->held_folder.load()) {
    walk_children(context, start, walked);
  } else {
    walk_deep(context, start, walked, from);
  }
}

}  // namespace tessarine::disk
