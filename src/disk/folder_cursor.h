#pragma once

#include <memory>

#include "base/error.h"
#include "disk/look_way.h"
#include "disk/walk_context.h"
#include "fs/platform.h"

// One open folder that the last look moves about the tree with, so that
// what it holds open does not grow with the depth.
namespace tessarine::disk {

// An open folder of the tree and its chain. It goes up through "..", each
// step checked to reach the folder the chain records above, and down one
// name at a time, each checked (open_checked, with the walk's descriptor
// budget); where a step up fails (the folder moved meanwhile, or no
// descriptor came free) it goes down again from the top. One thread.
class FolderCursor {
 public:
  // At the top, open as `top`, which it holds to come back to; null: the
  // top is opened again (from WalkContext::top_folder) each time the
  // cursor comes back to it, and nothing is held until then.
  FolderCursor(WalkContext& context, std::shared_ptr<fs::OpenFolder> top)
      : context_(context), top_(top), folder_(std::move(top)) {}
  // At the folder of `at`, open as `folder`.
  FolderCursor(WalkContext& context, std::shared_ptr<fs::OpenFolder> top, LookChain at,
               std::shared_ptr<fs::OpenFolder> folder)
      : context_(context), top_(std::move(top)), at_(std::move(at)), folder_(std::move(folder)) {}

  // Brings the cursor to the folder of `to`: up to the deepest folder on
  // both its way and `to`'s, then down `to`'s names. Fails with the error
  // of the step down that failed (Errc::Interrupted where the walk was
  // cancelled), the cursor then at the last folder it reached on `to`'s
  // way.
  [[nodiscard]] Result<void> go_to(const LookChain& to);

  // The folder it is at, open (null before the first go_to where the top
  // is not held, and after a go_to that could not open the top); and its
  // chain.
  [[nodiscard]] const std::shared_ptr<fs::OpenFolder>& folder() const { return folder_; }
  [[nodiscard]] const LookChain& at() const { return at_; }

 private:
  [[nodiscard]] Result<std::shared_ptr<fs::OpenFolder>> open_top() const;

  WalkContext& context_;
  const std::shared_ptr<fs::OpenFolder> top_;  // null: opened again when needed
  LookChain at_;
  std::shared_ptr<fs::OpenFolder> folder_;
};

}  // namespace tessarine::disk
