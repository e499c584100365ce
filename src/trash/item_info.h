#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/api.h"
#include "fs/platform.h"

// What can be done with one scanned item: vouching that a path is a current
// item of the tree, the application that manages it, opening that
// application or an application that removes such data itself. Each call
// runs on its caller's thread, takes no lock and reads the tree through its
// atomic slots.
namespace tessarine::trash {

// Error codes the front end translates.
inline constexpr std::string_view kPreviewUnavailable = "preview_unavailable";
inline constexpr std::string_view kManagedUnavailable = "managed_unavailable";
inline constexpr std::string_view kSnapshotsUnavailable = "snapshots_unavailable";

// The facts of an item: whether a preview can be shown (never here) and the
// application that manages it.
struct ItemActions {
  bool can_preview = false;
  std::optional<std::string> managed_by;
};

// An application that removes an item's data itself.
struct KnownApp {
  std::string_view name;
  std::string_view bundle_id;
  std::string_view open_link;  // empty: none; opens the application's own view
  std::string_view guide;      // empty: none; a help page
};

// The fixed table: Steam, Docker Desktop, Xcode, Android Studio.
[[nodiscard]] std::span<const KnownApp> known_apps();

// The item's actions when `path` (in its one spelling, path::normalized) is
// an absolute path without `.` or `..`, a node of the current scan's tree, not
// a link, of the kind and identity the tree recorded, and not reached through
// a link below the scan's root (the root's own path may pass through links);
// otherwise
// "preview_unavailable". Names rules do not apply (the scan root and system
// folders are answered too).
[[nodiscard]] std::expected<ItemActions, std::string> item_info(api::Api& api,
                                                                std::string_view path);

// True when canonicalizing `folder` fails or gives a path that differs from it
// component by component.
[[nodiscard]] bool path_is_aliased(fs::Platform& platform, std::string_view folder);

// Opens the library of the application that manages the item (Steam only):
// "preview_unavailable" from item_info, "managed_unavailable" for an item no
// known application manages, or the launch error's text.
[[nodiscard]] api::Outcome open_managed_app(api::Api& api, std::string_view path);

// Opens the application named exactly `app` from the table: its own link, or
// its installed location; "managed_unavailable" for an unknown name or an
// application not installed, or the launch error's text. Only the table's
// fixed links and the platform's own answer are ever opened.
[[nodiscard]] api::Outcome open_app_remover(api::Api& api, std::string_view app);

// Always an error: item_info's, else "preview_unavailable" (no item can be
// previewed on this platform). Opens nothing.
[[nodiscard]] std::string preview_item(api::Api& api, std::string_view path);

// {"can_preview", "managed_by"} as JSON text.
[[nodiscard]] std::string item_actions_json(const ItemActions& actions);

}  // namespace tessarine::trash
