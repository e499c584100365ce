#include "access/admin_measure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "access/admin_child.h"
#include "access/admin_launch.h"
#include "api/api.h"
#include "base/utf8.h"
#include "fs/pkexec.h"
#include "fs/platform.h"
#include "launcher.h"
#include "support/forwarding_platform.h"
#include "support/scoped_env.h"
#include "support/scoped_tmpfs.h"
#include "support/temp_tree.h"

namespace tessarine::access {
namespace {

using testing::ScopedEnv;
using testing::launcher;
using testing::TempTree;

// The real platform with a scripted administrator measurement.
class ScriptedAdmin : public testing::ForwardingPlatform {
 public:
  std::function<Result<std::vector<fs::Measured>>(const std::vector<fs::AdminRequest>&)> answer;
  int calls = 0;
  Result<std::vector<fs::Measured>> measure_as_admin(const std::vector<fs::AdminRequest>& folders) override {
    ++calls;
    return answer(folders);
  }
};

fs::AdminTree admin_node(std::string name, std::uint64_t inode, std::uint64_t size) {
  fs::AdminTree tree;
  tree.name = std::move(name);
  tree.inode = inode;
  tree.self_size = size;
  return tree;
}

class AdminMeasure : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write_file("root/a.txt", 100);
    tree_.make_dir("root/sub");
    platform_ = std::make_shared<ScriptedAdmin>();
    api_ = api::new_api(platform_);
  }
  // A finished scan of root/ made current.
  std::shared_ptr<disk::Scan> scanned() {
    auto scan = build_tree_blocking(tree_.path("root"), platform_);
    EXPECT_TRUE(scan) << scan.error().chain();
    (void)api_->current_scan.exchange(*scan);
    return *scan;
  }

  TempTree tree_;
  std::shared_ptr<ScriptedAdmin> platform_;
  std::shared_ptr<api::Api> api_;
};

TEST_F(AdminMeasure, RefusesBeforeStartingAnything) {
  platform_->answer = [](const auto&) { return fail("unexpected"); };
  {
    ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_EQ(run_admin_measurement(*api_).error(), "not available in the App Store version");
  }
  EXPECT_EQ(run_admin_measurement(*api_).error(), "nothing has been scanned yet");
  auto scan = scanned();
  api_->trash_in_progress.store(true);
  EXPECT_EQ(run_admin_measurement(*api_).error(), "already moving files to the Trash");
  api_->trash_in_progress.store(false);
  const disk::StatePtr building = disk::make_state(disk::TreeState::Kind::Building);
  scan->state.store(building);
  EXPECT_EQ(run_admin_measurement(*api_).error(), "a scan is already running");
  EXPECT_EQ(scan->state.load(), building);
  EXPECT_EQ(platform_->calls, 0);
}

