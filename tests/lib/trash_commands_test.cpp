/*
 * Sends the item, trash, administrator-measurement and folder-access commands to a Shell and
 * compares each JSON reply with an exact expected one. A fixture builds a temporary folder tree
 * and hands the Shell a platform that records opens and moves instead of performing them, so a
 * test can check both the answer and the side effect. Most commands read the last finished scan,
 * so tests either ask before one exists or call scan() first. Environment variables choose the
 * sandbox, home and data folders, and hold only for the scope that sets them.
 */
#include "lib/trash_commands.h"


#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access/admin_launch.h"
#include "lib/access_commands.h"
#include "lib/item_commands.h"
#include "lib/names.h"
#include "lib_support.h"
#include "support/forwarding_platform.h"
#include "support/temp_tree.h"

namespace tessarine::lib {
namespace {

using testing::Json;
using testing::is_scan_finished;
using testing::ScopedEnv;
using testing::Shell;
using testing::ShellOptions;

// 64-bit, so that products such as 150 * kMiB = 157,286,400 are computed at the width of a file
// size.
constexpr std::uint64_t kMiB = 1024 * 1024;

// The real platform, except that nothing is opened and nothing is moved:
// both are recorded and succeed.
class RecordingPlatform : public tessarine::testing::ForwardingPlatform {
 public:
  // The empty result counts as success, so a command replies as if the address had really been
  // opened.
  fs::ActionResult open_item(const std::string& path_or_url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(path_or_url);
    return {};
  }
  // The check by path, then the move below.
  fs::TrashMove move_checked_to_trash(const fs::TrashTarget& target) override {
    // The qualified call skips ForwardingPlatform's own version and runs the base check on this
    // object. The move that follows it then lands in move_to_recycle_bin below and is recorded
    // rather than done.
    return fs::Platform::move_checked_to_trash(target);
  }
  // The item stays on disk. When a test finds a moved folder gone, it has left the scanned tree,
  // not the file system.
  fs::ActionResult move_to_recycle_bin(const std::string& path) override {
    std::lock_guard lock(mutex_);
    moved_.push_back(path);
    return {};
  }
  // The administrator measurement: declined, or the root measured as one
  // folder holding `admin_bytes`.
  Result<std::vector<fs::Measured>> measure_as_admin(const std::vector<fs::AdminRequest>& folders) override {
    // Zero is the default, so a request counts as declined unless a test sets a size. It returns
    // before both hooks, which is why a declined request announces nothing.
    if (admin_bytes == 0) return fail("cancelled");
    // The hooks run on the thread that serves the command, and a blocking one keeps the request
    // open. Both are tested first because calling an empty std::function throws.
    if (waiting) waiting();
    if (on_running) on_running();
    fs::AdminTree root;
    root.name = folders.at(0).path;
    // The identity is copied from the request, so the result describes the very folder asked
    // about. Only the first folder is answered for; at() throws if the list is empty.
    root.inode = folders.at(0).inode;
    root.self_size = admin_bytes;
    return std::vector<fs::Measured>{{folders.at(0).path, admin_bytes, root, ""}};
  }
  // This field and the two hooks have no lock: tests change them only while no measurement is
  // running.
  std::uint64_t admin_bytes = 0;
  // Called where the child would run as root, as the launcher's on_running is.
  std::function<void()> on_running;
  // Called before that, where the password is asked for.
  std::function<void()> waiting;

