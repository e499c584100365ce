#include "disk/folder_paths.h"

#include <vector>

#include "disk/folder_being_walked.h"
#include "fs/path.h"

namespace tessarine::disk {
namespace {

// The names from below the walk's top down to the folder `name` in `parent`
// (null: the top itself, no names), written onto `base`.
std::string path_from(std::string base, const FolderBeingWalked* parent, std::string_view name) {
  if (parent == nullptr) return base;
  std::vector<std::string_view> names{name};
  std::size_t length = base.size() + name.size() + 1;
  for (const FolderBeingWalked* up = parent; up->parent != nullptr; up = up->parent) {
    names.push_back(up->node->name);
    length += up->node->name.size() + 1;
  }
  base.reserve(length);
  for (auto it = names.rbegin(); it != names.rend(); ++it) fs::path::append(base, *it);
  return base;
}

}  // namespace

std::string path_of(const WalkContext& context, const FolderBeingWalked* parent,
                    std::string_view name) {
  return path_from(context.top_path, parent, name);
}

std::optional<std::string> real_path_of(const WalkContext& context, const FolderBeingWalked* parent,
                                        std::string_view name) {
  if (!context.real_top) return std::nullopt;
  return path_from(*context.real_top, parent, name);
}

}  // namespace tessarine::disk