TEST_F(AdminMeasure, FailuresLeaveTheScanAsItWas) {
  auto scan = scanned();
  const std::string root = scan->root;
  struct Case {
    std::function<Result<std::vector<fs::Measured>>(const std::vector<fs::AdminRequest>&)> answer;
    std::string message;
  };
  auto not_measured = [](std::string reason) {
    return [reason](const std::vector<fs::AdminRequest>& folders) {
      return std::vector<fs::Measured>{{folders[0].path, std::nullopt, std::nullopt, reason}};
    };
  };
  // The scanned root measured, then changed by `change`.
  auto shaped = [](std::function<void(fs::AdminTree&)> change) {
    return [change](const std::vector<fs::AdminRequest>& folders) {
      fs::AdminTree root = admin_node(folders[0].path, folders[0].inode, 1);
      change(root);
      return std::vector<fs::Measured>{{folders[0].path, 1, std::move(root), ""}};
    };
  };
  const std::vector<Case> cases{
      {[](const auto&) { return fail("cancelled"); }, "cancelled"},
      {[](const auto&) { return std::vector<fs::Measured>{}; },
       "the administrator scan returned no result for the selected disk or folder"},
      {[](const auto& folders) {
         return std::vector<fs::Measured>{{folders[0].path + "x", 1, admin_node("x", folders[0].inode, 1), ""}};
       },
       "the administrator scan returned no result for the selected disk or folder"},
      // Root's reason, as the page words it.
      {not_measured(""), "admin_not_measured"},
      {not_measured(std::string(fs::kReasonChanged)), "admin_changed_since_scan"},
      {not_measured(std::string(fs::kReasonLink)), "admin_link_in_the_way"},
      {not_measured(std::string(fs::kReasonMissing)), "admin_folder_missing"},
      {not_measured(std::string(fs::kReasonRefused)), "admin_refused"},
      {not_measured(std::string(fs::kReasonFailed)), "admin_not_measured"},
      {[](const auto& folders) {
         return std::vector<fs::Measured>{{folders[0].path, 1, admin_node("/elsewhere", folders[0].inode, 1), ""}};
       },
       "admin_not_measured"},
      // The right name, but the tree of another folder.
      {[](const auto& folders) {
         return std::vector<fs::Measured>{{folders[0].path, 1, admin_node(folders[0].path, folders[0].inode + 1, 1), ""}};
       },
       "admin_not_measured"},
      // Trees no walk makes: the root a file, a file with a child, two
      // children of one name.
      {shaped([](fs::AdminTree& root) { root.is_file = true; }), "admin_not_measured"},
      {shaped([](fs::AdminTree& root) {
         root.children.push_back(admin_node("d", 8, 0));
         root.children.back().children.push_back(admin_node("f", 9, 1));
         root.children.back().children.back().is_file = true;
         root.children.back().children.back().children.push_back(admin_node("inside", 10, 1));
       }),
       "admin_not_measured"},
      {shaped([](fs::AdminTree& root) {
         root.children.push_back(admin_node("twice", 8, 0));
         root.children.push_back(admin_node("once", 9, 0));
         root.children.push_back(admin_node("twice", 10, 1));
         root.children.back().is_file = true;
       }),
       "admin_not_measured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const disk::StatePtr state = scan->state.load();
    const disk::NodePtr before = scan->tree.load();
    const std::uint64_t duration = scan->scan_duration_ms.load();
    platform_->answer = c.answer;
    auto answer = run_admin_measurement(*api_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
    EXPECT_EQ(scan->state.load(), state);
    EXPECT_EQ(scan->tree.load(), before);
    EXPECT_EQ(scan->scan_duration_ms.load(), duration);
  }
}

TEST_F(AdminMeasure, GraftsTheMeasuredTreeAndCompletes) {
  auto scan = scanned();
  scan->state.store(disk::error_state(Error("it failed")));  // an Error scan can be re-measured
  const std::uint64_t folders = scan->counters.folder_count.load();
  struct stat facts {};
  ASSERT_EQ(::stat(scan->root.c_str(), &facts), 0);
  platform_->answer = [&](const std::vector<fs::AdminRequest>& folders) {
    // The very folder the scan listed, as it opened it.
    EXPECT_EQ(folders.size(), 1U);
    EXPECT_EQ(folders[0].path, scan->root);
    EXPECT_EQ(folders[0].device, facts.st_dev);
    EXPECT_EQ(folders[0].inode, facts.st_ino);
    EXPECT_NE(folders[0].mount_id, 0U);
    EXPECT_TRUE(scan->state.load()->building());
    fs::AdminTree root = admin_node(folders[0].path, folders[0].inode, 5);
    root.children.push_back(admin_node("only-root-sees", 77, 1000));
    return std::vector<fs::Measured>{{"other", std::nullopt, std::nullopt, ""}, {folders[0].path, 1005, root, ""}};
  };
  ASSERT_TRUE(run_admin_measurement(*api_));
  EXPECT_EQ(scan->state.load()->kind, disk::TreeState::Kind::Complete);
  EXPECT_EQ(disk::total_size(*scan->tree.load()), 1005U);
  ASSERT_TRUE(disk::lookup_node(scan->tree, tree_.path("root/only-root-sees")));
  EXPECT_EQ(scan->counters.folder_count.load(), folders);
  std::lock_guard lock(api_->scan_lock);
  EXPECT_TRUE(api_->measurement.has_value());
}

// The measurement is made by the same walk, which counts a file linked in
// several folders once; grafted, each file stays counted once while its
// names go one by one, each folder rescanned after, whichever name goes
// first.
TEST_F(AdminMeasure, AGraftKeepsHardLinkedFilesCountedOnce) {
  constexpr std::uint64_t kLinked = 300'000;
  const std::vector<std::string> orders[] = {{"A", "B", "C"}, {"B", "C", "A"}, {"C", "A", "B"}};
  for (std::size_t k = 0; k < std::size(orders); ++k) {
    const std::string set = "root/set" + std::to_string(k) + "/";
    tree_.write_file(set + "A/f", kLinked);
    tree_.make_hard_link(set + "A/f", set + "B/f");
    tree_.make_hard_link(set + "A/f", set + "C/f");
  }
  auto scan = scanned();
  std::uint64_t total = disk::total_size(*scan->tree.load());
  platform_->answer = [&](const std::vector<fs::AdminRequest>& folders) {
    return measure_paths(folders, fs::make_platform());
  };
  ASSERT_TRUE(run_admin_measurement(*api_));
  ASSERT_EQ(disk::total_size(*scan->tree.load()), total);

  for (std::size_t k = 0; k < std::size(orders); ++k) {
    for (std::size_t i = 0; i < orders[k].size(); ++i) {
      const std::string folder = tree_.path("root/set" + std::to_string(k) + "/" + orders[k][i]);
      SCOPED_TRACE(folder);
      ASSERT_EQ(::unlink((folder + "/f").c_str()), 0);
      const disk::StatePtr building = disk::make_state(disk::TreeState::Kind::Building);
      scan->state.store(building);
      disk::run_scan(scan, folder, building, true);
      EXPECT_EQ(scan->state.load()->kind, disk::TreeState::Kind::Complete);
      if (i + 1 == orders[k].size()) total -= kLinked;  // its last name is gone
      EXPECT_EQ(disk::total_size(*scan->tree.load()), total);
    }
  }
}

// The real platform as a Windows listing tells it, with the scripted
// measurement: no link count for any file (so every file goes through the
// walk's record of files of unknown link count), and the folders of one
// name unreadable while `denying`, as for a user without the rights a
// measurement has (or a measurement that cannot read what the user can).
class ListedWithoutLinkCounts final : public ScriptedAdmin {
 public:
  explicit ListedWithoutLinkCounts(std::string denied) : denied_(std::move(denied)) {}

  std::atomic<bool> denying{true};

  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    if (denying.load() && parent != nullptr && name == denied_) {
      return fail("denied", Errc::AccessDenied);
    }
    return inner().open_folder(parent, name, expected);
  }
  Result<void> read_open_folder(const fs::OpenFolder& folder, fs::EntrySink& sink) override {
    Untold untold(sink);
    return inner().read_open_folder(folder, untold);
  }
  bool lists_promptly(const std::string& path) override { return inner().lists_promptly(path); }
  bool reports_link_counts() override { return false; }

 private:
  class Untold final : public fs::EntrySink {
   public:
    explicit Untold(fs::EntrySink& to) : to_(to) {}
    void entry(const fs::FolderEntry& facts, std::string_view name) override {
      fs::FolderEntry told = facts;
      if (!told.is_dir && told.has_identity) told.link_count = 0;
      to_.entry(told, name);
    }
    void entry_error(std::string_view name, Error error) override {
      to_.entry_error(name, std::move(error));
    }
    void read_failed(Error error) override { to_.read_failed(std::move(error)); }

   private:
    fs::EntrySink& to_;
  };

  std::string denied_;
};

// Bytes and files a tree counts: total_size, and own_files over every node.
std::pair<std::uint64_t, std::uint64_t> figures(const disk::NodePtr& root) {
  std::uint64_t files = 0;
  std::vector<disk::NodePtr> pending{root};
  while (!pending.empty()) {
    disk::NodePtr node = std::move(pending.back());
    pending.pop_back();
    files += disk::own_files(*node);
    for (const disk::NodeSlot& child : node->children) pending.push_back(child.load());
  }
  return {disk::total_size(*root), files};
}

// Where listings tell no link counts (Windows), the measurement reports the
// files each node counted and the graft records them in the scan's ledger:
// a file with a name in U, which only the measurement reads, and one in K,
// which only the scan reads (the graft keeps K's node), is counted once, in
// K, as is a large one; files whose names all lie in what the measurement
// read (in U alone, or in U and V) are counted once where it counted them.
// A second graft, rescans of each folder and of the whole tree keep it so.
TEST_F(AdminMeasure, WithoutLinkCountsAGraftCountsEachFileOnce) {
  tree_.write_file("root/K/f", 300'000);
  tree_.make_hard_link("root/K/f", "root/U/f-again");
  tree_.allocate("root/K/big", disk::kLargeFileBytes);
  tree_.make_hard_link("root/K/big", "root/U/big-again");
  tree_.write_file("root/U/own", 1000);
  tree_.write_file("root/U/twice", 7000);
  tree_.make_hard_link("root/U/twice", "root/U/twice-again");
  tree_.write_file("root/V/h", 40'000);
  tree_.make_hard_link("root/V/h", "root/U/h-again");
  // The truth: each file once, by a walk that reads link counts.
  auto truth = build_tree_blocking(tree_.path("root"), fs::make_platform());
  ASSERT_TRUE(truth);
  const auto want = figures((*truth)->tree.load());

  auto scanning = std::make_shared<ListedWithoutLinkCounts>("U");
  auto measuring = std::make_shared<ListedWithoutLinkCounts>("K");
  scanning->answer = [&](const std::vector<fs::AdminRequest>& folders) {
    return measure_paths(folders, measuring);
  };
  auto api = api::new_api(scanning);
  auto scan = build_tree_blocking(tree_.path("root"), scanning);
  ASSERT_TRUE(scan);
  (void)api->current_scan.exchange(*scan);
  const auto u = disk::lookup_node((*scan)->tree, tree_.path("root/U"));
  ASSERT_TRUE(u);
  ASSERT_EQ(u->total_size, 0u) << "U is unreadable to the scan";

  auto rescan = [&](const std::string& rel) {
    const disk::StatePtr building = disk::make_state(disk::TreeState::Kind::Building);
    (*scan)->state.store(building);
    disk::run_scan(*scan, tree_.path(rel), building, true);
    ASSERT_EQ((*scan)->state.load()->kind, disk::TreeState::Kind::Complete);
  };
  struct Step {
    std::string_view name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"grafted", [&] { ASSERT_TRUE(run_admin_measurement(*api)); }},
      {"grafted again", [&] { ASSERT_TRUE(run_admin_measurement(*api)); }},
      {"K rescanned", [&] { rescan("root/K"); }},
      {"V rescanned", [&] { rescan("root/V"); }},
      {"U rescanned with the rights to read it",
       [&] {
         scanning->denying.store(false);
         rescan("root/U");
       }},
      {"grafted over the rescans", [&] { ASSERT_TRUE(run_admin_measurement(*api)); }},
      {"the whole tree rescanned", [&] { rescan("root"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    EXPECT_EQ(figures((*scan)->tree.load()), want);
  }
}

TEST_F(AdminMeasure, AnotherScanMeanwhileKeepsTheGraftInTheOldOne) {
  auto scan = scanned();
  auto newer = build_tree_blocking(tree_.path("root/sub"), platform_);
  ASSERT_TRUE(newer);
  platform_->answer = [&](const std::vector<fs::AdminRequest>& folders) {
    (void)api_->current_scan.exchange(*newer);
    fs::AdminTree root = admin_node(folders[0].path, folders[0].inode, 9);
    return std::vector<fs::Measured>{{folders[0].path, 9, root, ""}};
  };
  EXPECT_EQ(run_admin_measurement(*api_).error(),
            "the selected scan changed during administrator authentication");
  EXPECT_EQ(disk::total_size(*scan->tree.load()), 9U);
  EXPECT_EQ(scan->state.load()->kind, disk::TreeState::Kind::Complete);
}

// The launcher, with programs standing in for pkexec.
class AdminLaunch : public ::testing::Test {
 protected:
  AdminLaunch() : tmpdir_("TMPDIR", temp_.path()) {}

  // A launcher that runs `script` with the child's arguments as $1...
  static AdminLauncher shell(const std::string& script) {
    return launcher({"/bin/sh", "-c", script, "sh"}, "/child");
  }
  // A launcher whose stand-in child exits with 3 when the results file it is
  // handed lies in an exchange folder in `folder`, else with 4.
  static AdminLauncher results_in(const std::string& folder) {
    return shell("case \"$5\" in " + folder +
                 "/tessarine-admin-*/results.json) exit 3;; esac; exit 4");
  }
  // A private runtime folder of the test's, XDG_RUNTIME_DIR for the rest of
  // the test.
  std::string use_runtime_folder() {
    temp_.make_dir("runtime");
    EXPECT_EQ(::chmod(temp_.path("runtime").c_str(), 0700), 0);
    runtime_.emplace("XDG_RUNTIME_DIR", temp_.path("runtime"));
    return temp_.path("runtime");
  }
  // Exchange folders left in the temporary folder.
  std::size_t leftovers() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.root())) {
      if (entry.path().filename().string().starts_with("tessarine-admin-")) ++count;
    }
    return count;
  }

  TempTree temp_;
  ScopedEnv tmpdir_;
  std::optional<ScopedEnv> runtime_;
};

TEST_F(AdminLaunch, AnswersEveryWayTheLaunchCanEnd) {
  struct Case {
    std::string script;
    std::string message;
  };
  const std::vector<Case> cases{
      // pkexec's own answers: the dialog dismissed; not authorized,
      // authentication failed or no authentication agent.
      {"exit 126", "cancelled"},
      {"echo 'Error executing command as another user: Not authorized' >&2; exit 127",
       "pkexec_not_authorized"},
      {"echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127",
       "pkexec_no_agent"},
      {"echo 'Error getting authority: Error initializing authority: Could not connect' >&2; exit 127",
       "pkexec_no_polkit"},
      // The folder first, between quotes, where the prompt shows it; the
      // paths come on standard input, the command line says so.
      {"test \"$3\" = '\"/\"' && test \"$4\" = - && cat >&2; exit 1", "[[\"/\",0,0,0]]"},
      {"echo '  the child failed: boom  ' >&2; exit 1", "the child failed: boom"},
      {"exit 3", "the administrator scan failed with exit code 3"},
      {"exit 0", "the administrator scan gave no results: No such file or directory (os error 2)"},
      // The exchange folder is private and named for this measurement alone.
      {"stat -c '%a %n' \"$(dirname \"$5\")\" >&2; exit 1", "700 "},
      {"printf '[{\"path\":\"/p\",\"size\":0,\"tree\":[\"/p\",0,false,false,false,0,0,"
       "[[\"../x\",0,false,false,false,0,0,[]]]]}]' > \"$5\"",
       "the administrator scan returned an invalid name \"../x\""},
      {"printf '[{\"path\":\"/p\",\"reason\":\"link\"}] x' > \"$5\"", "trailing characters at line 1 column 33"},
      {"ln -s /etc/passwd \"$5\"", "the administrator scan gave no results: Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto measured = launch_admin_child({{"/"}}, shell(c.script));
    ASSERT_FALSE(measured);
    if (c.message == "700 ") {
      EXPECT_TRUE(measured.error().chain().starts_with("700 " + temp_.path() + "/tessarine-admin-"))
          << measured.error().chain();
      EXPECT_EQ(measured.error().chain().size(), std::string("700 ").size() + temp_.path().size() +
                                                      std::string("/tessarine-admin-").size() + 36);
    } else {
      EXPECT_EQ(measured.error().chain(), c.message);
    }
    EXPECT_EQ(leftovers(), 0U);
  }
  // pkexec not installed.
  auto missing = launch_admin_child({{"/"}}, launcher({"/nonexistent/pkexec"}, "/child"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "pkexec_missing");
  EXPECT_EQ(leftovers(), 0U);
  // A launcher that is there but cannot be started is an error with its cause.
  auto unstartable = launch_admin_child({{"/"}}, launcher({temp_.path()}, "/child"));
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(unstartable.error().chain(),
            "error running " + temp_.path() + ": Permission denied (os error 13)");
  EXPECT_EQ(leftovers(), 0U);
}

// A temporary folder whose path would make the request too long to show
// gives way to the runtime folder: the request is made, not refused. The
// path counts as the prompt shows it: 60 Hebrew letters, each written
// \u05D0 there, make the request too long although their bytes would not.
TEST_F(AdminLaunch, ALongTemporaryFolderGivesWayToTheRuntimeFolder) {
  std::string deep = "deep";
  temp_.make_dir(deep);
  while (temp_.path(deep).size() <= kMaxOtherArgumentBytes) {
    deep += "/" + std::string(60, 't');
    temp_.make_dir(deep);
  }
  std::string hebrew;
  for (char32_t letter = 0; letter < 60; ++letter) append_utf8(hebrew, 0x05D0 + letter % 27);
  temp_.make_dir(hebrew);
  struct Case {
    std::string_view name;
    std::string tmpdir;
    bool fits_counted_in_bytes;
  };
  const Case cases[] = {
      {"long in bytes", temp_.path(deep), false},
      {"long as the prompt shows it", temp_.path(hebrew), true},
  };
  const std::string runtime = use_runtime_folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string results =
        c.tmpdir + "/tessarine-admin-" + std::string(36, 'u') + "/results.json";
    ASSERT_EQ(results_file_fits("/" + std::string(results.size() - 1, 'a')),
              c.fits_counted_in_bytes);
    ASSERT_FALSE(results_file_fits(results));
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    auto measured = launch_admin_child({{"/"}}, results_in(runtime));
    ASSERT_FALSE(measured);
    EXPECT_EQ(measured.error().chain(), "the administrator scan failed with exit code 3");
    EXPECT_TRUE(std::filesystem::is_empty(c.tmpdir));
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
  }
}

// A temporary folder on a full file system takes a folder (a folder costs
// tmpfs no room) but not the results: the request is made in the runtime
// folder, before the password is asked for, and measured. Where no place
// has room, nothing is started and the window says so.
TEST_F(AdminLaunch, AFullTemporaryFolderGivesWayToTheRuntimeFolder) {
  temp_.make_dir("full");
  auto full = testing::ScopedTmpfs::mount(temp_.path("full"), "size=64k,mode=1777");
  if (!full) GTEST_SKIP() << "cannot mount a tmpfs here: " << full.error().chain();
  full->fill();
  ScopedEnv full_tmpdir("TMPDIR", temp_.path("full"));
  const std::string runtime = use_runtime_folder();
  temp_.make_dir("data/d/e");
  struct stat facts {};
  ASSERT_EQ(::stat(temp_.path("data/d").c_str(), &facts), 0);
  const fs::AdminRequest asked{temp_.path("data/d"), facts.st_dev, facts.st_ino, 0};
  auto measured = launch_admin_child({asked}, launcher({"/usr/bin/env"}, TESSARINE_BIN));
  ASSERT_TRUE(measured) << measured.error().chain();
  ASSERT_EQ(measured->size(), 1U);
  ASSERT_TRUE((*measured)[0].tree);
  ASSERT_EQ((*measured)[0].tree->children.size(), 1U);
  EXPECT_EQ((*measured)[0].tree->children[0].name, "e");
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path("full"))) {
    EXPECT_EQ(entry.path().filename(), "fill");
  }
  EXPECT_TRUE(std::filesystem::is_empty(runtime));
  // The runtime folder and the cache full too.
  ScopedEnv full_runtime("XDG_RUNTIME_DIR", temp_.path("full"));
  ScopedEnv full_cache("XDG_CACHE_HOME", temp_.path("full"));
  const std::string started = temp_.path("started");
  auto nowhere = launch_admin_child({asked}, shell("touch '" + started + "'"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().chain(), kAdminNoRoom);
  EXPECT_FALSE(std::filesystem::exists(started));
}

TEST(PkexecAnswers, OnlyItsOwnExitCodesAreRefusals) {
  EXPECT_EQ(pkexec::refusal(126)->chain(), "cancelled");
  EXPECT_EQ(pkexec::refusal(126)->code(), Errc::Cancelled);
  EXPECT_EQ(pkexec::refusal(127)->chain(), "pkexec_not_authorized");
  EXPECT_EQ(pkexec::refusal(127)->code(), Errc::AccessDenied);
  // Without a terminal pkexec cannot ask on one.
  EXPECT_EQ(pkexec::refusal(127, "Error creating textual authentication agent: Error opening current "
                                 "controlling terminal for the process (`/dev/tty'): No such device "
                                 "or address\n")
                ->chain(),
            "pkexec_no_agent");
  for (const int program_code : {0, 1, 2, 100, 125, 128}) {
    EXPECT_FALSE(pkexec::refusal(program_code, "No authentication agent found").has_value()) << program_code;
  }
}

// What the default launcher needs on this machine (scripts/setup installs
// it): pkexec by its absolute path, set-user-ID root, and the polkit daemon
// it asks.
TEST(AdminSetup, PkexecIsStartedByItsAbsolutePath) {
  const std::vector<std::string> launcher = AdminLauncher{}.command;
  ASSERT_EQ(launcher, std::vector<std::string>{"/usr/bin/pkexec"});
  struct stat facts {};
  ASSERT_EQ(::stat(launcher.front().c_str(), &facts), 0) << "no pkexec: run scripts/setup";
  EXPECT_EQ(facts.st_uid, 0U);
  EXPECT_NE(facts.st_mode & S_ISUID, 0U) << launcher.front() << " is not set-user-ID";
  EXPECT_EQ(::access("/usr/lib/polkit-1/polkitd", X_OK), 0) << "no polkit daemon: run scripts/setup";
}

// A program called pkexec planted early on the PATH is never what runs: a
// launcher is started by the path it is given, and a bare name is none.
TEST_F(AdminLaunch, NeverLooksForTheLauncherOnThePath) {
  TempTree planted;
  const std::string marker = planted.path("started");
  std::ofstream(planted.path("pkexec")) << "#!/bin/sh\ntouch '" << marker << "'\n";
  std::filesystem::permissions(planted.path("pkexec"), std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", planted.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  auto measured = launch_admin_child({{"/"}}, launcher({"pkexec"}, "/child"));
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error().chain(), "pkexec_missing");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(leftovers(), 0U);
}

TEST_F(AdminLaunch, RunsTheRealChild) {
  TempTree data;
  data.write_file("d/x", 2048);
  data.make_dir("d/e");
  // Reached through a link, as a home on another disk is: the child, which
  // follows none, is handed the path resolved, and each result comes back
  // under the path asked for; two paths of one folder are measured once.
  data.make_symlink(data.path(), "home");
  auto folder = [](const std::string& path) {
    struct stat facts {};
    EXPECT_EQ(::stat(path.c_str(), &facts), 0);
    return fs::AdminRequest{path, facts.st_dev, facts.st_ino, 0};
  };
  const std::vector<fs::AdminRequest> asked{folder(data.path("home/d")), folder(data.path("d"))};
  auto measured = launch_admin_child(asked, launcher({"/usr/bin/env"}, TESSARINE_BIN));
  ASSERT_TRUE(measured) << measured.error().chain();
  ASSERT_EQ(measured->size(), 2U);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ((*measured)[i].path, asked[i].path);
    ASSERT_TRUE((*measured)[i].tree);
    EXPECT_EQ((*measured)[i].tree->name, asked[i].path);
    ASSERT_EQ((*measured)[i].tree->children.size(), 1U);
    EXPECT_EQ((*measured)[i].tree->children[0].name, "e");
  }
  EXPECT_EQ(leftovers(), 0U);
  // Another folder in the asked one's place: measured not, and the child says why.
  std::filesystem::rename(data.path("d"), data.path("away"));
  data.make_dir("d/e");
  auto swapped = launch_admin_child(std::vector<fs::AdminRequest>{asked[1]}, launcher({"/usr/bin/env"}, TESSARINE_BIN));
  ASSERT_TRUE(swapped) << swapped.error().chain();
  ASSERT_EQ(swapped->size(), 1U);
  EXPECT_FALSE((*swapped)[0].tree);
  EXPECT_EQ((*swapped)[0].reason, fs::kReasonChanged);
  EXPECT_EQ(leftovers(), 0U);
}

// The page calls the request off while the password prompt shows: the
// launcher (pkexec) is ended and the measurement answers "cancelled".
TEST_F(AdminLaunch, TheRequestCanBeCalledOff) {
  const std::string asking = temp_.path("asking");
  ASSERT_EQ(::mkfifo(asking.c_str(), 0600), 0);
  auto prompts = std::make_shared<StopSwitch>();
  std::thread page([&] {
    // Opening the FIFO waits for the stand-in to be asking.
    std::ifstream(asking).get();
    prompts->flip();
  });
  auto measured = launch_admin_child(
      {{"/"}}, launcher({"/bin/sh", "-c", "echo > '" + asking + "'; exec sleep 600", "sh"}, "/child", prompts));
  page.join();
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error().chain(), "cancelled");
  EXPECT_EQ(measured.error().code(), Errc::Cancelled);
  EXPECT_EQ(leftovers(), 0U);
  // A request made after that is not called off by it.
  auto next = launch_admin_child({{"/"}}, launcher({"/bin/sh", "-c", "exit 3", "sh"}, "/child", prompts));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().chain(), "the administrator scan failed with exit code 3");
}

