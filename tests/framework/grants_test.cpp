/*
 * Checks the table that program_command_authority() builds, asking it which command keys a window
 * label may use. Each test builds its own authority, then either walks entries() to check the
 * table's shape or puts literal keys to allows(). The totals, the per-facility counts and the
 * lists of granted and refused keys are written out here, so a change to the grants has to be
 * matched in them.
 */
#include "framework/grants.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/texts.h"

namespace tessarine::framework {
namespace {

TEST(Grants, EveryKeyIsGrantedToMainAndSettingsOnly) {
  CommandAuthority authority = program_command_authority();
  // The facility counts below add up to these 112 keys; one key holds two grants and the other 111
  // hold one, which makes 113.
  EXPECT_EQ(authority.entries().size(), 112u);
  EXPECT_EQ(authority.grant_count(), 113u);
  for (const auto& entry : authority.entries()) {
    SCOPED_TRACE(entry.key);
    EXPECT_TRUE(entry.key.starts_with("plugin:"));
    EXPECT_TRUE(authority.allows(entry.key, "main", true));
    EXPECT_TRUE(authority.allows(entry.key, "settings", true));
    EXPECT_FALSE(authority.allows(entry.key, "other", true));
    // Labels are compared by case: "main" is granted, "Main" is not.
    EXPECT_FALSE(authority.allows(entry.key, "Main", true));
    EXPECT_FALSE(authority.allows(entry.key, "main", false)) << "remote pages are granted nothing";
  }
}

TEST(Grants, FacilityCounts) {
  CommandAuthority authority = program_command_authority();
  struct Case {
    std::string_view facility;
    std::size_t keys;
  };
  for (const Case& c :
       {Case{"app", 8}, Case{"clipboard-manager", 1}, Case{"dialog", 3}, Case{"event", 4},
        Case{"image", 5}, Case{"macos-permissions", 12}, Case{"menu", 22}, Case{"path", 8},
        Case{"resources", 1}, Case{"tray", 12}, Case{"webview", 4}, Case{"window", 32}}) {
    SCOPED_TRACE(c.facility);
    // The closing "|" ends the facility's name, so a longer name with the same start is not
    // counted with it.
    const std::string prefix = "plugin:" + std::string(c.facility) + "|";
    std::size_t n = 0;
    for (const auto& entry : authority.entries()) n += entry.key.starts_with(prefix);
    EXPECT_EQ(n, c.keys);
  }
  for (const auto& entry : authority.entries()) {
    EXPECT_EQ(entry.grants.size(), entry.key == "plugin:window|is_focused" ? 2u : 1u) << entry.key;
  }
}

TEST(Grants, RefusedKeys) {
  CommandAuthority authority = program_command_authority();
  // Some keys differ from granted ones by a single character: "plugin:window|set_progress_bar "
  // ends in a space, and "plugin:Window|hide" has a capital. Both must miss, as must the empty key
  // and one without the "plugin:" prefix.
  for (std::string_view key :
       {"plugin:window|close", "plugin:window|show", "plugin:window|set_focus",
        "plugin:window|minimize", "plugin:window|create", "plugin:updater|check",
        "plugin:updater|download", "plugin:updater|install", "plugin:notification|notify",
        "plugin:notification|is_permission_granted", "plugin:deep-link|get_current",
        "plugin:clipboard-manager|read_text", "plugin:window|set_progress_bar ", "tree_get",
        "plugin:Window|hide", ""}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(authority.allows(key, "main", true));
    EXPECT_FALSE(authority.allows(key, "settings", true));
  }
  EXPECT_EQ(texts::not_allowed_by_acl("plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
}

TEST(Grants, PageOperationsAreGranted) {
  CommandAuthority authority = program_command_authority();
  // Asking by literal key catches a renamed or swapped entry that leaves the counts unchanged.
  for (std::string_view key :
       {"plugin:app|version", "plugin:dialog|open", "plugin:dialog|message",
        "plugin:clipboard-manager|write_text", "plugin:menu|popup", "plugin:menu|new",
        "plugin:image|new", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
        "plugin:event|emit_to", "plugin:window|hide", "plugin:window|is_focused",
        "plugin:window|set_progress_bar", "plugin:window|set_size", "plugin:window|set_position"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(authority.allows(key, "main", true));
  }
}

}  // namespace
}  // namespace tessarine::framework
