#include "trash/trash.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>

#include "base/log.h"
#include "fs/path.h"

namespace tessarine::trash {
namespace {

namespace path = fs::path;

constexpr std::string_view kLogTarget = "tessarine_lib::trash";

// Clears trash_in_progress when the move ends, however it ends.
class MoveGuard {
 public:
  explicit MoveGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ~MoveGuard() { flag_.store(false, std::memory_order_release); }
  MoveGuard(const MoveGuard&) = delete;
  MoveGuard& operator=(const MoveGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// What the Platform needs to move the allowed item `item` (in its one
// spelling) on descriptors: the names below the root and the inode the tree
// recorded for each folder on the way and for the item.
fs::TrashTarget trash_target(fs::Platform& platform, const disk::Scan& scan,
                             const Snapshot& snapshot, const std::string& item,
                             const Allowed& allowed) {
  fs::TrashTarget target;
  target.path = item;
  target.real_root = allowed.real_root;
  target.is_dir = !allowed.node.is_file;
  std::string walked = scan.root;
  const std::vector<std::string_view> below =
      path::strip_prefix(item, scan.root).value_or(std::vector<std::string_view>{});
  for (std::string_view name : below) {
    path::append(walked, name);
    target.names.emplace_back(name);
    const std::optional<disk::NodeFacts> node = disk::lookup_node(scan.tree, walked);
    target.inodes.push_back(node ? node->inode : 0);
    target.devices.push_back(node ? node->device : 0);
  }
  if (!target.inodes.empty()) target.inodes.back() = allowed.node.inode;
  // Where the file system hands out new inode numbers for the same item
  // (vfat, exFAT), none is compared: the names and kinds are the identity.
  if (!platform.keeps_file_indexes(item)) std::fill(target.inodes.begin(), target.inodes.end(), 0);
  // What the move compares with the item it opened, whatever its name.
  target.keep_out = snapshot.trash;
  target.keep_out.insert(target.keep_out.end(), snapshot.program.begin(), snapshot.program.end());
  target.holders = snapshot.trash_holders;
  target.holders.insert(target.holders.end(), snapshot.program_holders.begin(),
                        snapshot.program_holders.end());
  return target;
}

// The refusal of a checked move as a rule.
PathRule move_rule(fs::TrashRefusal refusal) {
  using Kind = fs::TrashRefusal::Kind;
  switch (refusal.kind) {
    case Kind::Missing:
      return PathRule{PathRule::Kind::Missing, {}};
    case Kind::Changed:
      return PathRule{PathRule::Kind::Changed, {}};
    case Kind::Symlink:
      return PathRule{PathRule::Kind::Symlink, {}};
    case Kind::OtherVolume:
      return PathRule{PathRule::Kind::VolumeRoot, {}};
    case Kind::HoldsMount:
      return PathRule{PathRule::Kind::HoldsMount, {}};
    case Kind::CrossDevice:
      return PathRule{PathRule::Kind::CrossDevice, {}};
    case Kind::NoTrash:
      return PathRule{PathRule::Kind::NoTrash, {}};
    case Kind::Protected:
      return PathRule{PathRule::Kind::System, {}};
    case Kind::HoldsProtected:
      return PathRule{PathRule::Kind::HoldsTrash, {}};
    case Kind::FolderMoveUnsafe:
      return PathRule{PathRule::Kind::FolderMoveUnsafe, std::move(refusal.message)};
    case Kind::WayUpUnknown:
      return PathRule{PathRule::Kind::WayUpUnknown, std::move(refusal.message)};
    case Kind::NoFreeTrashName:
      return PathRule{PathRule::Kind::NoFreeTrashName, std::move(refusal.message)};
    case Kind::OtherItemInTrash:
      return PathRule{PathRule::Kind::OtherItemInTrash, std::move(refusal.message)};
    case Kind::Failed:
      break;
  }
  return error_rule(std::move(refusal.message), refusal.failure);
}

// Removes the item at `item` from the scan's tree, as after its move, and
// answers the bytes that left the tree with it (files still linked elsewhere
// in it stay counted there); an item not in the tree leaves the tree as it
// is and answers none.
std::optional<std::uint64_t> take_out_of_tree(disk::Scan& scan, const std::string& item) {
  const std::vector<std::string_view> parts = path::components(item);
  if (path::named_components(item).empty() || parts.size() < 2) return std::nullopt;
  const std::string parent = path::join_components(std::span(parts).first(parts.size() - 1));
  const std::optional<disk::Removed> removed = disk::remove_child(scan, parent, parts.back());
  if (!removed || !removed->found) return std::nullopt;
  return removed->freed_bytes;
}

// The outermost paths in path order, each once.
std::vector<std::string> outermost(std::vector<std::string> paths) {
  std::stable_sort(paths.begin(), paths.end(), path_order_less);
  std::vector<std::string> kept;
  for (std::string& p : paths) {
    if (!kept.empty() && path::lies_inside(p, kept.back())) continue;
    kept.push_back(std::move(p));
  }
  return kept;
}

void write_reply(api::JsonWriter& out, const TrashReply& reply) {
  out.begin_object();
  out.key("trashed").begin_array();
  for (const std::string& p : reply.trashed) out.path(p);
  out.end_array();
  out.key("trashed_bytes").value(reply.trashed_bytes);
  out.key("failed").begin_array();
  for (const TrashFailure& f : reply.failed) {
    out.begin_object();
    out.key("path").path(f.path);
    out.key("reason");
    write_blocker(out, f.reason);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

}  // namespace

bool path_order_less(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> pa = path::components(a);
  const std::vector<std::string_view> pb = path::components(b);
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

std::optional<PathRule> check_trash_path(api::Api& api, std::string_view p) {
  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return PathRule{PathRule::Kind::NotInScan, {}};
  Verdict verdict = classify_path(*api.platform, *scan, take_snapshot(*api.platform, scan->root), p);
  if (verdict) return std::nullopt;
  return std::move(verdict.error());
}

std::expected<TrashReply, std::string> move_items_to_trash(api::Api& api,
                                                           std::vector<std::string> paths) {
  bool idle = false;
  if (!api.trash_in_progress.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    return std::unexpected(std::string(api::kAlreadyMovingToTrash));
  }
  MoveGuard guard(api.trash_in_progress);

  // Looked at under the scan lock: a scan start either finished setting its
  // walk's state before this, or sees trash_in_progress and refuses.
  std::shared_ptr<disk::Scan> scan;
  {
    std::lock_guard scan_lock(api.scan_lock);
    scan = api.current_scan.load();
    if (!scan) return std::unexpected(std::string(api::kNothingScanned));
    const disk::StatePtr state = scan->state.load();
    if (state && state->building()) return std::unexpected(std::string(api::kWaitForScan));
  }

  TrashReply reply;
  const Snapshot snapshot = take_snapshot(*api.platform, scan->root);
  for (std::string& item : outermost(std::move(paths))) {
    // Acted on in its one spelling; reported as given.
    const std::string normal = path::normalized(item);
    Verdict verdict = classify_path(*api.platform, *scan, snapshot, normal);
    std::optional<PathRule> refusal;
    std::uint64_t entry_bytes = 0;
    if (!verdict) {
      refusal = std::move(verdict.error());
    } else if (fs::TrashMove moved =
                   api.platform->move_checked_to_trash(
                       trash_target(*api.platform, *scan, snapshot, normal, *verdict));
               moved) {
      entry_bytes = *moved;
    } else {
      refusal = move_rule(std::move(moved.error()));
    }
    if (refusal) {
      log::warn(kLogTarget, "not moved to the Trash",
                {{"path", item}, {"reason", debug_text(*refusal)}});
      // An item that no longer exists is no longer shown either.
      if (refusal->kind == PathRule::Kind::Missing) (void)take_out_of_tree(*scan, normal);
      reply.failed.push_back(TrashFailure{std::move(item), std::move(*refusal)});
      continue;
    }

    log::info(kLogTarget, "moved to the Trash", {{"path", item}});
    // What stays linked elsewhere in the tree is counted there now, and was
    // not freed; the folder's own entry leaves the disk too.
    reply.trashed_bytes +=
        take_out_of_tree(*scan, normal).value_or(verdict->node.total_size + entry_bytes);
    reply.trashed.push_back(std::move(item));
  }

  (void)api::refresh_storage(api);
  return reply;
}

std::optional<std::pair<std::string, std::uint64_t>> home_trash_entry(api::Api& api) {
  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return std::nullopt;
  for (std::string& trash : api.platform->trash_folders(scan->root)) {
    if (const std::optional<disk::NodeFacts> node = disk::lookup_node(scan->tree, trash)) {
      return std::pair{std::move(trash), node->total_size};
    }
  }
  return std::nullopt;
}

std::string blocker_json(const std::optional<PathRule>& rule) {
  if (!rule) return "null";
  api::JsonWriter out;
  write_blocker(out, *rule);
  return out.take();
}

std::string trash_reply_json(const TrashReply& reply) {
  api::JsonWriter out;
  write_reply(out, reply);
  return out.take();
}

std::string trash_entry_json(const std::optional<std::pair<std::string, std::uint64_t>>& entry) {
  if (!entry) return "null";
  api::JsonWriter out;
  out.begin_array();
  out.path(entry->first);
  out.value(entry->second);
  out.end_array();
  return out.take();
}

}  // namespace tessarine::trash
