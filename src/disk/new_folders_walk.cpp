#include "disk/new_folders_walk.h"

#include <memory>

#include "disk/folder_being_walked.h"
#include "disk/folder_cursor.h"
#include "disk/folder_paths.h"
#include "disk/subfolder_walk.h"
#include "disk/way_tree.h"

namespace tessarine::disk {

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
        auto* walked = new FolderBeingWalked;
        walked->parent = parent;
        walked->slot = slot;
        walked->node = slot->load();
        if (!context.lists_promptly && walked->node) {
          walked->path = shared_path_of(context, parent, walked->node->name);
        }
        if (!place.chain) {
          walked->identity = context.top_identity;
          marks.push_back(context.marked.top());
        } else {
          walked->identity = place.chain.step().identity;
          marks.push_back(MarkedFolders::below(marks.back(), place.chain.step().name));
        }
        if (walked->identity) context.in_progress.add(*walked->identity);
        // Held until this walk of the tree leaves it.
        walked->children_not_done.store(1, std::memory_order_relaxed);
        if (parent != nullptr) parent->children_not_done.fetch_add(1, std::memory_order_relaxed);
        records.push_back(walked);
        if (place.items.empty()) return;
        for (const std::size_t item : place.items) {
          for (const std::size_t index : added[item].children) {
            // The node its mend made (found by identity and name: where
            // identities repeat, a sibling renamed meanwhile may stand there).
            if (!walked->node || index >= walked->node->children.size()) continue;
            const NodePtr child = walked->node->children[index].load();
            if (!is_folder(child)) continue;
            walked->to_walk.push_back({index, true, FileKey{child->device, child->inode},
                                       MarkedFolders::below(marks.back(), child->name), false,
                                       false});
          }
        }
        const std::size_t count = walked->to_walk.size();
        walked->children_unopened.store(count, std::memory_order_relaxed);
        walked->children_not_done.fetch_add(count, std::memory_order_relaxed);
        // Where it cannot be reached, the deep walk opens it again from
        // above itself.
        if (cursor.go_to(place.chain)) walked->cursor = cursor.folder();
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
