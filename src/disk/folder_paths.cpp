/*
 * Spells out folder paths in two ways. path_of and real_path_of climb the parent pointers to the
 * walk's top, so the records above must still exist during the call; SharedPath::text reads only
 * its own chain of names. shared_path_of links the two, extending the parent's chain or starting a
 * new one from a path_of result.
 */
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
  // Stops at the top's record without taking its name, since `base` already spells the top. With
  // base "/a", parent "b" directly below the top and name "c", names becomes {c, b} and length
  // 2+2+2 = 6, enough for "/a/b/c".
  for (const FolderBeingWalked* up = parent; up->parent != nullptr; up = up->parent) {
    names.push_back(up->node->name);
    length += up->node->name.size() + 1;
  }
  base.reserve(length);
  // Names were gathered from the deepest up, hence the reverse order.
  for (auto it = names.rbegin(); it != names.rend(); ++it) fs::path::append(base, *it);
  return base;
}

}  // namespace

std::string SharedPath::text() const {
  const std::vector<const std::string*> names = names_.steps();
  std::size_t length = 0;
  for (const std::string* name : names) length += name->size() + 1;
  std::string text;
  text.reserve(length);
  text = *names.front();
  for (std::size_t i = 1; i < names.size(); ++i) fs::path::append(text, *names[i]);
  return text;
}

std::shared_ptr<const SharedPath> shared_path_of(const WalkContext& context,
                                                 const FolderBeingWalked* parent,
                                                 std::string_view name) {
  if (parent != nullptr && parent->path != nullptr) {
    return std::make_shared<const SharedPath>(parent->path, std::string(name));
  }
  // The whole path becomes the chain's first step, which text() copies as it stands before
  // appending the later ones.
  return std::make_shared<const SharedPath>(nullptr, path_of(context, parent, name));
}

timed_read::ListingPath listing_path_of(const WalkContext& context,
                                       const FolderBeingWalked* parent, std::string_view name) {
  return timed_read::ListingPath(shared_path_of(context, parent, name));
}

std::string path_of(const WalkContext& context, const FolderBeingWalked* parent,
                    std::string_view name) {
  return path_from(context.top_path, parent, name);
}

std::optional<std::string> real_path_of(const WalkContext& context, const FolderBeingWalked* parent,
                                        std::string_view name) {
  // No fallback to top_path, which may still go through links.
  if (!context.real_top) return std::nullopt;
  return path_from(*context.real_top, parent, name);
}

}  // namespace tessarine::disk