  // Returns a copy made under the lock, so the caller compares a snapshot that later calls can't
  // change.
  [[nodiscard]] std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  [[nodiscard]] std::vector<std::string> moved() const {
    std::lock_guard lock(mutex_);
    return moved_;
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;  // guarded by mutex_
  std::vector<std::string> moved_;   // guarded by mutex_
};

// What a command should reply: with ok true, value is its result; with ok false, it is the error
// text.
struct Answer {
  bool ok;
  Json value;
};

struct Case {
  std::string command;
  Json args;
  Answer expected;
};

// Runs the cases in order on one shell, so an earlier case may affect a later one. A mismatch
// doesn't stop the loop, and the remaining cases are still checked.
void expect_answers(Shell& shell, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Names the command and its arguments in a failure message, as all cases share the two checks
    // below.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const Json answer = shell.invoke(c.command, c.args);
    // The fallback is the opposite of what is expected, so a reply without "ok" fails whichever
    // way the case goes.
    EXPECT_EQ(answer.value("ok", !c.expected.ok), c.expected.ok) << answer.dump();
    // A missing "value" reads as null and so equals ok(nullptr).
    EXPECT_EQ(answer.value("value", Json()), c.expected.value);
  }
}

Answer ok(Json value) { return {true, std::move(value)}; }
Answer err(std::string text) { return {false, Json(std::move(text))}; }

class ItemAndTrashCommands : public ::testing::Test {
 protected:
  // Each entry serves a case below: Trash folders at several places to tell the right one from the
  // others, a Steam library, and files on both sides of the size at which a file becomes a node.
  void SetUp() override {
    tree_.make_dir("folder/inner");
    tree_.write_file("folder/inner/a.txt", 4000);
    tree_.write_file("small.txt", 100);
    // Big enough to be a node of its own after the scan, while the 100 bytes of small.txt are not.
    tree_.allocate("large.bin", 150 * kMiB);
    tree_.make_dir("library/steamapps/common/Game");
    tree_.write_file("library/steamapps/appmanifest_70.acf", 10);
    tree_.make_dir(".Trash/old");
    tree_.write_file(".Trash/old/x.txt", 2000);
    tree_.make_dir("data/Trash/files/old");
    tree_.write_file("data/Trash/files/old/x.txt", 2000);
    tree_.write_file("user/.local/share/Trash/info/y.trashinfo", 60);
    tree_.make_dir("disk/.Trash-1000/old");
    ShellOptions options;
    // The platform is shared with the shell, so the test can set its hooks and read its records
    // while commands use it.
    options.platform = platform_;
    shell_ = std::make_unique<Shell>(std::move(options));
  }

  // Returns once the scan has finished, so that later commands see the complete tree.
  void scan() {
    // Subscribed before the scan starts; a small tree could otherwise finish before anyone
    // listens.
    shell_->listen("main", "scan-finished");
    EXPECT_TRUE(shell_->ok("tree_initialize", Json{{"path", tree_.path()}}).is_null());
    ASSERT_TRUE(shell_->control->wait_messages("main", is_scan_finished, 1));
  }

