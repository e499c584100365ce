#include "disk/folder_finding.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "disk/descriptor_budget.h"
#include "disk/folder_listing.h"
#include "disk/mount_rules.h"

namespace tessarine::disk {
namespace {

using Clock = std::chrono::steady_clock;

// How often a folder that changed under the walk is looked for again in its
// parent before it is given up.
constexpr int kFindAgainAttempts = 3;

}  // namespace

timed_read::ListingJob find_again_job(const WalkContext& context,
                                      std::shared_ptr<const fs::OpenFolder> from, std::string name,
                                      std::optional<FileKey> identity,
                                      std::optional<FileKey> parent,
                                      const MarkedFolders::Marks* marks,
                                      std::optional<std::string> real_path, bool measure_self,
                                      const std::atomic<bool>* cancelled) {
  std::optional<MarkedFolders::Marks> own_marks;
  if (marks != nullptr) own_marks = *marks;
  return [platform = context.platform, descriptors = context.descriptors,
          top_mount = context.top_mount, table = context.mount_table, devices = context.devices,
          marks = std::move(own_marks), from = std::move(from), name = std::move(name), identity,
          parent, real_path = std::move(real_path), measure_self, cancelled,
          mark_names = context.identities_may_repeat]() -> Result<timed_read::ListedFolder> {
    const MountRule rule{top_mount, table.get(), &devices};
    // The parent's folders as they are now, and its entry of that name.
    struct Folders final : fs::EntrySink {
      explicit Folders(std::string_view name) : name(name) {}
      void entry(const fs::FolderEntry& facts, std::string_view entry_name) override {
        if (entry_name == name) named = facts;
        if (!facts.is_dir) return;
        fs::FolderEntry& kept = folders.emplace_back(facts);
        kept.name.assign(entry_name);
      }
      void entry_error(std::string_view, Error) override {}
      void read_failed(Error) override {}
      std::string_view name;
      std::optional<fs::FolderEntry> named;
      std::vector<fs::FolderEntry> folders;
    };
    for (int attempt = 0; attempt < kFindAgainAttempts; ++attempt) {
      const Clock::time_point start = Clock::now();
      // Read through a descriptor of its own: `from` has been read to its
      // end, and its siblings' jobs may read it at the same time.
      Result<std::shared_ptr<fs::OpenFolder>> parent_now = descriptors->open(
          cancelled, [&] { return platform->open_folder(from.get(), ".", nullptr); });
      if (!parent_now) return fail(std::move(parent_now.error()));
      Folders now(name);
      if (Result<void> read = platform->read_open_folder(**parent_now, now); !read) {
        return fail(std::move(read.error()));
      }
      parent_now->reset();  // the folder is opened from `from`
      if (now.named && now.named->is_dir) {
        // A mount made on its name since the walk's last look at the table
        // (without mount ids, a bind mount of this file system shows only
        // as another folder on the same device) is told by the table
        // followed now.
        rule.follow_changes();
        if (is_walk_mount_point(rule, marks ? &*marks : nullptr, *now.named,
                                parent ? &*parent : nullptr, [&] { return real_path; })) {
          return fail(std::string(fs::kFolderMountedOn), Errc::NotFound);
        }
      }
      const auto found = std::find_if(now.folders.begin(), now.folders.end(), [&](const auto& e) {
        return identity ? e.has_identity && e.volume_serial == identity->device &&
                              e.file_index == identity->index
                        : e.name == name;
      });
      if (found == now.folders.end()) break;
      fs::FolderEntry expected = *found;
      if (!identity) expected.has_identity = false;  // known by its name only
      expected.mount_id = rule.top_mount;
      Result<std::shared_ptr<fs::OpenFolder>> opened = descriptors->open(
          cancelled, [&] { return platform->open_folder(from.get(), found->name, &expected); });
      if (opened) {
        Result<timed_read::ListedFolder> listed =
            list_opened(*platform, descriptors, std::move(*opened), true, measure_self, start,
                        false, 0, mark_names);
        if (listed && found->name != name) listed->found_name = found->name;
        return listed;
      }
      if (opened.error().code() != Errc::NotFound) return fail(std::move(opened.error()));
    }
    return fail(std::string(kNotFoundAgain), Errc::NotFound);
  };
}

Result<std::shared_ptr<fs::OpenFolder>> open_checked(WalkContext& context,
                                                     const fs::OpenFolder& from,
                                                     std::string_view name,
                                                     const std::optional<FileKey>& identity) {
  const std::optional<fs::FolderEntry> expected = expected_facts(context, identity);
  return context.descriptors->open(&context.cancelled, [&] {
    return context.platform->open_folder(&from, name, expected ? &*expected : nullptr);
  });
}

Result<std::shared_ptr<const fs::OpenFolder>> open_again_from_above(WalkContext& context,
                                                                    FolderBeingWalked* walked) {
  std::vector<std::pair<std::string, std::optional<FileKey>>> steps;
  std::shared_ptr<const fs::OpenFolder> current;
  for (const FolderBeingWalked* up = walked;; up = up->parent) {
    if ((current = up->held_folder.load())) break;
    if (up->parent == nullptr) {
      current = context.top_folder;
      break;
    }
    steps.emplace_back(up->node->name, up->identity);
  }
  if (!current) return fail(std::string(fs::kFolderChanged), Errc::NotFound);
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    Result<std::shared_ptr<fs::OpenFolder>> next =
        open_checked(context, *current, step->first, step->second);
    if (!next) return fail(std::move(next.error()));
    current = std::move(*next);
  }
  return current;
}

}  // namespace tessarine::disk
