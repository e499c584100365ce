/*
 * Keeps an editable menu tree and gives out plain copies of it for drawing. A Menu and its handles
 * share one Tree, whose single mutex guards the nodes as well as the callback. Edits of the tree
 * follow one pattern: change it under the lock, release the lock, then call changed(), whose
 * callback can fetch the new state with snapshot(). parse_accelerator needs no tree; it splits a
 * shortcut text into modifiers and a key.
 */
#include "framework/menu.h"

#include <algorithm>
#include <cctype>

namespace tessarine::framework {
namespace menu_detail {

// Fields that a kind doesn't use keep their defaults. An item inserted in two places is one shared
// node, so set_text() on it shows in both.
struct Node {
  MenuEntry::Kind kind = MenuEntry::Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::string accelerator;
  PredefinedItem predefined = PredefinedItem::Separator;
  std::vector<std::shared_ptr<Node>> children;
};

struct Tree {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Node>> top;                  // guarded by mutex
  std::shared_ptr<const std::function<void()>> on_change;  // guarded by mutex

  // Call it without the mutex held: it locks the mutex itself, and std::mutex is not recursive.
  // The copied pointer keeps the function alive if on_change() replaces it during the call.
  void changed() {
    std::shared_ptr<const std::function<void()>> callback;
    {
      std::lock_guard lock(mutex);
      callback = on_change;
    }
    if (callback && *callback) (*callback)();
  }
};

namespace {
// Copies the node and, by recursion, everything below it. The caller holds the tree's mutex
// throughout, so the copy can't mix two states.
MenuEntry to_entry(const Node& n) {
  MenuEntry e;
  e.kind = n.kind;
  e.id = n.id;
  e.text = n.text;
  e.enabled = n.enabled;
  e.accelerator = n.accelerator;
  e.predefined = n.predefined;
  for (const auto& c : n.children) e.children.push_back(to_entry(*c));
  return e;
}

std::shared_ptr<Node> predefined_node(PredefinedItem which) {
  auto node = std::make_shared<Node>();
  node->kind = MenuEntry::Kind::Predefined;
  node->predefined = which;
  return node;
}
}  // namespace

}  // namespace menu_detail

using menu_detail::Node;

MenuEntry MenuEntry::item(std::string id, std::string text, bool enabled, std::string accelerator) {
  MenuEntry e;
  e.kind = Kind::Item;
  e.id = std::move(id);
  e.text = std::move(text);
  e.enabled = enabled;
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry MenuEntry::separator() { return predefined_item(PredefinedItem::Separator); }

MenuEntry MenuEntry::predefined_item(PredefinedItem which) {
  MenuEntry e;
  e.kind = Kind::Predefined;
  e.predefined = which;
  return e;
}

std::string MenuItem::id() const {
  std::lock_guard lock(tree_->mutex);
  return node_->id;
}

std::string MenuItem::text() const {
  std::lock_guard lock(tree_->mutex);
  return node_->text;
}

void MenuItem::set_text(std::string text) {
  {
    std::lock_guard lock(tree_->mutex);
    node_->text = std::move(text);
  }
  tree_->changed();
}

void MenuItem::set_enabled(bool enabled) {
  {
    std::lock_guard lock(tree_->mutex);
    node_->enabled = enabled;
  }
  tree_->changed();
}

std::string Submenu::text() const {
  std::lock_guard lock(tree_->mutex);
  return node_->text;
}

void Submenu::set_text(std::string text) {
  {
    std::lock_guard lock(tree_->mutex);
    node_->text = std::move(text);
  }
  tree_->changed();
}

std::size_t Submenu::size() const {
  std::lock_guard lock(tree_->mutex);
  return node_->children.size();
}

// The largest size_t means the end: insert() clamps it to the child count under its own lock, so
// no other change can slip in between.
void Submenu::append(const MenuItem& item) { insert(item, static_cast<std::size_t>(-1)); }
void Submenu::append(PredefinedItem item) { insert(item, static_cast<std::size_t>(-1)); }

void Submenu::insert(const MenuItem& item, std::size_t position) {
  {
    std::lock_guard lock(tree_->mutex);
    auto& c = node_->children;
    // With 3 children, position 9 becomes 3, the end; unclamped, the iterator would lie outside
    // the vector. The node is shared, so the caller's handle keeps acting on the inserted item.
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(std::min(position, c.size())), item.node_);
  }
  tree_->changed();
}

void Submenu::insert(PredefinedItem item, std::size_t position) {
  {
    std::lock_guard lock(tree_->mutex);
    auto& c = node_->children;
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(std::min(position, c.size())),
             menu_detail::predefined_node(item));
  }
  tree_->changed();
}

Menu::Menu() : tree_(std::make_shared<menu_detail::Tree>()) {}

