/*
 * Builds the application menu, reacts to its items and opens the settings window. build_app_menu
 * stores the menu handles as managed state, and the later text changes find them there, so it has
 * to run before those have any effect. A click on the settings item is posted to the event loop
 * and ends in show_settings_window, which open_settings_window also uses; a click on the update
 * item becomes an event for the main window.
 */
#include "settings_window/settings_window.h"

#include <memory>
#include <utility>

#include "analytics/analytics.h"
#include "base/log.h"
#include "base/sandbox.h"

namespace tessarine::settings_window {

namespace {

// The shell's log target: menu and window failures are the shell's.
constexpr std::string_view kLogTarget = "tessarine_lib";
constexpr std::string_view kMainLabel = "main";

// Does nothing when no analytics state is managed, so showing the window does not depend on
// analytics.
void report_screen_viewed(const framework::App& app) {
  auto analytics_state = app.state<analytics::Analytics>();
  if (!analytics_state) return;
  analytics::enqueue_event(*analytics_state,
                           analytics::Event{analytics::ScreenProperties{analytics::Screen::Settings}});
}

// Stops at the first failing step and returns its error. Focus comes last because the window has
// to be visible before it can usefully take it.
Result<void> bring_forward(const framework::Window& window) {
  if (auto done = window.unminimize(); !done) return done;
  if (auto done = window.show(); !done) return done;
  return window.set_focus();
}

}  // namespace

framework::WindowConfig settings_window_config() {
  framework::WindowConfig config;
  config.label = std::string(kSettingsLabel);
  config.url = std::string(kSettingsUrl);
  config.title = std::string(kSettingsTitle);
  config.width = kSettingsWidth;
  config.height = kSettingsHeight;
  config.min_width = kSettingsMinWidth;
  config.min_height = kSettingsMinHeight;
  config.create = false;
  return config;
}

Result<framework::Menu> build_app_menu(framework::App& app) {
  framework::Menu menu = framework::Menu::default_menu();
  framework::MenuItem settings =
      menu.item(std::string(kSettingsItemId), std::string(kSettingsItemText), true,
                std::string(kSettingsAccelerator));
  // Without an Edit submenu the settings item is placed nowhere, but its handle is still managed
  // below and the menu is still returned.
  std::optional<framework::Submenu> edit = menu.find_submenu(kEditSubmenu);
  if (edit) {
    edit->append(framework::PredefinedItem::Separator);
    edit->append(settings);
  }
  app.manage(std::make_shared<SettingsMenuItem>(SettingsMenuItem{settings}));
  // The submenu handles may be empty; set_menu_texts checks them before use.
  app.manage(std::make_shared<AppMenu>(AppMenu{menu, edit, menu.find_submenu(kHelpSubmenu)}));
  // In the sandbox no UpdateMenuItem is managed either, which is why set_settings_menu_titles has
  // to test for it.
  if (!sandboxed()) {
    if (auto added = add_update_menu_item(app, menu); !added) return std::unexpected(added.error());
  }
  return menu;
}

Result<void> add_update_menu_item(framework::App& app, framework::Menu& menu) {
  framework::MenuItem update = menu.item(std::string(kUpdateItemId), std::string(kUpdateItemText));
  if (auto help = menu.find_submenu(kHelpSubmenu)) {
    // The separator goes to index 1, right behind the new item: a Help menu of A, B becomes
    // update, separator, A, B.
    help->insert(update, 0);
    help->insert(framework::PredefinedItem::Separator, 1);
  }
  app.manage(std::make_shared<UpdateMenuItem>(UpdateMenuItem{update}));
  return {};
}

void on_menu_event(framework::App& app, const framework::MenuEvent& event) {
  // Ids other than the two handled here are ignored. The posted task holds its own copy of app,
  // because it runs when this handler's reference may be gone.
  if (event.id == kSettingsItemId) {
    // The window is made by a task of its own, after this handler returned.
    const bool posted = app.post([app] {
      if (auto shown = show_settings_window(app); !shown) {
        log::error(kLogTarget, std::string(kOpenSettingsFailed) + shown.error().chain());
      }
    });
    if (!posted) {
      log::error(kLogTarget, std::string(kScheduleSettingsFailed) + "the event loop has ended");
    }
  } else if (event.id == kUpdateItemId) {
    if (auto sent = app.emit_to(kMainLabel, kCheckForUpdatesEvent, nullptr); !sent) {
      log::error(kLogTarget, std::string(kUpdateCheckFailed) + sent.error().chain());
    }
  }
}

// Looks for the window, creates it if there is none, and looks again if creation failed. Bringing
// an existing window forward counts as success just like creating one.
Result<void> show_settings_window(const framework::App& app) {
  if (auto window = app.window(kSettingsLabel)) {
    if (auto done = bring_forward(*window); !done) return done;
  } else if (auto created = app.create_window(settings_window_config()); !created) {
    // Two requests from different threads may both have found no window;
    // the one that lost the race brings the other's window forward.
    auto raced = app.window(kSettingsLabel);
    // With still no window there was no race, so the error of the creation itself is returned.
    if (!raced) return std::unexpected(created.error());
    if (auto done = bring_forward(*raced); !done) return done;
  }
  log::debug(kLogTarget, "settings window shown");
  // Reached on every successful path, so bringing an open window forward is reported as a screen
  // view too.
  report_screen_viewed(app);
  return {};
}

// Success gives no value; a failure gives the whole error chain as text.
std::optional<std::string> open_settings_window(const framework::App& app) {
  if (auto shown = show_settings_window(app); !shown) return shown.error().chain();
  return std::nullopt;
}

std::optional<std::string> set_settings_menu_titles(
    const framework::App& app, const std::string& title, const std::string& menu_title,
    const std::optional<std::string>& updates_title) {
  log::debug(kLogTarget, "settings menu texts",
             {{"menuTitle", menu_title}, {"updatesTitle", updates_title.value_or("")}});
  // Menu items that are not managed are skipped without an error. The menu texts are set before
  // the window title, so they stay changed even if set_title fails.
  if (auto settings = app.state<SettingsMenuItem>()) settings->item.set_text(menu_title);
  if (auto update = app.state<UpdateMenuItem>(); update && updates_title) {
    update->item.set_text(*updates_title);
  }
  // Only an existing window is retitled; settings_window_config gives a new one kSettingsTitle.
  if (auto window = app.window(kSettingsLabel)) {
    if (auto titled = window->set_title(title); !titled) return titled.error().chain();
  }
  return std::nullopt;
}

void set_menu_texts(const framework::App& app, const MenuTexts& texts) {
  auto menu = app.state<AppMenu>();
  if (!menu) return;
  // Returns a pointer into texts, or null for a missing key, so a missing text can be told from an
  // empty one.
  const auto text = [&texts](std::string_view key) -> const std::string* {
    auto it = texts.find(std::string(key));
    return it == texts.end() ? nullptr : &it->second;
  };
  if (const std::string* edit = text("edit"); edit && menu->edit) menu->edit->set_text(*edit);
  if (const std::string* help = text("help"); help && menu->help) menu->help->set_text(*help);
  using framework::PredefinedItem;
  constexpr std::pair<std::string_view, PredefinedItem> kItems[] = {
      {"undo", PredefinedItem::Undo}, {"redo", PredefinedItem::Redo},
      {"cut", PredefinedItem::Cut},   {"copy", PredefinedItem::Copy},
      {"paste", PredefinedItem::Paste}, {"selectAll", PredefinedItem::SelectAll},
  };
  // Keys that are absent leave their item as it was: texts holding just "undo" change Undo and
  // leave the other five alone.
  for (const auto& [key, item] : kItems) {
    if (const std::string* value = text(key)) menu->menu.set_predefined_text(item, *value);
  }
}

}  // namespace tessarine::settings_window
