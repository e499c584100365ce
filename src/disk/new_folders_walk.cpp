#include "disk/new_folders_walk.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "disk/folder_being_walked.h"
#include "disk/folder_cursor.h"
#include "disk/folder_listing.h"
#include "disk/kept_listing.h"
#include "disk/subfolder_walk.h"
#include "disk/way_tree.h"

namespace tessarine::disk {
namespace {

// The listing of the open `folder`, read now, as the walk keeps it
// (keep_listing); null where it cannot be read, or holds no folder.
std::unique_ptr<const KeptListing> listing_now(WalkContext& context,
                                               const std::shared_ptr<fs::OpenFolder>& folder) {
  Result<timed_read::ListedFolder> listed =
      list_opened(*context.platform, context.descriptors, folder, true, false,
                  std::chrono::steady_clock::now(), false, 0, true);
  if (!listed || listed->read_error ||
      std::none_of(listed->listing.entries.begin(), listed->listing.entries.end(),
                   [](const fs::FolderEntry& e) { return e.is_dir; })) {
    return nullptr;
  }
  return std::make_unique<const KeptListing>(keep_listing(*listed));
}

}  // namespace

void walk_new_folders(WalkContext& context, const WalkStart& start,
                      const std::vector<NewFolders>& added) {
  if (added.empty()) return;
  WayTree tree;
  for (std::size_t i = 0; i < added.size(); ++i) tree.add(added[i].chain, i);
  // The records of the folders entered, from the top (null: not in the
  // tree), and their marks.
  std::vector<FolderBeingWalked*> records;
  std::vector<const MarkedFolders::Node*> marks;
  // The top opened again only when the cursor comes back to it.
  FolderCursor cursor(context, nullptr);
  tree.walk(
      *start.slot,
      [&](const WayTree::Place& place, NodeSlot* slot) {
        if (slot == nullptr || context.stopping() ||
            (!records.empty() && records.back() == nullptr)) {
          records.push_back(nullptr);
          marks.push_back(nullptr);
          return;
        }
        FolderBeingWalked* parent = records.empty() ? nullptr : records.back();
        std::optional<FileKey> identity;
        if (!place.chain) {
          identity = context.top_identity;
          marks.push_back(context.marked.top());
        } else {
          identity = place.chain.step().identity;
          marks.push_back(MarkedFolders::below(marks.back(), place.chain.step().name));
        }
        const NodePtr node = slot->load();
        std::vector<FolderBeingWalked::ChildToWalk> to_walk;
        for (const std::size_t item : place.items) {
          for (const std::size_t index : added[item].children) {
            // The node its mend made (found by identity and name: where
            // identities repeat, a sibling renamed meanwhile may stand there).
            if (!node || index >= node->children.size()) continue;
            const NodePtr child = node->children[index].load();
            if (!is_folder(child)) continue;
            to_walk.push_back({index, true, FileKey{child->device, child->inode},
                               MarkedFolders::below(marks.back(), child->name), false, false});
          }
        }
        // Where identities may repeat, the folder is read as the walk read
        // it, so that a folder met again below it through a loop of links
        // is known here as in the walk (loop_of_links.h); and where its new
        // subfolders are to be walked, it is the deep walk's first open
        // folder.
        const bool here = (context.identities_may_repeat || !to_walk.empty()) &&
                          cursor.go_to(place.chain) && cursor.folder();
        std::unique_ptr<const KeptListing> listing;
        if (here && context.identities_may_repeat) listing = listing_now(context, cursor.folder());
        FolderBeingWalked* walked = walk_record(context, parent, slot, node, identity,
                                                std::move(to_walk), std::move(listing))
                                        .release();
        // Held until this walk of the tree leaves it.
        walked->children_not_done.fetch_add(1, std::memory_order_relaxed);
        if (parent != nullptr) parent->children_not_done.fetch_add(1, std::memory_order_relaxed);
        records.push_back(walked);
        if (walked->to_walk.empty()) return;
        // Where it cannot be reached, the deep walk opens it again from
        // above itself.
        if (here) walked->cursor = cursor.folder();
        context.tasks.run(
            [&context, &start, walked] { walk_deep(context, start, walked, nullptr); });
        context.tasks.wait();
      },
      [&](const WayTree::Place&, NodeSlot*) {
        FolderBeingWalked* walked = records.back();
        records.pop_back();
        marks.pop_back();
        child_done(context, walked);
      });
}

}  // namespace tessarine::disk
