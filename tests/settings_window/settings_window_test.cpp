/*
 * Drives the app menu, the settings window and the notification commands through a test shell, and
 * checks what they leave behind: menu entries, window state, delivered messages and counted
 * analytics events. Tests that depend on the store sandbox set its variable before they build the
 * Shell, since the menu is already in place once the shell exists. Menu choices finish on the main
 * loop, so settle() or a wait for messages comes before the state is read. Submenus are looked up
 * by their current text, so after a rename the default name finds nothing.
 */
#include "settings_window/settings_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/sandbox.h"
#include "lib/lib_support.h"
#include "support/forwarding_platform.h"

namespace tessarine::settings_window {
namespace {

using framework::MenuEntry;
using framework::PredefinedItem;
using lib::testing::Json;
using lib::testing::ScopedEnv;
using lib::testing::Shell;
using lib::testing::ShellOptions;

// Searches the top level only and gives the first match, or null. The result points into `menu`,
// so a caller that reads through it must keep the snapshot in a local, and must look the submenu
// up again after assigning a new snapshot to that local.
const MenuEntry* submenu(const std::vector<MenuEntry>& menu, std::string_view text) {
  for (const MenuEntry& entry : menu) {
    if (entry.kind == MenuEntry::Kind::Submenu && entry.text == text) return &entry;
  }
  return nullptr;
}

bool is_separator(const MenuEntry& entry) {
  return entry.kind == MenuEntry::Kind::Predefined && entry.predefined == PredefinedItem::Separator;
}

// Every task the loop had queued when this is called has run: an invoke that
// is answered on the main thread is queued behind them, and a second one
// behind whatever those tasks queued.
void settle(Shell& shell) {
  for (int i = 0; i < 2; ++i) shell.ok("plugin:app|version");
}

// Counts over the whole life of the shell, so the expected numbers within a test add up from show
// to show. It also fails the test when a screen_viewed event carries anything other than the
// Settings screen; events with other names are skipped.
std::size_t screens_viewed(const Shell& shell) {
  std::size_t count = 0;
  for (const auto& event : shell.analytics_backend->events()) {
    if (event.name() == "screen_viewed") {
      EXPECT_EQ(event, analytics::Event{analytics::ScreenProperties{analytics::Screen::Settings}});
      ++count;
    }
  }
  return count;
}

// Relies on the settings item being the last child of the submenu that still has its default name.
// An empty string means that the submenu is gone, renamed or without children.
std::string settings_text(const std::vector<MenuEntry>& menu) {
  const MenuEntry* edit = submenu(menu, kEditSubmenu);
  return edit && !edit->children.empty() ? edit->children.back().text : std::string();
}

// The counterpart for the update item, which is the first child of "Help". In a sandbox that
// submenu has no children, so the result is empty.
std::string update_text(const std::vector<MenuEntry>& menu) {
  const MenuEntry* help = submenu(menu, kHelpSubmenu);
  return help && !help->children.empty() ? help->children.front().text : std::string();
}

TEST(AppMenu, PlacementInAndOutOfAStoreSandbox) {
  struct Case {
    std::string_view name;
    std::optional<std::string> sandbox;  // APP_SANDBOX_CONTAINER_ID, none: unset
  };
  const Case cases[] = {
      {"no sandbox", std::nullopt},
      {"sandbox with a value", "com.tessarine.app"},
      {"sandbox with the empty value", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the shell, so the variable is set while the shell starts and is restored
    // only after the shell has been destroyed.
    ScopedEnv env(kSandboxVariable, c.sandbox);
    Shell shell;
    const auto menu = shell.control->app_menu();

    const MenuEntry* edit = submenu(menu, kEditSubmenu);
    ASSERT_NE(edit, nullptr);
    ASSERT_GE(edit->children.size(), 2U);
    const MenuEntry& settings = edit->children.back();
    // The size check above keeps this index from wrapping around: with two children it is 0.
    EXPECT_TRUE(is_separator(edit->children[edit->children.size() - 2]));
    EXPECT_EQ(settings.kind, MenuEntry::Kind::Item);
    EXPECT_EQ(settings.id, "settings");
    EXPECT_EQ(settings.text, "Settings\u2026");
    EXPECT_EQ(settings.accelerator, "CmdOrCtrl+,");
    EXPECT_TRUE(settings.enabled);
    EXPECT_NE(shell.app().state<SettingsMenuItem>(), nullptr);

    const MenuEntry* help = submenu(menu, kHelpSubmenu);
    ASSERT_NE(help, nullptr);
    // Tests whether the variable is set, not what it holds: an optional with an empty string still
    // counts as a sandbox.
    if (c.sandbox) {
      // The default "Help" is empty: nothing, not even a separator, was added.
      EXPECT_TRUE(help->children.empty());
      EXPECT_EQ(shell.app().state<UpdateMenuItem>(), nullptr);
    } else {
      ASSERT_EQ(help->children.size(), 2U);
      EXPECT_EQ(help->children[0].id, "check-for-updates");
      EXPECT_EQ(help->children[0].text, "Check for updates\u2026");
      EXPECT_EQ(help->children[0].accelerator, "");
      EXPECT_TRUE(is_separator(help->children[1]));
      EXPECT_NE(shell.app().state<UpdateMenuItem>(), nullptr);
    }
  }
}

TEST(AppMenu, WithoutHelpTheUpdateItemIsManagedButNotPlaced) {
  // A sandboxed start manages no update item of its own.
  ScopedEnv env(kSandboxVariable, "");
  Shell shell;
  framework::Menu menu;
  auto edit = menu.append_submenu("Edit");
  edit.append(PredefinedItem::Copy);
  // Success is expected although this menu has no "Help": the item is still put into the app's
  // state, and "Edit" keeps its single Copy entry.
  ASSERT_TRUE(add_update_menu_item(shell.app(), menu));
  const auto after = menu.snapshot();
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(after[0].children.size(), 1U);
  auto managed = shell.app().state<UpdateMenuItem>();
  ASSERT_NE(managed, nullptr);
  EXPECT_EQ(managed->item.id(), "check-for-updates");

  // With a "Help" that holds items, the update item and a separator come first.
  framework::Menu with_help;
  auto help = with_help.append_submenu("Help");
  help.append(with_help.item("about", "About"));
  // The app already manages an item from the first call; here only the placement in the second
  // menu is checked. One existing entry plus the item and its separator gives three.
  ASSERT_TRUE(add_update_menu_item(shell.app(), with_help));
  const auto placed = with_help.snapshot();
  ASSERT_EQ(placed[0].children.size(), 3U);
  EXPECT_EQ(placed[0].children[0].id, "check-for-updates");
  EXPECT_TRUE(is_separator(placed[0].children[1]));
  EXPECT_EQ(placed[0].children[2].id, "about");
}

TEST(SettingsWindow, ChoosingSettingsTwiceMakesOneWindowAndReportsEachShow) {
  Shell shell;
  shell.control->choose_menu_item("settings");
  // The menu choice returns no answer to wait for, so the window may not exist until the loop has
  // caught up.
  settle(shell);
  auto window = shell.control->window("settings");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->url, "tessarine://localhost/index.html?settings");
  EXPECT_EQ(window->title, "Settings");
  EXPECT_EQ(window->config.width, 490);
  EXPECT_EQ(window->config.height, 760);
  EXPECT_EQ(window->config.min_width, 360);
  EXPECT_EQ(window->config.min_height, 610);
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(screens_viewed(shell), 1U);

  shell.control->choose_menu_item("settings");
  settle(shell);
  EXPECT_EQ(shell.control->window_labels(), (std::vector<std::string>{"main", "settings"}));
  // The second choice finds the window already visible and is still counted as a view.
  EXPECT_EQ(screens_viewed(shell), 2U);
}

TEST(SettingsWindow, CloseHidesAndTheNextShowRestoresTheSamePage) {
  Shell shell;
  ASSERT_EQ(shell.ok("open_settings"), Json());
  shell.listen("settings", "marker");  // page state that a reload would drop
  shell.control->click_close("settings");
  settle(shell);
  auto hidden = shell.control->window("settings");
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->visible);

