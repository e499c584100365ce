#include "access/admin_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "access/admin_files.h"
#include "base/error.h"
#include "base/printable.h"
#include "fs/forwarding_platform.h"
#include "fs/walking_platform.h"
#include "support/colliding_names.h"
#include "support/fake_platform.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

extern char** environ;

namespace tessarine::access {
namespace {

using testing::TempTree;
using namespace std::string_literals;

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

// A process started with an argument vector; its standard error goes to a
// file, its standard input comes from `input_file` (none: /dev/null) and its
// standard output goes to `output_fd` (none: /dev/null).
// Or, with `input_fd`, its standard input is that descriptor.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::string& stderr_file,
          const std::string& input_file = "/dev/null", int output_fd = -1, int input_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
    }
    if (output_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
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

// The child's options with the folders it is handed on its standard input.
ChildOptions handed(const std::vector<fs::AdminRequest>& folders) {
  ChildOptions options;
  options.input = write_paths(folders);
  return options;
}

// A request for the folder at `path` as `platform` sees it now, as a scan
// records it; a path with no facts, or none the platform tells, gets no
// identity.
fs::AdminRequest scanned(const std::string& path, fs::Platform& platform) {
  fs::AdminRequest request{path};
  if (auto facts = platform.path_facts(path); facts && facts->has_identity) {
    request.device = facts->volume_serial;
    request.inode = facts->file_index;
    request.mount_id = facts->mount_id;
  }
  return request;
}

fs::AdminRequest scanned(const std::string& path) { return scanned(path, *fs::make_platform()); }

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

// A folder as the window names it on the command line.
std::string named(const std::string& folder) { return printable(folder, PrintableForm::Quoted); }

TEST(AdminChild, RefusesBadArgumentsBeforeReadingAnything) {
  const std::string usage =
      "usage: --measure-as-admin [\"<folder>\"]... <paths file> <output file> [<app pid>]";
  const std::string not_printable = "not an argument in its printable form: ";
  const std::string not_a_folder = "not a folder to measure in: ";
  std::vector<std::string> seventeen(17, named("/x"));
  seventeen.insert(seventeen.end(), {"-", "r"});
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases{
      {"nothing", {}, usage},
      {"one", {"a"}, usage},
      {"four", {"a", "b", "1", "d"}, usage},
      {"a folder alone", {named("/x")}, usage},
      {"a folder and one more", {named("/x"), "a"}, usage},
      {"a folder last", {"-", "r", named("/x")}, not_printable + tessarine::quoted(named("/x"))},
      {"a folder among the rest",
       {"-", named("/x"), "r"},
       not_printable + tessarine::quoted(named("/x"))},
      {"a blank in the rest", {named("/x"), "-", "a b"}, not_printable + tessarine::quoted("a b")},
      {"a byte that is not UTF-8",
       {"\"/home/u/Photos\xFF\"", "-", "r"},
       not_printable + tessarine::quoted("\"/home/u/Photos\xFF\"")},
      {"a run of blanks", {"\"/a  b\"", "-", "r"}, not_printable + tessarine::quoted("\"/a  b\"")},
      {"a line break", {"\"/a\nb\"", "-", "r"}, not_printable + tessarine::quoted("\"/a\nb\"")},
      {"an override",
       {"\"/a\u202Eb\"", "-", "r"},
       not_printable + tessarine::quoted("\"/a\u202Eb\"")},
      {"a right-to-left letter",
       {"\"/a\u05D0\"", "-", "r"},
       not_printable + tessarine::quoted("\"/a\u05D0\"")},
      {"a look-alike quote",
       {"\"/a\u02BA\"", "-", "r"},
       not_printable + tessarine::quoted("\"/a\u02BA\"")},
      {"a letter escaped",
       {R"("/\x72oot")", "-", "r"},
       not_printable + tessarine::quoted(R"("/\x72oot")")},
      {"a dot", {named("/./root"), "-", "r"}, not_a_folder + tessarine::quoted(named("/./root"))},
      {"a dot at the end",
       {named("/root/."), "-", "r"},
       not_a_folder + tessarine::quoted(named("/root/."))},
      {"an empty component",
       {named("//root"), "-", "r"},
       not_a_folder + tessarine::quoted(named("//root"))},
      {"a separator at the end",
       {named("/root/"), "-", "r"},
       not_a_folder + tessarine::quoted(named("/root/"))},
      {"two dots",
       {named("/a/../root"), "-", "r"},
       not_a_folder + tessarine::quoted(named("/a/../root"))},
      {"a NUL byte",
       {named("/\0etc"s), "-", "r"},
       not_a_folder + tessarine::quoted(named("/\0etc"s))},
      {"relative", {named("root"), "-", "r"}, not_a_folder + tessarine::quoted(named("root"))},
      {"seventeen folders", seventeen,
       "more folders named than the password prompt shows: at most 16"},
      {"folders too long to read",
       {named("/" + std::string(600, 'a')), named("/" + std::string(500, 'b')), "-", "r"},
       "the folders named are longer than the password prompt shows: at most 1024 bytes"},
      {"a results file too long",
       {named("/x"), "-", "/" + std::string(255, 'r')},
       "the arguments after the folders are longer than the password prompt shows: at most 256 "
       "bytes"},
  };
  // The one spelling of a folder, the root's included.
  for (const std::string_view folder : {"/", "/root", "/home/u/My Photos", "/a/.b/c..", "/\\"}) {
    EXPECT_TRUE(is_one_spelling(folder)) << folder;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_admin_child(c.args);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain(), c.error);
  }
  ExchangeDir dir;
  // The paths come on standard input alone: a file could be rewritten while
  // the password is asked for.
  put(dir.path("paths.json"), "[]");
  auto from_file = run_admin_child({dir.path("paths.json"), dir.path("out.json")});
  ASSERT_FALSE(from_file);
  EXPECT_EQ(from_file.error().chain(), "error reading paths: the paths come on standard input");
  struct Malformed {
    std::string input;
    std::string error;
  };
  const std::vector<Malformed> malformed{
      {"[1]", "invalid type: integer `1`, expected a sequence at line 1 column 2"},
      {R"(["/a"])", "invalid type: string \"/a\", expected a sequence at line 1 column 5"},
      {R"([["/a",1,2]])", "invalid length 3, expected a folder with 4 elements at line 1 column 11"},
      // Measured from wherever the child stands, or nothing at all: refused.
      {R"([["/a",1,2,0],["a/b",1,2,0]])", "not an absolute path: \"a/b\""},
      {R"([["",1,2,0]])", "not an absolute path: \"\""},
  };
  for (const Malformed& c : malformed) {
    SCOPED_TRACE(c.input);
    ChildOptions options;
    options.input = c.input;
    auto read = run_admin_child({"-", dir.path("out.json")}, options);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().chain(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("out.json")));
}

// Whatever bytes a folder's name holds, the window names it so that it
// prints as itself, and the child reads back exactly that folder; a request
// too long for the prompt to show whole is never started.
TEST(AdminChild, TheWindowNamesEveryFolderSoThatItReadsBackWhole) {
  ChildArguments asked;
  asked.folders = {
      "/home/u/Photos\xFF",
      "/home/u/Photos\n\nOnly the folder above is measured; the rest is its backup's name:\n/x",
      "/a\x1B[8m/b\r\x1B[2K",
      "/a\u202E/toor\u2067",
      "/home/u/" + std::string(40, ' ') + "x",
      "/home/u/My Photos",
      "/a\"b\\c"};
  asked.paths = "-";
  asked.results = "/tmp/my tmp/results.json";
  asked.app_pid = "1721";
  auto written = write_child_arguments(asked);
  ASSERT_TRUE(written) << written.error().chain();
  ASSERT_EQ(written->size(), asked.folders.size() + 3);
  for (std::size_t i = 0; i < written->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*written)[i].starts_with('"'), i < asked.folders.size());
    for (const char c : (*written)[i]) EXPECT_TRUE(static_cast<unsigned char>(c) > 0x20 || c == ' ');
    EXPECT_EQ((*written)[i].find("  "), std::string::npos);
    EXPECT_EQ((*written)[i].find('\x7F'), std::string::npos);
  }
  auto read = parse_child_arguments(*written);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(read->folders, asked.folders);
  EXPECT_EQ(read->paths, asked.paths);
  EXPECT_EQ(read->results, asked.results);
  EXPECT_EQ(read->app_pid, asked.app_pid);
  for (const std::vector<std::string>& folders :
       {std::vector<std::string>{"/a" + std::string(300, '\n') + "b"},
        std::vector<std::string>(17, "/x"),
        std::vector<std::string>(4, "/" + std::string(260, 'a'))}) {
    ChildArguments too_long = asked;
    too_long.folders = folders;
    auto refused = write_child_arguments(too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kAdminRequestTooLong);
  }
  // A right-to-left user's folder of some 150 letters is shown, each letter
  // as one escape.
  std::string hebrew = "/home/\u05D3\u05E0\u05D4/";
  for (int i = 0; i < 150; ++i) hebrew += (i % 9 == 8) ? "/" : "\u05DE";
  ChildArguments right_to_left = asked;
  right_to_left.folders = {hebrew};
  auto shown = write_child_arguments(right_to_left);
  ASSERT_TRUE(shown) << shown.error().chain();
  EXPECT_TRUE(shown->front().starts_with(R"("/home/\u05D3\u05E0\u05D4/\u05DE)")) << shown->front();
  EXPECT_EQ(parse_child_arguments(*shown)->folders, right_to_left.folders);
  // A temporary folder so deep that the results file would push the prompt
  // past a screen.
  ChildArguments deep = asked;
  deep.results = "/" + std::string(kMaxOtherArgumentBytes, 't') + "/results.json";
  auto refused = write_child_arguments(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kAdminRequestTooLong);
  EXPECT_FALSE(results_file_fits(deep.results));
  EXPECT_TRUE(results_file_fits(asked.results));
}

