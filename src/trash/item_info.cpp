/*
 * Vouches that a path still names the item the current scan recorded, then uses that answer to
 * open or describe the application managing it. item_info is the gate: it normalizes the path,
 * looks it up in the scan's tree, compares the entry on disk with the recorded node and rules out
 * links on the way. open_managed_app and preview_item pass through it first, while
 * open_app_remover takes an application name and consults only the fixed table.
 */
#include "trash/item_info.h"

#include <array>
#include <span>

#include "api/json_writer.h"
#include "fs/path.h"
#include "fs/steam_library.h"
#include "trash/path_rules.h"

namespace tessarine::trash {
namespace {

namespace path = fs::path;

// Steam has to stay first, because open_managed_app takes its link from index 0.
constexpr std::array kKnownApps = {
    KnownApp{"Steam", "com.valvesoftware.steam", "steam://open/games", ""},
    KnownApp{"Docker Desktop", "com.docker.docker", "",
             "https://docs.docker.com/engine/manage-resources/pruning/"},
    KnownApp{"Xcode", "com.apple.dt.Xcode", "",
             "https://developer.apple.com/documentation/xcode/"
             "installing-additional-simulator-runtimes"},
    KnownApp{"Android Studio", "com.google.android.studio", "",
             "https://developer.android.com/studio/run/managing-avds"},
};

std::unexpected<std::string> unavailable(std::string_view code) {
  return std::unexpected(std::string(code));
}

}  // namespace

std::span<const KnownApp> known_apps() { return kKnownApps; }

bool path_is_aliased(fs::Platform& platform, std::string_view folder) {
  const Result<std::string> canonical = platform.canonicalize(std::string(folder));
  // A failed canonicalize counts as aliased, and the short circuit keeps the error result from
  // being dereferenced.
  return !canonical || !path::equal(*canonical, folder);
}

std::expected<ItemActions, std::string> item_info(api::Api& api, std::string_view given) {
  // Checked in its one spelling: "a/" is "a", never what a link named a points to.
  const std::string normal = path::normalized(given);
  // p and the parts below are views into normal, which must outlive them.
  const std::string_view p = normal;
  if (!path::is_absolute(p)) return unavailable(kPreviewUnavailable);
  const std::vector<std::string_view> parts = path::components(p);
  for (std::string_view c : parts) {
    if (c == "." || c == "..") return unavailable(kPreviewUnavailable);
  }
  // Holding the shared_ptr keeps this scan's tree and root alive until the return, even if
  // current_scan is replaced meanwhile.
  const std::shared_ptr<disk::Scan> scan = api.current_scan.load();
  if (!scan) return unavailable(kPreviewUnavailable);
  const std::optional<disk::NodeFacts> node = disk::lookup_node(scan->tree, p);
  if (!node) return unavailable(kPreviewUnavailable);

  // The root's own path may be a link to the folder scanned.
  const bool is_root = path::equal(p, scan->root);
  const Result<fs::FolderEntry> facts = is_root ? api.platform->path_facts(normal)
                                                : api.platform->link_facts(normal);
  if (!facts || facts->is_symlink) return unavailable(kPreviewUnavailable);
  // Equal flags mean the kinds disagree: a folder on disk (is_dir true) recorded as a file
  // (is_file true) is refused.
  if (facts->is_dir == node->is_file) return unavailable(kPreviewUnavailable);
  // An index of 0 on either side means no identity to compare, so the check is skipped.
  if (facts->file_index != 0 && node->inode != 0 && facts->file_index != node->inode) {
    return unavailable(kPreviewUnavailable);
  }
  // No link may stand between the scan's root and the item; the root's own
  // path may pass through links.
  if (!path::named_components(p).empty() && parts.size() >= 2 && !is_root) {
    const std::string parent = path::join_components(std::span(parts).first(parts.size() - 1));
    const Result<std::string> real_root = api.platform->canonicalize(scan->root);
    const Result<std::string> canonical = api.platform->canonicalize(parent);
    // With root /data resolving to /mnt/d, parent /data/a must canonicalize to /mnt/d/a; if a
    // links to /mnt/d/b, the two differ and the item is refused.
    const std::optional<std::string> expected =
        real_root ? unaliased(parent, scan->root, *real_root) : std::nullopt;
    if (!canonical || !expected || !path::equal(*canonical, *expected)) {
      return unavailable(kPreviewUnavailable);
    }
  }
  return ItemActions{false, fs::detect_steam_library(*api.platform, p)};
}

api::Outcome open_managed_app(api::Api& api, std::string_view p) {
  std::expected<ItemActions, std::string> info = item_info(api, p);
  if (!info) return std::unexpected(std::move(info.error()));
  // An empty managed_by also compares unequal, so unmanaged items end here.
  if (info->managed_by != fs::kSteam) return unavailable(kManagedUnavailable);
  return api.platform->open_item(std::string(kKnownApps[0].open_link));
}

api::Outcome open_app_remover(api::Api& api, std::string_view app) {
  for (const KnownApp& known : kKnownApps) {
    if (known.name != app) continue;
    // Steam leaves through its link; the other entries have none and are located by bundle id.
    if (!known.open_link.empty()) return api.platform->open_item(std::string(known.open_link));
    const std::optional<std::string> location =
        api.platform->app_path_for_bundle(std::string(known.bundle_id));
    if (!location) return unavailable(kManagedUnavailable);
    return api.platform->open_item(*location);
  }
  return unavailable(kManagedUnavailable);
}

std::string preview_item(api::Api& api, std::string_view p) {
  std::expected<ItemActions, std::string> info = item_info(api, p);
  if (!info) return std::move(info.error());
  return std::string(kPreviewUnavailable);
}

std::string item_actions_json(const ItemActions& actions) {
  api::JsonWriter out;
  out.begin_object();
  out.key("can_preview").value(actions.can_preview);
  out.key("managed_by").value(actions.managed_by);
  out.end_object();
  return out.take();
}

}  // namespace tessarine::trash
