#pragma once

#include <optional>
#include <string>
#include <string_view>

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