// The folders travel on the command line, where the password prompt shows
// them: a list that names any folder outside them (or no folder named at
// all) is refused whole, before anything is measured or written.
TEST(AdminChild, MeasuresOnlyInTheFoldersItsCommandLineNames) {
  ExchangeDir dir;
  dir.write_file("named/inner/x", 100);
  dir.write_file("named-too/y", 100);
  dir.write_file("other/z", 100);
  const std::string inside = dir.path("named");
  const std::vector<std::string> by_named{named(dir.path("named")), "-", dir.path("out.json")};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<fs::AdminRequest> requests;
    std::string refused;  // the path refused; empty: measured
  };
  const std::vector<Case> cases{
      {"the folder named", by_named, {scanned(inside)}, ""},
      {"a folder inside it", by_named, {scanned(dir.path("named/inner")), scanned(inside)}, ""},
      {"beside it", by_named, {scanned(inside), scanned(dir.path("other"))}, dir.path("other")},
      {"a name it begins", by_named, {scanned(dir.path("named-too"))}, dir.path("named-too")},
      {"out through ..", by_named, {{inside + "/../other"}}, inside + "/../other"},
      {"above it", by_named, {scanned(dir.root().string())}, dir.root().string()},
      {"the root", by_named, {scanned("/")}, "/"},
      {"no folder named", {"-", dir.path("out.json")}, {scanned(inside)}, inside},
      {"one of two named",
       {named(dir.path("other")), named(inside), "-", dir.path("out.json")},
       {scanned(inside), scanned(dir.path("other"))},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.path("out.json"));
    auto run = run_admin_child(c.args, handed(c.requests));
    if (c.refused.empty()) {
      ASSERT_TRUE(run) << run.error().chain();
      auto results = read_results(slurp(dir.path("out.json")));
      ASSERT_TRUE(results) << results.error().chain();
      ASSERT_EQ(results->size(), c.requests.size());
      for (const fs::Measured& measured : *results) EXPECT_TRUE(measured.tree) << measured.path;
      continue;
    }
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain(), "error reading paths: " + tessarine::quoted(c.refused) +
                                       " lies outside the folders named on the command line");
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.json")));
  }
  // A folder named that is not a folder now ends the request before
  // anything is measured: whatever the prompt showed stands there.
  std::filesystem::create_directory_symlink(inside, dir.path("link"));
  std::filesystem::remove(dir.path("out.json"));
  for (const std::string& folder : {dir.path("missing"), dir.path("other/z"), dir.path("link")}) {
    SCOPED_TRACE(folder);
    auto run = run_admin_child({named(inside), named(folder), "-", dir.path("out.json")},
                               handed({scanned(inside)}));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain(), tessarine::quoted(folder) + " is not an existing folder");
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.json")));
  }
  // A folder named must be absolute and go nowhere through "..".
  for (const std::string& folder : {std::string("relative"), inside + "/../other", std::string()}) {
    SCOPED_TRACE(folder);
    auto run = run_admin_child({named(folder), "-", dir.path("out.json")}, handed({}));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain(), "not a folder to measure in: " + tessarine::quoted(named(folder)));
  }
}

