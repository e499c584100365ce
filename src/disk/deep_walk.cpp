#include "disk/deep_walk.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "disk/descriptor_budget.h"
#include "disk/folder_finding.h"
#include "disk/folder_listing.h"
#include "disk/listing_into_tree.h"
#include "disk/parallel_walk.h"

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
