/*
 * Builds and answers the table of which window label may call which framework command. A static
 * list of facilities and command names is flattened into full command keys, and the grants
 * gathered under each key are handed to a CommandAuthority. Its constructor sorts the entries
 * once, and the lookup bisects that order, so the vector must stay sorted by key.
 */
#include "framework/grants.h"

#include <algorithm>
#include <array>
#include <map>

namespace tessarine::framework {

CommandAuthority::CommandAuthority(std::vector<Entry> allowed) : allowed_(std::move(allowed)) {
  // The binary search in allows() needs this order, whatever order the caller used. Each key
  // should come in one Entry only: the lookup inspects a single entry, so grants in a second entry
  // with the same key would never be consulted.
  std::sort(allowed_.begin(), allowed_.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

bool CommandAuthority::allows(std::string_view key, std::string_view label,
                              bool local_origin) const {
  auto it = std::lower_bound(allowed_.begin(), allowed_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first entry not less than the key, which may be a different, later key,
  // so equality is checked too. An unknown key is refused.
  if (it == allowed_.end() || it->key != key) return false;
  // A single grant must pass both tests; the origin of one and the window of another do not add
  // up. An entry without grants refuses everyone.
  return std::any_of(it->grants.begin(), it->grants.end(), [&](const CommandGrant& g) {
    return (local_origin || !g.local_only) &&
           std::find(g.windows.begin(), g.windows.end(), label) != g.windows.end();
  });
}

std::size_t CommandAuthority::grant_count() const {
  std::size_t n = 0;
  // Counts grants, not keys, so a key granted twice adds 2.
  for (const Entry& e : allowed_) n += e.grants.size();
  return n;
}

namespace {

// Holds views only, which is sound here because they refer to string literals and a constexpr
// constant. A view of a temporary string would dangle once granted_permissions() returns.
struct Permission {
  std::string_view facility;
  std::vector<std::string_view> commands;
};

// The permissions in the order their grants are appended; a command granted
// by two permissions gets two grants.
std::vector<Permission> granted_permissions() {
  return {
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", kFrameworkVersionCommand}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"resources", {"close"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"window", {"hide"}},
      {"window", {"set_position"}},
      {"window", {"set_size"}},
      {"window", {"set_progress_bar"}},
      {"window", {"is_focused"}},
      {"clipboard-manager", {"write_text"}},
      {"dialog", {"message", "save", "open"}},
      {"macos-permissions",
       {"check_accessibility_permission", "check_camera_permission",
        "check_full_disk_access_permission", "check_input_monitoring_permission",
        "check_microphone_permission", "check_screen_recording_permission",
        "request_accessibility_permission", "request_camera_permission",
        "request_full_disk_access_permission", "request_input_monitoring_permission",
        "request_microphone_permission", "request_screen_recording_permission"}},
  };
}

}  // namespace

CommandAuthority program_command_authority() {
  // Every command gets a copy of this one grant, so "settings" with local_origin false is refused
  // for each key.
  const CommandGrant grant{{"main", "settings"}, true};
  // Rows that repeat a facility and command meet here under one key, which keeps the
  // one-entry-per-key rule of the lookup.
  std::map<std::string, std::vector<CommandGrant>> by_key;
  for (const Permission& p : granted_permissions()) {
    for (std::string_view command : p.commands) {
      // For example, "window" and "hide" give "plugin:window|hide".
      std::string key = "plugin:";
      key += p.facility;
      key += '|';
      key += command;
      by_key[key].push_back(grant);
    }
  }
  std::vector<CommandAuthority::Entry> entries;
  // Map keys are const and get copied, while the grant lists can be moved because the map is
  // dropped right after.
  for (auto& [key, grants] : by_key) entries.push_back({key, std::move(grants)});
  return CommandAuthority(std::move(entries));
}

}  // namespace tessarine::framework