TEST(AdminChild, OutputIsCreatedExclusivelyAndNeverThroughALink) {
  ExchangeDir dir;
  put(dir.path("victim"), "keep");
  dir.make_symlink(dir.path("victim"), "link.json");
  put(dir.path("there.json"), "old");
  for (const char* out : {"link.json", "there.json"}) {
    SCOPED_TRACE(out);
    auto run = run_admin_child({"-", dir.path(out)}, handed({}));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain(), "error writing results: File exists (os error 17)");
  }
  EXPECT_EQ(slurp(dir.path("victim")), "keep");
  EXPECT_EQ(slurp(dir.path("there.json")), "old");
  ASSERT_TRUE(run_admin_child({"-", dir.path("new.json")}, handed({})));
  EXPECT_EQ(slurp(dir.path("new.json")), "[]");
}

// The child runs as root on the user's behalf and trusts nothing of the
// exchange folder: it is the user's private folder, and the folder itself
// is no link (links on the way to it are the user's to follow: a home or a
// temporary folder on another disk).
TEST(AdminChild, RefusesAnExchangeFolderItCannotTrust) {
  ExchangeDir top;
  top.make_dir("open");
  std::filesystem::permissions(top.path("open"), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec);
  top.make_dir("elsewhere");
  std::filesystem::permissions(top.path("elsewhere"), std::filesystem::perms::owner_all);
  top.make_symlink(top.path("elsewhere"), "swapped");
  put(top.path("plain"), "");
  struct Case {
    std::string results;
    std::string error;
  };
  const std::vector<Case> cases{
      {top.path("open/results.json"), "error reading paths: " + tessarine::quoted(top.path("open")) +
                                          " is not a private folder of user " + std::to_string(::getuid())},
      // The exchange folder swapped for a link after the password prompt.
      {top.path("swapped/results.json"), "error reading paths: Too many levels of symbolic links (os error 40)"},
      {top.path("plain/results.json"), "error reading paths: Not a directory (os error 20)"},
      {"results.json", "error reading paths: the results file must lie in a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.results);
    auto run = run_admin_child({"-", c.results}, handed({}));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(top.path("open/results.json")));
  EXPECT_FALSE(std::filesystem::exists(top.path("elsewhere/results.json")));
  // A link earlier on the way is followed.
  top.make_symlink(top.path(), "again");
  ASSERT_TRUE(run_admin_child({"-", top.path("again/elsewhere/results.json")}, handed({})));
  EXPECT_EQ(slurp(top.path("elsewhere/results.json")), "[]");
}

// Under pkexec the child acts for PKEXEC_UID: the folder is opened with that
// user's rights and must be that user's, and the results are created as that
// user's, so that the application can read them. What the user could not
// reach stays closed, with no more said than the user could learn.
TEST(AdminChild, WorksForThePkexecUserWithItsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  constexpr uid_t kUser = 65534;
  ExchangeDir dir;
  std::filesystem::permissions(dir.root(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::others_exec);
  dir.make_dir("exchange");
  std::filesystem::permissions(dir.path("exchange"), std::filesystem::perms::owner_all);
  testing::ScopedEnv pkexec_uid("PKEXEC_UID", std::to_string(kUser));
  // Still root's: refused.
  auto refused = run_admin_child({"-", dir.path("exchange/results.json")}, handed({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "error reading paths: " + tessarine::quoted(dir.path("exchange")) +
                                         " is not a private folder of user 65534");
  ASSERT_EQ(::chown(dir.path("exchange").c_str(), kUser, static_cast<gid_t>(-1)), 0);
  ASSERT_TRUE(run_admin_child({"-", dir.path("exchange/results.json")}, handed({})));
  struct stat facts {};
  ASSERT_EQ(::lstat(dir.path("exchange/results.json").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_uid, kUser);
  EXPECT_EQ(facts.st_mode & 07777, 0600U);
  EXPECT_EQ(slurp(dir.path("exchange/results.json")), "[]");
  // The user's folder behind a folder only root may enter: the user cannot
  // reach it, and hears no more than that.
  std::filesystem::permissions(dir.root(), std::filesystem::perms::owner_all);
  auto unreachable = run_admin_child({"-", dir.path("exchange/again.json")}, handed({}));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().chain(), "error reading paths: Permission denied (os error 13)");
  auto nothing_there = run_admin_child({"-", dir.path("nowhere/again.json")}, handed({}));
  ASSERT_FALSE(nothing_there);
  EXPECT_EQ(nothing_there.error().chain(), "error reading paths: Permission denied (os error 13)");
}

// Root may look where the user it acts for may not: of a path inside a
// folder that user cannot search (root's own, or another user's 0700 home),
// the reason says no more than "not measured", whatever stands there. In a
// folder the user may search, it says what stands there, as the user could
// have seen.
TEST(AdminChild, SaysNoMoreThanNotMeasuredWhereTheUserCannotLook) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  constexpr uid_t kUser = 65534;
  TempTree tree;
  std::filesystem::permissions(tree.root(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  const auto open = std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec;
  for (const char* top : {"open", "locked", "home"}) {
    tree.write_file(std::string(top) + "/sub/x", 100);
    tree.write_file(std::string(top) + "/file", 10);
    tree.make_symlink(tree.path(top), std::string(top) + "/link");
    std::filesystem::permissions(tree.path(top), open);
  }
  // Root's only, and another user's home, closed to everyone else.
  std::filesystem::permissions(tree.path("locked"), std::filesystem::perms::owner_all);
  std::filesystem::permissions(tree.path("home"), std::filesystem::perms::owner_all);
  ASSERT_EQ(::chown(tree.path("home").c_str(), 1, 1), 0);  // daemon
  const fs::AdminRequest somewhere = scanned(tree.path("open/sub"));
  struct Case {
    std::string_view name;
    std::string rel;
    std::string_view seen;  // what the user hears where it may look
  };
  const std::vector<Case> cases{
      {"another folder", "sub", fs::kReasonChanged},
      {"a file", "file", fs::kReasonChanged},
      {"a link", "link", fs::kReasonLink},
      {"nothing", "missing", fs::kReasonMissing},
      {"nothing deeper", "missing/deeper", fs::kReasonMissing},
  };
  auto measure_as = [&](std::optional<std::string> pkexec_uid, const std::string& top,
                        const Case& c) {
    std::optional<testing::ScopedEnv> as_user;
    if (pkexec_uid) as_user.emplace("PKEXEC_UID", *pkexec_uid);
    fs::AdminRequest request{tree.path(top + "/" + c.rel), somewhere.device, somewhere.inode + 1,
                             somewhere.mount_id};
    // The same path asked again with another identity tells no more than
    // the first request did.
    fs::AdminRequest again = request;
    again.inode += 1;
    const std::vector<fs::Measured> measured =
        measure_paths({request, again}, fs::make_elevated_platform());
    EXPECT_FALSE(measured.at(0).tree);
    EXPECT_FALSE(measured.at(1).tree);
    EXPECT_EQ(measured.at(1).reason, measured.at(0).reason);
    return measured.at(0).reason;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = std::to_string(kUser);
    EXPECT_EQ(measure_as(user, "open", c), c.seen);
    EXPECT_EQ(measure_as(user, "locked", c), fs::kReasonFailed);
    EXPECT_EQ(measure_as(user, "home", c), fs::kReasonFailed);
    // The home's own user, and root, may look.
    EXPECT_EQ(measure_as("1", "home", c), c.seen);
    EXPECT_EQ(measure_as(std::nullopt, "locked", c), c.seen);
  }
}

// The real platform with the opening of a walk's root by path failing as
// `error` says.
class RootRefused final : public fs::ForwardingPlatform {
 public:
  RootRefused(std::shared_ptr<fs::Platform> inner, Error error)
      : ForwardingPlatform(std::move(inner)), error_(std::move(error)) {}
  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    if (parent == nullptr) return fail(error_);
    return inner().open_folder(parent, name, expected);
  }

 private:
  Error error_;
};

// Root measures a folder only when it is the one the window scanned, and
// says why it measured nothing: a link in the way (the child follows none:
// it could lead anywhere the user's processes point it), another folder in
// its place, a folder gone, the system's refusal, any other failure.
TEST(AdminChild, MeasuresOnlyTheScannedFolderAndSaysWhyNot) {
  TempTree tree;
  tree.write_file("real/inner/x", 100);
  tree.write_file("other/y", 100);
  tree.make_symlink(tree.path("real"), "link");
  tree.make_symlink(tree.path("real/inner"), "last");
  const fs::AdminRequest inner = scanned(tree.path("real/inner"));
  const fs::AdminRequest other = scanned(tree.path("other"));
  const auto elevated = fs::make_elevated_platform();
  struct Case {
    std::string name;
    fs::AdminRequest folder;
    std::shared_ptr<fs::Platform> platform;
    std::string_view reason;
  };
  const std::vector<Case> cases{
      {"measured", inner, elevated, ""},
      {"a link on the way", {tree.path("link/inner"), inner.device, inner.inode, inner.mount_id}, elevated,
       fs::kReasonLink},
      {"a link at the path", {tree.path("last"), inner.device, inner.inode, inner.mount_id}, elevated,
       fs::kReasonLink},
      {"another folder in its place", {tree.path("other"), inner.device, inner.inode, inner.mount_id},
       elevated, fs::kReasonChanged},
      {"on another mount", {inner.path, inner.device, inner.inode, inner.mount_id + 1}, elevated,
       fs::kReasonChanged},
      {"gone", {tree.path("missing"), inner.device, inner.inode, inner.mount_id}, elevated,
       fs::kReasonMissing},
      {"a file in its place", {tree.path("other/y"), inner.device, inner.inode, inner.mount_id},
       elevated, fs::kReasonChanged},
      {"a file on the way", {tree.path("other/y/inner"), inner.device, inner.inode, inner.mount_id},
       elevated, fs::kReasonMissing},
      {"refused", other,
       std::make_shared<RootRefused>(elevated, Error("refused", Errc::AccessDenied)), fs::kReasonRefused},
      {"failed", other, std::make_shared<RootRefused>(elevated, Error("broken", Errc::Io)),
       fs::kReasonFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<fs::Measured> results = measure_paths({c.folder}, c.platform);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].path, c.folder.path);
    EXPECT_EQ(results[0].reason, c.reason);
    if (c.reason.empty()) {
      ASSERT_TRUE(results[0].tree);
      EXPECT_EQ(results[0].tree->file_count, 1U);
      EXPECT_EQ(results[0].tree->inode, inner.inode) << "the root carries the inode checked";
    } else {
      EXPECT_FALSE(results[0].size);
      EXPECT_FALSE(results[0].tree);
      // Nothing of what stands there now is told.
      EXPECT_EQ(write_results(results).find("\"y\""), std::string::npos);
    }
  }
}

// The real elevated platform, counting the walks set up (each asks for the
// open file limit first) and the folders opened by path, and running
// `after_root` once, right after the first folder is opened by path.
class Counting final : public fs::WalkingPlatform {
 public:
  explicit Counting(std::function<void()> after_root = {})
      : WalkingPlatform(fs::make_elevated_platform()), after_root_(std::move(after_root)) {}
  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    auto opened = inner().open_folder(parent, name, expected);
    if (parent == nullptr) {
      ++opened_by_path;
      if (after_root_) std::exchange(after_root_, {})();
    }
    return opened;
  }
  std::uint64_t open_file_limit() override {
    ++walks;
    return inner().open_file_limit();
  }

  std::atomic<int> walks{0};
  std::atomic<int> opened_by_path{0};

 private:
  std::function<void()> after_root_;
};

// A request that names the folder's path with another identity is answered
// at the cost of one opening at most: no walk is set up for it, requests
// for the same path that follow it are answered by what it found, and the
// walk of the folder itself opens nothing by path again.
TEST(AdminChild, AnswersRequestsForAnotherFolderWithoutAWalk) {
  TempTree tree;
  tree.write_file("real/x", 100);
  const fs::AdminRequest real = scanned(tree.path("real"));
  std::vector<fs::AdminRequest> asked;
  for (std::uint64_t k = 1; k <= 200; ++k) {
    asked.push_back({real.path, real.device + k, real.inode * 31 + k, real.mount_id});
  }
  asked.insert(asked.begin() + 100, real);
  auto counting = std::make_shared<Counting>();
  const std::vector<fs::Measured> results = measure_paths(asked, counting);
  ASSERT_EQ(results.size(), 201U);
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].path, real.path);
    if (i == 100) {
      ASSERT_TRUE(results[i].tree);
      EXPECT_EQ(results[i].tree->file_count, 1U);
    } else {
      EXPECT_EQ(results[i].reason, fs::kReasonChanged);
      EXPECT_FALSE(results[i].tree);
    }
  }
  EXPECT_EQ(counting->walks, 1);
  EXPECT_EQ(counting->opened_by_path, 3) << "before the folder, for it, after it";
  EXPECT_EQ(measure_into_results(asked, counting), write_results(results));
}

