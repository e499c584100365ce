#pragma once

#include "base/error.h"
#include "framework/app.h"

// The application menu and the settings window as start-up reaches them.
// This is the seam the settings-window work fills in (the "Settings…" and
// "Check for updates…" items, the settings window); until then the menu is
// the framework's default one and menu events need nothing of the program.
namespace tessarine::settings_window {

// The application menu, built once while the application is built (main
// thread). Fails with the framework's error.
[[nodiscard]] Result<framework::Menu> build_app_menu(framework::App& app);

// Every menu event (main thread).
void on_menu_event(framework::App& app, const framework::MenuEvent& event);

}  // namespace tessarine::settings_window