Menu Menu::default_menu() {
  Menu menu;
  Submenu edit = menu.append_submenu("Edit");
  for (PredefinedItem p :
       {PredefinedItem::Undo, PredefinedItem::Redo, PredefinedItem::Separator, PredefinedItem::Cut,
        PredefinedItem::Copy, PredefinedItem::Paste, PredefinedItem::SelectAll}) {
    edit.append(p);
  }
  menu.append_submenu("Help");
  return menu;
}

// Needs neither the lock nor changed(), because the tree doesn't know the node until
// Submenu::insert() places it.
MenuItem Menu::item(std::string id, std::string text, bool enabled, std::string accelerator) {
  auto node = std::make_shared<Node>();
  node->kind = MenuEntry::Kind::Item;
  node->id = std::move(id);
  node->text = std::move(text);
  node->enabled = enabled;
  node->accelerator = std::move(accelerator);
  return MenuItem(tree_, std::move(node));
}

Submenu Menu::append_submenu(std::string text) {
  auto node = std::make_shared<Node>();
  node->kind = MenuEntry::Kind::Submenu;
  node->text = std::move(text);
  {
    std::lock_guard lock(tree_->mutex);
    // Copied rather than moved, because the returned handle needs the same node.
    tree_->top.push_back(node);
  }
  tree_->changed();
  return Submenu(tree_, node);
}

std::vector<Submenu> Menu::submenus() const {
  std::lock_guard lock(tree_->mutex);
  std::vector<Submenu> out;
  for (const auto& n : tree_->top) {
    if (n->kind == MenuEntry::Kind::Submenu) out.push_back(Submenu(tree_, n));
  }
  return out;
}

// Reaches only the nodes present now; a predefined item inserted later starts with an empty text.
void Menu::set_predefined_text(PredefinedItem which, std::string text) {
  {
    std::lock_guard lock(tree_->mutex);
    // A std::function rather than auto, so that the lambda can call itself by name.
    const std::function<void(Node&)> set = [&](Node& node) {
      if (node.kind == MenuEntry::Kind::Predefined && node.predefined == which) node.text = text;
      for (const auto& child : node.children) set(*child);
    };
    for (const auto& node : tree_->top) set(*node);
  }
  tree_->changed();
}

std::optional<Submenu> Menu::find_submenu(std::string_view text) const {
  std::lock_guard lock(tree_->mutex);
  for (const auto& n : tree_->top) {
    if (n->kind == MenuEntry::Kind::Submenu && n->text == text) return Submenu(tree_, n);
  }
  return std::nullopt;
}

std::vector<MenuEntry> Menu::snapshot() const {
  std::lock_guard lock(tree_->mutex);
  std::vector<MenuEntry> out;
  for (const auto& n : tree_->top) out.push_back(menu_detail::to_entry(*n));
  return out;
}

// Doesn't run the new callback. A call of the previous one already under way on another thread
// still finishes.
void Menu::on_change(std::function<void()> callback) {
  std::lock_guard lock(tree_->mutex);
  tree_->on_change = std::make_shared<const std::function<void()>>(std::move(callback));
}

// Every part before the last must be a modifier; the last is the key, whose name isn't checked
// against a list. "Ctrl+Shift+Z" sets ctrl, then shift, and ends with key "z".
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::size_t start = 0;
  // The <= admits the empty rest after a final '+': "Ctrl+" comes to start 5 at size 5, and its
  // empty part gives none.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // A trailing "+" key ("Ctrl++") is the plus key itself.
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    std::string part(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    std::string lower = part;
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold;
    // hence the unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool last = plus == std::string_view::npos;
    // "Ctrl++A" ends here: its second '+' isn't the last character, so the part before it is
    // empty.
    if (lower.empty()) return std::nullopt;
    if (!last) {
      if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" ||
          lower == "commandorcontrol" || lower == "cmdorcontrol") {
        acc.ctrl = true;
      } else if (lower == "shift") {
        acc.shift = true;
      } else if (lower == "alt" || lower == "option") {
        acc.alt = true;
      } else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") {
        acc.super = true;
      } else {
        return std::nullopt;
      }
      start = plus + 1;
      continue;
    }
    if (lower == ",") lower = "comma";
    if (lower == ".") lower = "period";
    if (lower == "+") lower = "plus";
    if (lower == "-") lower = "minus";
    // The length tests limit this to names such as "KeyA", giving "a", and "Digit5", giving "5";
    // longer names stay whole.
    if (lower.size() == 4 && lower.starts_with("key")) lower = lower.substr(3);
    if (lower.size() == 6 && lower.starts_with("digit")) lower = lower.substr(5);
    acc.key = lower;
    return acc;
  }
  return std::nullopt;
}

}  // namespace tessarine::framework
