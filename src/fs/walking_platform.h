#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fs/forwarding_platform.h"

namespace tessarine::fs {

// A ForwardingPlatform that also forwards the walk's own operations (the
// opening and listing of folders, and whether a volume lists promptly), so
// that a walk through it keeps the inner platform's descriptor-relative
// walk rather than listing by path. Derived platforms override what they
// change on top of that.
class WalkingPlatform : public ForwardingPlatform {
 public:
  explicit WalkingPlatform(std::shared_ptr<Platform> inner) : ForwardingPlatform(std::move(inner)) {}

  Result<std::shared_ptr<OpenFolder>> open_folder(const OpenFolder* parent,
                                                      std::string_view name,
                                                      const FolderEntry* expected) override {
    return inner().open_folder(parent, name, expected);
  }
  Result<FolderListing> list_open_folder(const OpenFolder& folder) override {
    return inner().list_open_folder(folder);
  }
  Result<void> read_open_folder(const OpenFolder& folder, EntrySink& sink) override {
    return inner().read_open_folder(folder, sink);
  }
  bool lists_promptly(const std::string& path) override { return inner().lists_promptly(path); }
};

}  // namespace tessarine::fs