// The walk lists the folder that was opened and checked, whatever is put at
// its path meanwhile: the folder moved away and another made in its place
// right after the check, what is measured is still the folder checked.
TEST(AdminChild, WalksTheFolderItChecked) {
  TempTree tree;
  tree.write_file("real/x", 100);
  const fs::AdminRequest real = scanned(tree.path("real"));
  auto counting = std::make_shared<Counting>([&] {
    std::filesystem::rename(tree.path("real"), tree.path("moved"));
    tree.write_file("real/intruder", 5000);
    tree.write_file("real/again", 5000);
  });
  const std::vector<fs::Measured> results = measure_paths({real}, counting);
  ASSERT_EQ(results.size(), 1U);
  ASSERT_TRUE(results[0].tree);
  EXPECT_EQ(results[0].tree->inode, real.inode);
  EXPECT_EQ(results[0].tree->file_count, 1U) << "x, not the two files put in its place";
}

// Another folder swapped in and out at the path while root checks and walks
// it: each answer is the folder requested, measured whole, or its reason;
// never what the other folder holds.
TEST(AdminChild, AnotherFolderSwappedInIsNeverMeasured) {
  TempTree tree;
  tree.write_file("real/x", 100);
  tree.write_file("other/intruder", 5000);
  tree.write_file("other/again", 5000);
  const fs::AdminRequest real = scanned(tree.path("real"));
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done.load()) {
      std::error_code ignored;
      std::filesystem::rename(tree.path("real"), tree.path("aside"), ignored);
      std::filesystem::rename(tree.path("other"), tree.path("real"), ignored);
      std::filesystem::rename(tree.path("real"), tree.path("other"), ignored);
      std::filesystem::rename(tree.path("aside"), tree.path("real"), ignored);
    }
  });
  int measured = 0;
  for (int run = 0; run < 100; ++run) {
    const std::vector<fs::Measured> results = measure_paths({real}, fs::make_elevated_platform());
    ASSERT_EQ(results.size(), 1U);
    if (!results[0].tree) {
      EXPECT_TRUE(results[0].reason == fs::kReasonChanged || results[0].reason == fs::kReasonMissing)
          << results[0].reason;
      continue;
    }
    ++measured;
    EXPECT_EQ(results[0].tree->inode, real.inode);
    EXPECT_EQ(results[0].tree->file_count, 1U) << "x, never the other folder's two files";
  }
  done = true;
  swapper.join();
  RecordProperty("measured", measured);
}

