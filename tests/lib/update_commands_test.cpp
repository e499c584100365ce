#include "lib/update_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/build_kind.h"
#include "framework/config.h"
#include "fs/pkexec.h"
#include "fs/posix/elevated.h"
#include "lib_support.h"
#include "support/http/loopback_server.h"
#include "support/temp_tree.h"
#include "update_support.h"
#include "updates/updates.h"

namespace tessarine::lib {
namespace {

using testing::Json;
using testing::ScopedEnv;
using testing::Shell;
using tessarine::testing::LoopbackServer;
using tessarine::testing::SigningKey;
using tessarine::testing::TempTree;
using tessarine::testing::TestAuthority;

constexpr std::uint64_t kNow = 1'800'000'000;
// The program whose installing side the tests' pkexec stand-in is asked to start.
constexpr std::string_view kProgram = "/opt/tessarine-under-test";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UpdateSettingsFile, ReadsStrictlyAndWritesCompactly) {
  using updates::UpdateSettings;
  struct Case {
    const char* text;
    std::optional<UpdateSettings> settings;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"last_check":12,"dismissed":"1.0.3"})", UpdateSettings{12, "1.0.3"}},
           {R"({"dismissed":null})", UpdateSettings{}},
           {R"({"last_check":5,"other":[1]})", UpdateSettings{5, std::nullopt}},
           {R"({})", UpdateSettings{}},
           {R"({"last_check":"12","dismissed":"1.0.3"})", std::nullopt},
           {R"({"last_check":-1})", std::nullopt},
           {R"({"last_check":1.5})", std::nullopt},
           {R"({"dismissed":3})", std::nullopt},
           {R"({"last_check":1,"last_check":2})", std::nullopt},
           {R"([])", std::nullopt},
           {R"({"last_check":1)", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(updates::parse_update_settings(c.text), c.settings);
  }
  EXPECT_EQ(updates::write_update_settings({7, "1.0.3"}), R"({"last_check":7,"dismissed":"1.0.3"})");
  EXPECT_EQ(updates::write_update_settings({}), R"({"last_check":0,"dismissed":null})");
}

