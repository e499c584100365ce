#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/menu.h"

// The application menu bar and the pop-up menus of the GTK backend. Main
// thread only.
namespace tessarine::framework::gtk {

// What a chosen item of a menu bar asks for. The object must outlive every
// menu bar built with it (the backend owns it for the whole event loop).
struct MenuActions {
  std::function<void(const std::string& id)> item;       // an item of the program's menu
  std::function<void(PredefinedItem which)> predefined;  // Undo ... Quit
};

// A new menu bar for `menu` (null for an empty menu) whose accelerators go
// into `accel`: predefined items get their standard texts and shortcuts.
[[nodiscard]] GtkWidget* new_menubar(const std::vector<MenuEntry>& menu, GtkAccelGroup* accel,
                                     const MenuActions& actions);

// Shows `items` as a pop-up menu at (`x`, `y`) in `view`'s coordinates.
// `done` runs once, on a later turn of the loop: with the chosen item's id,
// or none when the menu was dismissed or could not be shown.
void popup_menu(GtkWidget* view, const std::vector<MenuEntry>& items, double x, double y,
                std::function<void(std::optional<std::string>)> done);

}  // namespace tessarine::framework::gtk