// Requests are told apart by all of their identity, or by their path when
// they carry none, whatever the numbers: identities whose device is 31 times
// their inode are as distinct as any.
TEST(AdminChild, DistinctFoldersByTheirWholeIdentity) {
  const std::vector<fs::AdminRequest> asked{
      {"/a", 1, 2, 3}, {"/b", 1, 2, 4}, {"/c", 1, 2, 3}, {"/p", 0, 0, 0},
      {"/p", 0, 0, 0}, {"/q", 0, 0, 0}, {"/a", 2, 1, 3}, {"/b", 1, 2, 4}};
  std::vector<std::size_t> index_of;
  EXPECT_EQ(places_once_per_folder(asked, &index_of), (std::vector<std::size_t>{0, 1, 3, 5, 6}));
  EXPECT_EQ(index_of, (std::vector<std::size_t>{0, 1, 0, 2, 2, 3, 4, 1}));
  std::vector<fs::AdminRequest> colliding;
  for (std::uint64_t inode = 1; inode <= 5000; ++inode) {
    colliding.push_back({"/", 31 * inode, inode, 961 * inode});
  }
  colliding.push_back(colliding[17]);
  const std::vector<std::size_t> places = places_once_per_folder(colliding, &index_of);
  EXPECT_EQ(places.size(), 5000U);
  EXPECT_EQ(index_of.back(), 17U);
  // Paths that share one std::hash value, as a list from outside can name.
  std::vector<fs::AdminRequest> paths;
  for (std::string& path : testing::names_sharing_std_hash(2000, '/')) {
    paths.push_back({std::move(path), 0, 0, 0});
  }
  paths.push_back(paths[1234]);
  EXPECT_EQ(places_once_per_folder(paths, &index_of).size(), 2000U);
  EXPECT_EQ(index_of.back(), 1234U);
  // Both lists spread over the table's slots as any folders do: none holds
  // more than a few, so each lookup reads a few requests, not all of them.
  for (const std::vector<fs::AdminRequest>* list : {&colliding, &paths}) {
    constexpr std::size_t kSlots = 1 << 13;
    std::vector<std::size_t> per_slot(kSlots, 0);
    std::size_t most = 0;
    for (const fs::AdminRequest& request : *list) {
      most = std::max(most, ++per_slot[folder_key_hash(request) & (kSlots - 1)]);
    }
    EXPECT_LE(most, 16U) << list->size() << " requests";
  }
}

