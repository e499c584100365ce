/*
 * Turns lists of MenuEntry into GTK 3 menus, either a window's menu bar or a pop-up over a view.
 * The bar is built recursively, and each activatable item carries its own signal data, which sends
 * a click or shortcut to one of the two callbacks in MenuActions. A pop-up instead reports once
 * through a callback: an item's "activate" records its id in a shared heap record, and an idle
 * callback queued when the menu closes hands over that id, or nothing. Both kinds rely on GTK's
 * main loop, so choices arrive after the building functions have returned.
 */
#include "framework/gtk/menus.h"

#include <utility>

#include "framework/gtk/pixbuf.h"

namespace tessarine::framework::gtk {
namespace {

struct Predefined {
  const char* text;
  const char* accelerator;
};

// A separator has no text or shortcut, so it leaves the switch and gets two empty strings, never
// null pointers; callers can build a std::string from either field.
Predefined predefined_text(PredefinedItem p) {
  switch (p) {
    case PredefinedItem::Undo:
      return {"Undo", "Ctrl+Z"};
    case PredefinedItem::Redo:
      return {"Redo", "Ctrl+Shift+Z"};
    case PredefinedItem::Cut:
      return {"Cut", "Ctrl+X"};
    case PredefinedItem::Copy:
      return {"Copy", "Ctrl+C"};
    case PredefinedItem::Paste:
      return {"Paste", "Ctrl+V"};
    case PredefinedItem::SelectAll:
      return {"Select All", "Ctrl+A"};
    case PredefinedItem::CloseWindow:
      return {"Close Window", "Ctrl+W"};
    case PredefinedItem::Quit:
      return {"Quit", "Ctrl+Q"};
    case PredefinedItem::Separator:
      break;
  }
  return {"", ""};
}

// A text that doesn't parse, or whose key name GDK doesn't know, leaves the item without a
// shortcut but still clickable. "Ctrl+Shift+Z" yields GDK_CONTROL_MASK | GDK_SHIFT_MASK plus the
// key. The shortcut emits "activate", so it takes the same path as a click.
void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& text) {
  auto acc = parse_accelerator(text);
  if (!acc) return;
  guint key = gdk_keyval_from_name(acc->key.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return;
  int mods = (acc->ctrl ? GDK_CONTROL_MASK : 0) | (acc->shift ? GDK_SHIFT_MASK : 0) |
             (acc->alt ? GDK_MOD1_MASK : 0) | (acc->super ? GDK_SUPER_MASK : 0);
  gtk_widget_add_accelerator(item, "activate", group, key, static_cast<GdkModifierType>(mods),
                             GTK_ACCEL_VISIBLE);
}

// The signal data of one menu-bar item.
struct Chosen {
  // Borrowed: the MenuActions given to new_menubar must outlive the bar's items.
  const MenuActions* actions;
  std::optional<PredefinedItem> predefined;  // none: the program's item `id`
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* chosen = static_cast<const Chosen*>(data);
  if (chosen->predefined) {
    chosen->actions->predefined(*chosen->predefined);
  } else {
    chosen->actions->item(chosen->id);
  }
}

// A submenu calls this again for its children, with the same accelerator group and actions. Its
// text is read with mnemonics, so an underscore marks the access key, while other items show
// underscores literally.
void append_entry(GtkMenuShell* shell, const MenuEntry& e, GtkAccelGroup* accel,
                  const MenuActions& actions) {
  if (e.kind == MenuEntry::Kind::Submenu) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(e.text.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), accel);
    for (const MenuEntry& c : e.children) append_entry(GTK_MENU_SHELL(sub), c, accel, actions);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    gtk_menu_shell_append(shell, item);
    return;
  }
  if (e.kind == MenuEntry::Kind::Predefined && e.predefined == PredefinedItem::Separator) {
    gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
    return;
  }
  const bool predefined = e.kind == MenuEntry::Kind::Predefined;
  const Predefined p = predefined ? predefined_text(e.predefined) : Predefined{"", ""};
  // An entry's own text wins over the built-in one, but the shortcut stays built in: Quit with the
  // text "Leave" shows "Leave" and still answers to Ctrl+Q.
  const bool own_text = predefined && e.text.empty();
  GtkWidget* item = gtk_menu_item_new_with_label(own_text ? p.text : e.text.c_str());
  gtk_widget_set_sensitive(item, e.enabled);
  add_accelerator(item, accel, predefined ? p.accelerator : e.accelerator);
  // Owned by the signal connection, whose destroy notifier deletes it when the item goes away.
  auto* chosen = new Chosen{&actions, predefined ? std::optional(e.predefined) : std::nullopt,
                            predefined ? std::string() : e.id};
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_activate), chosen,
      +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags{});
  gtk_menu_shell_append(shell, item);
}