  ASSERT_EQ(shell.ok("open_settings"), Json());
  auto shown = shell.control->window("settings");
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->visible);
  EXPECT_TRUE(shown->focused);
  // Reaches the page only if the listener registered before the close is still there, which shows
  // that the window was hidden and not made anew.
  ASSERT_TRUE(shell.app().emit_to("settings", "marker", 1));
  EXPECT_TRUE(shell.control->wait_messages(
      "settings", [](const Json& m) { return m.value("event", "") == "marker"; }, 1));
  // The first open and the reopening; hiding adds nothing.
  EXPECT_EQ(screens_viewed(shell), 2U);

  // A minimised window is restored by open_settings and by the menu.
  ASSERT_TRUE(shell.app().window("settings")->minimize());
  ASSERT_EQ(shell.ok("open_settings"), Json());
  EXPECT_FALSE(shell.control->window("settings")->minimized);
  ASSERT_TRUE(shell.app().window("settings")->minimize());
  shell.control->choose_menu_item("settings");
  settle(shell);
  EXPECT_FALSE(shell.control->window("settings")->minimized);
  // Two views so far, plus one restore by command and one by menu.
  EXPECT_EQ(screens_viewed(shell), 4U);
}

TEST(SettingsWindow, ConcurrentOpensMakeOneWindow) {
  Shell shell;
  std::vector<std::uint64_t> ids;
  // All eight are sent before the first answer is awaited, so requests can arrive while the window
  // is still being made. One window and eight counted views must come out of it.
  for (int i = 0; i < 8; ++i) ids.push_back(shell.control->invoke_async("main", "open_settings"));
  for (auto id : ids) {
    auto answer = shell.control->wait_answer("main", id);
    ASSERT_TRUE(answer);
    EXPECT_TRUE((*answer)["ok"].get<bool>()) << answer->dump();
  }
  EXPECT_EQ(shell.control->window_labels(), (std::vector<std::string>{"main", "settings"}));
  EXPECT_EQ(screens_viewed(shell), 8U);
}