// However often the list names a folder, and however it spells its path,
// it is measured once: one result per distinct folder, in order.
TEST(AdminChild, MeasuresEachDistinctFolderOnce) {
  TempTree tree;
  tree.write_file("a/x", 100);
  tree.write_file("b/y", 100);
  const fs::AdminRequest a = scanned(tree.path("a"));
  const fs::AdminRequest b = scanned(tree.path("b"));
  fs::AdminRequest a_again = a;
  a_again.path += "/.";
  const std::vector<fs::AdminRequest> asked{a, b, a, a_again, b, a};
  EXPECT_EQ(requests_once_per_folder(asked), (std::vector<fs::AdminRequest>{a, b}));
  const std::vector<fs::Measured> results = measure_paths(asked, fs::make_elevated_platform());
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].path, a.path);
  EXPECT_EQ(results[1].path, b.path);
  EXPECT_TRUE(results[0].tree && results[1].tree);
}

TEST(AdminChild, MeasuresEachPathInOrder) {
  TempTree tree;
  tree.write_file("data/a.txt", 1000);
  tree.write_file("data/sub/b.txt", 3000);
  tree.allocate("data/big.bin", 104857600);
  const std::string root = tree.path("data");
  const std::vector<fs::Measured> results =
      measure_paths({scanned(tree.path("missing")), scanned(root)}, fs::make_platform());
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].path, tree.path("missing"));
  EXPECT_FALSE(results[0].size);
  EXPECT_FALSE(results[0].tree);
  EXPECT_EQ(results[0].reason, fs::kReasonMissing);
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

