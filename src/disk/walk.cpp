#include "disk/walk.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "disk/folder_being_walked.h"
#include "disk/folder_finding.h"
#include "disk/folder_listing.h"
#include "disk/last_look.h"
#include "disk/listing_into_tree.h"
#include "disk/subfolder_walk.h"
#include "fs/path.h"
#include "fs/task_group.h"
#include "timed_read/folder_reader.h"

// walk_tree sets a walk up, lists its top, and ties the walk's parts
// together: each folder is read by folder_listing and taken into the tree by
// listing_into_tree, its record kept as a FolderBeingWalked; its subfolders
// are walked in parallel or, where no descriptor can be held for them,
// depth first (subfolder_walk); folders that changed or must be opened
// again are found by folder_finding; mount_rules and descriptor_budget decide
// what is entered and how many descriptors are open; and last_look mends the
// tree at the end.
namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";
constexpr std::string_view kDataVolume = "/System/Volumes/Data";
constexpr std::string_view kSystemVolumes = "/System/Volumes";

using Clock = std::chrono::steady_clock;

bool contains(const std::vector<std::uint64_t>& values, std::uint64_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Runs `body` as a task of the walk's pool and waits for it on the calling
// thread, whose stack stays shallow; an exception thrown by `body` is
// rethrown here.
Result<void> run_in_pool(const std::function<Result<void>()>& body) {
  Result<void> result;
  fs::run_on_pool([&] { result = body(); });
  return result;
}

// Whether the link counts of the folders on the device of the walk's top
// (open as `top`) are two and one for each folder they hold: as its file
// system's type says, or where that passes on what another reports (FUSE),
// as the top's own shows it (`facts`, taken on its descriptor before
// `listing` was read): one folder at least, and no entry whose facts
// failed, so that a file system that keeps a constant, or counts files
// too, does not pass.
bool counts_subfolders(fs::Platform& platform, const fs::OpenFolder& top,
                       const fs::FolderEntry& facts, const fs::FolderListing& listing) {
  switch (platform.folder_links(top)) {
    case fs::FolderLinks::Subfolders:
      return true;
    case fs::FolderLinks::AsReported: {
      const auto folders = static_cast<std::uint64_t>(
          std::count_if(listing.entries.begin(), listing.entries.end(),
                        [](const fs::FolderEntry& e) { return e.is_dir; }));
      return folders > 0 && listing.errors.empty() && facts.link_count == folders + 2;
    }
    case fs::FolderLinks::Uncounted:
      break;
  }
  return false;
}

// Lists the walk's top folder, replaces the node in its slot (the node there
// is the placeholder whose name, inode and was_unreadable carry over), and
// starts the tasks of its subfolders. The top stays open until the walk
// ends, and its own facts (read on what was opened) give the walk its mount
// and, for the root, its identity. Fails with "scan cancelled" (code
// Cancelled), or with the listing's error after publishing the folder as an
// unreadable node (a folder below the root that is no longer the node's, or
// has a file system mounted on it now, fails with kFolderChanged).
Result<void> walk_top(WalkContext& context, const WalkStart& start) {
  if (context.cancelled.load(std::memory_order_relaxed)) {
    return fail(timed_read::kScanCancelled, Errc::Cancelled);
  }
  if (publish_unlisted(context, FolderToList{nullptr, 0, start.slot, context.marked.top(),
                                             context.top_identity})) {
    return {};
  }
  const DescriptorBudget::Seat seat(*context.descriptors, &context.cancelled);
  if (!seat.taken() && context.descriptors->seats_any()) {
    return fail(timed_read::kScanCancelled, Errc::Cancelled);
  }
  const NodePtr placeholder = start.slot->load();
  if (!seat.taken()) {
    // What the limit leaves free is the rest of the program's reserve (the
    // web view's): the top is told as short of descriptors, and the walk
    // ends without opening anything.
    const FolderToList top{nullptr, 0, start.slot, context.marked.top(), context.top_identity};
    (void)publish_listing(context, top, placeholder,
                          fail(std::string(kNoDescriptorInTime), Errc::Other), nullptr,
                          OpenFolderHeldBy::Walk);
    return {};
  }
  const std::string name = start.below_root ? start.below_root->name : start.path;
  const bool directly = listing_directly(context);
  timed_read::ListingJob job =
      listing_job(context, nullptr, name, std::nullopt, top_opening(context, start), true, false,
                  directly ? &context.cancelled : nullptr);
  Result<timed_read::ListedFolder> listed =
      directly ? timed_read::run_listing_here(FolderPath(context, nullptr, {}), job,
                                              context.timed.registry, *context.timed.clock)
               : timed_read::run_listing_timed(start.path, std::move(job), context.timed);
  if (!listed && listed.error().message() == fs::kFolderMountedOn) {
    listed = fail(std::string(fs::kFolderChanged), Errc::NotFound);
  }
  if (listed && listed->folder) {
    context.top_folder = listed->folder;
    context.first_read_tells_identity =
        context.platform->first_read_tells_identity(*context.top_folder);
    if (Result<fs::FolderEntry> facts = context.platform->folder_facts(*context.top_folder);
        facts && facts->has_identity) {
      context.top_mount = facts->mount_id;
      if (!start.below_root)
        context.top_identity = FileKey{facts->volume_serial, facts->file_index};
      context.links_count_subfolders =
          counts_subfolders(*context.platform, *context.top_folder, *facts, listed->listing);
      context.identities_may_repeat =
          context.platform->folder_links(*context.top_folder) == fs::FolderLinks::AsReported;
    }
  } else if (listed && listed->opened_identity) {
    // A top with no subfolder is not kept open: known by what it told when
    // it was opened (where its path tells no folder's identity, Windows, the
    // only record of the folder the walk listed).
    const fs::FolderEntry& facts = *listed->opened_identity;
    context.top_mount = facts.mount_id;
    if (!start.below_root) context.top_identity = FileKey{facts.volume_serial, facts.file_index};
  }
  const FolderToList top{nullptr, 0, start.slot, context.marked.top(), context.top_identity};
  Result<std::unique_ptr<FolderBeingWalked>> taken = publish_listing(
      context, top, placeholder, std::move(listed), nullptr, OpenFolderHeldBy::Walk);
  if (!taken) return fail(std::move(taken.error()));
  if (*taken) walk_children(context, start, taken->release());
  return {};
}

// The last look (run_last_look) at the walk's tree.
void take_last_look(WalkContext& context, const WalkStart& start) {
  const std::size_t told = run_last_look(context, start);
  if (told != 0) {
    log::warn(kTarget, "folders told as changed during the scan: " + std::to_string(told),
              {{"dir", context.top_path}});
  }
}

// Takes what the root's facts tell the walk: its device, whether its
// volume lists promptly, and the top's identity; for a folder below the
// root, the walk's mount and the identities of the folders above it, which
// it does not enter again. Answers whether the system reports mount ids.
bool take_root_facts(WalkContext& context, const Scan& scan, const WalkStart& start) {
  fs::Platform& platform = *scan.platform;
  bool mount_ids = false;
  if (Result<fs::FolderEntry> facts = platform.path_facts(scan.root);
      facts && facts->has_identity) {
    mount_ids = facts->mount_id != 0;
    context.devices.push_back(facts->volume_serial);
    // Only folders of the root's mount are entered, so the answer for the
    // root holds for every folder (and its path is short).
    context.lists_promptly = platform.lists_promptly(scan.root);
    const FileKey root{facts->volume_serial, facts->file_index};
    if (!start.below_root) {
      // Replaced by what the top's own descriptor says once it is open.
      context.top_identity = root;
    } else {
      // The folder must still be the one its node stands for, on its
      // recorded device (a folder inside a btrfs subvolume has the
      // subvolume's) and on the root's mount; its ancestors are met again
      // nowhere below it.
      const WalkStart::BelowRoot& below = *start.below_root;
      context.top_mount = facts->mount_id;
      if (below.inode != 0) {
        context.top_identity = FileKey{below.device != 0 ? below.device : root.device, below.inode};
      }
      context.outer_ancestors.push_back(root);
      std::uint64_t device = root.device;
      for (std::size_t i = 0; i < below.ancestor_inodes.size(); ++i) {
        if (i < below.ancestor_devices.size() && below.ancestor_devices[i] != 0) {
          device = below.ancestor_devices[i];
        }
        if (below.ancestor_inodes[i] != 0) {
          context.outer_ancestors.push_back(FileKey{device, below.ancestor_inodes[i]});
        }
      }
      std::sort(context.outer_ancestors.begin(), context.outer_ancestors.end(), key_less);
      context.outer_ancestor_mask = outer_ancestor_bits(context.outer_ancestors);
    }
  }
  return mount_ids;
}

// The mount table names the folders below the top that are mount points,
// by their real paths: the top's own, links resolved. Marks them; where the
// system reports no mount ids (`mount_ids` false), the table is kept and
// decides every other (see MountTable).
void mark_mount_points(WalkContext& context, const Scan& scan, const WalkStart& start,
                       bool mount_ids) {
  fs::Platform& platform = *scan.platform;
  if (!start.below_root) {
    if (Result<std::string> real = platform.canonicalize(start.path)) {
      context.real_top = std::move(*real);
    }
  } else if (Result<std::string> real = platform.canonicalize(start.below_root->parent_path)) {
    context.real_top = fs::path::join(*real, start.below_root->name);
  }
  if (context.real_top) {
    std::vector<std::string> points = platform.mounted_folders();
    for (const std::string& point : points) {
      // The top's own mount point is where the walk is meant to be.
      if (fs::path::equal(point, *context.real_top)) continue;
      if (MarkedFolders::Node* node = context.marked.mark(point, *context.real_top)) {
        node->mount_point = true;
      }
    }
    if (!points.empty() && !mount_ids) {
      context.mount_table =
          std::make_shared<MountTable>(scan.platform, std::move(points), *context.real_top);
    }
  }
}

// Where the system keeps its system volume and its data volume
// (kDataVolume) apart, a walk on either has both for its devices.
void join_system_volumes(WalkContext& context, fs::Platform& platform) {
  Result<fs::FolderEntry> system = platform.path_facts("/");
  Result<fs::FolderEntry> data = platform.path_facts(std::string(kDataVolume));
  if (system && data && system->has_identity && data->has_identity &&
      (contains(context.devices, system->volume_serial) ||
       contains(context.devices, data->volume_serial))) {
    for (std::uint64_t serial : {system->volume_serial, data->volume_serial}) {
      if (!contains(context.devices, serial)) context.devices.push_back(serial);
    }
  }
}

// For a walk of "/": the data volume's folders that the system volume shows
// through its firmlinks (or the whole data volume) are skipped, and the
// other volumes of the root's disk under /System/Volumes are premeasured
// by their used bytes.
void mark_system_volumes(WalkContext& context, fs::Platform& platform, const WalkStart& start) {
  std::vector<std::string> firmlinks = platform.firmlinks();
  if (firmlinks.empty()) {
    if (MarkedFolders::Node* node = context.marked.mark(kDataVolume, start.path)) {
      node->skip = true;
    }
  } else {
    for (const std::string& rel : firmlinks) {
      if (MarkedFolders::Node* node =
              context.marked.mark(fs::path::join(kDataVolume, rel), start.path)) {
        node->skip = true;
      }
    }
  }
  std::vector<fs::Mount> mounts = platform.mounts();
  auto root_mount =
      std::find_if(mounts.begin(), mounts.end(), [](const fs::Mount& m) { return m.path == "/"; });
  if (root_mount != mounts.end()) {
    if (auto root_disk = parse_disk_device(root_mount->device)) {
      for (const fs::Mount& m : mounts) {
        if (&m == &*root_mount || fs::path::equal(m.path, kDataVolume)) continue;
        std::vector<std::string_view> parts = fs::path::components(m.path);
        if (!fs::path::lies_inside(m.path, kSystemVolumes) ||
            parts.size() != fs::path::components(kSystemVolumes).size() + 1) {
          continue;
        }
        auto disk = parse_disk_device(m.device);
        if (!disk || disk->first != root_disk->first || disk->second == root_disk->second) continue;
        if (auto bytes = platform.mounted_volume_used_bytes(m.path)) {
          if (MarkedFolders::Node* node = context.marked.mark(m.path, start.path)) {
            node->premeasured = *bytes;
          }
        }
      }
    }
  }
}

// Publishes the root's facts (Scan::root_facts) after a walk of the root:
// what the top's descriptor said, or where it could not be opened (an
// administrator measurement may read it yet) what its path led to as the
// walk started; no identity where the platform tells none.
void publish_root_facts(Scan& scan, const WalkContext& context) {
  auto facts = std::make_shared<fs::FolderEntry>();
  if (context.top_identity) {
    facts->has_identity = true;
    facts->volume_serial = context.top_identity->device;
    facts->file_index = context.top_identity->index;
    facts->mount_id = context.top_mount;
  }
  scan.root_facts.store(std::move(facts));
}

}  // namespace

