// Names that are not valid UTF-8, through the commands as the page uses them:
// tree_get gives each name in its text form, the page joins the root's text,
// a separator and a name's text into a path and hands that back, and every
// command acts on exactly the folder the name was given for.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "fs/forwarding_platform.h"
#include "lib_support.h"
#include "support/temp_tree.h"

namespace tessarine::lib {
namespace {

using tessarine::testing::allocated_size;
using testing::is_scan_finished;
using testing::Json;
using testing::Shell;
using testing::ShellOptions;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The real platform, except that a move to the Trash renames the item into
// the folder `bin` (its path given at construction) and records the path.
class BinPlatform : public fs::ForwardingPlatform {
 public:
  explicit BinPlatform(std::string bin) : bin_(std::move(bin)) {}
  // The check by path, then the move below.
  fs::TrashMove move_checked_to_trash(const fs::TrashTarget& target) override {
    return fs::Platform::move_checked_to_trash(target);
  }
  fs::ActionResult move_to_recycle_bin(const std::string& path) override {
    std::lock_guard lock(mutex_);
    moved_.push_back(path);
    const std::string target = bin_ + "/" + std::to_string(moved_.size());
    if (std::rename(path.c_str(), target.c_str()) != 0)
      return std::unexpected(std::string("rename failed"));
    return {};
  }
  [[nodiscard]] std::vector<std::string> moved() const {
    std::lock_guard lock(mutex_);
    return moved_;
  }

 private:
  const std::string bin_;
  mutable std::mutex mutex_;
  std::vector<std::string> moved_;  // guarded by mutex_
};

// A folder's name and the size of the one file in it.
struct Folder {
  std::string_view what;
  std::string name;
  std::uint64_t bytes;
};

const Folder kFolders[] = {
    {"invalid bytes", "bad\xFF\xFEname", 3 * kMiB},
    {"valid U+FFFD twice, the look-alike", "bad\xEF\xBF\xBD\xEF\xBF\xBDname", 1 * kMiB},
    {"Latin-1", "lat1_\xE9t\xE9", 2 * kMiB},
    {"the byte the escape's first character stands for", "\x80-esc", 4 * kMiB},
    {"the escape's first character itself", "\xEE\xBE\x80-esc", 5 * kMiB},
};

class PathRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exclusions document goes to a folder of the test's own.
    config_.emplace("XDG_CONFIG_HOME", tree_.path("config"));
    data_.emplace("XDG_DATA_HOME", tree_.path("data"));
    tree_.make_dir("bin");
    for (const Folder& f : kFolders) tree_.allocate("scanned/" + f.name + "/data.bin", f.bytes);
    ShellOptions options;
    options.platform = platform_;
    shell_ = std::make_unique<Shell>(std::move(options));
    shell_->listen("main", "scan-finished");
    ASSERT_TRUE(shell_->ok("tree_initialize", Json{{"path", path_text(root())}}).is_null());
    ASSERT_TRUE(shell_->control->wait_messages("main", is_scan_finished, ++scans_));
  }

  [[nodiscard]] std::string root() const { return tree_.path("scanned"); }

  // The paths the page builds from tree_get, by the text of each child's
  // name, with the total the reply gives for it.
  std::map<std::string, std::uint64_t> shown_children() {
    const Json reply = shell_->ok("tree_get");
    const std::string root_text = reply["tree"]["name"].get<std::string>();
    EXPECT_EQ(root_text, path_text(root()));
    std::map<std::string, std::uint64_t> shown;
    for (const Json& child : reply["tree"]["children"]) {
      shown[root_text + "/" + child["name"].get<std::string>()] =
          child["total_size"].get<std::uint64_t>();
    }
    return shown;
  }

  // What the listing counts inside a folder of the fixture: its files (the
  // folder's own entry counts in its parent).
  [[nodiscard]] std::uint64_t on_disk(const Folder& f, std::vector<std::string> files) const {
    std::uint64_t total = 0;
    for (const std::string& file : files) {
      total += allocated_size(tree_.path("scanned/" + f.name + "/" + file));
    }
    return total;
  }

  tessarine::testing::TempTree tree_;
  std::optional<testing::ScopedEnv> config_;
  std::optional<testing::ScopedEnv> data_;
  std::shared_ptr<BinPlatform> platform_ = std::make_shared<BinPlatform>(tree_.path("bin"));
  std::unique_ptr<Shell> shell_;
  std::size_t scans_ = 0;
};