// The shell against an HTTPS update server on loopback, with a certificate
// authority and a key pair of the test's.
class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands() {
    server.server().Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(mutex);
      if (manifest.is_null()) {
        r.status = 404;
        return;
      }
      r.set_content(manifest.dump(), "application/json");
    });
    server.server().Get("/package", [this](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("application/octet-stream",
                                     [this](std::size_t offset, httplib::DataSink& sink) {
                                       std::size_t n = std::min<std::size_t>(4096, package.size() - offset);
                                       sink.write(package.data() + offset, n);
                                       if (offset + n == package.size()) sink.done();
                                       return true;
                                     });
    });
    server.start();
  }

  // The shell reaches the test's server and trusts the test's key only
  // through the environment, which a shipped build ignores.
  void SetUp() override {
    if (!framework::test_overrides_allowed()) {
      GTEST_SKIP() << "a build without TESSARINE_TEST_OVERRIDES ignores the test's endpoint and key";
    }
  }

  // Starts the shell with the server's endpoint and the test's key, the
  // packages installed in `form`, and the stand-in for pkexec.
  void start(updates::InstallForm form = updates::platform_install_form()) {
    shell.emplace();
    auto state = shell->app().state<updates::Updates>();
    state->options.ca_file = authority.ca_file().string();
    state->now = [this] { return now.load(); };
    state->form = form;
    state->elevator = elevator;
    state->executable = kProgram;
  }
  std::shared_ptr<updates::Updates> updates_state() { return shell->app().state<updates::Updates>(); }
  // Checks and downloads the offered version.
  void download() {
    shell->ok("update_check", {{"manual", true}});
    ASSERT_TRUE(shell->ok("update_download", {{"onProgress", {{"__channel__", 5}}}}).is_null());
  }

  void offer(const std::string& version, const std::string& signed_version) {
    std::lock_guard lock(mutex);
    manifest = {{"version", version},
                {"notes", ""},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", server.url("/package")},
                    {"signature", key.sign(package, "version:" + signed_version)}}}}}};
  }

  std::filesystem::path settings_file() const {
    return std::filesystem::path(home.path("config")) / "com.tessarine" / "updates.json";
  }
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << text;
  }

  // Waits (at most 20 s) for the installer script to write its arguments
  // into the FIFO, and gives them.
  std::string installer_arguments() {
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::string out;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 20'000) > 0) {
      char buf[256];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        if (out.ends_with('\n')) break;
      } else if (n == 0 && !out.empty()) {
        break;
      }
    }
    ::close(fd);
    return out;
  }

  // The downloaded package's file.
  std::filesystem::path package_file() { return updates_state()->package->path; }
  // What the installing side is asked, as the stand-in for pkexec records it:
  // the program, its mode, the package file, the version, the signature and
  // (a build made for testing) the key, one a line; then the package file's
  // mode.
  std::string asked(const std::filesystem::path& file) {
    return std::string(kProgram) + "\n--install-update\n" + file.string() + "\n1.0.3\n" +
           updates_state()->pending->signature + "\n" + key.public_key_setting() + "\n600\n";
  }
  // What the stand-in for pkexec recorded: its arguments, one a line, then
  // the mode of the package file (the third); and a copy of that file.
  std::string recorded() const { return read_file(home.path("elevated")); }
  std::string installed_copy() const { return read_file(home.path("installed")); }
  // A stand-in for pkexec that records, then runs `then` (an exit, say).
  std::vector<std::string> stand_in(const std::string& then) const {
    const std::string script = "printf '%s\\n' \"$@\" > '" + home.path("elevated") +
                               "'; stat -c %a \"$3\" >> '" + home.path("elevated") + "'; cp \"$3\" '" +
                               home.path("installed") + "'; " + then;
    return {"/bin/sh", "-c", script, "sh"};
  }

  TempTree home;
  std::vector<std::string> elevator = stand_in("exit 0");
  std::filesystem::path fifo = [this] {
    std::filesystem::path path = home.path("installer.fifo");
    ::mkfifo(path.c_str(), 0600);
    return path;
  }();
  // The package: a script that reports its arguments through the FIFO.
  std::string package = "#!/bin/sh\necho \"$@\" > '" + fifo.string() + "'\n# " +
                        std::string(20'000, 'p') + "\n";
  SigningKey key;
  TestAuthority authority;
  LoopbackServer server{authority};
  std::mutex mutex;
  Json manifest;  // guarded by mutex; null: 404
  std::atomic<std::uint64_t> now{kNow};
  ScopedEnv config{"XDG_CONFIG_HOME", home.path("config")};
  ScopedEnv data{"XDG_DATA_HOME", home.path("data")};
  ScopedEnv sandbox{"APP_SANDBOX_CONTAINER_ID", std::nullopt};
  ScopedEnv endpoint{"TESSARINE_UPDATE_ENDPOINT", server.url("/updates/latest.json")};
  ScopedEnv pubkey{"TESSARINE_UPDATE_PUBKEY", key.public_key_setting()};
  std::optional<Shell> shell;
};

TEST_F(UpdateCommands, FirstAutomaticCheckRunsAndRemembersItsTime) {
  offer("1.0.2", "1.0.2");
  start();
  EXPECT_EQ(shell->ok("update_check", {{"manual", false}}).dump(),
            R"({"status":"up_to_date","current":"1.0.2"})");
  EXPECT_EQ(read_file(settings_file()), R"({"last_check":1800000000,"dismissed":null})");
}

