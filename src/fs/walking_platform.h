#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fs/forwarding_platform.h"

namespace tessarine::fs {

// A ForwardingPlatform that also forwards the walk's own operations (the
// opening and listing of folders, whether a volume lists promptly and what
// its folders' link counts tell), so that a walk through it keeps the inner
// platform's descriptor-relative walk rather than listing by path. Derived
// platforms override what they change on top of that.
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
  FolderLinks folder_links(const OpenFolder& folder) override {
    return inner().folder_links(folder);
  }
};

// A WalkingPlatform that also forwards the quicker forms the walk takes where
// the inner platform offers them: a folder's stamp and an entry's facts read
// without a copy, and the opening of a folder whose first read tells its
// identity. For a platform that changes none of what a walk reads (the
// program's own, and the administrator measurement's), so that a walk
// through it costs what it costs on the inner platform; a platform that
// changes open_folder, folder_facts or entry_facts derives from
// WalkingPlatform instead, whose defaults of these go through them.
class WalkThroughPlatform : public WalkingPlatform {
 public:
  using WalkingPlatform::WalkingPlatform;

  std::uint64_t folder_stamp(const OpenFolder& folder) override {
    return inner().folder_stamp(folder);
  }
  Result<void> read_entry_facts(const OpenFolder& parent, std::string_view name,
                                FolderEntry& facts) override {
    return inner().read_entry_facts(parent, name, facts);
  }
  Result<void> read_entry_facts(const OpenFolder& parent, const std::string& name,
                                FolderEntry& facts) override {
    return inner().read_entry_facts(parent, name, facts);
  }
  bool first_read_tells_identity(const OpenFolder& folder) override {
    return inner().first_read_tells_identity(folder);
  }
  Result<std::shared_ptr<OpenFolder>> open_folder_to_read(const OpenFolder& parent,
                                                          std::string_view name,
                                                          const FolderEntry& expected) override {
    return inner().open_folder_to_read(parent, name, expected);
  }
};

}  // namespace tessarine::fs