TEST_F(PathRoundTrip, EveryShownPathNamesItsOwnFolder) {
  std::map<std::string, std::uint64_t> shown = shown_children();
  ASSERT_EQ(shown.size(), std::size(kFolders));
  for (const Folder& f : kFolders) {
    SCOPED_TRACE(f.what);
    const std::string shown_path = path_text(root()) + "/" + path_text(f.name);
    ASSERT_TRUE(shown.contains(shown_path));
    EXPECT_EQ(shown[shown_path], on_disk(f, {"data.bin"}));
    const Json at{{"path", shown_path}};
    EXPECT_EQ(shell_->ok("item_actions", at),
              Json::parse(R"({"can_preview":false,"managed_by":null})"));
    EXPECT_TRUE(shell_->ok("trash_check", at).is_null());
    EXPECT_EQ(shell_->ok("tree_unreadable", at), Json::array());
  }

  // A rescan by a shown path measures that folder: a file added to it
  // counts, its look-alike stays as it was.
  const Folder& grown = kFolders[0];
  const Folder& twin = kFolders[1];
  tree_.allocate("scanned/" + grown.name + "/more.bin", kMiB);
  const std::string grown_path = path_text(root()) + "/" + path_text(grown.name);
  const std::string twin_path = path_text(root()) + "/" + path_text(twin.name);
  ASSERT_TRUE(shell_->ok("tree_rescan_subtree", Json{{"path", grown_path}}).is_null());
  ASSERT_TRUE(shell_->control->wait_messages("main", is_scan_finished, ++scans_));
  shown = shown_children();
  EXPECT_EQ(shown[grown_path], on_disk(grown, {"data.bin", "more.bin"}));
  EXPECT_EQ(shown[twin_path], on_disk(twin, {"data.bin"}));

  // Moves to the Trash, one folder at a time: exactly that folder goes.
  std::vector<std::string> moved;
  for (const Folder& f : kFolders) {
    SCOPED_TRACE(f.what);
    const std::string shown_path = path_text(root()) + "/" + path_text(f.name);
    const Json reply = shell_->ok("trash_items", Json{{"paths", Json::array({shown_path})}});
    EXPECT_EQ(reply["trashed"], Json::array({shown_path}));
    EXPECT_EQ(reply["failed"], Json::array());
    moved.push_back(root() + "/" + f.name);
    EXPECT_EQ(platform_->moved(), moved);
    EXPECT_FALSE(std::filesystem::exists(tree_.path("scanned/" + f.name)));
    EXPECT_FALSE(shown_children().contains(shown_path));
  }
  EXPECT_TRUE(shown_children().empty());
}

TEST_F(PathRoundTrip, AiExclusionsKeepTheExactPath) {
  const std::string shown_path = path_text(root()) + "/" + path_text(kFolders[0].name);
  const std::string twin_path = path_text(root()) + "/" + path_text(kFolders[1].name);
  EXPECT_EQ(shell_->ok("ai_set_excluded", Json{{"path", shown_path}, {"excluded", true}}),
            Json::array({shown_path}));
  EXPECT_EQ(shell_->ok("ai_exclusions"), Json::array({shown_path}));
  // The document keeps the text form, which a new start reads back as the path.
  std::ifstream document(tree_.path("config/com.tessarine/excluded-suggestions.json"));
  std::stringstream text;
  text << document.rdbuf();
  EXPECT_EQ(Json::parse(text.str()), Json::array({shown_path}));
  // The look-alike is another path: removing it leaves the entry.
  EXPECT_EQ(shell_->ok("ai_set_excluded", Json{{"path", twin_path}, {"excluded", false}}),
            Json::array({shown_path}));
}

TEST_F(PathRoundTrip, TextsThatAreNoPathAreRefusedBeforeAnyWork) {
  // Escape characters spelling "é": path_text never writes that, so it
  // names no path (and never the folder "é" or another).
  const std::string forged = path_text(root()) + "/\xEE\xBF\x83\xEE\xBE\xA9";
  const std::string reason =
      "invalid value: string \"" + forged + "\", expected a path's text form";
  const auto invalid = [&](const char* key, const char* command) {
    return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason;
  };
  for (const char* command : {"item_actions", "trash_check", "tree_rescan_subtree",
                              "tree_unreadable", "open_path", "tree_initialize"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(shell_->error(command, Json{{"path", forged}}), invalid("path", command));
  }
  EXPECT_EQ(shell_->error("trash_items", Json{{"paths", Json::array({forged})}}),
            invalid("paths", "trash_items"));
  EXPECT_TRUE(platform_->moved().empty());
}

}  // namespace
}  // namespace tessarine::lib