// A stop once the child runs: whatever comes after it, even the child's
// results and exit code 0, is not taken.
TEST_F(AdminLaunch, NothingThatComesAfterTheStopIsTaken) {
  const std::string running = temp_.path("running");
  ASSERT_EQ(::mkfifo(running.c_str(), 0600), 0);
  auto prompts = std::make_shared<StopSwitch>();
  std::thread page([&] {
    std::ifstream(running).get();
    prompts->flip();
  });
  const std::string script =
      "trap 'exit 0' TERM; "
      "printf '[{\"path\":\"/p\",\"size\":0,\"tree\":[\"/p\",0,false,false,false,0,0,[]]}]' > "
      "\"$5\"; "
      "echo tessarine-elevated-side-running; echo > '" +
      running + "'; sleep 600 & wait";
  auto measured =
      launch_admin_child({{"/"}}, launcher({"/bin/sh", "-c", script, "sh"}, "/child", prompts));
  page.join();
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error().chain(), "cancelled");
  EXPECT_EQ(measured.error().code(), Errc::Cancelled);
  EXPECT_EQ(leftovers(), 0U);
}

// A program run from anywhere but its installed place asks for no rights:
// the installed program is the only one pkexec is asked to run.
TEST_F(AdminLaunch, OnlyTheInstalledProgramIsElevated) {
  auto measured = launch_admin_child({{"/"}}, launcher({"/bin/sh", "-c", "exit 0", "sh"}, ""));
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error().chain(), "admin_needs_installed_program");
  EXPECT_EQ(leftovers(), 0U);
}

