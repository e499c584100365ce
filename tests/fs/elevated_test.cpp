#include "fs/posix/elevated.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/pkexec.h"
#include "support/temp_tree.h"

namespace tessarine::fs::posix {
namespace {

using testing::TempTree;

// A stand-in for pkexec that runs `script` with the elevated command's
// arguments as $1...
std::vector<std::string> stand_in(const std::string& script) { return {"/bin/sh", "-c", script, "sh"}; }

TEST(RunElevated, MapsEveryWayTheElevationCanEnd) {
  struct Case {
    std::string script;
    Errc code;
    std::string message;  // empty: success
  };
  const std::vector<Case> cases{
      {"exit 0", Errc::Other, ""},
      {"exit 126", Errc::Cancelled, std::string(pkexec::kCancelled)},
      {"exit 127", Errc::AccessDenied, std::string(pkexec::kNotAuthorized)},
      {"echo '  E: the package is broken  ' >&2; exit 100", Errc::Io, "E: the package is broken"},
      {"exit 3", Errc::Io, "installing failed with exit code 3"},
      {"kill -TERM $$", Errc::Io, "installing failed with exit code 143"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto done = run_elevated(stand_in(c.script), {"/usr/bin/true"}, "installing");
    if (c.message.empty()) {
      EXPECT_TRUE(done) << done.error().chain();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_EQ(done.error().code(), c.code);
  }
}

TEST(RunElevated, AMissingPkexecReadsAsASentence) {
  auto done = run_elevated({"/nonexistent/pkexec"}, {"/usr/bin/true"}, "installing");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), pkexec::kMissing);
  EXPECT_EQ(done.error().code(), Errc::NotFound);
  // Not startable for another reason: the system's error under what ran.
  auto not_a_program = run_elevated({"/dev/null"}, {"/usr/bin/true"}, "installing");
  ASSERT_FALSE(not_a_program);
  EXPECT_EQ(not_a_program.error().chain(), "error running /dev/null: Permission denied (os error 13)");
}

TEST(RunElevated, HandsTheArgumentsOverAsTheyAre) {
  TempTree temp;
  const std::string record = temp.path("argv");
  // Spaces, quotes and shell words stay single arguments: no shell sees them.
  const std::vector<std::string> argv{"/usr/bin/apt-get", "install", "/tmp/a b/'x'; rm -rf ~.deb", "$(id)"};
  auto done = run_elevated(stand_in("printf '%s\\n' \"$@\" > '" + record + "'"), argv, "installing");
  ASSERT_TRUE(done) << done.error().chain();
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "/usr/bin/apt-get\ninstall\n/tmp/a b/'x'; rm -rf ~.deb\n$(id)\n");
}

}  // namespace
}  // namespace tessarine::fs::posix
