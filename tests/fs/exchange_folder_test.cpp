#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/elevation.h"
#include "support/scoped_tmpfs.h"
#include "support/temp_tree.h"

namespace tessarine::fs {
namespace {

using testing::ScopedTmpfs;
using testing::TempTree;

// The unprivileged user the window runs as, and another one.
constexpr uid_t kUser = 65534;
constexpr gid_t kUserGroup = 65534;
constexpr uid_t kOtherUser = 1;

void own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A process of kUser: `work` runs there (with `env` set and every other
// variable that names a folder unset) and what it returns comes back, or
// "exit <status> ..." when it failed. Its work may pause(line) once: `between`
// then runs here with that line, and the child goes on once it has.
std::string as_user(
    const std::vector<std::pair<std::string, std::string>>& env,
    const std::function<std::string(const std::function<void(const std::string&)>&)>& work,
    const std::function<void(const std::string&)>& between = {}) {
  int up[2];
  int down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) return "pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(up[0]);
    ::close(down[1]);
    for (const char* name :
         {"TMPDIR", "TMP", "TEMP", "TEMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
      ::unsetenv(name);
    }
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUserGroup, kUserGroup, kUserGroup) != 0 ||
        ::setresuid(kUser, kUser, kUser) != 0) {
      ::_exit(90);
    }
    auto pause = [&](const std::string& told) {
      const std::string line = told + "\n";
      (void)!::write(up[1], line.data(), line.size());
      char go = 0;
      (void)!::read(down[0], &go, 1);
    };
    const std::string answer = "=" + work(pause);
    (void)!::write(up[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  std::string got;
  char buffer[4096];
  bool told = false;
  for (ssize_t n; (n = ::read(up[0], buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
    const std::size_t line = got.find('\n');
    if (!told && line != std::string::npos && got.front() != '=') {
      told = true;
      if (between) between(got.substr(0, line));
      got.erase(0, line + 1);
      (void)!::write(down[1], "g", 1);
    }
  }
  ::close(up[0]);
  ::close(down[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty() || got.front() != '=') {
    return "exit " + std::to_string(status) + " " + got;
  }
  return got.substr(1);
}

// Where the exchange folder was made ("error: ..." when it was not), the
// folder made being removed again at once.
std::string made_in(const std::vector<std::pair<std::string, std::string>>& env) {
  return as_user(env, [](const auto&) -> std::string {
    auto made = ExchangeFolder::create("tessarine-admin-test", {"results.json"});
    if (!made) return "error: " + made.error().chain();
    return std::filesystem::path(made->path()).parent_path().string();
  });
}

class ExchangeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making the users' folders needs root";
    own(tree_.path(), 0, 0, 0755);
  }
  // A folder `rel` of `uid` with `mode`.
  std::string folder(const std::string& rel, uid_t uid, gid_t gid, mode_t mode) {
    tree_.make_dir(rel);
    own(tree_.path(rel), uid, gid, mode);
    return tree_.path(rel);
  }
  TempTree tree_;
};

// A temporary folder in which another user can rename or remove what the
// user makes is not used: the runtime folder is, else the cache.
TEST_F(ExchangeFolderTest, TakesOnlyAFolderNoOtherUserCanChange) {
  const std::string runtime = folder("runtime", kUser, kUserGroup, 0700);
  const std::string mine = folder("mine", kUser, kUserGroup, 0700);
  tree_.make_symlink(mine, "mine-link");
  struct Case {
    std::string name;
    std::string tmpdir;
    bool used;
  };
  const std::vector<Case> cases = {
      {"sticky and root's", folder("sticky", 0, 0, 01777), true},
      {"the user's own", mine, true},
      {"the user's own through a link", tree_.path("mine-link"), true},
      {"a shared set-group-ID group folder", folder("group", 0, kUserGroup, 02770), false},
      {"the user's own, group-writable", folder("own-group", kUser, kUserGroup, 0770), false},
      {"open to all, not sticky", folder("open", 0, 0, 0777), false},
      {"another user's, sticky", folder("others", kOtherUser, kOtherUser, 01777), false},
      {"the user's own in a folder open to all", folder("open2/inner", kUser, kUserGroup, 0700),
       false},
  };
  own(tree_.path("open2"), 0, 0, 0777);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = made_in({{"TMPDIR", c.tmpdir}, {"XDG_RUNTIME_DIR", runtime}});
    const std::string resolved = std::filesystem::canonical(c.tmpdir).string();
    EXPECT_EQ(where, c.used ? resolved : runtime);
    // Nothing was left behind, where it was made or refused.
    EXPECT_TRUE(std::filesystem::is_empty(c.tmpdir));
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
  }
  // No runtime folder: the program's folder in the user's cache, made private.
  const std::string home = folder("home", kUser, kUserGroup, 0755);
  const std::string open = tree_.path("open");
  EXPECT_EQ(made_in({{"TMPDIR", open}, {"HOME", home}}), home + "/.cache/com.tessarine");
  struct stat facts {};
  ASSERT_EQ(::stat((home + "/.cache/com.tessarine").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0700u);
  EXPECT_EQ(facts.st_uid, kUser);
  // Nowhere safe: refused with each place's reason.
  const std::string refused =
      made_in({{"TMPDIR", open}, {"XDG_RUNTIME_DIR", open}, {"HOME", open}});
  EXPECT_TRUE(refused.starts_with(
      "error: no folder only this user may change for the administrator scan: "))
      << refused;
  EXPECT_NE(refused.find("lets other users rename what it holds"), std::string::npos) << refused;
}

// A temporary folder whose path is too long for the request the folder
// serves gives way to the runtime folder.
TEST_F(ExchangeFolderTest, ALongTemporaryFolderGivesWayToTheRuntimeFolder) {
  const std::string runtime = folder("runtime", kUser, kUserGroup, 0700);
  std::string rel = "long";
  tree_.make_dir(rel);
  while (tree_.path(rel).size() < 200) {
    rel += "/" + std::string(40, 'd');
    tree_.make_dir(rel);
  }
  const std::string long_tmp = folder(rel + "/tmp", kUser, kUserGroup, 0700);
  auto made_where = [&](const std::string& tmpdir) {
    return as_user({{"TMPDIR", tmpdir}, {"XDG_RUNTIME_DIR", runtime}},
                   [](const auto&) -> std::string {
                     auto made = ExchangeFolder::create(
                         "tessarine-admin-short", {"results.json"}, {},
                         [](const std::string& path) { return path.size() <= 150; });
                     if (!made) return "error: " + made.error().chain();
                     return std::filesystem::path(made->path()).parent_path().string();
                   });
  };
  EXPECT_EQ(made_where(long_tmp), runtime);
  EXPECT_TRUE(std::filesystem::is_empty(long_tmp));
  const std::string short_tmp = folder("tmp", kUser, kUserGroup, 0700);
  EXPECT_EQ(made_where(short_tmp), short_tmp);
}

// A temporary folder that cannot take a file gives way to the runtime
// folder: a full one (a folder costs tmpfs no room, so the folder is made
// there and only its file refused), one out of inodes and a read-only one.
// With no other place, the failure says that none has room.
TEST_F(ExchangeFolderTest, ATemporaryFolderThatCannotTakeAFileGivesWayToTheRuntimeFolder) {
  const std::string runtime = folder("runtime", kUser, kUserGroup, 0700);
  struct Case {
    std::string name;
    std::string options;
    bool read_only;
    bool full;
  };
  const Case cases[] = {
      {"full", "size=64k,mode=1777", false, true},
      {"out of inodes", "nr_inodes=2,mode=1777", false, false},
      {"read-only", "mode=1777", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.make_dir(c.name);
    const std::string tmp = tree_.path(c.name);
    auto mounted = ScopedTmpfs::mount(tmp, c.options, c.read_only);
    if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << mounted.error().chain();
    if (c.full) mounted->fill();
    EXPECT_EQ(made_in({{"TMPDIR", tmp}, {"XDG_RUNTIME_DIR", runtime}}), runtime);
    const std::string nowhere = made_in({{"TMPDIR", tmp}});
    EXPECT_TRUE(nowhere.starts_with("error: " + std::string(kNoRoomForExchange))) << nowhere;
    // Nothing was left behind, where it was made or refused.
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
      EXPECT_EQ(entry.path().filename(), "fill");
    }
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
  }
}

// Another user who may rename entries where the folder was made (root here,
// in a sticky folder) moves it away and puts a link to a folder of the
// user's in its place: the user's side still reads its own folder's results,
// never the other folder's, and its clean-up removes nothing there.
TEST_F(ExchangeFolderTest, IsUsedThroughItsDescriptorAlone) {
  const std::string shared = folder("shared", 0, 0, 01777);
  const std::string decoy = folder("decoy", kUser, kUserGroup, 0700);
  for (const char* name : {"results.json", "paths.json"}) {
    write_text(decoy + "/" + name, std::string("the user's own ") + name);
    own(decoy + "/" + name, kUser, kUserGroup, 0600);
  }
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "root answered" : "no answer");
    std::string exchange;
    const std::string outcome = as_user(
        {{"TMPDIR", shared}},
        [](const auto& pause) -> std::string {
          auto made =
              ExchangeFolder::create("tessarine-admin-raced", {"results.json", "paths.json"});
          if (!made) return "error: " + made.error().chain();
          pause(made->path());
          auto read = made->read("results.json", 1024);
          return read ? *read : "unread: " + read.error().chain();
        },
        [&](const std::string& path) {
          exchange = path;
          std::filesystem::rename(path, path + ".away");
          std::filesystem::create_directory_symlink(decoy, path);
          if (answered) {
            write_text(path + ".away/results.json", "root's results");
            own(path + ".away/results.json", kUser, kUserGroup, 0600);
          }
        });
    ASSERT_FALSE(exchange.empty()) << outcome;
    EXPECT_EQ(std::filesystem::path(exchange).parent_path(), shared);
    if (answered) {
      EXPECT_EQ(outcome, "root's results");
    } else {
      EXPECT_TRUE(outcome.starts_with("unread: No such file or directory")) << outcome;
    }
    // The user's files where the link leads are untouched; the link stays,
    // and the folder made lost only what the exchange put there.
    EXPECT_EQ(read_text(decoy + "/results.json"), "the user's own results.json");
    EXPECT_EQ(read_text(decoy + "/paths.json"), "the user's own paths.json");
    EXPECT_TRUE(std::filesystem::is_symlink(exchange));
    EXPECT_TRUE(std::filesystem::is_empty(exchange + ".away"));
    std::filesystem::remove(exchange);
    std::filesystem::remove(exchange + ".away");
  }
  // Undisturbed, the folder goes with the exchange.
  const std::string outcome = as_user({{"TMPDIR", shared}}, [](const auto&) -> std::string {
    auto made = ExchangeFolder::create("tessarine-admin-calm", {"results.json"});
    return made ? made->path() : "error: " + made.error().chain();
  });
  EXPECT_EQ(outcome, shared + "/tessarine-admin-calm");
  EXPECT_TRUE(std::filesystem::is_empty(shared));
}

// Read through the folder's descriptor: a link or a FIFO put there is not
// followed or waited for, a file of another user is refused.
TEST_F(ExchangeFolderTest, ReadsOnlyPlainFilesOfTheUser) {
  const std::string shared = folder("shared", 0, 0, 01777);
  const std::string target = folder("target", kUser, kUserGroup, 0755);
  write_text(target + "/real.json", "[]");
  own(target + "/real.json", kUser, kUserGroup, 0644);
  const std::string outcome = as_user(
      {{"TMPDIR", shared}},
      [](const auto& pause) -> std::string {
        auto made = ExchangeFolder::create("tessarine-admin-kinds", {"link", "fifo", "roots"});
        if (!made) return "error: " + made.error().chain();
        pause(made->path());
        std::string seen;
        for (const char* name : {"link", "fifo", "roots", "../shared"}) {
          auto read = made->read(name, 1024);
          seen += std::string(name) + ": " + (read ? *read : read.error().message()) + "\n";
        }
        return seen;
      },
      [&](const std::string& path) {
        std::filesystem::create_symlink(target + "/real.json", path + "/link");
        ASSERT_EQ(::mkfifo((path + "/fifo").c_str(), 0600), 0);
        own(path + "/fifo", kUser, kUserGroup, 0600);
        write_text(path + "/roots", "root's");
      });
  EXPECT_EQ(outcome,
            "link: Too many levels of symbolic links (os error 40)\n"
            "fifo: \"fifo\" is not a plain file\n"
            "roots: \"roots\" is not this user's\n"
            "../shared: not a file name: \"../shared\"\n");
  EXPECT_TRUE(std::filesystem::is_empty(shared));
}

// The exchange folder of a window that was killed goes with the next one
// made there; a living window's, another user's, a folder not made as one
// is made, a link, a FIFO and a folder holding anything more all stay.
TEST_F(ExchangeFolderTest, TheNextOneRemovesTheFoldersOfKilledWindows) {
  const std::string shared = folder("shared", 0, 0, 01777);
  auto left = [&](const std::string& name, uid_t uid, mode_t mode) {
    const std::string path = folder("shared/" + name, uid, uid == kUser ? kUserGroup : 0, mode);
    write_text(path + "/results.json", "[]");
    own(path + "/results.json", uid, 0, 0600);
    return path;
  };
  const std::string killed = left("tessarine-admin-killed", kUser, 0700);
  const std::string living = left("tessarine-admin-living", kUser, 0700);
  const std::string others = left("tessarine-admin-others", kOtherUser, 0700);
  const std::string open = left("tessarine-admin-open", kUser, 0755);
  const std::string more = left("tessarine-admin-more", kUser, 0700);
  write_text(more + "/notes", "the user's own");
  own(more + "/notes", kUser, kUserGroup, 0600);
  const std::string target = folder("target", kUser, kUserGroup, 0700);
  write_text(target + "/results.json", "the user's own results.json");
  ASSERT_EQ(::symlink(target.c_str(), (shared + "/tessarine-admin-link").c_str()), 0);
  // A FIFO is never waited for.
  const std::string fifo = shared + "/tessarine-admin-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0700), 0);
  own(fifo, kUser, kUserGroup, 0700);
  // The living window's lock, on a descriptor of its own.
  const int held = ::open(living.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string outcome = as_user({{"TMPDIR", shared}}, [](const auto&) -> std::string {
    auto made = ExchangeFolder::create("tessarine-admin-new", {"results.json", "paths.json"},
                                       "tessarine-admin-");
    return made ? made->path() : "error: " + made.error().chain();
  });
  ::close(held);
  EXPECT_EQ(outcome, shared + "/tessarine-admin-new");
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_FALSE(std::filesystem::exists(shared + "/tessarine-admin-new"));
  for (const std::string& kept : {living, others, open}) {
    EXPECT_EQ(read_text(kept + "/results.json"), "[]") << kept;
  }
  EXPECT_EQ(read_text(more + "/notes"), "the user's own");
  EXPECT_TRUE(std::filesystem::is_symlink(shared + "/tessarine-admin-link"));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(read_text(target + "/results.json"), "the user's own results.json");
}

// A window's exchange folder, made and held by a living ExchangeFolder of
// its own (its lock is the one create takes), stays when the next window
// clears leftovers beside it, files and all; it goes with its own end.
TEST_F(ExchangeFolderTest, TheNextOneKeepsTheFolderOfALivingWindow) {
  const std::string shared = folder("shared", 0, 0, 01777);
  std::string next;
  std::string kept;
  const std::string living = as_user(
      {{"TMPDIR", shared}},
      [](const auto& pause) -> std::string {
        auto made = ExchangeFolder::create("tessarine-admin-living", {"results.json"},
                                           "tessarine-admin-");
        if (!made) return "error: " + made.error().chain();
        // What the elevated side would have written.
        const int folder = ::open(made->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int file =
            ::openat(folder, "results.json", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ::close(folder);
        if (file < 0) return "no results file";
        (void)!::write(file, "[]", 2);
        ::close(file);
        pause(made->path());
        auto read = made->read("results.json", 1024);
        return read ? *read : "unread: " + read.error().chain();
      },
      [&](const std::string& path) {
        next = as_user({{"TMPDIR", shared}}, [](const auto&) -> std::string {
          auto made = ExchangeFolder::create("tessarine-admin-next", {"results.json"},
                                             "tessarine-admin-");
          return made ? made->path() : "error: " + made.error().chain();
        });
        kept = read_text(path + "/results.json");
      });
  EXPECT_EQ(next, shared + "/tessarine-admin-next");
  EXPECT_EQ(kept, "[]");
  EXPECT_EQ(living, "[]");
  EXPECT_TRUE(std::filesystem::is_empty(shared));
}

}  // namespace
}  // namespace tessarine::fs