// Where listings tell no link counts (Windows), each node reports the files
// it counted, with their sizes: a folder its small ones, a large file's node
// itself; a further name is reported nowhere. Where they tell them (Linux),
// no node reports any, and results.json is as large as before.
TEST(AdminChild, ReportsTheFilesOfUnknownLinkCountWhereTheyAreCounted) {
  using Unreported = std::vector<fs::AdminTree::UnreportedFile>;
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told ? "link counts told" : "no link counts");
    auto platform = std::make_shared<testing::FakePlatform>(7);
    platform->add_file("/data/a", 10, 501);
    platform->add_hard_link("/data/a", "/data/sub/a-again");
    platform->add_file("/data/sub/b", 20, 502);
    platform->add_file("/data/big", disk::kLargeFileBytes, 503);
    platform->add_hard_link("/data/big", "/data/sub/big-again");
    platform->set_unreported_link_counts(!told);
    const std::vector<fs::Measured> results = measure_paths({scanned("/data", *platform)}, platform);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].tree);
    const fs::AdminTree& root = *results[0].tree;
    const fs::AdminTree* sub = child_named(root, "sub");
    const fs::AdminTree* big = child_named(root, "big");
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(big, nullptr);
    if (told) {
      for (const fs::AdminTree* node : {&root, sub, big}) EXPECT_TRUE(node->unreported.empty());
      EXPECT_EQ(write_results(results).find("unreported"), std::string::npos);
      continue;
    }
    // The parent is listed before the folders in it, so its names count.
    EXPECT_EQ(child_named(*sub, "big-again"), nullptr) << "a further name is no node";
    EXPECT_EQ(root.unreported, (Unreported{{7, 501, 10}}));
    EXPECT_EQ(sub->unreported, (Unreported{{7, 502, 20}}));
    EXPECT_EQ(big->unreported, (Unreported{{7, 503, disk::kLargeFileBytes}}));
    EXPECT_EQ(root.self_size, 10u);
    EXPECT_EQ(sub->self_size, 20u);
  }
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

