/*
 * Moves one open folder about the tree: up through ".." to the deepest chain link shared with the
 * target, then down the target's remaining names, from the top where climbing fails.
 */
#include "disk/folder_cursor.h"

#include <vector>

#include "disk/folder_finding.h"

namespace tessarine::disk {

Result<std::shared_ptr<fs::OpenFolder>> FolderCursor::open_top() const {
  if (top_) return top_;
  return open_checked(context_, *context_.top_folder, ".", context_.top_identity);
}

Result<void> FolderCursor::go_to(const LookChain& to) {
  // The deepest folder on both ways: each chain's links are shared by the
  // folders below them.
  const LookChain* mine = &at_;
  const LookChain* theirs = &to;
  while (mine->depth() > theirs->depth()) mine = &mine->up();
  while (theirs->depth() > mine->depth()) theirs = &theirs->up();
  // From a/b/c to a/d: levelled at depth 2, a/b and a/d differ, and one step up both are a.
  while (!(*mine == *theirs)) {
    mine = &mine->up();
    theirs = &theirs->up();
  }
  // A copy, since `mine` points into `at_`, whose links the climb may free.
  const LookChain shared = *mine;
  while (folder_ && !(at_ == shared)) {
    LookChain up = at_.up();
    if (!up) {
      // Null where the top is not held: the climb ends and the top is opened below.
      folder_ = top_;
    } else if (Result<std::shared_ptr<fs::OpenFolder>> parent =
                   open_checked(context_, *folder_, "..", up.step().identity)) {
      folder_ = std::move(*parent);
    } else {
      folder_.reset();  // moved meanwhile, or no descriptor came free
    }
    at_ = std::move(up);
  }
  if (!folder_) {
    // The top is on every chain, so the walk up from `to` still ends at `at_`.
    at_ = nullptr;
    Result<std::shared_ptr<fs::OpenFolder>> top = open_top();
    if (!top) return fail(std::move(top.error()));
    folder_ = std::move(*top);
  }
  std::vector<const LookChain*> down;
  for (const LookChain* c = &to; !(*c == at_); c = &c->up()) down.push_back(c);
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    const LookStep& step = (*it)->step();
    Result<std::shared_ptr<fs::OpenFolder>> next =
        open_checked(context_, *folder_, step.name, step.identity);
    if (!next) return fail(std::move(next.error()));
    folder_ = std::move(*next);
    // Moved only after the open succeeded, so a later failure leaves `at_` matching `folder_`.
    at_ = **it;
  }
  return {};
}

}  // namespace tessarine::disk
