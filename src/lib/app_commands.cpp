/*
 * Handles the page's requests to the app itself: theme, settings window and menu, notifications,
 * and some questions with a fixed reply on this platform. Handlers that change something first
 * read all their arguments and leave when bound turns one down, so a malformed call has no partial
 * effect. Failures from the settings window come back as an optional message, where a value means
 * failure, and that message becomes the rejection. Success is a null reply.
 */
#include "lib/app_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "framework/args.h"
#include "lib/command_body.h"
#include "lib/names.h"
#include "lib/texts.h"
#include "settings_window/settings_window.h"

namespace tessarine::lib {

namespace {
constexpr std::string_view kApi = "api";
}  // namespace

void set_app_theme(const framework::Invoke& invoke) {
  framework::App app = invoke.app();
  auto theme = framework::optional_arg<std::string>(invoke.args(), invoke.command(), "theme");
  if (!bound(theme, invoke)) return;
  // Stays empty when no theme is given, and set_theme receives that instead of a guess at light or
  // dark.
  std::optional<framework::Theme> chosen;
  if (*theme) {
    std::string lower = **theme;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only "dark" in any case gives Dark: "DARK" does, while any other text, "system" included,
    // gives Light.
    chosen = lower == "dark" ? framework::Theme::Dark : framework::Theme::Light;
  }
  app.set_theme(chosen);
  invoke.responder().resolve(nullptr);
}

void request_review(const framework::Invoke& invoke) {
  [[maybe_unused]] framework::App app = invoke.app();
  invoke.responder().resolve(nullptr);
}

void style_delete_menu(const framework::Invoke& invoke) {
  [[maybe_unused]] const framework::Window& window = invoke.window();
  // The number is not used further, but a call with a missing or malformed rid is still turned
  // down.
  auto rid = framework::required_arg<std::uint32_t>(invoke.args(), invoke.command(), "rid");
  if (!bound(rid, invoke)) return;
  invoke.responder().resolve(nullptr);
}

void is_sandboxed(const framework::Invoke& invoke) { invoke.responder().resolve(sandboxed()); }

// A fixed reply; the system is not asked.
void notification_permission(const framework::Invoke& invoke) {
  invoke.responder().resolve(std::string(texts::kGranted));
}

// The reply keeps its full shape, so the page can read both keys: an empty array of names, and
// null for a size that is not known, as opposed to 0.
void time_machine_snapshots(const framework::Invoke& invoke) {
  framework::Json reply = framework::Json::object();
  reply["names"] = framework::Json::array();
  reply["purgeable_bytes"] = nullptr;
  invoke.responder().resolve(std::move(reply));
}

void open_settings(const framework::Invoke& invoke) {
  framework::App app = invoke.app();
  if (auto failed = settings_window::open_settings_window(app)) {
    invoke.responder().reject(std::move(*failed));
    return;
  }
  invoke.responder().resolve(nullptr);
}

void update_settings_menu(const framework::Invoke& invoke) {
  framework::App app = invoke.app();
  auto title = framework::required_arg<std::string>(invoke.args(), invoke.command(), "title");
  if (!bound(title, invoke)) return;
  auto menu_title =
      framework::required_arg<std::string>(invoke.args(), invoke.command(), "menuTitle");
  if (!bound(menu_title, invoke)) return;
  auto updates_title =
      framework::optional_arg<std::string>(invoke.args(), invoke.command(), "updatesTitle");
  if (!bound(updates_title, invoke)) return;
  auto menu_texts = framework::optional_arg<settings_window::MenuTexts>(
      invoke.args(), invoke.command(), "menuTexts");
  if (!bound(menu_texts, invoke)) return;
  auto direction =
      framework::optional_arg<std::string>(invoke.args(), invoke.command(), "direction");
  if (!bound(direction, invoke)) return;
  // Checked before anything is applied, so a bad direction leaves the menu texts as they were. The
  // comparison is exact: "RTL" is refused.
  if (*direction && **direction != "ltr" && **direction != "rtl") {
    invoke.responder().reject("invalid args `direction` for command `" +
                              std::string(invoke.command()) + "`: neither ltr nor rtl");
    return;
  }
  // Absent optional arguments leave the current texts and direction alone. Both are applied before
  // the titles, so if setting the titles fails below, the call is rejected although these changes
  // remain.
  if (*menu_texts) settings_window::set_menu_texts(app, **menu_texts);
  if (*direction) {
    app.set_text_direction(**direction == "rtl" ? framework::TextDirection::RightToLeft
                                                : framework::TextDirection::LeftToRight);
  }
  if (auto failed =
          settings_window::set_settings_menu_titles(app, *title, *menu_title, *updates_title)) {
    invoke.responder().reject(std::move(*failed));
    return;
  }
  invoke.responder().resolve(nullptr);
}

void send_scan_notification(const framework::Invoke& invoke) {
  framework::App app = invoke.app();
  auto title = framework::required_arg<std::string>(invoke.args(), invoke.command(), "title");
  if (!bound(title, invoke)) return;
  auto body = framework::required_arg<std::string>(invoke.args(), invoke.command(), "body");
  if (!bound(body, invoke)) return;
  // Here the result is true on success, the reverse of the settings window calls; chain() turns
  // the error into the text of the rejection.
  if (auto sent = app.notify(std::move(*title), std::move(*body)); !sent) {
    invoke.responder().reject(sent.error().chain());
    return;
  }
  invoke.responder().resolve(nullptr);
}

void open_notification_settings(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, kApi);
  if (!bound(api, invoke)) return;
  // Goes through the platform object held by the Api state, so the system-specific part stays out
  // of this handler.
  if (auto opened = (*api)->platform->open_notification_settings(); !opened) {
    invoke.responder().reject(opened.error());
    return;
  }
  invoke.responder().resolve(nullptr);
}

}  // namespace tessarine::lib