// A folder no longer there is answered at once: the child, which refuses a
// request that names one, is not started for it.
TEST_F(AdminLaunch, AFolderNoLongerThereIsAnsweredWithoutTheChild) {
  const std::string started = temp_.path("started");
  auto measured =
      launch_admin_child({{temp_.path("gone")}},
                         launcher({"/bin/sh", "-c", "touch '" + started + "'", "sh"}, "/child"));
  ASSERT_TRUE(measured) << measured.error().chain();
  ASSERT_EQ(measured->size(), 1U);
  EXPECT_EQ((*measured)[0].path, temp_.path("gone"));
  EXPECT_EQ((*measured)[0].reason, fs::kReasonMissing);
  EXPECT_FALSE(std::filesystem::exists(started));
  EXPECT_EQ(leftovers(), 0U);
}

// A folder whose name the password prompt could not show whole is never
// asked for: nothing is started and no exchange folder is left.
TEST_F(AdminLaunch, ARequestThePromptCannotShowWholeStartsNothing) {
  const std::string started = temp_.path("started");
  // A folder that stands there: one that does not is never named at all.
  std::string deep = temp_.path();
  while (deep.size() <= kMaxFolderArgumentBytes) deep += "/" + std::string(200, 'a');
  std::filesystem::create_directories(deep);
  auto measured = launch_admin_child({{deep}},
                                     launcher({"/bin/sh", "-c", "touch '" + started + "'", "sh"}, "/child"));
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error().chain(), kAdminRequestTooLong);
  EXPECT_FALSE(std::filesystem::exists(started));
  EXPECT_EQ(leftovers(), 0U);
}

