#include "access/admin_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/admin_files.h"
#include "base/error.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

extern char** environ;

namespace tessarine::access {
namespace {

using testing::TempTree;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

const fs::AdminTree* child_named(const fs::AdminTree& tree, std::string_view name) {
  for (const fs::AdminTree& child : tree.children) {
    if (child.name == name) return &child;
  }
  return nullptr;
}

// A temporary folder that the child accepts as its exchange folder: this
// user's, mode 0700.
struct ExchangeDir : TempTree {
  ExchangeDir() { std::filesystem::permissions(root(), std::filesystem::perms::owner_all); }
};

// A process started with an argument vector; its standard error goes to a file.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::string& stderr_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    const int err = posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) pid_ = -1;
  }
  ~Process() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // The exit code, or 128 + signal.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

TEST(AdminChild, ProcessIdsAreReadStrictly) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> pid;
    std::string error;
  };
  const std::vector<Case> cases{
      {"1234", 1234, ""},
      {"+1234", 1234, ""},
      {"4294967295", 4294967295U, ""},
      {"4294967296", std::nullopt, "invalid app process id: number too large to fit in target type"},
      {"99999999999999999999999", std::nullopt,
       "invalid app process id: number too large to fit in target type"},
      {"", std::nullopt, "invalid app process id: cannot parse integer from empty string"},
      {"-1", std::nullopt, "invalid app process id: invalid digit found in string"},
      {"+", std::nullopt, "invalid app process id: invalid digit found in string"},
      {"++1", std::nullopt, "invalid app process id: invalid digit found in string"},
      {" 1", std::nullopt, "invalid app process id: invalid digit found in string"},
      {"1x", std::nullopt, "invalid app process id: invalid digit found in string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto pid = parse_app_pid(c.text);
    if (c.pid) {
      ASSERT_TRUE(pid) << pid.error().chain();
      EXPECT_EQ(*pid, *c.pid);
    } else {
      ASSERT_FALSE(pid);
      EXPECT_EQ(pid.error().chain(), c.error);
    }
  }
}

TEST(AdminChild, RefusesBadArgumentsBeforeReadingAnything) {
  const std::string usage = "usage: --measure-as-admin <paths file> <output file> [<app pid>]";
  const std::vector<std::vector<std::string>> wrong{{}, {"a"}, {"a", "b", "1", "d"}};
  for (const auto& args : wrong) {
    auto run = run_admin_child(args);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain(), usage);
  }
  ExchangeDir dir;
  auto missing = run_admin_child({dir.path("none.json"), dir.path("out.json")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "error reading paths: No such file or directory (os error 2)");
  put(dir.path("paths.json"), "[1]");
  auto malformed = run_admin_child({dir.path("paths.json"), dir.path("out.json")});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().chain(), "invalid type: integer `1`, expected a string at line 1 column 2");
  EXPECT_FALSE(std::filesystem::exists(dir.path("out.json")));
}

TEST(AdminChild, OutputIsCreatedExclusivelyAndNeverThroughALink) {
  ExchangeDir dir;
  put(dir.path("paths.json"), "[]");
  put(dir.path("victim"), "keep");
  dir.make_symlink(dir.path("victim"), "link.json");
  put(dir.path("there.json"), "old");
  for (const char* out : {"link.json", "there.json"}) {
    SCOPED_TRACE(out);
    auto run = run_admin_child({dir.path("paths.json"), dir.path(out)});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain(), "error writing results: File exists (os error 17)");
  }
  EXPECT_EQ(slurp(dir.path("victim")), "keep");
  EXPECT_EQ(slurp(dir.path("there.json")), "old");
  ASSERT_TRUE(run_admin_child({dir.path("paths.json"), dir.path("new.json")}));
  EXPECT_EQ(slurp(dir.path("new.json")), "[]");
}

