#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "framework/app.h"
#include "framework/config.h"
#include "framework/menu.h"

// The application menu and the settings window: the "Settings…" item in
// "Edit" (Ctrl+comma), the "Check for updates…" item at the top of "Help"
// outside a store sandbox, and the settings window (label `settings`) that
// shows the front end's settings page. The window is made on first demand
// and afterwards only shown, hidden and refocused; closing it hides it (the
// window-event handler).
namespace tessarine::settings_window {

inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kSettingsUrl = "index.html?settings";
inline constexpr std::string_view kSettingsTitle = "Settings";
inline constexpr int kSettingsWidth = 490;
inline constexpr int kSettingsHeight = 760;
inline constexpr int kSettingsMinWidth = 360;
inline constexpr int kSettingsMinHeight = 610;

// Menu item ids, texts (ending in U+2026) and the settings accelerator.
inline constexpr std::string_view kSettingsItemId = "settings";
inline constexpr std::string_view kSettingsItemText = "Settings\u2026";
inline constexpr std::string_view kSettingsAccelerator = "CmdOrCtrl+,";
inline constexpr std::string_view kUpdateItemId = "check-for-updates";
inline constexpr std::string_view kUpdateItemText = "Check for updates\u2026";
inline constexpr std::string_view kEditSubmenu = "Edit";
inline constexpr std::string_view kHelpSubmenu = "Help";

// The event that asks the front end in the window `main` for a manual update
// check (payload null).
inline constexpr std::string_view kCheckForUpdatesEvent = "check-for-updates";

// Texts logged when the work of a menu event fails (level error).
inline constexpr std::string_view kOpenSettingsFailed = "couldn't open settings: ";
inline constexpr std::string_view kScheduleSettingsFailed = "couldn't schedule settings window: ";
inline constexpr std::string_view kUpdateCheckFailed = "couldn't start update check: ";

// Managed states that keep the two items so that their texts can change.
// SettingsMenuItem is managed in every case (also without an "Edit"
// submenu); UpdateMenuItem outside a store sandbox only (also without a
// "Help" submenu).
struct SettingsMenuItem {
  framework::MenuItem item;
};
struct UpdateMenuItem {
  framework::MenuItem item;
};

// The application menu, managed so that its texts can follow the page's
// language: the "Edit" and "Help" submenus are kept by handle, since their
// texts change.
struct AppMenu {
  framework::Menu menu;
  std::optional<framework::Submenu> edit;
  std::optional<framework::Submenu> help;
};

// The texts of the menu's own parts in the page's language, keyed as the
// command `update_settings_menu` sends them in `menuTexts`: "edit", "help",
// "undo", "redo", "cut", "copy", "paste", "selectAll". A missing key keeps
// its text.
using MenuTexts = std::map<std::string, std::string>;

// The settings window's configuration, made at run time (not at start).
[[nodiscard]] framework::WindowConfig settings_window_config();

// The application menu: the framework's default menu, then a separator and
// the settings item appended to the first top-level "Edit" submenu, then,
// unless APP_SANDBOX_CONTAINER_ID is set (any value), add_update_menu_item.
// Manages SettingsMenuItem and AppMenu. Called once while the application is built
// (main thread).
[[nodiscard]] Result<framework::Menu> build_app_menu(framework::App& app);

// Inserts the update item and then a separator at the top of the first
// top-level "Help" submenu of `menu`, and manages UpdateMenuItem.
[[nodiscard]] Result<void> add_update_menu_item(framework::App& app, framework::Menu& menu);

// Every menu event (main thread). `settings` posts show_settings_window to
// the loop; `check-for-updates` emits kCheckForUpdatesEvent to `main`;
// other ids do nothing. Failures are logged at level error, never shown.
void on_menu_event(framework::App& app, const framework::MenuEvent& event);

// Shows the settings window: an existing one is unminimised, shown and
// focused (the first failing request ends the call); otherwise it is
// created. Then `screen_viewed` {screen: settings} goes to the analytics
// state when one is managed. Any thread (window work is carried to the main
// thread; never call it from a thread the main thread waits for).
[[nodiscard]] Result<void> show_settings_window(const framework::App& app);

// show_settings_window with the error as its display text. The work of the
// command `open_settings`.
[[nodiscard]] std::optional<std::string> open_settings_window(const framework::App& app);

// The texts of the settings item, of the update item (when given and when
// the item exists) and the title of the settings window (when it exists),
// in that order; the first failure's display text ends the work. The work
// of the command `update_settings_menu`. Any thread.
[[nodiscard]] std::optional<std::string> set_settings_menu_titles(
    const framework::App& app, const std::string& title, const std::string& menu_title,
    const std::optional<std::string>& updates_title);

// The texts of the submenus and the edit items of the managed AppMenu (none
// managed: nothing happens). Any thread.
void set_menu_texts(const framework::App& app, const MenuTexts& texts);

}  // namespace tessarine::settings_window
