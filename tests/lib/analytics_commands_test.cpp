/*
 * Checks the analytics commands against three shells: one whose analytics state is inert, one
 * whose state is configured and stores its identity in a temporary folder, and the default one.
 * The configured state sends to the shell's recording backend, so a test can switch the setting by
 * command and then read which event names got through.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "analytics/analytics.h"
#include "lib_support.h"
#include "support/temp_tree.h"

namespace tessarine::lib {
namespace {

using testing::Json;
using testing::Shell;
using testing::ShellOptions;

// A configured state over the shell's recording backend, its identity stored
// in `folder`.
ShellOptions configured_in(const std::filesystem::path& folder,
                           std::shared_ptr<analytics::Analytics>& state) {
  // The lambdas hold `folder` and `state` by reference, so both must live until the shell has run
  // `init_analytics`, which also fills `state`.
  ShellOptions options;
  options.adjust = [&folder, &state](Subsystems& s) {
    // `init` copies the earlier function before the assignment replaces it; calling
    // `s.init_analytics` from inside would reach this lambda again.
    s.init_analytics = [&folder, &state, init = s.init_analytics](framework::App& app) {
      auto recording = init(app);  // the shell's recording backend
      auto identity = analytics::load_identity(folder);
      analytics::AnalyticsParts parts;
      parts.backends = recording->backends;
      parts.settings_dir = folder;
      // A failed load falls back to a default identity.
      parts.identity = identity ? *identity : analytics::Identity{};
      state = std::make_shared<analytics::Analytics>(std::move(parts));
      return state;
    };
  };
  return options;
}

TEST(AnalyticsCommands, AnInertRunAnswersOffAndCannotBeSwitched) {
  ShellOptions options;
  options.adjust = [](Subsystems& s) {
    s.init_analytics = [](framework::App&) { return std::make_shared<analytics::Analytics>(); };
  };
  Shell shell(std::move(options));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(shell.ok("analytics_status"), (Json{{"enabled", false}, {"configured", false}}));
  EXPECT_EQ(shell.error("analytics_set_enabled", Json{{"enabled", true}}),
            "couldn't save analytics preference");
  EXPECT_EQ(shell.ok("analytics_track", Json{{"event", Json{{"name", "app_started"}}}}), Json());
}

TEST(AnalyticsCommands, TheSettingIsStoredAndStopsEvents) {
  tessarine::testing::TempTree folder;
  std::shared_ptr<analytics::Analytics> state;
  Shell shell(configured_in(folder.root(), state));
  ASSERT_TRUE(state);
  // Compared as a vector, so the order of the keys counts as well.
  EXPECT_EQ(testing::keys_of(shell.ok("analytics_status")),
            (std::vector<std::string>{"enabled", "configured"}));
  EXPECT_EQ(shell.ok("analytics_status"), (Json{{"enabled", true}, {"configured", true}}));

  const Json screen{{"name", "screen_viewed"}, {"properties", {{"screen", "results"}}}};
  EXPECT_EQ(shell.ok("analytics_track", Json{{"event", screen}}), Json());
  // `app_started` comes from the shell's own start, ahead of the tracked event.
  EXPECT_EQ(shell.analytics_backend->names(),
            (std::vector<std::string>{"app_started", "screen_viewed"}));

  // A value of the wrong type changes nothing.
  EXPECT_NE(shell.error("analytics_set_enabled", Json{{"enabled", "false"}}).find("enabled"),
            std::string::npos);
  EXPECT_TRUE(state->enabled());

  EXPECT_EQ(shell.ok("analytics_set_enabled", Json{{"enabled", false}}), Json());
  EXPECT_EQ(shell.ok("analytics_status"), (Json{{"enabled", false}, {"configured", true}}));
  EXPECT_EQ(shell.ok("analytics_track", Json{{"event", screen}}), Json());
  // The command still answers null when the setting is off, so only the count shows that the event
  // was dropped: it stays at the two from before.
  EXPECT_EQ(shell.analytics_backend->names().size(), 2u);
  std::ifstream in(folder.root() / "analytics.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), analytics::write_identity(state->identity()));
  EXPECT_FALSE(state->identity().enabled);
}

TEST(AnalyticsCommands, AnEventThatDoesNotReadIsAnArgumentErrorAndNothingIsSent) {
  Shell shell;
  const std::string error = shell.error(
      "analytics_track", Json{{"event", Json{{"name", "screen_viewed"}, {"properties", 1}}}});
  EXPECT_TRUE(error.starts_with("invalid args `event` for command `analytics_track`: ")) << error;
  // Only the start event is there, so the rejected one never reached the backend.
  EXPECT_EQ(shell.analytics_backend->names(), std::vector<std::string>{"app_started"});
}

}  // namespace
}  // namespace tessarine::lib