TEST_F(UpdateCommands, AutomaticChecksComeOncePerDay) {
  offer("1.0.2", "1.0.2");
  start();
  struct Case {
    std::int64_t last_check_offset;
    bool manual;
    bool due;
  };
  for (const Case& c : std::initializer_list<Case>{
           {-86'399, false, false}, {-86'400, false, true}, {3'600, false, true}, {-10, true, true}}) {
    SCOPED_TRACE(std::to_string(c.last_check_offset) + (c.manual ? " manual" : ""));
    const std::uint64_t last = kNow + c.last_check_offset;
    write_settings(R"({"last_check":)" + std::to_string(last) + R"(,"dismissed":"0.9"})");
    Json status = shell->ok("update_check", {{"manual", c.manual}});
    EXPECT_EQ(status["status"], c.due ? "up_to_date" : "not_due");
    EXPECT_EQ(read_file(settings_file()),
              R"({"last_check":)" + std::to_string(c.due ? kNow : last) + R"(,"dismissed":"0.9"})");
  }
}

TEST_F(UpdateCommands, AnOfferedUpdateIsAvailableAndCanBeDismissed) {
  offer("1.0.3", "1.0.3");
  start();
  EXPECT_EQ(shell->ok("update_check", {{"manual", true}}).dump(),
            R"({"status":"available","version":"1.0.3","current":"1.0.2","dismissed":false,"in_place":true})");
  EXPECT_TRUE(shell->ok("update_dismiss", {{"version", "v1.0.3"}}).is_null());
  EXPECT_EQ(shell->ok("update_check", {{"manual", true}})["dismissed"], false);
  EXPECT_TRUE(shell->ok("update_dismiss", {{"version", "1.0.3"}}).is_null());
  EXPECT_EQ(shell->ok("update_check", {{"manual", true}})["dismissed"], true);
  EXPECT_EQ(read_file(settings_file()), R"({"last_check":1800000000,"dismissed":"1.0.3"})");
}

TEST_F(UpdateCommands, AFailedCheckKeepsTheLastCheck) {
  start();  // no manifest: 404
  write_settings(R"({"last_check":5,"dismissed":null})");
  EXPECT_EQ(shell->error("update_check", {{"manual", false}}), "update_check_failed");
  EXPECT_EQ(read_file(settings_file()), R"({"last_check":5,"dismissed":null})");
  EXPECT_EQ(shell->error("update_check", Json::object()),
            "invalid args `manual` for command `update_check`: command update_check missing "
            "required key manual");
}

TEST_F(UpdateCommands, InAStoreSandboxNothingIsChecked) {
  offer("1.0.3", "1.0.3");
  start();
  ScopedEnv sandboxed{"APP_SANDBOX_CONTAINER_ID", ""};
  EXPECT_EQ(shell->ok("update_check", {{"manual", true}}).dump(), R"({"status":"disabled"})");
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  EXPECT_EQ(shell->error("update_download", {{"onProgress", {{"__channel__", 1}}}}), "update_failed");
}

TEST_F(UpdateCommands, DownloadReportsProgressAndTheExitStartsTheInstaller) {
  offer("1.0.3", "1.0.3");
  start(updates::InstallForm::SilentInstaller);
  EXPECT_EQ(shell->error("update_download", {{"onProgress", {{"__channel__", 4}}}}), "update_failed");
  shell->ok("update_check", {{"manual", true}});
  EXPECT_TRUE(shell->ok("update_download", {{"onProgress", {{"__channel__", 5}}}}).is_null());
  auto delivered = shell->control->window("main")->delivered;
  std::uint64_t last = 0;
  std::size_t messages = 0;
  for (const Json& m : delivered) {
    if (m.value("kind", "") != "channel" || m["channel"] != 5) continue;
    ++messages;
    EXPECT_EQ(testing::keys_of(m["message"]), (std::vector<std::string>{"downloaded", "total"}));
    EXPECT_TRUE(m["message"]["total"].is_null());  // chunked: no length
    EXPECT_GT(m["message"]["downloaded"].get<std::uint64_t>(), last);
    last = m["message"]["downloaded"].get<std::uint64_t>();
  }
  EXPECT_GT(messages, 1u);
  EXPECT_EQ(last, package.size());

  shell->app().exit(0);
  EXPECT_EQ(shell->wait_code(), 0);
  EXPECT_EQ(installer_arguments(), "/S /UPDATE\n");
  auto installer = std::filesystem::path(home.path("data")) / "com.tessarine" / "Tessarine-update-setup.exe";
  EXPECT_EQ(read_file(installer), package);
  EXPECT_EQ(std::filesystem::status(installer).permissions(), std::filesystem::perms::owner_all);
}

TEST_F(UpdateCommands, AReplayedOlderPackageIsRefused) {
  offer("1.0.3", "1.0.1");
  start();
  shell->ok("update_check", {{"manual", true}});
  EXPECT_EQ(shell->error("update_download", {{"onProgress", {{"__channel__", 5}}}}), "update_failed");
  EXPECT_FALSE(shell->app().state<updates::Updates>()->package);
  shell->app().exit(0);
  EXPECT_EQ(shell->wait_code(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home.path("data")) / "com.tessarine" / "Tessarine-update-setup.exe"));
}

// The answer of update_restart races with the end of the loop (the window,
// and what it was delivered, go with it), so these tests look at the effects.
TEST_F(UpdateCommands, RestartWithoutAPackageOnlyRestarts) {
  start();
  shell->control->invoke_async("main", "update_restart");
  EXPECT_EQ(shell->wait_code(), 0);
  EXPECT_TRUE(shell->app().restart_requested());
}

TEST_F(UpdateCommands, RestartWithAPackageStartsTheInstallerAndExits) {
  offer("1.0.3", "1.0.3");
  start(updates::InstallForm::SilentInstaller);
  shell->ok("update_check", {{"manual", true}});
  shell->ok("update_download", {{"onProgress", {{"__channel__", 5}}}});
  shell->control->invoke_async("main", "update_restart");
  EXPECT_EQ(installer_arguments(), "/S /UPDATE\n");
  EXPECT_EQ(shell->wait_code(), 0);
  EXPECT_FALSE(shell->app().restart_requested());
}

// On Linux the package is a Debian package that the program's installing
// side installs as root; pkexec is a stand-in that records what it got.
TEST_F(UpdateCommands, RestartHandsTheVerifiedPackageToTheInstallingSideAndRestarts) {
  ASSERT_EQ(updates::platform_install_form(), updates::InstallForm::DebianPackage);
  offer("1.0.3", "1.0.3");
  start();
  download();
  const std::filesystem::path file = package_file();
  const std::string expected = asked(file);
  shell->control->invoke_async("main", "update_restart");
  EXPECT_EQ(shell->wait_code(std::chrono::seconds(30)), 0);
  EXPECT_TRUE(shell->app().restart_requested());
  // The downloaded file, private to the user, as one argument.
  EXPECT_EQ(recorded(), expected);
  EXPECT_EQ(installed_copy(), package);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(updates_state()->package);  // installed: the exit does not install it again
}

TEST_F(UpdateCommands, AnInstallWithoutAdministratorRightsIsReportedAsForTheMeasurement) {
  struct Case {
    std::vector<std::string> elevator;
    std::string answer;
  };
  const std::vector<Case> cases{
      {stand_in("exit 126"), "cancelled"},
      {stand_in("exit 127"), std::string(pkexec::kNotAuthorized)},
      {stand_in("echo 'Error executing command as another user: No authentication agent found.' >&2; "
                "exit 127"),
       std::string(pkexec::kNoAgent)},
      {{"/nonexistent/pkexec"}, std::string(pkexec::kMissing)},
      // The package manager's own failure is the update's.
      {stand_in("echo 'E: Unmet dependencies.' >&2; exit 100"), "update_failed"},
  };
  offer("1.0.3", "1.0.3");
  start();
  download();
  const auto package_before = updates_state()->package;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    updates_state()->elevator = c.elevator;
    EXPECT_EQ(shell->error("update_restart"), c.answer);
    EXPECT_FALSE(shell->app().restart_requested());
    // Kept, file and all, for another try.
    EXPECT_EQ(updates_state()->package, package_before);
    EXPECT_TRUE(updates_state()->pending);
    EXPECT_EQ(read_file(package_before->path), package);
  }
}

