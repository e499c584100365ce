/*
 * Tests open_path mostly through a shell whose platform records instead of opening. A test sends a
 * text, then compares both the command's answer and the list the platform got, since a refused
 * text must never reach the platform. RecordingShell ties the two together. The last test uses the
 * real platform with a path that doesn't exist.
 */
#include "lib/item_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib_support.h"
#include "support/forwarding_platform.h"
#include "support/temp_tree.h"

namespace tessarine::lib {
namespace {

using testing::Json;
using testing::Shell;
using testing::ShellOptions;

// Records what it is asked to open instead of starting any application, and
// answers with the failure it was given (success when none).
class RecordingPlatform : public tessarine::testing::ForwardingPlatform {
 public:
  fs::ActionResult open_item(const std::string& path_or_url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(path_or_url);
    // The call is recorded before the failure is returned, so opened() also shows attempts that
    // failed.
    if (failure_) return std::unexpected(*failure_);
    return {};
  }
  void fail_with(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }
  // Returns a copy made under the lock, because the shell may call open_item on another thread
  // while the test reads.
  [[nodiscard]] std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;     // guarded by mutex_
  std::optional<std::string> failure_;  // guarded by mutex_
};

struct RecordingShell {
  // Kept here as well as in the shell so that the test can set a failure and read the record.
  // Declared before shell, so it is ready when the constructor body passes it on.
  std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
  std::unique_ptr<Shell> shell;

  RecordingShell() {
    ShellOptions options;
    options.platform = platform;
    shell = std::make_unique<Shell>(std::move(options));
  }
};

TEST(ShellOpenPath, PathsAndWebAndMailAddressesAreHandedOnUnchanged) {
  tessarine::testing::TempTree tree;
  tree.make_dir("folder");
  tree.write_file("folder/file.txt", 1);
  RecordingShell s;

  const std::vector<std::string> accepted = {
      tree.path("folder"),
      tree.path("folder/file.txt"),
      // Existence is the platform's to judge: the command hands absolute
      // paths on as they are.
      tree.path("not/there"),
      "https://example.com/help?topic=scan#top",
      "HTTPS://EXAMPLE.COM",
      "mailto:support@example.com?subject=Hello",
  };
  for (const std::string& path : accepted) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(s.shell->ok("open_path", Json{{"path", path}}).is_null());
  }
  EXPECT_EQ(s.platform->opened(), accepted);
}

TEST(ShellOpenPath, OtherTextsAreRefusedAndNothingIsOpened) {
  RecordingShell s;
  // A leading blank is enough to refuse an https: address, and http: is refused although https:
  // passes. The refused text is quoted in the answer.
  for (const std::string path :
       {"relative/path", "file.txt", "", "~/Documents", "http://example.com", "file:///etc/passwd",
        "steam://open/games", "javascript:alert(1)", " https://example.com", "C:\\Users"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(s.shell->error("open_path", Json{{"path", path}}),
              "not an absolute path or an https: or mailto: address: " + tessarine::quoted(path));
  }
  EXPECT_TRUE(s.platform->opened().empty());
}

TEST(ShellOpenPath, TheLaunchErrorIsTheAnswer) {
  RecordingShell s;
  s.platform->fail_with("Failed to find default application for content type ‘inode/directory’");
  // The platform's message comes back as it is, with no prefix.
  EXPECT_EQ(s.shell->error("open_path", Json{{"path", "/"}}),
            "Failed to find default application for content type ‘inode/directory’");
  EXPECT_EQ(s.platform->opened(), std::vector<std::string>{"/"});
}

TEST(ShellOpenPath, ArgumentsAreBoundAsByEveryCommand) {
  RecordingShell s;
  const std::string prefix = "invalid args `path` for command `open_path`: ";
  EXPECT_EQ(s.shell->error("open_path"), prefix + "command open_path missing required key path");
  EXPECT_EQ(s.shell->error("open_path", Json{{"path", 5}}),
            prefix + "invalid type: integer `5`, expected a string");
  EXPECT_TRUE(s.platform->opened().empty());
}

// The real platform refuses a path that does not exist before anything is
// started, so this starts no application.
TEST(ShellOpenPath, AMissingPathIsNamedByTheRealPlatform) {
  tessarine::testing::TempTree tree;
  Shell shell;
  const std::string missing = tree.path("gone");
  EXPECT_EQ(shell.error("open_path", Json{{"path", missing}}),
            "no such path " + tessarine::quoted(missing));
}

}  // namespace
}  // namespace tessarine::lib
