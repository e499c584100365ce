/*
 * Edits menus through their public calls and checks what snapshot() or the parser gives back. The
 * first two tests start from the default menu, whose snapshot lists entries in menu order. The
 * second edits it through a submenu handle and an item handle, and a later snapshot has to show
 * the result. Accelerator parsing needs no menu and runs from a table.
 */
#include "framework/menu.h"

#include <gtest/gtest.h>

namespace tessarine::framework {
namespace {

TEST(Menu, DefaultMenuHasEditAndHelp) {
  Menu menu = Menu::default_menu();
  auto snapshot = menu.snapshot();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].text, "Edit");
  EXPECT_EQ(snapshot[1].text, "Help");
  EXPECT_TRUE(snapshot[1].children.empty());
  std::vector<PredefinedItem> edit;
  for (const auto& e : snapshot[0].children) edit.push_back(e.predefined);
  EXPECT_EQ(edit, (std::vector<PredefinedItem>{PredefinedItem::Undo, PredefinedItem::Redo,
                                               PredefinedItem::Separator, PredefinedItem::Cut,
                                               PredefinedItem::Copy, PredefinedItem::Paste,
                                               PredefinedItem::SelectAll}));
}

TEST(Menu, InsertAtTheFrontAndChangeTexts) {
  Menu menu = Menu::default_menu();
  int changes = 0;
  menu.on_change([&] { ++changes; });
  auto help = menu.find_submenu("Help");
  ASSERT_TRUE(help);
  MenuItem update = menu.item("check-for-updates", "Check for updates…");
  help->insert(update, 0);
  help->insert(PredefinedItem::Separator, 1);
  // Index 99 is past the end of a submenu that holds two entries, so the item lands last, at index
  // 2, instead of being refused.
  help->insert(menu.item("x", "Far"), 99);
  EXPECT_EQ(help->size(), 3u);
  // The item is already in the menu; its handle still reaches that entry, so the new text shows in
  // the next snapshot.
  update.set_text("Nach Updates suchen…");
  auto snapshot = menu.snapshot();
  EXPECT_EQ(snapshot[1].children[0].text, "Nach Updates suchen…");
  EXPECT_EQ(snapshot[1].children[1].kind, MenuEntry::Kind::Predefined);
  EXPECT_EQ(snapshot[1].children[2].id, "x");
  // Three inserts and one set_text() make four. Creating the two items with menu.item() reports no
  // change.
  EXPECT_EQ(changes, 4);
  EXPECT_FALSE(menu.find_submenu("help"));
}

TEST(Menu, Accelerators) {
  struct Case {
    std::string_view text;
    bool ok;
    bool ctrl, shift, alt;
    std::string_view key;
  };
  // The separator can also be the key: in "Ctrl++" the first plus separates and the second becomes
  // "plus". Different spellings meet in one name, so "," and "Comma" both give "comma".
  for (const Case& c :
       {Case{"CmdOrCtrl+Comma", true, true, false, false, "comma"},
        Case{"CmdOrCtrl+,", true, true, false, false, "comma"},
        Case{"Ctrl+Shift+Z", true, true, true, false, "z"},
        Case{"Alt+F4", true, false, false, true, "f4"},
        Case{"Ctrl++", true, true, false, false, "plus"},
        Case{"Ctrl+KeyA", true, true, false, false, "a"},
        Case{"Hyper+A", false, false, false, false, ""},
        Case{"Ctrl+", false, false, false, false, ""}, Case{"", false, false, false, false, ""}}) {
    SCOPED_TRACE(c.text);
    auto a = parse_accelerator(c.text);
    ASSERT_EQ(a.has_value(), c.ok);
    if (!a) continue;
    EXPECT_EQ(a->ctrl, c.ctrl);
    EXPECT_EQ(a->shift, c.shift);
    EXPECT_EQ(a->alt, c.alt);
    EXPECT_EQ(a->key, c.key);
  }
}

}  // namespace
}  // namespace tessarine::framework
