#include "settings_window/settings_window.h"

namespace tessarine::settings_window {

Result<framework::Menu> build_app_menu(framework::App&) { return framework::Menu::default_menu(); }

void on_menu_event(framework::App&, const framework::MenuEvent&) {}

}  // namespace tessarine::settings_window
