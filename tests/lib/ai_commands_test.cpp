/*
 * Runs the AI exclusion and answer cache commands through a whole shell, and compares their
 * answers with the files kept on disk. The fixture writes those files into a temporary home before
 * it starts the shell, because they are read at start. The exclusion test then scans a small tree,
 * since additions are checked against it, while the cache test works on the shell's state
 * directly, under its locks.
 */
#include "lib/ai_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <shared_mutex>
#include <sstream>

#include "ai/answer_cache.h"
#include "lib_support.h"
#include "support/temp_tree.h"

namespace tessarine::lib {
namespace {

using testing::Json;
using testing::is_scan_finished;
using testing::Shell;

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The shell with its data folders in a temporary home: the exclusions and
// the answer cache are loaded from there at start.
struct AiShell {
  tessarine::testing::TempTree home;
  tessarine::testing::TempTree scanned;
  std::optional<testing::ScopedEnv> config;
  std::optional<testing::ScopedEnv> data;
  // Declared last, so it is destroyed first, while the environment overrides and both folders
  // still exist.
  std::unique_ptr<Shell> shell;

  std::filesystem::path roaming() const { return home.root() / "config" / "com.tessarine"; }
  std::filesystem::path local() const { return home.root() / "data" / "com.tessarine"; }

  // With empty `answers` no cache file is written, so the shell starts without one.
  explicit AiShell(const std::string& answers = "") {
    config.emplace("XDG_CONFIG_HOME", home.path("config"));
    data.emplace("XDG_DATA_HOME", home.path("data"));
    std::filesystem::create_directories(roaming());
    std::filesystem::create_directories(local());
    scanned.write_file("keep/a.bin", 4096);
    scanned.write_file("hide/b.bin", 4096);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the shell reads it.
    std::ofstream(roaming() / "excluded-suggestions.json")
        << Json::array({scanned.path("elsewhere")}).dump();
    if (!answers.empty()) std::ofstream(local() / "ai-answers-v1.json") << answers;
    shell = std::make_unique<Shell>();
  }

  void scan() {
    // Listening comes before the scan starts, or a quick scan could finish unheard.
    shell->listen("main", "scan-finished");
    ASSERT_TRUE(shell->ok("tree_initialize", Json{{"path", scanned.path()}}).is_null());
    ASSERT_TRUE(shell->control->wait_messages("main", is_scan_finished, 1));
  }
};

TEST(ShellAiCommands, ExclusionsAreLoadedAtStartListedAndChanged) {
  AiShell ai;
  const std::string elsewhere = ai.scanned.path("elsewhere");
  EXPECT_EQ(ai.shell->ok("ai_exclusions"), Json::array({elsewhere}));

  // Only an item of the current scan can be added.
  const Json hide{{"path", ai.scanned.path("hide")}, {"excluded", true}};
  EXPECT_EQ(ai.shell->error("ai_set_excluded", hide), "ai_exclusion_failed");
  ai.scan();
  const Json both = Json::array({elsewhere, ai.scanned.path("hide")});
  EXPECT_EQ(ai.shell->ok("ai_set_excluded", hide), both);
  EXPECT_EQ(ai.shell->ok("ai_exclusions"), both);
  EXPECT_EQ(Json::parse(read_text(ai.roaming() / "excluded-suggestions.json")), both);

  // A removal asks nothing of the scan.
  EXPECT_EQ(ai.shell->ok("ai_set_excluded", Json{{"path", elsewhere}, {"excluded", false}}),
            Json::array({ai.scanned.path("hide")}));
  // A finished scan is not enough: the path must be in it, and "nope" was never written.
  EXPECT_EQ(ai.shell->error("ai_set_excluded", Json{{"path", ai.scanned.path("nope")}, {"excluded", true}}),
            "ai_exclusion_failed");

  // Searching back from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(ai.shell->error("ai_set_excluded", Json{{"path", elsewhere}}).rfind(
                "invalid args `excluded` for command `ai_set_excluded`: ", 0),
            0u);
}

TEST(ShellAiCommands, TheAnswerCacheIsLoadedAtStartAndClearedUnlessInUse) {
  const std::string answers =
      R"({"k":{"answer":{"i":0,"what":"w","category":"cache","remove_in":""},"at":1}})";
  AiShell ai(answers);
  ai::AiState& state = ai.shell->ai();
  {
    std::lock_guard lock(state.answers_mutex);
    EXPECT_EQ(state.answers.size(), 1u);
  }
  {
    // A shared hold on `clear_lock` makes the command answer `ai_busy` and leave the file as it
    // was. The block ends before the next clear, which then succeeds.
    std::shared_lock flow(state.clear_lock);
    EXPECT_EQ(ai.shell->error("ai_clear_cache"), "ai_busy");
  }
  EXPECT_EQ(read_text(ai.local() / "ai-answers-v1.json"), answers);
  EXPECT_TRUE(ai.shell->ok("ai_clear_cache").is_null());
  EXPECT_EQ(read_text(ai.local() / "ai-answers-v1.json"), "{}");
  std::lock_guard lock(state.answers_mutex);
  EXPECT_TRUE(state.answers.empty());
}

}  // namespace
}  // namespace tessarine::lib