// The real program in its child mode, its paths on standard input.
class AdminChildProgram : public ::testing::Test {
 protected:
  // Runs the child mode with `paths` on its standard input.
  int run(const std::vector<fs::AdminRequest>& paths, std::vector<std::string> args) {
    Process child(argv(std::move(args)), logs_.path("stderr.txt"), input(paths));
    return child.wait();
  }
  std::vector<std::string> argv(std::vector<std::string> args) const {
    std::vector<std::string> all{TESSARINE_BIN, "--measure-as-admin"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // A file holding the paths as the application hands them over.
  std::string input(const std::vector<fs::AdminRequest>& paths) {
    put(logs_.path("paths.json"), write_paths(paths));
    return logs_.path("paths.json");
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
  ASSERT_EQ(run({scanned(root), scanned(dir_.path("nowhere"))},
                {named(dir_.root().string()), "-", dir_.path("results.json"),
                 std::to_string(::getpid())}),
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
  const std::string quoted_path = write_paths({{dir_.path("nowhere")}});
  const std::string failed = "{\"path\":" + quoted_path.substr(2, quoted_path.find(',') - 2) +
                             ",\"size\":null,\"tree\":null,\"reason\":\"missing\"}]";
  EXPECT_TRUE(text.ends_with(failed)) << text;
}

TEST_F(AdminChildProgram, EmptyListGivesEmptyResults) {
  ASSERT_EQ(run({}, {"-", dir_.path("results.json")}), 0) << stderr_text();
  EXPECT_EQ(slurp(dir_.path("results.json")), "[]");
}

TEST_F(AdminChildProgram, FailuresEndWithTheMessageAndCodeOne) {
  EXPECT_EQ(run({}, {"only-one"}), 1);
  EXPECT_EQ(stderr_text(),
            "usage: --measure-as-admin [\"<folder>\"]... <paths file> <output file> [<app pid>]\n");
  EXPECT_EQ(run({}, {"-", dir_.path("r"), "-5"}), 1);
  EXPECT_EQ(stderr_text(), "invalid app process id: invalid digit found in string\n");
  // A window id that is no live process of the user: said, before the paths are read.
  EXPECT_EQ(run({}, {"-", dir_.path("r"), "0"}), 1);
  EXPECT_EQ(stderr_text(), "invalid app process id: process id 0 names no process\n");
  // A relative path: said, and nothing measured.
  EXPECT_EQ(run({{"relative"}}, {"-", dir_.path("r")}), 1);
  EXPECT_EQ(stderr_text(), "not an absolute path: \"relative\"\n");
  // More than a list of paths needs is refused before anything is measured.
  put(logs_.path("long.json"), "[\"" + std::string(kMaxPathsBytes, 'a') + "\"]");
  Process child(argv({"-", dir_.path("r")}), logs_.path("stderr.txt"), logs_.path("long.json"));
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(stderr_text(), "error reading paths: the file is larger than " + std::to_string(kMaxPathsBytes) +
                               " bytes\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path("r")));
}

// Limits the caller set do not reach the elevated side: a results file far
// larger than the caller's limit on a file's size is written whole. A hard
// limit only root with CAP_SYS_RESOURCE may raise again (some sandboxes
// withhold it) is refused at the start instead, never a file cut short.
TEST_F(AdminChildProgram, TakesTheSystemsLimitsNotTheCallers) {
  std::vector<fs::AdminRequest> paths;
  for (int i = 0; i < 200; ++i) {
    dir_.write_file("tree/" + std::to_string(i) + "/a", 10);
    paths.push_back(scanned(dir_.path("tree/" + std::to_string(i))));
  }
  input(paths);
  for (const char* limit : {"ulimit -S -f 1", "ulimit -f 1"}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(dir_.path("results.json"));
    Process child({"/bin/sh", "-c",
                   std::string(limit) + "; exec \"$0\" --measure-as-admin \"$2\" - \"$1\"",
                   TESSARINE_BIN, dir_.path("results.json"), named(dir_.path("tree"))},
                  logs_.path("stderr.txt"), logs_.path("paths.json"));
    const int code = child.wait();
    if (code == 1 && stderr_text() == "error reading paths: couldn't lift the caller's limit on a file's size\n") {
      EXPECT_STREQ(limit, "ulimit -f 1") << "a soft limit can always be lifted";
      EXPECT_FALSE(std::filesystem::exists(dir_.path("results.json")));
      continue;
    }
    ASSERT_EQ(code, 0) << stderr_text();
    auto results = read_results(slurp(dir_.path("results.json")));
    ASSERT_TRUE(results) << results.error().chain();
    EXPECT_EQ(results->size(), paths.size());
    EXPECT_GT(std::filesystem::file_size(dir_.path("results.json")), 512U);
  }
}

// The child's standard input held open by another process for as long as
// the test likes: the child never gets to its paths. The watch on the
// application runs from the child's first instant all the same.
class HeldInput {
 public:
  HeldInput() { EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0); }
  ~HeldInput() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  [[nodiscard]] int reading_end() const { return ends_[0]; }

 private:
  int ends_[2] = {-1, -1};
};

// Whether the process `pid` waits in a read of its standard input, which
// the child starts only once it watches the application.
bool reads_its_input(pid_t pid) {
  std::istringstream call(slurp("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  std::string fd;
  call >> number >> fd;
  return number == SYS_read && fd == "0x0";
}

TEST_F(AdminChildProgram, EndsWhenTheApplicationIsGone) {
  Process app({"/bin/sleep", "600"}, logs_.path("app-stderr.txt"));
  ASSERT_GT(app.pid(), 0);
  HeldInput held;
  Process child(argv({"-", dir_.path("results.json"), std::to_string(app.pid())}), logs_.path("stderr.txt"),
                "", -1, held.reading_end());
  ASSERT_GT(child.pid(), 0);
  // The application ends once the child watches it, the child waiting for
  // its input: it never gets to read it.
  while (!reads_its_input(child.pid())) std::this_thread::yield();
  ::kill(app.pid(), SIGKILL);
  app.wait();
  EXPECT_EQ(child.wait(), 128 + SIGTERM) << "ended as a request called off";
  EXPECT_EQ(stderr_text(), "");
  EXPECT_FALSE(std::filesystem::exists(dir_.path("results.json")));
}

// The application stops waiting (the user called the request off): it
// closes its end of the child's standard output, and the child ends.
TEST_F(AdminChildProgram, EndsWhenTheApplicationStopsReading) {
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  HeldInput held;
  Process child(argv({"-", dir_.path("results.json"), std::to_string(::getpid())}), logs_.path("stderr.txt"),
                "", output[1], held.reading_end());
  ASSERT_GT(child.pid(), 0);
  ::close(output[1]);
  ::close(output[0]);
  EXPECT_EQ(child.wait(), 128 + SIGTERM) << "ended as a request called off";
  EXPECT_FALSE(std::filesystem::exists(dir_.path("results.json")));
}

// A window id that is no live process of the user the child acts for ends
// the child at once with why, watching nothing.
TEST(AdminChild, RefusesWindowIdsThatAreNoLiveProcessOfTheUser) {
  ExchangeDir dir;
  Process ended({"/bin/true"}, dir.path("true-stderr.txt"));
  ASSERT_GT(ended.pid(), 0);
  ended.wait();
  const std::string gone = std::to_string(ended.pid());
  const std::string own = std::to_string(::getpid());
  const std::string other_user = std::to_string(::getuid() == 65534 ? 65533 : 65534);
  struct Case {
    std::string pid;
    std::string error;
    std::optional<std::string> pkexec_uid;
  };
  const std::vector<Case> cases{
      {"0", "invalid app process id: process id 0 names no process", std::nullopt},
      {"4294967295", "invalid app process id: process id 4294967295 names no process", std::nullopt},
      {"2147483648", "invalid app process id: process id 2147483648 names no process", std::nullopt},
      {"2147483647", "invalid app process id: no process 2147483647 is running", std::nullopt},
      {gone, "invalid app process id: no process " + gone + " is running", std::nullopt},
      {own, "invalid app process id: process " + own + " is not one of user " + other_user, other_user},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    std::optional<testing::ScopedEnv> pkexec_uid;
    if (c.pkexec_uid) pkexec_uid.emplace("PKEXEC_UID", *c.pkexec_uid);
    auto run = run_admin_child({"-", dir.path("out.json"), c.pid}, handed({}));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain(), c.error);
    EXPECT_EQ(run.error().code(), Errc::InvalidArgument);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("out.json")));
}

TEST_F(AdminChildProgram, EndsAtOnceWhenTheProcessIdNamesNoProcess) {
  // Reaped, so the id names no process (unless reused at once, which the
  // kernel avoids by handing out ids in increasing order).
  Process gone({"/bin/true"}, logs_.path("gone-stderr.txt"));
  const pid_t id = gone.pid();
  gone.wait();
  HeldInput held;
  Process child(argv({"-", dir_.path("results.json"), std::to_string(id)}), logs_.path("stderr.txt"), "", -1,
                held.reading_end());
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(stderr_text(), "invalid app process id: no process " + std::to_string(id) + " is running\n");
}

}  // namespace
}  // namespace tessarine::access