TEST(SettingsWindow, CheckForUpdatesReachesMainOnly) {
  Shell shell;
  ASSERT_EQ(shell.ok("open_settings"), Json());
  shell.listen("main", "check-for-updates");
  // Both pages listen, so silence on the settings page means that the event was not sent there,
  // not that nobody was listening.
  shell.listen("settings", "check-for-updates");
  shell.control->choose_menu_item("check-for-updates");
  auto is_check = [](const Json& m) { return m.value("event", "") == "check-for-updates"; };
  auto main = shell.control->wait_messages("main", is_check, 1);
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)[0]["payload"], Json());
  settle(shell);
  // With a timeout of zero this looks only at what has already arrived, so the settle above is
  // needed to let a stray delivery get through first.
  EXPECT_FALSE(shell.control->wait_messages("settings", is_check, 1, std::chrono::seconds(0)));
}

TEST(SettingsMenuTexts, UpdateSettingsMenuSetsTheItemsAndTheWindowTitle) {
  Shell shell;
  // Before the window exists: the two menu texts, no title.
  ASSERT_EQ(shell.ok("update_settings_menu", Json{{"title", "Einstellungen"},
                                                  {"menuTitle", "Einstellungen\u2026"},
                                                  {"updatesTitle", "Nach Updates suchen\u2026"}}),
            Json());
  auto menu = shell.control->app_menu();
  EXPECT_EQ(settings_text(menu), "Einstellungen\u2026");
  EXPECT_EQ(update_text(menu), "Nach Updates suchen\u2026");
  ASSERT_EQ(shell.ok("open_settings"), Json());
  // The title given before the window existed is not kept for it: the window opens with its
  // default one.
  EXPECT_EQ(shell.control->window("settings")->title, "Settings");

  // Without updatesTitle, or with it null, the update item keeps its text.
  for (const Json& args :
       {Json{{"title", "Ajustes"}, {"menuTitle", "Ajustes\u2026"}},
        Json{{"title", "Ajustes"}, {"menuTitle", "Ajustes\u2026"}, {"updatesTitle", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    ASSERT_EQ(shell.ok("update_settings_menu", args), Json());
    menu = shell.control->app_menu();
    EXPECT_EQ(settings_text(menu), "Ajustes\u2026");
    EXPECT_EQ(update_text(menu), "Nach Updates suchen\u2026");
    EXPECT_EQ(shell.control->window("settings")->title, "Ajustes");
  }

  // A missing or mistyped key is an argument error and changes nothing.
  EXPECT_EQ(shell.error("update_settings_menu", Json{{"title", "X"}}),
            "invalid args `menuTitle` for command `update_settings_menu`: command "
            "update_settings_menu missing required key menuTitle");
  EXPECT_NE(shell.error("update_settings_menu",
                        Json{{"title", "X"}, {"menuTitle", "X"}, {"updatesTitle", 3}}),
            "");
  // Both bad calls also carry a valid title "X". Finding "Ajustes" in the menu and on the window
  // shows that nothing is applied until all the arguments have been accepted.
  EXPECT_EQ(settings_text(shell.control->app_menu()), "Ajustes\u2026");
  EXPECT_EQ(shell.control->window("settings")->title, "Ajustes");
}

TEST(SettingsMenuTexts, MenuTextsRenameTheSubmenusAndTheEditItems) {
  Shell shell;
  const Json texts{{"edit", "Modifica"}, {"help", "Aiuto"},      {"undo", "Annulla"},
                   {"redo", "Ripeti"},   {"cut", "Taglia"},      {"copy", "Copia"},
                   {"paste", "Incolla"}, {"selectAll", "Seleziona tutto"}};
  ASSERT_EQ(shell.ok("update_settings_menu", Json{{"title", "Impostazioni"},
                                                  {"menuTitle", "Impostazioni\u2026"},
                                                  {"menuTexts", texts}}),
            Json());
  auto menu = shell.control->app_menu();
  // The default name no longer finds the submenu, so settings_text() would give an empty string
  // from here on; the children are read directly instead.
  EXPECT_EQ(submenu(menu, kEditSubmenu), nullptr);
  const MenuEntry* edit = submenu(menu, "Modifica");
  ASSERT_NE(edit, nullptr);
  std::vector<std::string> shown;
  for (const MenuEntry& entry : edit->children) shown.push_back(is_separator(entry) ? "-" : entry.text);
  EXPECT_EQ(shown, (std::vector<std::string>{"Annulla", "Ripeti", "-", "Taglia", "Copia", "Incolla",
                                             "Seleziona tutto", "-", "Impostazioni\u2026"}));
  ASSERT_NE(submenu(menu, "Aiuto"), nullptr);

  // The texts follow every later change of language; a missing key keeps its text.
  ASSERT_EQ(shell.ok("update_settings_menu", Json{{"title", "T"},
                                                  {"menuTitle", "M"},
                                                  {"menuTexts", Json{{"edit", "Bearbeiten"}}}}),
            Json());
  menu = shell.control->app_menu();
  ASSERT_NE(submenu(menu, "Bearbeiten"), nullptr);
  // Only "edit" was sent this time, so the undo item and the help submenu still carry the Italian
  // texts of the first call.
  EXPECT_EQ(submenu(menu, "Bearbeiten")->children.front().text, "Annulla");
  ASSERT_NE(submenu(menu, "Aiuto"), nullptr);

  // A text that is not a string is an argument error and changes nothing.
  EXPECT_NE(shell.error("update_settings_menu",
                        Json{{"title", "X"}, {"menuTitle", "X"}, {"menuTexts", Json{{"edit", 3}}}}),
            "");
  EXPECT_NE(submenu(shell.control->app_menu(), "Bearbeiten"), nullptr);
}

TEST(SettingsMenuTexts, TheNativePartsFollowTheDirectionOfThePagesLanguage) {
  Shell shell;
  const Json texts{{"title", "الإعدادات"}, {"menuTitle", "الإعدادات…"}};
  EXPECT_EQ(shell.control->text_direction(), std::nullopt);
  struct Case {
    std::string_view name;
    Json direction;
    std::optional<framework::TextDirection> expected;
  };
  // The cases share one shell and depend on their order: the second sends no direction and expects
  // the right-to-left setting that the first one left.
  const Case cases[] = {
      {"right to left", "rtl", framework::TextDirection::RightToLeft},
      {"not given: as it was", nullptr, framework::TextDirection::RightToLeft},
      {"left to right", "ltr", framework::TextDirection::LeftToRight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = texts;
    // A null stands for leaving the key out of the arguments, not for sending a null.
    if (!c.direction.is_null()) args["direction"] = c.direction;
    ASSERT_EQ(shell.ok("update_settings_menu", args), Json());
    settle(shell);
    EXPECT_EQ(shell.control->text_direction(), c.expected);
  }
  Json wrong = texts;
  wrong["direction"] = "up";
  EXPECT_EQ(shell.error("update_settings_menu", wrong),
            "invalid args `direction` for command `update_settings_menu`: neither ltr nor rtl");
  settle(shell);
  // The rejected value leaves the direction of the last accepted case.
  EXPECT_EQ(shell.control->text_direction(), framework::TextDirection::LeftToRight);
}

TEST(SettingsMenuTexts, InASandboxTheUpdatesTitleIsIgnored) {
  ScopedEnv env(kSandboxVariable, "");
  Shell shell;
  // The call succeeds although there is no update item to take the text "U".
  ASSERT_EQ(shell.ok("update_settings_menu",
                     Json{{"title", "T"}, {"menuTitle", "M"}, {"updatesTitle", "U"}}),
            Json());
  const auto menu = shell.control->app_menu();
  EXPECT_EQ(settings_text(menu), "M");
  EXPECT_TRUE(submenu(menu, kHelpSubmenu)->children.empty());
}

TEST(ScanNotification, TheTitleAndBodyAreHandedOverWhateverTheFocus) {
  Shell shell;
  // The main window has the focus, so a notification held back while the user is looking at the
  // app would be missed below.
  shell.control->set_focus("main", true);
  ASSERT_EQ(shell.ok("send_scan_notification",
                     Json{{"title", "Scan of home finished"}, {"body", "<b>1 GB</b> in 3s"}}),
            Json());
  // The markup in the body must arrive as it was sent, neither stripped nor escaped.
  EXPECT_EQ(shell.control->notifications(), (std::vector<std::pair<std::string, std::string>>{
                                                {"Scan of home finished", "<b>1 GB</b> in 3s"}}));

  shell.control->fail_notifications("no notification server");
  EXPECT_EQ(shell.error("send_scan_notification", Json{{"title", "t"}, {"body", "b"}}),
            "no notification server");
  EXPECT_EQ(shell.error("send_scan_notification", Json{{"title", "t"}}),
            "invalid args `body` for command `send_scan_notification`: command "
            "send_scan_notification missing required key body");
  // Still the one from the first call: neither the failed delivery nor the rejected arguments
  // added an entry.
  EXPECT_EQ(shell.control->notifications().size(), 1U);
}

// Records what it is asked to open; the notification settings answer as the
// platform's default does (through open_item) unless a failure is scripted.
class NotificationSettingsPlatform : public tessarine::testing::ForwardingPlatform {
 public:
  // Records and reports success without opening anything, so the test has no effect on the desktop
  // it runs on.
  fs::ActionResult open_item(const std::string& path_or_url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(path_or_url);
    return {};
  }
  fs::ActionResult open_notification_settings() override {
    {
      // The lock ends with this block because the default implementation called below comes back
      // through open_item(), which takes the same mutex. That mutex is not recursive, so holding
      // it across the call would deadlock.
      std::lock_guard lock(mutex_);
      if (failure_) return std::unexpected(*failure_);
    }
    // Names fs::Platform explicitly to reach its default and pass over the direct base class,
    // ForwardingPlatform.
    return fs::Platform::open_notification_settings();
  }
  void fail_with(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }
  // Gives a copy made under the lock, so the caller can compare it while other threads go on
  // recording.
  [[nodiscard]] std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;     // guarded by mutex_
  std::optional<std::string> failure_;  // guarded by mutex_
};

TEST(NotificationSettings, OpenThroughThePlatformAndAnswerItsFailureUnchanged) {
  auto platform = std::make_shared<NotificationSettingsPlatform>();
  ShellOptions options;
  // The shell shares ownership, and the test keeps its own pointer to script failures and read the
  // record.
  options.platform = platform;
  Shell shell(std::move(options));
  ASSERT_EQ(shell.ok("open_notification_settings"), Json());
  EXPECT_EQ(platform->opened(), std::vector<std::string>{"ms-settings:notifications"});

  platform->fail_with("no notification settings are known on this desktop");
  EXPECT_EQ(shell.error("open_notification_settings"),
            "no notification settings are known on this desktop");
  // The scripted failure is still in force here, and the permission commands answer "granted"
  // regardless of it.
  for (const char* name : {"notification_permission", "request_notification_permission"}) {
    EXPECT_EQ(shell.ok(name), Json("granted"));
  }
}

}  // namespace
}  // namespace tessarine::settings_window