// The child runs as root on the user's behalf and trusts nothing in the
// exchange folder: the folder is the user's private one, reached without a
// link, and the paths file is the user's own plain file.
TEST(AdminChild, RefusesAnExchangeFolderItCannotTrust) {
  ExchangeDir top;
  top.make_dir("open");
  std::filesystem::permissions(top.path("open"), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec);
  top.make_dir("private");
  std::filesystem::permissions(top.path("private"), std::filesystem::perms::owner_all);
  top.make_dir("elsewhere");
  std::filesystem::permissions(top.path("elsewhere"), std::filesystem::perms::owner_all);
  top.make_symlink(top.path("elsewhere"), "swapped");
  for (const char* folder : {"open", "private", "elsewhere"}) put(top.path(folder) + "/paths.json", "[]");
  ASSERT_EQ(::mkfifo(top.path("private/fifo.json").c_str(), 0600), 0);
  struct Case {
    std::string paths;
    std::string results;
    std::string error;
  };
  const std::vector<Case> cases{
      {top.path("open/paths.json"), top.path("open/results.json"),
       "error reading paths: " + tessarine::quoted(top.path("open")) + " is not a private folder of user " +
           std::to_string(::getuid())},
      // The exchange folder swapped for a link after the password prompt.
      {top.path("swapped/paths.json"), top.path("swapped/results.json"),
       "error reading paths: Too many levels of symbolic links (os error 40)"},
      // A FIFO would block the child for good.
      {top.path("private/fifo.json"), top.path("private/results.json"),
       "error reading paths: \"fifo.json\" is not a plain file"},
      {top.path("private/paths.json"), top.path("elsewhere/results.json"),
       "error reading paths: the paths and results files must lie in one folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths);
    auto run = run_admin_child({c.paths, c.results});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain(), c.error);
  }
  for (const char* folder : {"open", "private", "elsewhere"}) {
    EXPECT_FALSE(std::filesystem::exists(top.path(folder) + "/results.json")) << folder;
  }
}

// Under pkexec the child acts for PKEXEC_UID: the folder and the paths file
// must be that user's, and the results become that user's, so that the
// application can read them.
TEST(AdminChild, WorksForThePkexecUserAndHandsTheResultsToIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  constexpr uid_t kUser = 65534;
  ExchangeDir dir;
  put(dir.path("paths.json"), "[]");
  testing::ScopedEnv pkexec_uid("PKEXEC_UID", std::to_string(kUser));
  // Still root's: refused.
  auto refused = run_admin_child({dir.path("paths.json"), dir.path("results.json")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "error reading paths: " + tessarine::quoted(dir.path()) +
                                         " is not a private folder of user 65534");
  ASSERT_EQ(::chown(dir.path().c_str(), kUser, static_cast<gid_t>(-1)), 0);
  refused = run_admin_child({dir.path("paths.json"), dir.path("results.json")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "error reading paths: \"paths.json\" does not belong to user 65534");
  ASSERT_EQ(::chown(dir.path("paths.json").c_str(), kUser, static_cast<gid_t>(-1)), 0);
  ASSERT_TRUE(run_admin_child({dir.path("paths.json"), dir.path("results.json")}));
  struct stat facts {};
  ASSERT_EQ(::lstat(dir.path("results.json").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_uid, kUser);
  EXPECT_EQ(facts.st_mode & 07777, 0600U);
  EXPECT_EQ(slurp(dir.path("results.json")), "[]");
}

// A path reached through a link is not measured: the link could lead the
// child anywhere the user's processes point it.
TEST(AdminChild, FollowsNoLinkOnTheWayToAPath) {
  TempTree tree;
  tree.write_file("real/inner/x", 100);
  tree.make_symlink(tree.path("real"), "link");
  const std::vector<fs::Measured> results =
      measure_paths({tree.path("link/inner"), tree.path("real/inner")}, fs::make_elevated_platform());
  ASSERT_EQ(results.size(), 2U);
  EXPECT_FALSE(results[0].tree);
  ASSERT_TRUE(results[1].tree);
  EXPECT_EQ(results[1].tree->file_count, 1U);
}

TEST(AdminChild, MeasuresEachPathInOrder) {
  TempTree tree;
  tree.write_file("data/a.txt", 1000);
  tree.write_file("data/sub/b.txt", 3000);
  tree.allocate("data/big.bin", 104857600);
  const std::string root = tree.path("data");
  const std::vector<fs::Measured> results =
      measure_paths({tree.path("missing"), root}, fs::make_platform());
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].path, tree.path("missing"));
  EXPECT_FALSE(results[0].size);
  EXPECT_FALSE(results[0].tree);
  ASSERT_TRUE(results[1].tree);
  const fs::AdminTree& measured = *results[1].tree;
  EXPECT_EQ(results[1].path, root);
  EXPECT_EQ(measured.name, root);
  EXPECT_EQ(results[1].size, admin_tree_total(measured));
  const fs::AdminTree* big = child_named(measured, "big.bin");
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(big->is_file);
  EXPECT_EQ(big->self_size, 104857600U);
  const fs::AdminTree* sub = child_named(measured, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->file_count, 1U);
  EXPECT_NE(sub->inode, 0U);
  EXPECT_GE(*results[1].size, 104857600U + 4000U);
}

TEST(AdminChild, TotalsAddEveryNode) {
  fs::AdminTree root;
  root.self_size = 1;
  root.children.resize(2);
  root.children[0].self_size = 10;
  root.children[1].self_size = 100;
  root.children[1].children.resize(1);
  root.children[1].children[0].self_size = 1000;
  EXPECT_EQ(admin_tree_total(root), 1111U);
}

// The real program in its child mode.
class AdminChildProgram : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args) {
    std::vector<std::string> argv{TESSARINE_BIN, "--measure-as-admin"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process child(argv, logs_.path("stderr.txt"));
    return child.wait();
  }
  std::string stderr_text() const { return slurp(logs_.path("stderr.txt")); }
  ExchangeDir dir_;
  TempTree logs_;
};

