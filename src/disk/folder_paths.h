#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "disk/folder_chain.h"
#include "disk/walk_context.h"
#include "timed_read/folder_reader.h"

// The paths of the walk's folders, written out from the names up the chain
// of folders being walked only when needed: for messages, the readers'
// registry and the mount table.
namespace tessarine::disk {

struct FolderBeingWalked;

// The path of the folder `name` in `parent` (null: the walk's top), written
// out from the names up the chain.
[[nodiscard]] std::string path_of(const WalkContext& context, const FolderBeingWalked* parent,
                                  std::string_view name);

// The same with the top's links resolved, as the mount table names
// folders; none when they could not be.
[[nodiscard]] std::optional<std::string> real_path_of(const WalkContext& context,
                                                      const FolderBeingWalked* parent,
                                                      std::string_view name);

// A folder's path for a listing through a reader (a volume that does not
// list promptly), which may outlive the walk's records of the folders above
// it: its name on the chain of names of the folder holding it (`up`; none:
// the walk's top, whose path it holds), written out when asked. Made in
// constant time at any depth; shares the names above with `up`, not `up`
// itself, and any thread may write it out while others let go of the
// paths that share its chain (FolderChain).
class SharedPath final : public timed_read::LazyPath {
 public:
  SharedPath(const std::shared_ptr<const SharedPath>& up, std::string name)
      : names_(FolderChain<std::string>::below(up ? up->names_ : nullptr, std::move(name))) {}
  [[nodiscard]] std::string text() const override;

 private:
  FolderChain<std::string> names_;  // the first: the top's whole path
};

// The shared path of the folder `name` in `parent` (null: the walk's top):
// from the parent's own (FolderBeingWalked::path), or written out where it
// has none.
[[nodiscard]] std::shared_ptr<const SharedPath> shared_path_of(const WalkContext& context,
                                                               const FolderBeingWalked* parent,
                                                               std::string_view name);

// The same, as a listing through a reader shows it in its status.
[[nodiscard]] timed_read::ListingPath listing_path_of(const WalkContext& context,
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

}  // namespace tessarine::disk
