/*
 * Sends ai_insights through a shell and separates the two stages of its answer: errors in binding
 * the request, which come back as full sentences, and the short codes of the work itself. The
 * first test runs without a scan, the second with a scanned temporary tree and no AI backend
 * address.
 */
#include "lib/insights_commands.h"

#include <string>

#include <gtest/gtest.h>

#include "lib_support.h"
#include "support/temp_tree.h"

namespace tessarine::lib {
namespace {

using testing::is_scan_finished;
using testing::Json;
using testing::ScopedEnv;
using testing::Shell;

TEST(ShellInsightsCommand, BindsTheRequestBeforeAnyWork) {
  Shell shell;
  const std::string prefix = "invalid args `request` for command `ai_insights`: ";
  EXPECT_EQ(shell.error("ai_insights"),
            prefix + "command ai_insights missing required key request");
  EXPECT_EQ(shell.error("ai_insights", Json{{"request", Json::object()}}),
            prefix + "missing field `lang`");
  EXPECT_EQ(shell.error("ai_insights", Json{{"request", "en"}}),
            prefix + "invalid type: string \"en\", expected struct Request");
  // Bound: the work answers its own codes.
  EXPECT_EQ(shell.error("ai_insights", Json{{"request", {{"lang", "en"}}}}), "ai_not_in_scan");
  // A request may also come as an array with its fields by position: "en" in the second place is
  // taken as lang, so binding succeeds and the work answers.
  EXPECT_EQ(shell.error("ai_insights", Json{{"request", Json::array({nullptr, "en", true, true})}}),
            "ai_not_in_scan");
}

TEST(ShellInsightsCommand, AnswersTheReplyOfAScannedTreeWithoutABackend) {
  tessarine::testing::TempTree tree;
  tree.write_file("a.bin", 4096);
  ScopedEnv home("HOME", tree.path());
  ScopedEnv backend("TESSARINE_AI_BACKEND_URL", std::nullopt);

  Shell shell;
  // Listening must begin before the scan starts, or a quick scan could finish unheard and the wait
  // below would time out.
  shell.listen("main", "scan-finished");
  ASSERT_TRUE(shell.ok("tree_initialize", Json{{"path", tree.path()}}).is_null());
  ASSERT_TRUE(shell.control->wait_messages("main", is_scan_finished, 1));

  EXPECT_EQ(shell.ok("ai_insights", Json{{"request", {{"lang", "en"}}}}),
            (Json{{"items", Json::array()}, {"available", false}}));
  // Without consent the missing backend is a plain answer with available false; with consent and
  // review_ai it becomes an error.
  EXPECT_EQ(shell.error("ai_insights",
                        Json{{"request", {{"lang", "en"}, {"consent", true}, {"review_ai", true}}}}),
            "ai_unavailable");
  EXPECT_EQ(shell.error("ai_insights", Json{{"request", {{"lang", "en"}, {"consent", true},
                                                         {"path", tree.path("missing")}}}}),
            "ai_not_in_scan");
}

}  // namespace
}  // namespace tessarine::lib
