/*
 * Checks the settings built into the program, the two environment variables that can replace the
 * updater's endpoint and key, and the parsing of version numbers. The first two are seen through
 * build_app_context, which takes the embedded assets and returns the whole context. The
 * environment belongs to the process and is shared by the tests, so both variables are set or
 * cleared before that call, and a test removes the ones it has set.
 */
#include "framework/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "framework/build_kind.h"
#include "framework/embedded_assets.h"

namespace tessarine::framework {
namespace {

TEST(Config, BuiltInContext) {
  // Values left in the shell that starts the tests could otherwise replace the built-in ones in a
  // test build.
  unsetenv("TESSARINE_UPDATE_ENDPOINT");
  unsetenv("TESSARINE_UPDATE_PUBKEY");
  AppContext context = build_app_context(embedded_assets());
  const BuiltInConfig& c = context.config;
  EXPECT_EQ(c.product_name, "Tessarine");
  EXPECT_EQ(c.version, "1.0.2");
  EXPECT_EQ(c.identifier, "com.tessarine");
  EXPECT_EQ(context.package.version.to_string(), "1.0.2");
  EXPECT_EQ(context.package.version, (SemVer{1, 0, 2, "", ""}));
  EXPECT_EQ(context.package.name, "Tessarine");
  EXPECT_EQ(context.package.description, "Analyze disk space usage");
  EXPECT_EQ(context.package.package_name, "tessarine");
  // The context keeps a pointer to the table it was given, so that table must outlive it.
  EXPECT_EQ(context.assets, &embedded_assets());

  ASSERT_EQ(c.windows.size(), 1u);
  // An unknown label gives a null pointer, as "settings" does below, so the result is tested
  // before it is read.
  const WindowConfig* main = find_window_config(c, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Tessarine");
  EXPECT_EQ(main->width, 900);
  EXPECT_EQ(main->height, 610);
  EXPECT_EQ(main->min_width, 700);
  EXPECT_EQ(main->min_height, 560);
  EXPECT_EQ(main->max_width, std::nullopt);
  EXPECT_EQ(main->max_height, std::nullopt);
  EXPECT_FALSE(main->zoom_hotkeys_enabled);
  EXPECT_TRUE(main->create && main->visible && main->focus && main->resizable && main->maximizable);
  EXPECT_FALSE(main->incognito);
  EXPECT_EQ(find_window_config(c, "settings"), nullptr);

  EXPECT_EQ(c.dev_url, "http://localhost:1420/");
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle_icons.size(), 5u);

  ASSERT_TRUE(c.updater);
  ASSERT_EQ(c.updater->endpoints.size(), 1u);
  EXPECT_TRUE(c.updater->endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater->endpoints[0].ends_with("updates/latest.json"));
  EXPECT_EQ(c.updater->pubkey.size(), 152u);

  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  // 32 by 32 pixels with four bytes each make 4096.
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
  // This is an exact count, so adding or removing an authority entry fails here until the number
  // is changed too.
  EXPECT_EQ(context.authority.entries().size(), 112u);
}

// Only a build made for testing takes the endpoint and key from the
// environment; any other build keeps its own (CI's build is one for testing,
// so both sides run: the other one in a plain `cmake --preset default` build).
TEST(Config, UpdaterSettingsComeFromTheEnvironmentOnlyInTestBuilds) {
  unsetenv("TESSARINE_UPDATE_ENDPOINT");
  unsetenv("TESSARINE_UPDATE_PUBKEY");
  // This must be a copy: the context is a temporary that is gone at the end of the statement, and
  // a reference into it would dangle.
  const UpdaterSettings built_in = *build_app_context(embedded_assets()).config.updater;

  setenv("TESSARINE_UPDATE_ENDPOINT", "http://127.0.0.1:9/updates/latest.json", 1);
  setenv("TESSARINE_UPDATE_PUBKEY", "dGVzdA==", 1);
  AppContext context = build_app_context(embedded_assets());
  // The variables are removed before any check runs, so a failing check cannot leave them set for
  // later tests.
  unsetenv("TESSARINE_UPDATE_ENDPOINT");
  unsetenv("TESSARINE_UPDATE_PUBKEY");
  if (test_overrides_allowed()) {
    EXPECT_EQ(context.config.updater->endpoints[0], "http://127.0.0.1:9/updates/latest.json");
    EXPECT_EQ(context.config.updater->pubkey, "dGVzdA==");
  } else {
    EXPECT_EQ(context.config.updater->endpoints, built_in.endpoints);
    EXPECT_EQ(context.config.updater->pubkey, built_in.pubkey);
  }

  // Set but empty: the built-in values either way.
  setenv("TESSARINE_UPDATE_ENDPOINT", "", 1);
  // An empty variable is not the same as an unset one to getenv, which returns "" and not null, so
  // this case needs its own check.
  setenv("TESSARINE_UPDATE_PUBKEY", "", 1);
  AppContext empty = build_app_context(embedded_assets());
  unsetenv("TESSARINE_UPDATE_ENDPOINT");
  unsetenv("TESSARINE_UPDATE_PUBKEY");
  EXPECT_EQ(empty.config.updater->endpoints, built_in.endpoints);
  EXPECT_EQ(empty.config.updater->pubkey, built_in.pubkey);
}

TEST(Config, SemanticVersions) {
  struct Case {
    std::string_view text;
    bool valid;
    std::string_view round_trip;
  };
  // Numbers may not start with a zero, in the version itself (01.0.0) or in a numeric pre-release
  // part (rc.01). "0a" contains a letter and so is not numeric, and build metadata such as +001 is
  // exempt.
  for (const Case& c :
       {Case{"1.0.2", true, "1.0.2"}, Case{"10.20.30", true, "10.20.30"},
        Case{"1.0.0-beta.1+exp.sha", true, "1.0.0-beta.1+exp.sha"}, Case{"1.0", false, ""},
        Case{"1.0.2.3", false, ""}, Case{"01.0.0", false, ""}, Case{"1.0.0-", false, ""},
        Case{"v1.0.0", false, ""}, Case{"", false, ""}, Case{"1.0.3-01", false, ""},
        Case{"1.0.3-rc.01", false, ""}, Case{"1.0.3-0", true, "1.0.3-0"},
        Case{"1.0.3-0a.1", true, "1.0.3-0a.1"}, Case{"1.0.3+001", true, "1.0.3+001"}}) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    // Stops at a row whose validity is wrong; the round trip then runs for the rows that parsed.
    ASSERT_EQ(v.has_value(), c.valid);
    if (v) {
      EXPECT_EQ(v->to_string(), c.round_trip);
    }
  }
}

}  // namespace
}  // namespace tessarine::framework
