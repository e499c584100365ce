#include "disk/subfolder_walk.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "disk/descriptor_budget.h"
#include "disk/folder_finding.h"
#include "disk/folder_listing.h"
#include "disk/folder_paths.h"
#include "disk/listing_into_tree.h"
#include "timed_read/folder_reader.h"

// The walk in breadth.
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
                           first.change_stamp, first.size_unknown, true, first.subfolders);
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
            listing_path_of(context, parent, placeholders.back()->name), std::move(job)});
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

// The walk in depth.
namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";

// A folder on the deep walk's way down, and how far its children are.
struct Frame {
  FolderBeingWalked* walked;  // alive while `done` < `end`
  std::size_t opened = 0;     // children before it have let go of `walked`
  std::size_t done = 0;       // children before it are done or walked elsewhere
  std::size_t end = 0;
};

// The children of `frame` not yet opened are given up (give_up_children):
// its folder can no longer be reached, for `why`.
void give_up_unopened(WalkContext& context, Frame& frame, const Error& why) {
  give_up_children(context, frame.walked, frame.opened, frame.end, why);
  for (; frame.opened < frame.end; ++frame.opened) release_parent_folder(frame.walked);
}

}  // namespace

void walk_deep(WalkContext& context, const WalkStart& start, FolderBeingWalked* first,
               const OpenedFrom& from) {
  std::vector<Frame> frames;
  // The identities from `first` down to the cursor's folder, which may lie
  // below the last frame (frames are left once their children are all
  // done; the cursor climbs only when a frame needs it). Meaningless while
  // there is no cursor.
  std::vector<std::optional<FileKey>> cursor_chain;
  std::shared_ptr<const fs::OpenFolder> cursor = std::move(first->cursor);
  frames.push_back({first, 0, 0, first->to_walk.size()});
  cursor_chain.push_back(first->identity);
  // Lets go of the cursor and opens the last frame's folder again from
  // above, the cursor's descriptor given back before any other is asked for.
  const auto reopen = [&]() -> Result<void> {
    cursor.reset();
    Result<std::shared_ptr<const fs::OpenFolder>> again =
        open_again_from_above(context, frames.back().walked);
    if (!again) return fail(std::move(again.error()));
    cursor = std::move(*again);
    cursor_chain.resize(frames.size());
    cursor_chain.back() = frames.back().walked->identity;
    return {};
  };
  // Brings the cursor up to the last frame's folder (or opens it there).
  const auto climb = [&]() -> Result<void> {
    if (!cursor) return reopen();
    while (cursor_chain.size() > frames.size()) {
      cursor_chain.pop_back();
      Result<std::shared_ptr<fs::OpenFolder>> up =
          open_checked(context, *cursor, "..", cursor_chain.back());
      if (!up) {
        if (up.error().code() == Errc::Interrupted) return fail(std::move(up.error()));
        // Moved while the walk was below it, or no descriptor came free:
        // opened again from above.
        log::info(kTarget,
                  "folder moved while the walk was below it, opened again from above: " +
                      up.error().chain(),
                  {{"dir", path_of(context, frames.back().walked->parent,
                                   frames.back().walked->node->name)}});
        return reopen();
      }
      cursor = std::move(*up);
    }
    return {};
  };
  try {
    if (!cursor && from) {
      Result<std::shared_ptr<fs::OpenFolder>> reopened =
          open_checked(context, *from, first->node->name, first->identity);
      if (reopened) cursor = std::move(*reopened);
    }
    // Without a cursor yet, the first climb opens `first` again from above.
    while (!frames.empty() && !context.stopping()) {
      Frame& frame = frames.back();
      if (frame.opened == frame.end) {
        // Every child started: the rest is done where it was handed on.
        for (; frame.done < frame.end; ++frame.done) child_done(context, frame.walked);
        frames.pop_back();
        continue;
      }
      if (Result<void> here = climb(); !here) {
        if (here.error().code() == Errc::Interrupted) break;
        give_up_unopened(context, frame, here.error());
        continue;
      }
      FolderBeingWalked* parent = frame.walked;
      const FolderToList folder = folder_at(parent, frame.opened);
      if (publish_unlisted(context, folder)) {
        release_parent_folder(parent);
        ++frame.opened;
        ++frame.done;
        child_done(context, parent);
        continue;
      }
      const NodePtr placeholder = folder.slot->load();
      const auto list = [&] {
        return list_subfolder(context, parent, cursor, placeholder->name, folder.identity,
                              folder.change_stamp, folder.size_unknown, listing_directly(context));
      };
      Result<timed_read::ListedFolder> result = list();
      if (!result && is_out_of_descriptors(result.error())) {
        // Short of descriptors with the cursor held: let go of it, and try
        // once more from this folder opened again from above.
        log::info(kTarget, "no descriptor came free, opening the folder again from above",
                  {{"dir", path_of(context, parent->parent, parent->node->name)}});
        if (reopen()) result = list();
      }
      release_parent_folder(parent);
      ++frame.opened;
      Result<std::unique_ptr<FolderBeingWalked>> taken = publish_listing(
          context, folder, placeholder, std::move(result), cursor, OpenFolderHeldBy::WalkingThread);
      ++frame.done;
      if (!taken || !*taken) {
        child_done(context, parent);
        continue;
      }
      FolderBeingWalked* below = taken->release();
      if (below->held_folder.load()) {
        walk_children(context, start, below);
        continue;
      }
      // Down into it: the cursor is this frame's folder now, and goes on to
      // the subfolder's (opened again from here if the listing kept none).
      cursor_chain.resize(frames.size());
      std::shared_ptr<const fs::OpenFolder> next = std::move(below->cursor);
      frames.push_back({below, 0, 0, below->to_walk.size()});
      if (!next && cursor) {
        // Its listing kept no descriptor: opened again from this folder's.
        Result<std::shared_ptr<fs::OpenFolder>> again =
            open_checked(context, *cursor, below->node->name, below->identity);
        if (!again) {
          if (again.error().code() == Errc::Interrupted) break;  // the rest left as they are
          if (is_out_of_descriptors(again.error())) {
            cursor.reset();  // the next climb opens it again from above
            continue;
          }
          give_up_unopened(context, frames.back(), again.error());
          continue;
        }
        next = std::move(*again);
      }
      cursor = std::move(next);
      if (cursor) cursor_chain.push_back(below->identity);
    }
  } catch (...) {
    context.keep_fault();
  }
  // Cancelled or faulted: the rest are left as they are, the deepest first
  // (finishing a frame's last child may free it and tell the one above).
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    for (; frame->opened < frame->end; ++frame->opened) release_parent_folder(frame->walked);
    for (; frame->done < frame->end; ++frame->done) child_done(context, frame->walked);
  }
}

}  // namespace tessarine::disk