Result<void> walk_tree(Scan& scan, const WalkStart& start) {
  const Clock::time_point started = Clock::now();
  WalkContext context(scan.platform, scan.cancelled, scan.scanned_bytes, scan.counters,
                      scan.linked_files);
  context.timed.time_limit = std::chrono::milliseconds(scan.listing_time_limit_ms);
  context.timed.poll = std::chrono::milliseconds(scan.cancel_poll_ms);
  context.timed.registry = scan.readers ? scan.readers : timed_read::process_readers();
  context.timed.clock = scan.read_clock ? scan.read_clock : timed_read::steady_read_clock();
  context.top_path = start.path;
  fs::Platform& platform = *scan.platform;
  const std::uint64_t open_file_limit = platform.open_file_limit();
  const std::uint64_t in_use = platform.open_descriptors();
  DescriptorShares shares = descriptor_shares(open_file_limit, in_use, walk_pool_threads());
  if (scan.held_descriptors) shares.held = *scan.held_descriptors;
  log::info(kTarget,
            "descriptors: " + std::to_string(in_use) + " open of " +
                std::to_string(open_file_limit) + "; the walk seats " +
                std::to_string(shares.threads) + " threads and holds " +
                std::to_string(shares.held),
            {{"dir", start.path}});
  context.descriptors = std::make_shared<DescriptorBudget>(shares, context.timed.clock);
  const bool mount_ids = take_root_facts(context, scan, start);
  mark_mount_points(context, scan, start, mount_ids);
  join_system_volumes(context, platform);
  if (fs::path::equal(scan.root, "/")) mark_system_volumes(context, platform, start);

  Result<void> result = run_in_pool([&] {
    Result<void> top;
    try {
      top = walk_top(context, start);
      context.tasks.wait();
      if (top && !context.stopping()) take_last_look(context, start);
    } catch (...) {
      context.tasks.wait();
      throw;
    }
    context.tasks.wait();
    return top;
  });
  context.descriptors->end();
  if (context.fault) std::rethrow_exception(context.fault);
  if (!start.below_root) publish_root_facts(scan, context);
  scan.scan_duration_ms.store(
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()),
      std::memory_order_relaxed);
  return result;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_disk_device(std::string_view device) {
  constexpr std::string_view kPrefix = "/dev/disk";
  if (!device.starts_with(kPrefix)) return std::nullopt;
  device.remove_prefix(kPrefix.size());
  const std::size_t s = device.find('s');
  if (s == std::string_view::npos) return std::nullopt;
  auto parse = [](std::string_view text) -> std::optional<std::uint32_t> {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  auto disk = parse(device.substr(0, s));
  auto slice = parse(device.substr(s + 1));
  if (!disk || !slice) return std::nullopt;
  return std::pair{*disk, *slice};
}

}  // namespace tessarine::disk
