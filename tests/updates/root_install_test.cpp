#include "updates/root_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/build_kind.h"
#include "fs/posix/elevated.h"
#include "support/temp_tree.h"
#include "update_support.h"

namespace tessarine::updates {
namespace {

using testing::SigningKey;
using testing::TempTree;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The installing side with the system's parts standing in: the package
// manager records the file it is handed and a copy of it; dpkg's answers are
// the test's.
class RootInstall : public ::testing::Test {
 protected:
  RootInstall() {
    std::filesystem::permissions(cache.root(), std::filesystem::perms::owner_all);
    options.cache_folder = cache.path("tessarine");
    options.package_manager = {"/bin/sh", "-c",
                               "echo \"$1\" > '" + user.path("handed") + "'; cp \"$1\" '" +
                                   user.path("installed") + "'",
                               "sh"};
    options.installed_version = [this]() -> Result<std::optional<std::string>> { return installed; };
    options.read_fields = [this](const std::string& deb) -> Result<PackageFields> {
      fields_read_from = deb;
      return fields;
    };
    options.version_greater = [](const std::string& a, const std::string& b) -> Result<bool> {
      return a > b;  // the tests' versions compare as text
    };
    put(user.path("update.deb"), package);
  }

  InstallRequest request(const std::string& file, const std::string& signed_bytes) const {
    return {file, "1.0.3", key.sign(signed_bytes, "timestamp:1\tversion:1.0.3"), key.public_key_setting()};
  }
  Result<void> install(const InstallRequest& r) { return install_update_as_root(r, ::getuid(), options); }
  bool installed_anything() const { return std::filesystem::exists(user.path("handed")); }

