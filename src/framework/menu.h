#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/config.h"

// The application menu model. A Menu owns a tree of submenus, items and
// predefined items; handles to its nodes stay valid while the menu lives.
// Every operation is thread-safe; a change made after the menu was installed
// reaches the windows on the main thread.
namespace tessarine::framework {

// Items whose action the framework performs itself. The edit items act on the
// focused web view's text fields (their accelerators too).
enum class PredefinedItem { Separator, Undo, Redo, Cut, Copy, Paste, SelectAll, CloseWindow, Quit };

// A plain copy of (part of) a menu, as backends render it.
struct MenuEntry {
  enum class Kind { Item, Submenu, Predefined };
  Kind kind = Kind::Item;
  std::string id;    // items: the id reported in menu events
  std::string text;  // items and submenus; predefined items: empty for the backend's own text
  bool enabled = true;
  std::string accelerator;  // "CmdOrCtrl+Comma", "Ctrl+Shift+Z", ...; empty for none
  PredefinedItem predefined = PredefinedItem::Separator;
  std::optional<RgbaImage> icon;    // items of pop-up menus only
  std::vector<MenuEntry> children;  // submenus

  static MenuEntry item(std::string id, std::string text, bool enabled = true,
                        std::string accelerator = {});
  static MenuEntry separator();
  static MenuEntry predefined_item(PredefinedItem which);
};

namespace menu_detail {
struct Tree;
struct Node;
}  // namespace menu_detail

class MenuItem {
 public:
  [[nodiscard]] std::string id() const;
  [[nodiscard]] std::string text() const;
  void set_text(std::string text);
  void set_enabled(bool enabled);

 private:
  friend class Menu;
  friend class Submenu;
  MenuItem(std::shared_ptr<menu_detail::Tree> tree, std::shared_ptr<menu_detail::Node> node)
      : tree_(std::move(tree)), node_(std::move(node)) {}
  std::shared_ptr<menu_detail::Tree> tree_;
  std::shared_ptr<menu_detail::Node> node_;
};

class Submenu {
 public:
  [[nodiscard]] std::string text() const;
  void set_text(std::string text);
  // The number of entries directly inside.
  [[nodiscard]] std::size_t size() const;
  void append(const MenuItem& item);
  void append(PredefinedItem item);
  // Inserts at `position` (clamped to the end).
  void insert(const MenuItem& item, std::size_t position);
  void insert(PredefinedItem item, std::size_t position);

 private:
  friend class Menu;
  Submenu(std::shared_ptr<menu_detail::Tree> tree, std::shared_ptr<menu_detail::Node> node)
      : tree_(std::move(tree)), node_(std::move(node)) {}
  std::shared_ptr<menu_detail::Tree> tree_;
  std::shared_ptr<menu_detail::Node> node_;
};

class Menu {
 public:
  Menu();

  // The framework's default application menu: "Edit" (Undo, Redo, separator,
  // Cut, Copy, Paste, Select All) and "Help" (empty).
  static Menu default_menu();

  // A new item of this menu, not yet placed anywhere.
  [[nodiscard]] MenuItem item(std::string id, std::string text, bool enabled = true,
                              std::string accelerator = {});
  // A new submenu appended at the top level.
  Submenu append_submenu(std::string text);

  // The top-level submenus in order.
  [[nodiscard]] std::vector<Submenu> submenus() const;
  // The text of every `which` item in the menu (a backend shows its own
  // English text for an item whose text is empty, as it is at first).
  void set_predefined_text(PredefinedItem which, std::string text);
  // The first top-level submenu whose text is exactly `text`.
  [[nodiscard]] std::optional<Submenu> find_submenu(std::string_view text) const;

  // A plain copy of the whole menu (top-level entries are submenus).
  [[nodiscard]] std::vector<MenuEntry> snapshot() const;

  // Called (on the changing thread, no lock held) after every change. The
  // framework sets it when it installs the menu.
  void on_change(std::function<void()> callback);

 private:
  std::shared_ptr<menu_detail::Tree> tree_;
};

// Parses an accelerator text such as "CmdOrCtrl+Comma" or "Ctrl+Shift+Z" into
// its modifiers and key name; none when it is malformed.
struct Accelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // lower-case key name: "a", "comma", "f5", "delete"
};
[[nodiscard]] std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace tessarine::framework
