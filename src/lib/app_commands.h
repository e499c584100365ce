#pragma once

#include "framework/app.h"

// Commands whose bodies need nothing beyond binding their arguments or a
// fixed answer, and the theme command. Each binds its arguments in order and
// answers once.
namespace tessarine::lib {

// Inline: app, theme (optional text; "dark" in any letter case is dark,
// any other text light, none follows the system) -> null.
void set_app_theme(const framework::Invoke& invoke);
// app -> null.
void request_review(const framework::Invoke& invoke);
// window, rid (unsigned 32-bit) -> null.
void style_delete_menu(const framework::Invoke& invoke);
// -> whether APP_SANDBOX_CONTAINER_ID is set (read at every call).
void is_sandboxed(const framework::Invoke& invoke);
// notification_permission and request_notification_permission -> "granted".
void notification_permission(const framework::Invoke& invoke);
// -> {"names": [], "purgeable_bytes": null}: this platform keeps no snapshots.
void time_machine_snapshots(const framework::Invoke& invoke);

// Window and notification commands. Each answers null on success and its
// work's message unchanged on failure.
// app -> shows (or makes) the settings window.
void open_settings(const framework::Invoke& invoke);
// app, title, menuTitle, updatesTitle (optional text), menuTexts (optional),
// direction (optional: "ltr" or "rtl", the page language's) -> the menu
// texts, the settings window's title and the native parts' direction.
void update_settings_menu(const framework::Invoke& invoke);
// app, title, body -> one system notification (whatever the focus).
void send_scan_notification(const framework::Invoke& invoke);
// -> the system's notification settings open (through the platform of the
// managed Api state).
void open_notification_settings(const framework::Invoke& invoke);

}  // namespace tessarine::lib
