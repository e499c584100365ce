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
  try {
    while (seat.taken() && done < end && !context.stopping()) {
      if (const FolderToList first = folder_at(parent, done); publish_unlisted(context, first)) {
        release_parent_folder(parent);
        ++opened;
        ++done;
        child_done(context, parent);
        continue;
      }
      OpenedFrom from = parent->held_folder.load();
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
      std::vector<FolderToList> folders;
      std::vector<NodePtr> placeholders;
      std::vector<timed_read::BatchListing> batch;
      const bool directly = listing_directly(context);
      for (std::size_t k = done; k < end; ++k) {
        FolderToList folder = folder_at(parent, k);
        if (k > done && folder.marks != nullptr &&
            (folder.marks->skip || folder.marks->premeasured)) {
          break;
        }
        placeholders.push_back(folder.slot->load());
        timed_read::ListingJob job = listing_job(
            context, from, placeholders.back()->name, expected_facts(context, folder.identity),
            std::nullopt, directly, folder.size_unknown, directly ? &context.cancelled : nullptr);
        batch.push_back(timed_read::BatchListing{
            directly ? std::string() : path_of(context, parent, placeholders.back()->name),
            std::move(job)});
        folders.push_back(folder);
        if (directly) break;  // one at a time, no deadline
      }
      std::vector<Result<timed_read::ListedFolder>> results;
      if (directly) {
        const FolderPath path(context, parent, placeholders.front()->name);
        results.push_back(timed_read::run_listing_here(
            path, batch.front().job, context.timed.registry, *context.timed.clock));
      } else {
        results = timed_read::run_listings_timed(std::move(batch), context.timed);
      }
      for (std::size_t k = 0; k < results.size(); ++k, ++opened) release_parent_folder(parent);
      for (std::size_t k = 0; k < results.size(); ++k) {
        Result<std::unique_ptr<FolderBeingWalked>> taken = publish_listing(
            context, folders[k], placeholders[k], std::move(results[k]), from,
            directly ? OpenFolderHeldBy::WalkingThread : OpenFolderHeldBy::ListingJob);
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