TEST_F(AdminChildProgram, MeasuresARealTree) {
  dir_.write_file("tree/one/x", 4096);
  dir_.write_file("tree/two/y", 512);
  dir_.make_dir("tree/two/empty");
  const std::string root = dir_.path("tree");
  put(dir_.path("paths.json"), write_paths({root, dir_.path("nowhere")}));
  ASSERT_EQ(run({dir_.path("paths.json"), dir_.path("results.json"), std::to_string(::getpid())}),
            0)
      << stderr_text();
  const std::string text = slurp(dir_.path("results.json"));
  auto results = read_results(text);
  ASSERT_TRUE(results) << results.error().chain();
  ASSERT_EQ(results->size(), 2U);
  ASSERT_TRUE((*results)[0].tree);
  const fs::AdminTree& tree = *(*results)[0].tree;
  EXPECT_EQ(tree.name, root);
  ASSERT_NE(child_named(tree, "one"), nullptr);
  ASSERT_NE(child_named(tree, "two"), nullptr);
  ASSERT_NE(child_named(*child_named(tree, "two"), "empty"), nullptr);
  EXPECT_EQ((*results)[0].size, admin_tree_total(tree));
  const std::string quoted_path = write_paths({dir_.path("nowhere")});
  const std::string failed =
      "{\"path\":" + quoted_path.substr(1, quoted_path.size() - 2) + ",\"size\":null,\"tree\":null}]";
  EXPECT_TRUE(text.ends_with(failed)) << text;
}

TEST_F(AdminChildProgram, EmptyListGivesEmptyResults) {
  put(dir_.path("paths.json"), "[]");
  ASSERT_EQ(run({dir_.path("paths.json"), dir_.path("results.json")}), 0);
  EXPECT_EQ(slurp(dir_.path("results.json")), "[]");
}

TEST_F(AdminChildProgram, FailuresEndWithTheMessageAndCodeOne) {
  EXPECT_EQ(run({"only-one"}), 1);
  EXPECT_EQ(stderr_text(), "usage: --measure-as-admin <paths file> <output file> [<app pid>]\n");
  EXPECT_EQ(run({dir_.path("p"), dir_.path("r"), "-5"}), 1);
  EXPECT_EQ(stderr_text(), "invalid app process id: invalid digit found in string\n");
}

// Work that lasts far longer than the test: the same tree measured again and
// again. The watchdog starts before any of it.
void put_endless_paths(const std::string& file) {
  put(file, write_paths(std::vector<std::string>(20'000, "/usr")));
}

TEST_F(AdminChildProgram, EndsWhenTheApplicationIsGone) {
  put_endless_paths(dir_.path("paths.json"));
  Process app({"/bin/sleep", "600"}, logs_.path("app-stderr.txt"));
  ASSERT_GT(app.pid(), 0);
  std::vector<std::string> argv{TESSARINE_BIN, "--measure-as-admin", dir_.path("paths.json"),
                                dir_.path("results.json"), std::to_string(app.pid())};
  Process child(argv, logs_.path("stderr.txt"));
  ASSERT_GT(child.pid(), 0);
  ::kill(app.pid(), SIGKILL);
  app.wait();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(stderr_text(), "");
  EXPECT_FALSE(std::filesystem::exists(dir_.path("results.json")));
}

TEST_F(AdminChildProgram, EndsAtOnceWhenTheProcessIdNamesNoProcess) {
  put_endless_paths(dir_.path("paths.json"));
  // Reaped, so the id names no process (unless reused at once, which the
  // kernel avoids by handing out ids in increasing order).
  Process gone({"/bin/true"}, logs_.path("gone-stderr.txt"));
  const pid_t id = gone.pid();
  gone.wait();
  EXPECT_EQ(run({dir_.path("paths.json"), dir_.path("results.json"), std::to_string(id)}), 1);
}

}  // namespace
}  // namespace tessarine::access