  // Members are destroyed in reverse order: the shell goes first, then the platform, and the
  // folders it scanned last.
  tessarine::testing::TempTree tree_;
  std::shared_ptr<RecordingPlatform> platform_ = std::make_shared<RecordingPlatform>();
  std::unique_ptr<Shell> shell_;
};

// The answer for a scanned item that no application manages.
const Json kNoItemActions = Json::parse(R"({"can_preview":false,"managed_by":null})");
// The five texts the panel needs plus an unknown key, which must be ignored rather than refused.
const Json kPanel = Json::parse(
    R"({"title":"t","instruction":"i","footer":"f","finder":"F","done":"d","extra":1})");

TEST_F(ItemAndTrashCommands, AnswersBeforeAnyScan) {
  // Unset means outside the sandbox, so measure_admin_only gets as far as noticing that there is
  // no scan.
  ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  ScopedEnv home("HOME", tree_.path());
  const Json path{{"path", tree_.path("folder")}};
  expect_answers(*shell_,
                 {
                     {"item_actions", path, err("preview_unavailable")},
                     {"open_managed", path, err("preview_unavailable")},
                     {"preview_path", path, err("preview_unavailable")},
                     {"trash_check", path, ok(Json::parse(R"({"code":"not_in_scan"})"))},
                     {"trash_items", Json{{"paths", Json::array({tree_.path("folder")})}},
                      err("nothing has been scanned yet")},
                     {"trash_summary", Json::object(), ok(nullptr)},
                     {"thin_time_machine_snapshots", Json::object(), err("snapshots_unavailable")},
                     {"time_machine_snapshots", Json::object(),
                      ok(Json::parse(R"({"names":[],"purgeable_bytes":null})"))},
                     {"open_remover", Json{{"app", "Steam"}}, ok(nullptr)},
                     {"measure_admin_only", Json::object(), err("nothing has been scanned yet")},
                 });
  EXPECT_TRUE(platform_->moved().empty());
  // Opening Steam's remover needs no scan; it is the one request above that reaches the platform.
  EXPECT_EQ(platform_->opened(), std::vector<std::string>{"steam://open/games"});
}

TEST_F(ItemAndTrashCommands, AnswersForAScannedFolder) {
  scan();
  ScopedEnv home("HOME", tree_.path());
  // Builds the argument for a path inside the tree; an empty rel stands for the scanned root.
  const auto at = [&](const char* rel) { return Json{{"path", tree_.path(rel)}}; };
  const Json game = at("library/steamapps/common/Game");
  // Paths must match a node exactly: "folder/../folder" and the relative "folder" are refused
  // although they could lead to a scanned folder. Application names are as strict, so "steam" and
  // "Steam " fail where "Steam" succeeds.
  expect_answers(
      *shell_,
      {
          {"item_actions", at(""), ok(kNoItemActions)},  // the root: answered, never movable
          {"item_actions", at("folder"), ok(kNoItemActions)},
          {"item_actions", at("large.bin"), ok(kNoItemActions)},
          {"item_actions", game, ok(Json::parse(R"({"can_preview":false,"managed_by":"Steam"})"))},
          {"item_actions", at("small.txt"), err("preview_unavailable")},  // not a node
          {"item_actions", at("folder/../folder"), err("preview_unavailable")},
          {"item_actions", Json{{"path", "folder"}}, err("preview_unavailable")},
          {"open_managed", game, ok(nullptr)},
          {"open_managed", at("folder"), err("managed_unavailable")},
          {"open_managed", at("small.txt"), err("preview_unavailable")},
          {"open_remover", Json{{"app", "Steam"}}, ok(nullptr)},
          {"open_remover", Json{{"app", "steam"}}, err("managed_unavailable")},
          {"open_remover", Json{{"app", "Docker Desktop"}}, err("managed_unavailable")},
          {"open_remover", Json{{"app", "Xcode"}}, err("managed_unavailable")},
          {"open_remover", Json{{"app", "Android Studio"}}, err("managed_unavailable")},
          {"open_remover", Json{{"app", "Steam "}}, err("managed_unavailable")},
          {"preview_path", at("folder"), err("preview_unavailable")},
          {"preview_path", at("small.txt"), err("preview_unavailable")},
          {"trash_check", at(""), ok(Json::parse(R"({"code":"scan_root"})"))},
          {"trash_check", at("folder"), ok(nullptr)},
          {"trash_check", at("small.txt"), ok(Json::parse(R"({"code":"not_in_scan"})"))},
          {"trash_check", at("disk/.Trash-1000/old"), ok(Json::parse(R"({"code":"system"})"))},
          {"trash_check", game, ok(Json::parse(R"({"code":"managed_app","manager":"Steam"})"))},
          {"trash_items", Json{{"paths", Json::array()}},
           ok(Json::parse(R"({"trashed":[],"trashed_bytes":0,"failed":[]})"))},
          {"thin_time_machine_snapshots", Json::object(), err("snapshots_unavailable")},
      });
  // One entry comes from open_managed on the game and one from open_remover; the refused requests
  // opened nothing.
  EXPECT_EQ(platform_->opened(),
            (std::vector<std::string>{"steam://open/games", "steam://open/games"}));

  // The freedesktop Trash of XDG_DATA_HOME is in the tree: its path and
  // recorded size. A ".Trash" in the home folder is not where moves go.
  {
    ScopedEnv data_home("XDG_DATA_HOME", tree_.path("data"));
    const Json summary = shell_->ok("trash_summary");
    ASSERT_TRUE(summary.is_array());
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0], tree_.path("data/Trash"));
    // A lower bound, because the recorded size may count whole disk blocks and folder entries
    // beyond the 2000 bytes written.
    EXPECT_GE(summary[1].get<std::uint64_t>(), 2000u);
  }
  {
    // Without an absolute XDG_DATA_HOME it is ~/.local/share.
    ScopedEnv data_home("XDG_DATA_HOME", "data");
    // The relative value "data" must be ignored even though data/Trash exists in the tree, so the
    // answer comes from this home folder instead.
    ScopedEnv other_home("HOME", tree_.path("user"));
    const Json summary = shell_->ok("trash_summary");
    ASSERT_TRUE(summary.is_array());
    EXPECT_EQ(summary[0], tree_.path("user/.local/share/Trash"));
    EXPECT_GE(summary[1].get<std::uint64_t>(), 60u);
  }
  {
    ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    // With HOME unset, the only home left to find is one that holds no Trash.
    ScopedEnv profile("USERPROFILE", tree_.path("folder"));
    EXPECT_TRUE(shell_->ok("trash_summary").is_null());  // no Trash there
  }