// Installing needs the installed program, which a build run from its folder
// is not; and the page can call the password prompt off.
TEST_F(UpdateCommands, AnInstallNeedsTheInstalledProgramAndItsPromptCanBeCalledOff) {
  offer("1.0.3", "1.0.3");
  start();
  download();
  updates_state()->executable.clear();
  EXPECT_EQ(shell->error("update_restart"), std::string(pkexec::kNotInstalled));
  updates_state()->executable = kProgram;
  const std::string asking = home.path("asking");
  ASSERT_EQ(::mkfifo(asking.c_str(), 0600), 0);
  updates_state()->elevator = {"/bin/sh", "-c", "echo > '" + asking + "'; exec sleep 600", "sh"};
  std::jthread page([&] {
    std::ifstream(asking).get();
    EXPECT_TRUE(shell->ok("admin_prompt_cancel").is_null());
  });
  EXPECT_EQ(shell->error("update_restart"), "cancelled");
  page.join();
  EXPECT_FALSE(shell->app().restart_requested());
  EXPECT_TRUE(updates_state()->package);  // kept for another try
  // The exit tries once more; the user dismisses it.
  updates_state()->elevator = stand_in("exit 126");
}

TEST_F(UpdateCommands, TheExitInstallsAPendingDebianPackage) {
  offer("1.0.3", "1.0.3");
  start();
  download();
  const std::filesystem::path file = package_file();
  const std::string expected = asked(file);
  shell->app().exit(0);
  EXPECT_EQ(shell->wait_code(std::chrono::seconds(30)), 0);
  EXPECT_FALSE(shell->app().restart_requested());
  EXPECT_EQ(recorded(), expected);
  EXPECT_EQ(installed_copy(), package);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace tessarine::lib
