/*
 * Checks the command dispatcher from the front end's side: a command name and JSON arguments go in
 * through the window main, and the answer comes back as an object with ok and value. The name list
 * below is the contract with the front end, and the first two tests hold the command table to it.
 * The later tests fix exact error texts, the binding of arguments and a few answers. Most tests
 * start a full Shell; the last builds a bare application with the dispatcher alone, to see what is
 * answered when the setup never ran.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "framework/app.h"
#include "framework/headless/headless_backend.h"
#include "lib_support.h"
#include "support/temp_tree.h"

namespace tessarine::lib {
namespace {

using testing::Json;
using testing::Shell;

// The names the front end may invoke, as it spells them.
const std::vector<std::string> kCommandNames = {"tree_initialize",
                                                "tree_get",
                                                "scan_progress_bytes",
                                                "tree_rescan_subtree",
                                                "tree_unreadable",
                                                "ai_insights",
                                                "ai_exclusions",
                                                "ai_set_excluded",
                                                "ai_clear_cache",
                                                "request_review",
                                                "style_delete_menu",
                                                "set_app_theme",
                                                "volumes_list",
                                                "saved_access_save",
                                                "saved_access_restore",
                                                "request_full_disk_access",
                                                "measure_admin_only",
                                                "admin_prompt_cancel",
                                                "open_path",
                                                "item_actions",
                                                "open_managed",
                                                "open_remover",
                                                "trash_summary",
                                                "time_machine_snapshots",
                                                "thin_time_machine_snapshots",
                                                "storage_refresh",
                                                "preview_path",
                                                "trash_check",
                                                "trash_items",
                                                "open_settings",
                                                "analytics_set_enabled",
                                                "analytics_status",
                                                "analytics_track",
                                                "send_scan_notification",
                                                "open_notification_settings",
                                                "notification_permission",
                                                "request_notification_permission",
                                                "is_sandboxed",
                                                "update_settings_menu",
                                                "update_check",
                                                "update_dismiss",
                                                "update_download",
                                                "update_restart"};

// The dispatcher repeats the asked name as it came, so an empty name gives "Command  not found"
// with two spaces.
std::string not_found(const std::string& name) { return "Command " + name + " not found"; }

TEST(ShellDispatcher, TheTableHoldsExactlyTheFrontEndsNames) {
  // A set drops repeated names, so a command listed twice in the table would pass the comparison;
  // the count of rows below catches it.
  std::set<std::string> table;
  for (const Command& c : command_table()) table.emplace(c.name);
  EXPECT_EQ(table, std::set<std::string>(kCommandNames.begin(), kCommandNames.end()));
  EXPECT_EQ(command_table().size(), 43u);
  for (const Command& c : command_table()) {
    // Just these two are marked Inline. A command added or moved to that kind must be listed here,
    // or the comparison fails with its name.
    const bool inline_body = c.name == "set_app_theme" || c.name == "update_restart";
    EXPECT_EQ(c.runs == Runs::Inline, inline_body) << c.name;
  }
}

TEST(ShellDispatcher, EveryNameIsKnownAndOthersAreMatchedByteForByte) {
  Shell shell;
  for (const std::string& name : kCommandNames) {
    SCOPED_TRACE(name);
    // update_restart would restart the shell; its answers are tested with the
    // other update commands.
    if (name != "update_restart") {
      // Called without arguments on purpose: a command that needs some answers with a binding
      // error, which still proves that the name was found. Whether ok is true therefore isn't
      // checked.
      Json answer = shell.invoke(name, Json::object());
      ASSERT_TRUE(answer.contains("value"));
      EXPECT_NE(answer["value"], Json(not_found(name)));
    }

    std::string upper = name;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    // For tree_get these are "Tree_get", "tree_get ", " tree_get", "tree_ge" and "tree_get_", so
    // the lookup may neither fold case, trim blanks nor accept a prefix.
    for (const std::string& other :
         {upper, name + " ", " " + name, name.substr(0, name.size() - 1), name + "_"}) {
      EXPECT_EQ(shell.error(other), not_found(other));
    }
  }
  EXPECT_EQ(shell.error(""), not_found(""));
}

TEST(ShellDispatcher, ArgumentBindingTexts) {
  struct Case {
    std::string name;
    std::string command;
    Json args;
    std::optional<std::string> error;  // none: answered null
  };
  const std::string init = "invalid args `path` for command `tree_initialize`: ";
  const std::string rid = "invalid args `rid` for command `style_delete_menu`: ";
  const std::string rescan = "invalid args `path` for command `tree_rescan_subtree`: ";
  const std::string theme = "invalid args `theme` for command `set_app_theme`: ";
  // The rid cases sit on both sides of the u32 range: 0 and 4294967295 bind, while -1 and
  // 4294967296 are refused rather than wrapped. A null is refused for the required path of
  // tree_initialize, and an argument the command doesn't know, such as extra, is ignored.
  const std::vector<Case> cases = {
      {"required key missing", "tree_initialize", Json::object(),
       init + "command tree_initialize missing required key path"},
      {"required text given a number", "tree_initialize", Json{{"path", 5}},
       init + "invalid type: integer `5`, expected a string"},
      {"required text given null", "tree_initialize", Json{{"path", nullptr}},
       init + "invalid type: null, expected a string"},
      {"arguments that are not an object", "tree_initialize", Json::array({"/tmp"}),
       init + "command tree_initialize expected a value for key path but the IPC call used a "
              "bytes payload"},
      {"optional text given a boolean", "tree_rescan_subtree", Json{{"path", true}},
       rescan + "invalid type: boolean `true`, expected a string"},
      {"rid one above u32", "style_delete_menu", Json{{"rid", 4294967296ULL}},
       rid + "invalid value: integer `4294967296`, expected u32"},
      {"rid negative", "style_delete_menu", Json{{"rid", -1}},
       rid + "invalid value: integer `-1`, expected u32"},
      {"rid a text", "style_delete_menu", Json{{"rid", "7"}},
       rid + "invalid type: string \"7\", expected u32"},
      {"rid missing", "style_delete_menu", Json::object(),
       rid + "command style_delete_menu missing required key rid"},
      {"rid largest u32", "style_delete_menu", Json{{"rid", 4294967295ULL}}, std::nullopt},
      {"rid zero", "style_delete_menu", Json{{"rid", 0}}, std::nullopt},
      {"theme a number", "set_app_theme", Json{{"theme", 1}},
       theme + "invalid type: integer `1`, expected a string"},
      {"request_review binds only the handle", "request_review", Json{{"extra", 1}}, std::nullopt},
  };
  Shell shell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json answer = shell.invoke(c.command, c.args);
    if (c.error) {
      EXPECT_FALSE(answer["ok"].get<bool>());
      EXPECT_EQ(answer["value"], Json(*c.error));
    } else {
      EXPECT_TRUE(answer["ok"].get<bool>());
      EXPECT_TRUE(answer["value"].is_null());
    }
  }
}

TEST(ShellDispatcher, ThemeFollowsTheTextOrTheSystem) {
  struct Case {
    std::string name;
    Json args;
    // None stands for following the system.
    std::optional<framework::Theme> theme;
  };
  // The match on dark ignores case, and the other texts here, even the empty one, give Light. The
  // null case comes after the Light cases on the same shell, so it also shows that a theme set
  // earlier is taken back.
  const std::vector<Case> cases = {
      {"DARK in capitals", Json{{"theme", "DARK"}}, framework::Theme::Dark},
      {"dark", Json{{"theme", "dark"}}, framework::Theme::Dark},
      {"another word", Json{{"theme", "blue"}}, framework::Theme::Light},
      {"light", Json{{"theme", "light"}}, framework::Theme::Light},
      {"empty text", Json{{"theme", ""}}, framework::Theme::Light},
      {"null", Json{{"theme", nullptr}}, std::nullopt},
      {"missing", Json::object(), std::nullopt},
  };
  Shell shell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The theme is applied on the main thread before the answer is delivered.
    EXPECT_TRUE(shell.ok("set_app_theme", c.args).is_null());
    // The result is an optional inside an optional: the outer one tells whether a theme was
    // applied, the inner one is empty when the system decides. Checking has_value first keeps
    // "never applied" apart from "set to the system".
    auto applied = shell.control->theme();
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(*applied, c.theme);
  }
}

TEST(ShellDispatcher, FixedAnswers) {
  Shell shell;
  EXPECT_EQ(shell.ok("notification_permission"), Json("granted"));
  EXPECT_EQ(shell.ok("notification_permission"), Json("granted"));
  EXPECT_EQ(shell.ok("request_notification_permission"), Json("granted"));
  EXPECT_TRUE(shell.ok("request_review").is_null());
  Json snapshots = shell.ok("time_machine_snapshots");
  EXPECT_EQ(testing::keys_of(snapshots), (std::vector<std::string>{"names", "purgeable_bytes"}));
  // The unknown amount must be written as null, not left out, and the empty list as []; comparing
  // the dumped text pins both.
  EXPECT_EQ(snapshots.dump(), R"({"names":[],"purgeable_bytes":null})");
}

TEST(ShellDispatcher, IsSandboxedReadsTheEnvironmentAtEveryCall) {
  testing::ScopedEnv clean("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  Shell shell;
  EXPECT_EQ(shell.ok("is_sandboxed"), Json(false));
  {
    // Being set is what counts, not the content: an empty value already answers true. The shell
    // was started before the change, so a value read once at start-up would fail here.
    testing::ScopedEnv empty("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_EQ(shell.ok("is_sandboxed"), Json(true));
  }
  EXPECT_EQ(shell.ok("is_sandboxed"), Json(false));
}

TEST(ShellDispatcher, StateThatIsNotManagedIsNamed) {
  // An application with the dispatcher but without the setup hook.
  auto backend = std::make_unique<framework::headless::HeadlessBackend>();
  // Taken before the backend is moved into the builder, since backend is empty afterwards.
  auto control = backend->control();
  framework::Builder builder(std::move(backend), {"tessarine"});
  builder.invoke_handler(invoke_handler).runtime_threads(2, 2);
  static const framework::AssetTable no_assets;
  auto app = builder.build(framework::build_app_context(no_assets));
  ASSERT_TRUE(app);
  // run() holds its thread until the exit, so it gets one of its own while the test sends
  // commands. The thread is declared after app and is therefore joined before app is destroyed.
  std::jthread loop([&] { app->run(); });
  ASSERT_TRUE(control->wait_started());
  for (const std::string command : {"tree_get", "tree_initialize", "scan_progress_bytes"}) {
    auto answer = control->invoke("main", command, Json::object());
    ASSERT_TRUE(answer);
    // tree_initialize is sent without its path, yet the missing state is what is reported, so the
    // state is bound before the arguments.
    EXPECT_EQ((*answer)["value"], Json("state not managed for field `api` on command `" + command +
                                       "`. You must call `.manage()` before using this command"));
  }
  // Must come before the end of the scope: the jthread's destructor joins the loop and would
  // otherwise wait for a loop that nobody has asked to end.
  app->exit(0);
}

}  // namespace
}  // namespace tessarine::lib
