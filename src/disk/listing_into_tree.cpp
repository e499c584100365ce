#include "disk/listing_into_tree.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "disk/descriptor_budget.h"
#include "disk/folder_finding.h"
#include "disk/folder_listing.h"
#include "disk/folder_paths.h"
#include "disk/kept_listing.h"
#include "disk/loop_of_links.h"
#include "disk/mount_rules.h"
#include "fs/path.h"

namespace tessarine::disk {
namespace {

constexpr std::string_view kTarget = "tessarine_lib::disk";

void raise_to(std::atomic<std::uint64_t>& maximum, std::uint64_t value) {
  std::uint64_t seen = maximum.load(std::memory_order_relaxed);
  while (seen < value && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

NodePtr file_node(std::string name, const fs::FolderEntry& e) {
  auto node = std::make_shared<SizeNode>();
  node->name = std::move(name);
  node->files_size = e.size;
  node->inode = e.file_index;
  node->device = e.has_identity ? e.volume_serial : 0;
  node->is_file = true;
  return node;
}

// Marks the entries of a folder whose link count was not reported and that
// are further links of a file counted already in the tree
// (LinkLedger::add_unreported); the others are named, with their sizes, in
// the folder's share, made here. The ledger is locked once for the whole
// folder. Empty when no entry needs the test (always on listings that report
// link counts).
std::vector<bool> unreported_links_seen(WalkContext& context,
                                        const std::vector<fs::FolderEntry>& entries,
                                        std::uint64_t folder_inode,
                                        std::shared_ptr<LinkShare>& folder_links) {
  std::vector<bool> seen;
  const auto unreported = [](const fs::FolderEntry& e) {
    return !e.is_dir && e.has_identity && e.link_count == 0;
  };
  if (std::none_of(entries.begin(), entries.end(), unreported)) return seen;
  std::vector<LinkShare::Unreported> files;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::FolderEntry& e = entries[i];
    if (!unreported(e)) continue;
    files.push_back({FileKey{e.volume_serial, e.file_index}, e.size});
    at.push_back(i);
  }
  if (!folder_links) {
    folder_links = std::make_shared<LinkShare>(LinkShare::Kind::Folder, folder_inode);
  }
  const std::vector<bool> counted = context.linked_files.add_unreported(files, *folder_links);
  seen.resize(entries.size());
  for (std::size_t k = 0; k < at.size(); ++k) seen[at[k]] = counted[k];
  return seen;
}

// Tells the folder `node` (at `path`), whose listing still showed one folder
// under two names after they were looked up again, as changed during the
// scan: what the name left out stood for is counted nowhere.
void tell_namesakes(SizeNode& node, const std::string& path) {
  node.changed_during_scan = true;
  log::warn(kTarget, "folder changed during the scan: one folder listed under two names",
            {{"dir", path}});
}

// Whether the folder `key`, found in the listing of `folder`, is that folder
// itself or one of its ancestors: the same folder met again below itself,
// through a mount made after the mount table was read. The set of folders in
// progress holds every ancestor, so a folder not in it is none of them; one
// that is in it (met elsewhere at the same time) is looked for up the chain.
// A short chain is looked through at once, which is cheaper than the set.
// Made once for a listing: the inodes of the folder, of the walk's outer
// ancestors and of the short chain are kept as bits of a mask (by their low
// six bits), so that most entries are known to be none of them by one test.
class AncestorTest {
 public:
  AncestorTest(const WalkContext& context, const FolderToList& folder)
      : context_(context), folder_(folder) {
    if (folder.identity) near_ |= bit(folder.identity->index);
    near_ |= context.outer_ancestor_mask;
    const FolderBeingWalked* up = folder.parent;
    for (int k = 0; k < kShortChain && up != nullptr; ++k, up = up->parent) {
      if (up->identity) near_ |= bit(up->identity->index);
    }
    far_ = up;
  }

  bool operator()(const FileKey& key) const {
    if ((near_ & bit(key.index)) == 0 && far_ == nullptr) return false;
    return look_up(key);
  }

 private:
  static constexpr int kShortChain = 8;
  static std::uint64_t bit(std::uint64_t inode) { return std::uint64_t{1} << (inode & 63); }

  [[gnu::noinline]] bool look_up(const FileKey& key) const {
    if ((near_ & bit(key.index)) != 0 && is_near(key)) return true;
    if (far_ == nullptr || !context_.in_progress.contains(key)) return false;
    for (const FolderBeingWalked* up = far_; up != nullptr; up = up->parent) {
      if (up->identity && *up->identity == key) return true;
    }
    return false;
  }

  // Whether `key` is the folder's, an outer ancestor's or one in the short
  // chain.
  bool is_near(const FileKey& key) const {
    if (folder_.identity && *folder_.identity == key) return true;
    if (std::binary_search(context_.outer_ancestors.begin(), context_.outer_ancestors.end(), key,
                           key_less)) {
      return true;
    }
    const FolderBeingWalked* up = folder_.parent;
    for (; up != far_; up = up->parent) {
      if (up->identity && *up->identity == key) return true;
    }
    return false;
  }

  const WalkContext& context_;
  const FolderToList& folder_;
  std::uint64_t near_ = 0;
  // The first ancestor beyond the short chain; null where there is none.
  const FolderBeingWalked* far_ = nullptr;
};

// Looks for `folder` again in its parent, whose open folder it was opened
// from (`from`), after its opening failed with `why` (find_again_job).
Result<timed_read::ListedFolder> look_for_again(WalkContext& context, const FolderToList& folder,
                                                const SizeNode& placeholder, const Error& why,
                                                const OpenedFrom& from) {
  const bool directly = listing_directly(context);
  log::info(kTarget, "folder changed during the scan, looking for it again: " + why.chain(),
            {{"dir", path_of(context, folder.parent, placeholder.name)}});
  return run_listing(
      context, folder.parent, placeholder.name,
      find_again_job(context, from, placeholder.name, folder.identity, folder.parent->identity,
                     folder.marks, real_path_of(context, folder.parent, placeholder.name),
                     folder.size_unknown, directly ? &context.cancelled : nullptr),
      directly);
}

// Takes the subfolder `folder` out of the tree (its slot emptied); its entry
// bytes leave its parent's files_size when the parent is done.
void leave_out(const FolderToList& folder, const SizeNode& placeholder) {
  folder.slot->store(nullptr);
  folder.parent->vanished_bytes.fetch_add(placeholder.entry_bytes, std::memory_order_relaxed);
  folder.parent->any_child_vanished.store(true, std::memory_order_release);
}

// What a folder not read for `error` is told with: a reason of its own
// where the error is no refusal for want of rights, which an
// administrator's measurement could help (and none where the walk's own
// descriptors ran short, which its flag tells, or where the walk's top is
// gone).
ReadFault fault_of(const Error& error) {
  const Errc code = error.code();
  return code == Errc::AccessDenied || code == Errc::NotFound || is_out_of_descriptors(error)
             ? ReadFault::None
             : ReadFault::ReadError;
}

// Publishes what a listing that failed with `error` leaves of `folder`: an
// unreadable node that says why, or nothing for a folder that a file system
// was mounted on since its parent was listed, or for an entry of unknown
// kind that is gone (its slot emptied). Answers the failure to return:
// "scan cancelled" (code Cancelled) when the walk was, else `error`.
std::unexpected<Error> publish_failure(WalkContext& context, const FolderToList& folder,
                                       const SizeNode& placeholder, const Error& error) {
  if (error.code() == Errc::Interrupted) {
    return fail(timed_read::kScanCancelled, Errc::Cancelled);
  }
  if (folder.parent != nullptr && error.message() == fs::kFolderMountedOn) {
    // A mount point, as if the mount had been there at the listing: not
    // entered, and its entry is not this file system's.
    log::info(kTarget, "folder left out: " + error.chain(),
              {{"dir", path_of(context, folder.parent, placeholder.name)}});
    leave_out(folder, placeholder);
    return fail(error);
  }
  if (folder.parent != nullptr && folder.kind_unknown && error.message() == kNotFoundAgain) {
    // An entry of unknown kind gone, and no folder of its identity in its
    // parent: a file deleted, or a folder moved to another parent, which
    // the last look finds there.
    log::info(kTarget, "entry gone during the scan: " + error.chain(),
              {{"dir", path_of(context, folder.parent, placeholder.name)}});
    leave_out(folder, placeholder);
    return fail(error);
  }
  if (folder.parent != nullptr && error.code() == Errc::NotFound &&
      folder.parent->node->changed_during_scan) {
    // Gone from a folder the last look has told as changed already (it
    // found this one new in its last round): that telling covers it.
    log::info(kTarget, "folder gone from a folder told as changed: " + error.chain(),
              {{"dir", path_of(context, folder.parent, placeholder.name)}});
    leave_out(folder, placeholder);
    return fail(error);
  }
  if (folder.parent != nullptr && error.code() == Errc::NotFound) {
    // Not found again: told with the unreadable folders, never left out.
    log::warn(kTarget, "folder changed during the scan: " + error.chain(),
              {{"dir", path_of(context, folder.parent, placeholder.name)}});
    folder.slot->store(unreadable_node(placeholder, true));
    return fail(error);
  }
  log::warn(kTarget, "error calling read_dir: " + error.chain(),
            {{"dir", path_of(context, folder.parent, placeholder.name)}});
  if (error.code() == Errc::TimedOut) {
    context.measurements.timed_out_folders.fetch_add(1, std::memory_order_relaxed);
  }
  folder.slot->store(
      unreadable_node(placeholder, false, is_out_of_descriptors(error), fault_of(error)));
  return fail(error);
}

// Publishes `folder`, listed but not measured for `why`, as an unreadable
// node of `entry_bytes`.
void publish_unmeasured(const FolderToList& folder, const SizeNode& placeholder,
                        std::uint64_t entry_bytes, const Error& why) {
  std::shared_ptr<SizeNode> unreadable = unreadable_node(placeholder, false, false, fault_of(why));
  unreadable->entry_bytes = entry_bytes;
  folder.slot->store(std::move(unreadable));
}

// What the entries of a folder whose facts could not be read leave of it:
// the first refused for want of rights (null: none), and whether any other
// could not be looked up for another reason than its being gone (a link
// whose target is missing, on a view that follows links, counts nothing
// and tells nothing).
struct EntryFaults {
  const Error* denied = nullptr;
  bool unread = false;
};

// Logs the entries of the folder at `dir` whose facts could not be read,
// with the system's error, and answers what they leave of it.
EntryFaults log_entry_errors(const std::vector<fs::EntryError>& errors, const std::string& dir) {
  EntryFaults out;
  for (const fs::EntryError& e : errors) {
    log::warn(kTarget, "error getting filesize metadata: " + e.error.chain(),
              {{"file", fs::path::join(dir, e.name)}});
    if (e.error.code() == Errc::AccessDenied) {
      if (out.denied == nullptr) out.denied = &e.error;
    } else if (e.error.code() != Errc::NotFound) {
      out.unread = true;
    }
  }
  return out;
}

// Tells the subfolder `e` of `folder` left out as the same folder as one
// above it: a file system mounted below itself since the mount table was
// read, a mount point the walk enters none of.
[[gnu::noinline]] void tell_ancestor(const WalkContext& context, const FolderToList& folder,
                                     const SizeNode& placeholder, const fs::FolderEntry& e) {
  log::warn(kTarget, "folder left out: the same folder as one above it, mounted below itself",
            {{"dir", fs::path::join(path_of(context, folder.parent, placeholder.name), e.name)}});
}

// Whether the walk leaves out the subfolder `e` of `folder` (walk_leaves_out),
// whose marks are `marks`: a mount point, the mount table's when the walk
// started or any other the mount rules tell (a btrfs subvolume, with a
// device but no mount of its own, is walked like any folder), or the folder
// itself or one above it met again (never where identities may repeat: a
// loop there is told by its listing, is_loop_of_links). The mount rule has
// followed its changes for the listing.
[[gnu::always_inline]] inline bool leaves_out(WalkContext& context, const FolderToList& folder,
                                              const SizeNode& placeholder,
                                              const AncestorTest& is_ancestor,
                                              const MarkedFolders::Node* marks,
                                              const fs::FolderEntry& e) {
  const auto ancestor = [&](const FileKey& key) {
    if (context.identities_may_repeat || !is_ancestor(key)) return false;
    tell_ancestor(context, folder, placeholder, e);
    return true;
  };
  return walk_leaves_out(context, marks, e, folder.identity ? &*folder.identity : nullptr, ancestor,
                         [&]() -> std::optional<std::string> {
                           std::optional<std::string> here =
                               real_path_of(context, folder.parent, placeholder.name);
                           if (here) fs::path::append(*here, e.name);
                           return here;
                         });
}

// Which subfolders the walk leaves out (leaves_out), decided before
// namesakes are looked for (see doubled_folders). Empty: none.
std::vector<bool> left_out_among(WalkContext& context, const FolderToList& folder,
                                 const SizeNode& placeholder, const AncestorTest& is_ancestor,
                                 const std::vector<fs::FolderEntry>& entries) {
  std::vector<bool> left_out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::FolderEntry& e = entries[i];
    if (!e.is_dir) continue;
    if (leaves_out(context, folder, placeholder, is_ancestor,
                   MarkedFolders::below(folder.marks, e.name), e)) {
      if (left_out.empty()) left_out.resize(entries.size());
      left_out[i] = true;
    }
  }
  return left_out;
}

// Counts one folder listed, with the files, further links and skipped
// cloud folders it held, and how long its listing took.
void count_listing(WalkCounters& m, std::uint64_t files, std::uint64_t further_links,
                   std::uint64_t cloud_skipped, std::uint64_t listing_us,
                   std::uint64_t entry_count) {
  m.folder_count.fetch_add(1, std::memory_order_relaxed);
  if (files != 0) m.file_count.fetch_add(files, std::memory_order_relaxed);
  if (further_links != 0) m.hard_link_count.fetch_add(further_links, std::memory_order_relaxed);
  if (cloud_skipped != 0)
    m.cloud_skipped_folders.fetch_add(cloud_skipped, std::memory_order_relaxed);
  m.listing_us.fetch_add(listing_us, std::memory_order_relaxed);
  raise_to(m.slowest_listing_us, listing_us);
  raise_to(m.largest_folder_entries, entry_count);
}

// Builds and publishes the node of `folder` for publish_node, with the
// `change_stamp` it takes. Out of line: most folders of a tree are empty
// and keep their placeholder, and publish_node's test for that is cheaper
// without what this needs kept around it.
[[gnu::noinline]] NodePtr build_node(WalkContext& context, const FolderToList& folder,
                                     const SizeNode& p, timed_read::ListedFolder& listed,
                                     std::uint64_t entry_bytes, std::uint64_t files_size,
                                     std::uint64_t file_count, std::shared_ptr<LinkShare>&& links,
                                     std::vector<NodePtr>&& children, bool namesakes,
                                     bool partly_read, std::uint64_t change_stamp) {
  auto node = std::make_shared<SizeNode>();
  // Found again under a new name, it carries that name from now on: in the
  // tree, in paths written out, and in every opening below it.
  node->name = listed.found_name ? std::move(*listed.found_name) : p.name;
  node->inode = p.inode;
  node->device = p.device;
  node->entry_bytes = entry_bytes;
  node->change_stamp = change_stamp;
  if (namesakes) tell_namesakes(*node, path_of(context, folder.parent, p.name));
  if (partly_read) node->fault = ReadFault::ReadError;
  node->was_unreadable = p.unreadable || p.was_unreadable;
  node->files_size = files_size;
  node->file_count = file_count;
  node->links = std::move(links);
  node->children = std::vector<NodeSlot>(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) node->children[i].store(std::move(children[i]));
  NodePtr published = node;
  folder.slot->store(std::move(node));
  return published;
}

// Publishes the node of `folder`, listed as `listed`, with `files_size`
// and `file_count` of folded files, its `links` and its `children`, and
// answers it. `namesakes`: its listing still showed one folder under two
// names. `partly_read`: an entry it lists could not be looked up, and is
// counted nowhere (ReadFault::ReadError). Where the node would be its
// placeholder's very copy (an empty folder as its parent's listing found
// it), the placeholder in its slot is kept, and null answered.
inline NodePtr publish_node(WalkContext& context, const FolderToList& folder, const SizeNode& p,
                            timed_read::ListedFolder& listed, std::uint64_t entry_bytes,
                            std::uint64_t files_size, std::uint64_t file_count,
                            std::shared_ptr<LinkShare>&& links, std::vector<NodePtr>&& children,
                            bool namesakes, bool partly_read) {
  // A folder that still shows one folder under two names (neither a mount
  // point) is always read again by the last look: stamp 0. The name left
  // out may stand for something else by now (a link or a file exchanged
  // with the folder while it was read), which the last look counts only
  // where it counts the folder's files again: the folder is told as
  // changed during the scan.
  // So is a folder whose stamp moved between its parent's listing and its
  // own opening: a read may show the folder as it was when it was opened
  // (btrfs returns no name placed in it after that), and a change made
  // between the opening and the stamp taken on its descriptor would show in
  // no later stamp.
  const bool moved_before_opening =
      folder.parent != nullptr && p.change_stamp != 0 && p.change_stamp != listed.change_stamp;
  const std::uint64_t change_stamp = namesakes || moved_before_opening ? 0 : listed.change_stamp;
  // Its placeholder is a bare record of its entry (and, not unreadable,
  // would pass its was_unreadable on unchanged).
  if (folder.parent != nullptr && children.empty() && !listed.found_name && !namesakes &&
      !partly_read && files_size == 0 && file_count == 0 && !links &&
      entry_bytes == p.entry_bytes && change_stamp == p.change_stamp && !p.unreadable &&
      !p.changed_during_scan && !p.out_of_descriptors && !p.privacy_protected && !p.is_file &&
      p.children.empty() && p.files_size == 0 && p.file_count == 0 && !p.links) {
    return nullptr;
  }
  return build_node(context, folder, p, listed, entry_bytes, files_size, file_count,
                    std::move(links), std::move(children), namesakes, partly_read, change_stamp);
}

// The record of `folder`, published as `published`, whose subfolders
// `to_walk` are still to walk; `opened`, the folder its listing kept open
// (may be null), is held as `holder` says. `listing`: its listing as kept
// where identities may repeat (null: none kept).
std::unique_ptr<FolderBeingWalked> record_to_walk(
    WalkContext& context, const FolderToList& folder, NodePtr published,
    std::vector<FolderBeingWalked::ChildToWalk> to_walk, std::shared_ptr<fs::OpenFolder> opened,
    OpenFolderHeldBy holder, std::unique_ptr<const KeptListing> listing) {
  std::unique_ptr<FolderBeingWalked> out =
      walk_record(context, folder.parent, folder.slot, std::move(published), folder.identity,
                  std::move(to_walk), std::move(listing));
  switch (holder) {
    case OpenFolderHeldBy::ListingJob:
      out->held_folder.store(std::move(opened));
      break;
    case OpenFolderHeldBy::WalkingThread:
      if (opened && context.descriptors->take_held()) {
        out->held_folder.store(
            DescriptorBudget::held_folder(std::move(opened), context.descriptors));
      } else {
        out->cursor = std::move(opened);
      }
      break;
    case OpenFolderHeldBy::Walk:
      out->held_folder.store(context.top_folder);
      break;
  }
  return out;
}

}  // namespace

std::shared_ptr<SizeNode> unreadable_node(const SizeNode& placeholder, bool changed,
                                          bool no_descriptor, ReadFault fault) {
  auto node = std::make_shared<SizeNode>();
  node->name = placeholder.name;
  node->inode = placeholder.inode;
  node->device = placeholder.device;
  node->entry_bytes = placeholder.entry_bytes;
  node->was_unreadable = placeholder.was_unreadable;
  node->unreadable = true;
  node->changed_during_scan = changed;
  node->out_of_descriptors = no_descriptor;
  node->fault = fault;
  return node;
}

bool publish_marked(WalkContext& context, const FolderToList& folder) {
  if (folder.marks->premeasured) {
    const NodePtr placeholder = folder.slot->load();
    context.scanned_bytes.fetch_add(*folder.marks->premeasured, std::memory_order_relaxed);
    auto node = std::make_shared<SizeNode>();
    node->name = placeholder->name;
    node->inode = placeholder->inode;
    node->device = placeholder->device;
    node->entry_bytes = placeholder->entry_bytes;
    node->files_size = *folder.marks->premeasured;
    folder.slot->store(std::move(node));
    return true;
  }
  return folder.marks->skip;
}

Result<std::unique_ptr<FolderBeingWalked>> publish_listing(
    WalkContext& context, const FolderToList& folder, const NodePtr& placeholder,
    Result<timed_read::ListedFolder>&& listed, const OpenedFrom& from, OpenFolderHeldBy holder) {
  // The folder's path, written out only for messages and lists of paths.
  const auto path = [&] { return path_of(context, folder.parent, placeholder->name); };
  if (!listed && folder.parent != nullptr && from && listed.error().code() == Errc::NotFound &&
      listed.error().message() != fs::kFolderMountedOn) {
    // Gone, or another folder or a link in its place, since its parent was
    // listed: renamed within the parent, it is found there again.
    listed = look_for_again(context, folder, *placeholder, listed.error(), from);
    holder = OpenFolderHeldBy::WalkingThread;
  }
  if (!listed) return publish_failure(context, folder, *placeholder, listed.error());
  if (listed->read_error && listed->read_error->code() == Errc::NotFound &&
      folder.parent != nullptr) {
    // Removed since it was opened (a folder removed reads as not found; a
    // rename does not do that): gone, as if removed before its parent's
    // listing, and nothing of it counted.
    log::info(kTarget, "folder removed during the scan: " + listed->read_error->chain(),
              {{"dir", path()}});
    leave_out(folder, *placeholder);
    return fail(*listed->read_error);
  }
  // A folder whose entry came without its size (renamed while its parent
  // was read) has the entry bytes of the folder that was opened and listed;
  // they count in its parent's files_size like those of any subfolder, but
  // the parent's node is published already: they join it when it is done.
  std::uint64_t entry_bytes = placeholder->entry_bytes;
  if (folder.size_unknown && folder.parent != nullptr && listed->own_size) {
    entry_bytes = *listed->own_size;
    context.scanned_bytes.fetch_add(entry_bytes, std::memory_order_relaxed);
    folder.parent->found_bytes.fetch_add(entry_bytes, std::memory_order_relaxed);
  }
  const auto listing_us = static_cast<std::uint64_t>(listed->took.count());
  std::vector<fs::FolderEntry>& entries = listed->listing.entries;
  if (listed->read_error) {
    // Read in part: unreadable, with the reason, rather than published as if
    // whole.
    log::warn(kTarget, "error reading entry: " + listed->read_error->chain(), {{"dir", path()}});
    publish_unmeasured(folder, *placeholder, entry_bytes, *listed->read_error);
    return fail(*listed->read_error);
  }

  EntryFaults entry_faults;
  if (!listed->listing.errors.empty()) {
    entry_faults = log_entry_errors(listed->listing.errors, path());
  }
  if (entry_faults.denied != nullptr) {
    // Listed but not measurable (readable without search permission): as
    // unreadable as a folder that cannot be listed, so that it is reported
    // and can be measured again with more rights.
    log::warn(kTarget, "error calling read_dir: " + entry_faults.denied->chain(),
              {{"dir", path()}});
    publish_unmeasured(folder, *placeholder, entry_bytes, *entry_faults.denied);
    return fail(*entry_faults.denied);
  }
  // An entry that could not be looked up for another reason (an
  // input/output error, a name too long at a view's depth limit): the
  // folder is read in part, the rest of it counted, and told as such.
  const bool partly_read = entry_faults.unread;
  if (partly_read) {
    log::warn(kTarget, "folder read in part: an entry it lists could not be looked up",
              {{"dir", path()}});
  }

  // Where identities may repeat, a folder above this one met again through
  // a loop of links (sshfs with follow_symlinks numbers each path anew) is
  // known by its listing and the cycle below it (is_loop_of_links): not
  // entered, and told as such, its entry counted where its parent's
  // listing met it. Only a folder that holds folders can lead round. Its
  // listing is kept for the folders below it to be compared with, before
  // its entries' names go into the tree.
  std::unique_ptr<const KeptListing> kept;
  if (context.identities_may_repeat &&
      std::any_of(entries.begin(), entries.end(), [](const fs::FolderEntry& e) { return e.is_dir; })) {
    kept = std::make_unique<const KeptListing>(keep_listing(*listed));
    if (folder.parent != nullptr &&
        is_loop_of_links(context, folder, placeholder->name, *kept, listed->folder, from)) {
      log::warn(kTarget, "folder not read: a loop of links, the folder above it that it repeats",
                {{"dir", path()}});
      folder.slot->store(unreadable_node(*placeholder, false, false, ReadFault::LoopOfLinks));
      return nullptr;
    }
  }

  if (entries.empty()) {
    // Nothing kept one by one (no subfolder, link or large file): its
    // summed files are all it holds.
    context.scanned_bytes.fetch_add(listed->summed_bytes, std::memory_order_relaxed);
    count_listing(context.measurements, listed->summed_files, 0, 0, listing_us,
                  listed->entry_count);
    (void)publish_node(context, folder, *placeholder, *listed, entry_bytes, listed->summed_bytes,
                       listed->summed_files, nullptr, {}, false, partly_read);
    return nullptr;
  }

  // Names of files with more than one link (or an unknown count), counted
  // where the ledger says.
  std::shared_ptr<LinkShare> folder_links;
  const std::vector<bool> counted_elsewhere =
      unreported_links_seen(context, entries, placeholder->inode, folder_links);
  std::uint64_t files = listed->summed_files;
  std::uint64_t further_links = 0;
  std::uint64_t folded_files = listed->summed_files;
  std::uint64_t folded_bytes = listed->summed_bytes;
  std::uint64_t cloud_skipped = 0;
  std::vector<NodePtr> children;
  std::vector<FolderBeingWalked::ChildToWalk> to_walk;
  // Each folder among the entries is a child and one to walk (or fewer,
  // where some are left out): room made at once, and its placeholder made
  // in a block shared with its siblings' (exactly as many, since a block
  // lives as long as any of them).
  const auto folders = static_cast<std::size_t>(std::count_if(
      entries.begin(), entries.end(), [](const fs::FolderEntry& e) { return e.is_dir; }));
  children.reserve(entries.size());
  to_walk.reserve(folders);
  PlaceholderSlab placeholders(folders);
  std::vector<LinkLedger::Name> linked;
  context.mount_rule().follow_changes();
  const AncestorTest is_ancestor(context, folder);
  // Where the listing found every folder's identity its own, there are no
  // namesakes, and each subfolder left out is told in the loop below;
  // otherwise those left out are told first, and namesakes looked for
  // among the others.
  const bool distinct = listed->folders_distinct;
  const std::vector<bool> left_out =
      distinct ? std::vector<bool>()
               : left_out_among(context, folder, *placeholder, is_ancestor, entries);
  const std::vector<bool> doubled =
      distinct ? std::vector<bool>()
               : doubled_folders(entries, left_out, context.identities_may_repeat);
  // Added to context.scanned_bytes once, after the loop.
  std::uint64_t scanned = listed->summed_bytes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fs::FolderEntry& e = entries[i];
    if (!doubled.empty() && doubled[i]) continue;
    if (!e.is_dir) {
      if (!counted_elsewhere.empty() && counted_elsewhere[i]) {
        ++further_links;
        continue;
      }
      const bool large = e.size >= kLargeFileBytes;
      if (e.has_identity && e.link_count > 1) {
        std::shared_ptr<LinkShare> share;
        if (large) {
          auto node = std::make_shared<SizeNode>();
          node->name = std::move(e.name);
          node->files_size = e.size;
          node->inode = e.file_index;
          node->device = e.volume_serial;
          node->is_file = true;
          node->links = share =
              std::make_shared<LinkShare>(LinkShare::Kind::File, placeholder->inode);
          children.push_back(std::move(node));
        } else {
          if (!folder_links) {
            folder_links = std::make_shared<LinkShare>(LinkShare::Kind::Folder, placeholder->inode);
          }
          share = folder_links;
        }
        linked.push_back({FileKey{e.volume_serial, e.file_index}, e.size, std::move(share), 0,
                          e.link_count});
        if (context.identities_may_repeat) [[unlikely]] {
          // One identity may stand for files of file systems side by side:
          // names are one file only where what was read of them agrees.
          linked.back().facts = linked_facts(e.size, e.change_stamp, e.link_count);
        }
        continue;
      }
      ++files;
      scanned += e.size;
      if (large) {
        children.push_back(file_node(std::move(e.name), e));
      } else {
        ++folded_files;
        folded_bytes += e.size;
      }
      continue;
    }
    // Any mount point, a bind mount of this file system included.
    const MarkedFolders::Node* marks = MarkedFolders::below(folder.marks, e.name);
    if (distinct ? leaves_out(context, folder, *placeholder, is_ancestor, marks, e)
                 : !left_out.empty() && left_out[i]) {
      continue;
    }
    if (e.skip) {
      ++cloud_skipped;
    } else {
      to_walk.push_back({children.size(),
                         e.has_identity,
                         {e.volume_serial, e.file_index},
                         marks,
                         e.size_unknown,
                         e.kind_unknown,
                         e.change_stamp,
                         subfolders_hint(e)});
    }
    const std::uint64_t entry_bytes = e.size;
    children.push_back(placeholders.make(std::move(e.name), e));
    scanned += entry_bytes;
    folded_bytes += entry_bytes;
  }
  context.scanned_bytes.fetch_add(scanned, std::memory_order_relaxed);
  if (!linked.empty()) {
    const std::vector<bool> counted = context.linked_files.add_names(linked);
    for (std::size_t i = 0; i < linked.size(); ++i) {
      if (counted[i]) {
        ++files;
        context.scanned_bytes.fetch_add(linked[i].size, std::memory_order_relaxed);
      } else {
        ++further_links;
      }
    }
  }

  count_listing(context.measurements, files, further_links, cloud_skipped, listing_us,
                listed->entry_count);

  const bool namesakes = std::find(doubled.begin(), doubled.end(), true) != doubled.end();
  NodePtr published =
      publish_node(context, folder, *placeholder, *listed, entry_bytes, folded_bytes, folded_files,
                   std::move(folder_links), std::move(children), namesakes, partly_read);
  if (to_walk.empty()) return nullptr;

  return record_to_walk(context, folder, std::move(published), std::move(to_walk),
                        std::move(listed->folder), holder, std::move(kept));
}

}  // namespace tessarine::disk