  // A move: the moved folder leaves the tree, refusals come with their codes.
  const Json reply = shell_->ok(
      "trash_items", Json{{"paths", Json::array({tree_.path("small.txt"), tree_.path("folder"),
                                                 tree_.path("folder/inner")})}});
  // The expected names aren't alphabetical, so their order in the reply is checked too.
  EXPECT_EQ(testing::keys_of(reply),
            (std::vector<std::string>{"trashed", "trashed_bytes", "failed"}));
  // folder/inner lies within folder and goes with it: it is neither listed as trashed nor as
  // failed, and only one move is recorded.
  EXPECT_EQ(reply["trashed"], Json::array({tree_.path("folder")}));
  EXPECT_GE(reply["trashed_bytes"].get<std::uint64_t>(), 4000u);
  EXPECT_EQ(reply["failed"], Json::parse(R"([{"path":")" + tree_.path("small.txt") +
                                         R"(","reason":{"code":"not_in_scan"}}])"));
  EXPECT_EQ(platform_->moved(), std::vector<std::string>{tree_.path("folder")});
  EXPECT_EQ(shell_->error("item_actions", at("folder")), "preview_unavailable");
}

TEST_F(ItemAndTrashCommands, AdministratorMeasurement) {
  scan();
  {
    ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_EQ(shell_->invoke("measure_admin_only", Json::object()).value("value", Json()),
              "not available in the App Store version");
  }
  ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  // The page hears that root runs once the password was accepted, not before.
  shell_->listen("main", std::string(kAdminScanRunningEvent));
  // The same signal the app holds, so notifying it here reaches the command that is waiting.
  auto running = shell_->app().state<access::AdminRunningSignal>();
  ASSERT_TRUE(running);
  platform_->on_running = [running] { running->notify(); };
  const auto is_running = [](const Json& m) {
    return m.value("kind", "") == "event" && m.value("event", "") == kAdminScanRunningEvent;
  };
  expect_answers(*shell_, {{"measure_admin_only", Json::object(), err("cancelled")}});
  // The zero timeout only looks at what has already arrived.
  EXPECT_FALSE(shell_->control->wait_messages("main", is_running, 1, std::chrono::milliseconds(0)));
  platform_->admin_bytes = 12345;
  expect_answers(*shell_, {{"measure_admin_only", Json::object(), ok(nullptr)}});
  auto told = shell_->control->wait_messages("main", is_running, 1);
  ASSERT_TRUE(told);
  // The fallback 0 isn't null, so an event without a payload fails.
  EXPECT_TRUE(told->front().value("payload", Json(0)).is_null()) << told->front().dump();
  // Heard only while a measurement waits.
  running->notify();
  // Counts run from the start of listening: the earlier event is the first, so waiting for two
  // means waiting for one more.
  EXPECT_FALSE(shell_->control->wait_messages("main", is_running, 2, std::chrono::milliseconds(200)));
  // The measured tree is what the tree reply shows now.
  const Json tree = shell_->ok("tree_get");
  // Searches the reply's text, so the check doesn't depend on where in the tree the size appears.
  EXPECT_NE(tree.dump().find("12345"), std::string::npos) << tree.dump().substr(0, 400);
}

TEST_F(ItemAndTrashCommands, ASecondAdministratorRequestIsRefusedWithoutTouchingTheFirst) {
  scan();
  ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  shell_->listen("main", std::string(kAdminScanRunningEvent));
  auto running = shell_->app().state<access::AdminRunningSignal>();
  ASSERT_TRUE(running);
  platform_->admin_bytes = 54321;
  platform_->on_running = [running] { running->notify(); };
  // The first request waits for its "password" until the second was refused.
  std::promise<void> asked;
  // Two promises order the threads: asked tells the test that the first request has reached the
  // platform, and answer lets that request go on.
  std::promise<void> answer;
  // Shared because std::function needs a copyable callable, and a plain future can't be copied.
  std::shared_future<void> answered = answer.get_future().share();
  platform_->waiting = [&asked, answered] {
    // A promise can be set only once, so a second measurement through this hook would throw. That
    // is why the hook is cleared before the last request.
    asked.set_value();
    answered.wait();
  };
  // The async policy is needed: a deferred call would start only at first.get(), and the wait for
  // asked would never end.
  std::future<Json> first = std::async(
      std::launch::async, [this] { return shell_->invoke("measure_admin_only", Json::object()); });
  // From here the first request is certainly under way, so the second one overlaps it.
  asked.get_future().wait();
  expect_answers(*shell_,
                 {{"measure_admin_only", Json::object(), err(std::string(api::kScanRunning))}});
  answer.set_value();
  // Waits for the first request to end, after which the hooks may be changed.
  const Json reply = first.get();
  EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
  // The first request's window heard that root runs, once.
  const auto is_running = [](const Json& m) {
    return m.value("kind", "") == "event" && m.value("event", "") == kAdminScanRunningEvent;
  };
  EXPECT_TRUE(shell_->control->wait_messages("main", is_running, 1));
  EXPECT_FALSE(
      shell_->control->wait_messages("main", is_running, 2, std::chrono::milliseconds(200)));
  EXPECT_NE(shell_->ok("tree_get").dump().find("54321"), std::string::npos);
  // Over: the next request is taken again.
  platform_->waiting = nullptr;
  expect_answers(*shell_, {{"measure_admin_only", Json::object(), ok(nullptr)}});
}