// A pop-up menu on screen and what it answers.
struct Popup {
  std::function<void(std::optional<std::string>)> done;
  std::optional<std::string> chosen;
  GtkWidget* menu;
  bool finished = false;
};

// The callback runs first, while the menu still exists, and the record is freed last because the
// menu's handlers point to it.
void finish(Popup* popup) {
  if (popup->finished) return;
  popup->finished = true;
  popup->done(popup->chosen);
  gtk_widget_destroy(popup->menu);
  delete popup;
}

// Any predefined entry becomes a separator here, not just Separator, and children and accelerators
// are not read.
GtkWidget* popup_item(const MenuEntry& e, Popup* popup) {
  if (e.kind == MenuEntry::Kind::Predefined) return gtk_separator_menu_item_new();
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (e.icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from(*e.icon)) {
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
      gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(scaled), FALSE, FALSE, 0);
      // The image holds its own reference, so both pixbufs are released here.
      g_object_unref(scaled);
      g_object_unref(pixbuf);
    }
  }
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(e.text.c_str()), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(item), row);
  gtk_widget_set_sensitive(item, e.enabled);
  // The item keeps its own copy of the id, so the caller's entries need not outlive the call that
  // opens the menu.
  g_object_set_data_full(G_OBJECT(item), "tessarine-id", g_strdup(e.id.c_str()), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                     static_cast<Popup*>(data)->chosen =
                         static_cast<const char*>(g_object_get_data(G_OBJECT(it), "tessarine-id"));
                   }),
                   popup);
  return item;
}

}  // namespace

// An empty menu gives nullptr, so callers must be ready for no bar. The bar is returned without
// being shown.
GtkWidget* new_menubar(const std::vector<MenuEntry>& menu, GtkAccelGroup* accel,
                       const MenuActions& actions) {
  if (menu.empty()) return nullptr;
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuEntry& top : menu) append_entry(GTK_MENU_SHELL(bar), top, accel, actions);
  return bar;
}

// The view must already have its GDK window, since x and y are measured in it; fractions are cut
// off, so 12.7 becomes 12.
void popup_menu(GtkWidget* view, const std::vector<MenuEntry>& items, double x, double y,
                std::function<void(std::optional<std::string>)> done) {
  auto* popup = new Popup{std::move(done), std::nullopt, gtk_menu_new()};
  for (const MenuEntry& e : items) {
    gtk_menu_shell_append(GTK_MENU_SHELL(popup->menu), popup_item(e, popup));
  }
  gtk_widget_show_all(popup->menu);
  gtk_menu_attach_to_widget(GTK_MENU(popup->menu), view, nullptr);
  // An item's "activate" comes after the menu's "deactivate": answer on idle.
  g_signal_connect(popup->menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                     g_idle_add(
                         +[](gpointer d) -> gboolean {
                           finish(static_cast<Popup*>(d));
                           // Runs once only: finish() has just deleted the record that a second
                           // run would use.
                           return G_SOURCE_REMOVE;
                         },
                         data);
                   }),
                   popup);
  GdkRectangle rect{static_cast<int>(x), static_cast<int>(y), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(popup->menu), gtk_widget_get_window(view), &rect,
                         GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  // The pop-up could not take the pointer (no input device): nothing was chosen.
  if (!gtk_widget_get_visible(popup->menu)) finish(popup);
}

}  // namespace tessarine::framework::gtk