  SigningKey key;
  TempTree user;
  TempTree cache;
  const std::string package = "!<arch>\nthe signed package\n";
  PackageFields fields{"tessarine", "1.0.3"};
  std::optional<std::string> installed = "1.0.2";
  std::string fields_read_from;
  RootInstallOptions options;
};

TEST_F(RootInstall, InstallsTheCheckedCopyAndRemovesIt) {
  // A copy an install ended by force left behind is swept first.
  std::filesystem::create_directory(cache.path("tessarine"));
  std::filesystem::permissions(cache.path("tessarine"), std::filesystem::perms::owner_all);
  put(cache.path("tessarine/update-0123456789abcdef.deb"), "left behind");
  ASSERT_TRUE(install(request(user.path("update.deb"), package)));
  const std::string handed = read_file(user.path("handed"));
  EXPECT_TRUE(handed.starts_with(cache.path("tessarine") + "/update-")) << handed;
  EXPECT_EQ(fields_read_from + "\n", handed);
  EXPECT_EQ(read_file(user.path("installed")), package);
  // The copy's folder is root's own and private; the copy is gone.
  struct stat facts {};
  ASSERT_EQ(::lstat(cache.path("tessarine").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0700U);
  EXPECT_TRUE(std::filesystem::is_empty(cache.path("tessarine")));
  // A first install, with nothing installed before, is fine too; so is a
  // package reached through a link on the way (a home on another disk).
  installed.reset();
  user.make_symlink(user.path(), "home");
  EXPECT_TRUE(install(request(user.path("home/update.deb"), package)));
}

// A package's script that starts a daemon without closing its descriptors
// does not hold the install: it ends when the package manager does.
TEST_F(RootInstall, EndsWithThePackageManagerNotWithWhatItStarted) {
  const std::string daemon = user.path("daemon");
  options.package_manager = {"/bin/sh", "-c", "sleep 30 & echo $! > '" + daemon + "'; echo done >&2", "sh"};
  const auto started = std::chrono::steady_clock::now();
  auto done = install(request(user.path("update.deb"), package));
  const auto took = std::chrono::steady_clock::now() - started;
  pid_t pid = 0;
  if (std::ifstream(daemon) >> pid && pid > 0) ::kill(pid, SIGKILL);
  EXPECT_TRUE(done) << done.error().chain();
  // Far below the 30 s the daemon holds the pipes, on a loaded machine too.
  EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(RootInstall, RefusesWhatItCannotTrust) {
  user.make_symlink(user.path("update.deb"), "linked.deb");
  ASSERT_EQ(::mkfifo(user.path("fifo.deb").c_str(), 0600), 0);
  put(user.path("other.deb"), "!<arch>\nsomeone else's package\n");
  struct Case {
    std::string what;
    InstallRequest request;
    std::string error;
  };
  const std::vector<Case> cases{
      // Another package renamed over the verified one before root copies it.
      {"swapped", request(user.path("other.deb"), package),
       "refused the package: its signature does not hold: signature verification failed"},
      {"a link", request(user.path("linked.deb"), package),
       "refused the package file: Too many levels of symbolic links (os error 40)"},
      // Looked at, never opened for reading: a FIFO would wait for a writer.
      {"a FIFO", request(user.path("fifo.deb"), package),
       "refused the package file: " + tessarine::quoted(user.path("fifo.deb")) + " is not a plain file"},
      {"a device", request("/dev/null", package), "refused the package file: \"/dev/null\" is not a plain file"},
      {"signed for another version",
       {user.path("update.deb"), "1.0.3", key.sign(package, "version:1.0.1"), key.public_key_setting()},
       "refused the package: its signature does not hold: the signature was made for another version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto done = install(c.request);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().chain(), c.error);
    EXPECT_FALSE(installed_anything());
  }
  EXPECT_TRUE(std::filesystem::is_empty(cache.path("tessarine")));
}

TEST_F(RootInstall, RefusesAnotherPackageOrAnOlderVersion) {
  struct Case {
    PackageFields fields;
    std::optional<std::string> installed;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"other", "1.0.3"}, "1.0.2", "refused the package: it is other 1.0.3, not tessarine 1.0.3"},
      {{"tessarine", "1.0.4"}, "1.0.2", "refused the package: it is tessarine 1.0.4, not tessarine 1.0.3"},
      {{"tessarine", "1.0.3"}, "1.0.3", "refused the package: 1.0.3 is not newer than the installed 1.0.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fields = c.fields;
    installed = c.installed;
    auto done = install(request(user.path("update.deb"), package));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().chain(), c.error);
    EXPECT_FALSE(installed_anything());
  }
}

// The package is opened with the rights of the user pkexec names: a file
// that user may not reach fails as the user's own open would, telling
// nothing of what lies there; one the user reaches must be the user's.
TEST_F(RootInstall, OpensThePackageWithTheUsersRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
  constexpr uid_t kUser = 65534;
  auto as_user = [&](const std::string& file) {
    return install_update_as_root(request(file, package), kUser, options);
  };
  std::filesystem::permissions(user.root(), std::filesystem::perms::owner_all);
  for (const std::string& file : {user.path("update.deb"), user.path("nothing-here.deb")}) {
    auto done = as_user(file);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().chain(), "refused the package file: Permission denied (os error 13)");
  }
  std::filesystem::permissions(user.root(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::others_exec);
  auto done = as_user(user.path("update.deb"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().chain(), "refused the package file: " + tessarine::quoted(user.path("update.deb")) +
                                      " does not belong to user 65534");
  ASSERT_EQ(::chown(user.path("update.deb").c_str(), kUser, static_cast<gid_t>(-1)), 0);
  EXPECT_TRUE(as_user(user.path("update.deb"))) << "the user's own package";
  EXPECT_TRUE(installed_anything());
}

TEST_F(RootInstall, RefusesACopyFolderOthersCanUse) {
  std::filesystem::create_directory(cache.path("tessarine"));
  std::filesystem::permissions(cache.path("tessarine"), std::filesystem::perms::owner_all |
                                                           std::filesystem::perms::others_exec);
  auto done = install(request(user.path("update.deb"), package));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().chain(), "\"" + cache.path("tessarine") + "\" is not a private folder of root");
  EXPECT_FALSE(installed_anything());
}

TEST(RootInstallArguments, TakeAKeyOnlyInABuildMadeForTesting) {
  EXPECT_FALSE(parse_install_request({"a", "b"}));
  auto request = parse_install_request({"/p.deb", "1.0.3", "sig"});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->package_file, "/p.deb");
  EXPECT_FALSE(request->key.empty());  // the built-in key
  EXPECT_EQ(parse_install_request({"/p.deb", "1.0.3", "sig", "key"}).has_value(),
            framework::test_overrides_allowed());
}

#ifdef TESSARINE_BIN
// The program's own mode, started the way pkexec starts it: only with
// PKEXEC_UID, and refusing a package swapped after the user's side verified
// it. The swap happens in the stand-in for pkexec, as it could while the
// password is asked for.
TEST(RootInstallProgram, OnlyPkexecStartsItAndASwappedPackageIsRefused) {
  TempTree dir;
  SigningKey key;
  const std::string package = "!<arch>\nthe signed package\n";
  put(dir.path("update.deb"), package);
  put(dir.path("other.deb"), "!<arch>\nanother package\n");
  const std::string signature = key.sign(package, "version:1.0.3");
  auto run = [&](const std::string& before) {
    return fs::posix::run_program({"/bin/sh", "-c", before + " exec \"$0\" --install-update \"$@\"",
                                   TESSARINE_BIN, dir.path("update.deb"), "1.0.3", signature,
                                   key.public_key_setting()});
  };
  auto unelevated = run("unset PKEXEC_UID;");
  ASSERT_TRUE(unelevated);
  EXPECT_EQ(unelevated->code, 1U);
  EXPECT_EQ(unelevated->error_output, "only pkexec starts the installing side\n");
  auto swapped = run("mv '" + dir.path("other.deb") + "' '" + dir.path("update.deb") +
                     "'; export PKEXEC_UID=$(id -u);");
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->code, 1U);
  EXPECT_TRUE(swapped->error_output.starts_with("refused the package: its signature does not hold"))
      << swapped->error_output;
}
#endif

}  // namespace
}  // namespace tessarine::updates