// No scan is made here. A well-formed trash_items would be told that nothing has been scanned, so
// getting the argument error instead shows that arguments are checked first.
TEST_F(ItemAndTrashCommands, ArgumentErrorsComeBeforeAnyWork) {
  // For example, key "path" and command "trash_check" give "invalid args `path` for command
  // `trash_check`: " followed by the reason.
  const auto invalid = [](const char* key, const char* command, const std::string& reason) {
    return err("invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason);
  };
  expect_answers(
      *shell_,
      {
          {"trash_items", Json::object(),
           invalid("paths", "trash_items", "command trash_items missing required key paths")},
          {"trash_items", Json{{"paths", 5}},
           invalid("paths", "trash_items", "invalid type: integer `5`, expected a sequence")},
          {"trash_items", Json{{"paths", Json::array({"/a", 1})}},
           invalid("paths", "trash_items", "invalid type: integer `1`, expected a string")},
          {"trash_check", Json::object(),
           invalid("path", "trash_check", "command trash_check missing required key path")},
          {"item_actions", Json{{"path", nullptr}},
           invalid("path", "item_actions", "invalid type: null, expected a string")},
          {"open_remover", Json::object(),
           invalid("app", "open_remover", "command open_remover missing required key app")},
          {"preview_path", Json::object(),
           invalid("path", "preview_path", "command preview_path missing required key path")},
          {"saved_access_save", Json::object(),
           invalid("path", "saved_access_save",
                   "command saved_access_save missing required key path")},
      });
  // One bad element refuses the whole list, so the well-formed "/a" before it wasn't moved either.
  EXPECT_TRUE(platform_->moved().empty());
}

TEST_F(ItemAndTrashCommands, FolderAccessAndFullDiskAccess) {
  const auto invalid = [](const std::string& reason) {
    return err("invalid args `text` for command `request_full_disk_access`: " + reason);
  };
  Json lacking = kPanel;
  lacking.erase("done");
  // The same texts by position instead of by name: title, instruction, footer, finder, done. Both
  // forms must be accepted.
  const Json as_array = Json::array({"t", "i", "f", "F", "d"});
  const Json empty_restore = Json::parse(R"({"last":null,"paths":[]})");
  tessarine::testing::TempTree config;
  // Points the configuration at an empty folder, so that any file written there shows up in the
  // check at the end.
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
  {
    ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
    // Outside the sandbox a save succeeds, yet a restore still finds nothing. A malformed text
    // gets its own error, so it is parsed before the platform is refused.
    expect_answers(
        *shell_,
        {
            {"saved_access_save", Json{{"path", tree_.path()}}, ok(nullptr)},
            {"saved_access_restore", Json::object(), ok(empty_restore)},
            {"request_full_disk_access", Json{{"text", kPanel}},
             err("Full Disk Access is only available on macOS")},
            {"request_full_disk_access", Json{{"text", as_array}},
             err("Full Disk Access is only available on macOS")},
            {"request_full_disk_access", Json{{"text", lacking}}, invalid("missing field `done`")},
            {"request_full_disk_access", Json{{"text", Json::array({"t"})}},
             invalid("invalid length 1, expected struct PanelText with 5 elements")},
            {"request_full_disk_access", Json{{"text", "t"}},
             invalid("invalid type: string \"t\", expected struct PanelText")},
            {"request_full_disk_access", Json::object(),
             invalid("command request_full_disk_access missing required key text")},
        });
  }
  {
    ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "");
    // With the variable set, the save is refused and a valid panel gets the App Store answer
    // instead of the macOS one; the restore reply stays the same.
    expect_answers(*shell_, {
                                {"saved_access_save", Json{{"path", tree_.path()}},
                                 err("folder bookmarks are only supported on macOS")},
                                {"saved_access_restore", Json::object(), ok(empty_restore)},
                                {"request_full_disk_access", Json{{"text", kPanel}},
                                 err("not available in the App Store version")},
                            });
  }
  // No file was written by any of them.
  EXPECT_TRUE(std::filesystem::is_empty(config.path()));
}

}  // namespace
}  // namespace tessarine::lib