// The one request under way lets go however it ends, an exception
// included, and a second one meanwhile is refused without taking its place.
TEST(AdminRunningSignal, ARequestLetsGoHoweverItEnds) {
  AdminRunningSignal signal;
  int heard = 0;
  auto first = std::make_shared<const std::function<void()>>([&heard] { ++heard; });
  auto second = std::make_shared<const std::function<void()>>([&heard] { heard += 100; });
  try {
    auto request = signal.take(first);
    ASSERT_TRUE(request);
    EXPECT_FALSE(signal.take(second));
    signal.notify();
    throw std::runtime_error("the measurement threw");
  } catch (const std::runtime_error&) {
  }
  signal.notify();
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(signal.take(second));
}

// The program's platform walks as the system's own does: a folder whose
// first read tells its identity is opened for that read and takes the facts
// its parent's listing read (a stamp no descriptor holds shows it), and the
// quicker reads of a stamp and of an entry's facts answer as the inner
// platform's.
TEST(ProgramPlatform, WalksAsTheSystemsPlatformDoes) {
  TempTree tree;
  tree.write_file("top/sub/f", 10);
  const std::shared_ptr<fs::Platform> system = fs::make_platform();
  const std::shared_ptr<fs::Platform> program = with_admin_measurement(system);
  auto top = program->open_folder(nullptr, tree.path("top"), nullptr);
  ASSERT_TRUE(top) << top.error().chain();
  ASSERT_TRUE(system->first_read_tells_identity(**top))
      << "the tests' temporary folder lies on a file system that does not tell";
  EXPECT_TRUE(program->first_read_tells_identity(**top));

  fs::FolderEntry sub;
  ASSERT_TRUE(program->read_entry_facts(**top, std::string("sub"), sub));
  fs::FolderEntry by_view;
  ASSERT_TRUE(program->read_entry_facts(**top, std::string_view("sub"), by_view));
  const Result<fs::FolderEntry> by_system = system->entry_facts(**top, "sub");
  ASSERT_TRUE(by_system);
  for (const fs::FolderEntry* e : {&sub, &by_view}) {
    EXPECT_TRUE(e->is_dir);
    EXPECT_EQ(e->file_index, by_system->file_index);
    EXPECT_EQ(e->change_stamp, by_system->change_stamp);
  }

  fs::FolderEntry expected = sub;
  expected.change_stamp = sub.change_stamp + 1;
  auto opened = program->open_folder_to_read(**top, "sub", expected);
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(program->folder_stamp(**opened), expected.change_stamp);
}

TEST(PowerShellScript, QuotesAndOrder) {
  EXPECT_EQ(quote_for_powershell("C:\\Users\\O'Brien\\a''b"), "C:\\Users\\O''Brien\\a''''b");
  EXPECT_EQ(powershell_script("C:\\App\\t.exe", "C:\\T\\O'Brien\\paths.json", "C:\\T\\r s.json", 1234),
            "$p = Start-Process -FilePath 'C:\\App\\t.exe' -ArgumentList '--measure-as-admin', "
            "'\"C:\\T\\O''Brien\\paths.json\"', '\"C:\\T\\r s.json\"', '1234' -Verb RunAs -Wait "
            "-PassThru -WindowStyle Hidden; exit $p.ExitCode");
}

}  // namespace
}  // namespace tessarine::access
